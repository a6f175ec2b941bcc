// What the halvex command is asked to do: its command line, and for `apply`
// the settings halvex.service hands over in the environment (CLOCK, BOARD).
// Reading them prints nothing: the outcome carries the text to show.
#pragma once

#include <string>

#include "apply/apply_clock.h"
#include "board/access.h"
#include "linux/boot_guard.h"
#include "linux/sysfs_access.h"

enum ExitStatus {
    EXIT_DONE = 0,
    EXIT_UNREACHABLE = 1,
    EXIT_NO_BOARD = 2,
    EXIT_USAGE = 64,
    // How a try that went back ended: the codes timeout(1) and a shell give
    // for a time run out and for each signal (128 + its number).
    EXIT_NOT_KEPT = 124,
    EXIT_TERMINAL_CLOSED = 129,
    EXIT_INTERRUPTED = 130,
    EXIT_TERMINATED = 143,
};

extern const char PROGRAM[];
extern const char USAGE[];

// The boot guard's own steps, which its units run.
enum class GuardCommand { None, Wait, Stop };

struct Options {
    bool apply = false;
    GuardStart guardStart = GuardStart::None;  // apply --boot, --resume
    GuardCommand guard = GuardCommand::None;   // guard wait, guard stop
    bool keep = false;
    // set --try: how long the clock is tried before it goes back; 0: no try.
    unsigned trySeconds = 0;
    ApplyRequest request;  // a listing unless set or apply
    bool simulate = false;  // the simulated machine's method, not sysfs
    // The method's own parameter, as --sysfs gives it; no name: none.
    const char* parameter = nullptr;
    std::string parameterValue;
};

// Go on (status < 0), or end with `status` once `text` is shown: on stderr
// when `isError`, else on stdout.
struct OptionsOutcome {
    int status = -1;
    std::string text;
    bool isError = false;

    bool goesOn() const { return status < 0; }
};

// Reads argv[1..argc-1].
OptionsOutcome parseOptions(int argc, const char* const* argv, Options* options);
// `apply`: the clock and board from CLOCK and BOARD, given as `clock` and
// `board` (nullptr for unset). A --board already given wins over BOARD.
OptionsOutcome readSettings(const char* clock, const char* board, Options* options);
// GUARD_SECONDS (`seconds`, nullptr for unset) into `guardSeconds`, for apply
// --boot and --resume (a bad one writes nothing) and guard wait.
OptionsOutcome readGuardSetting(const char* seconds, unsigned* guardSeconds);
