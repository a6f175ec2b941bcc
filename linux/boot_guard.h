// The boot guard. The service writes a clock unasked, at boot and after every
// resume; a clock the machine cannot take would hang it there again at every
// boot. So before such a write a pending record is made durable in the
// service's state folder, and only once the boot has run the guard time after
// the write, or the machine stops in order, does the record say the clock
// held. A boot that finds a record still pending from an earlier boot writes
// nothing, nor do later boots and resumes, until the user starts the service
// again in that boot (systemctl restart halvex) or sets another clock or
// board.
#pragma once

#include <string>

#include "apply/apply_clock.h"
#include "linux/guard_record.h"

// The record as it goes into its folder ($STATE_DIRECTORY, which systemd sets
// from the units' StateDirectory=, else /var/lib/halvex).
extern const char GUARD_FILE[];
// What the user runs to apply a held-back clock again.
extern const char GUARD_RELEASE_COMMAND[];
// GUARD_SECONDS when unset or empty.
constexpr unsigned DEFAULT_GUARD_SECONDS = 120;
constexpr unsigned MAX_GUARD_SECONDS = 86400;

// The one line that says a clock is held back, why, and how to apply it.
std::string holdLine(const GuardRecord& record);

// GUARD_SECONDS (nullptr: unset) into `seconds`; false when it is no whole
// number from 1 to MAX_GUARD_SECONDS.
bool readGuardSeconds(const char* text, unsigned* seconds);

enum class GuardGate { Apply, Hold, Failed };
// Before the service writes `request`: the record read, the step decided and
// the new record made durable (file and folder synced). Tells the user of a
// hold or a failure; on Failed nothing may be written.
GuardGate passGuard(GuardStart start, const ApplyRequest& request);

// halvex guard wait: waits until the guard time has passed since the
// pending record of this boot was written, then records that the clock held.
// halvex guard stop: the machine stops in order, so a pending record of this
// boot held. Both return the command's exit status.
int guardWait(unsigned guardSeconds);
int guardStop();

// For list: the hold line on stderr when the record holds a clock back.
void showHold();
