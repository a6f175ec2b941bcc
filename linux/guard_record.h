// The boot guard's record: what the service last wrote unasked, and whether
// that clock is known to hold. It is a small file the service keeps in its
// state folder, read at every boot and resume, so it is outside input: read
// only in the exact form it is written, one "name=value" line per field in
// this order, nothing more:
//   state=pending|held|holding
//   boot=<the kernel's boot_id of the boot that wrote it or, holding, holds it>
//   clock=<MHz>
//   board=<number, or empty for every board>
//   written=<seconds since the epoch when it was written>
//   running=<milliseconds the boot had run when it was written>
#pragma once

#include <cstdint>
#include <string>

enum class GuardState {
    Pending,  // written; not yet known to hold
    Held,     // the guard time passed, or the machine stopped in order
    Holding,  // an earlier boot stopped while pending: nothing is written
};

struct GuardRecord {
    GuardState state = GuardState::Pending;
    std::string boot;
    unsigned mhz = 0;
    unsigned board = 0;  // ALL_BOARDS or a board number
    int64_t written = 0;
    uint64_t running = 0;
};

// How the service was started: at boot (halvex.service), after a resume
// (halvex-resume.service); None: by hand, no guard.
enum class GuardStart { None, Boot, Resume };

// What one start of the service does, given the record it found (nullptr:
// none) and `pending`, the record of the write it would make now. A pending
// record of an earlier boot with the same clock and board means that boot
// stopped before the clock was known to hold: nothing is written.
struct GuardStep {
    bool apply = false;
    bool store = false;  // `next` replaces the record before anything else
    GuardRecord next;
};
GuardStep guardStep(const GuardRecord* found, GuardStart start, const GuardRecord& pending);

// Whether the record keeps its clock from being written, in the boot `boot`.
bool holdsBack(const GuardRecord& record, const std::string& boot);

// The kernel's spelling of a boot_id: 36 characters, lower-case hexadecimal
// in groups of 8-4-4-4-12 parted by '-'.
bool isBootId(const std::string& text);

std::string formatGuardRecord(const GuardRecord& record);
// False for anything formatGuardRecord cannot have written.
bool parseGuardRecord(const std::string& text, GuardRecord* record);
