// halvex: reads and sets the graphics clock of VSA-100 boards on Linux, through
// the same board code as the Windows program, over an access method picked at
// run time: the machine's own PCI devices through sysfs, or simulated boards.
//
// Exit status: 0 done; 1 the hardware could not be reached, or a write was
// refused or not held by a chip; 2 no board found; 64 a bad command line
// (nothing written). A `set --try` that went back (linux/try.cpp): 124 not
// kept in time, 129 the terminal closed (SIGHUP), 130 SIGINT, 143 SIGTERM;
// kept: 0. `keep`: 0 kept, 1 no try waits or it ended first.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apply/apply_clock.h"
#include "board/access.h"
#include "board/board_list.h"
#include "linux/halvex.h"
#include "linux/options.h"
#include "linux/report.h"
#include "linux/try.h"
#include "sim/posix_files.h"

namespace {

std::string addressText(uint32_t pciAddress) {
    char text[16];
    snprintf(text, sizeof text, "0000:%02x:%02x.%u", (pciAddress >> 8) & 0xFF, (pciAddress >> 3) & 0x1F,
             pciAddress & 7);
    return text;
}

}  // namespace

void complain(unsigned number, uint32_t pciAddress, const std::string& reason) {
    fprintf(stderr, "%s: board %u (%s): %s\n", PROGRAM, number, addressText(pciAddress).c_str(), reason.c_str());
}

void complainOfChip(unsigned number, uint32_t pciAddress, unsigned chip, unsigned chips, uint32_t written,
                    uint32_t read) {
    char text[96];
    snprintf(text, sizeof text,
             "chip %u of %u did not hold the clock: 0x%04" PRIX32 " written, 0x%04" PRIX32 " read back", chip + 1,
             chips, written, read);
    complain(number, pciAddress, text);
}

// A failure the access method kept, told; false when there was none.
static bool complainOfFailures(const BoardAccess& access) {
    const std::string failure = access.takeFailure();
    if (!failure.empty())
        fprintf(stderr, "%s: %s\n", PROGRAM, failure.c_str());
    return !failure.empty();
}

// The warnings of the method's open, then a failure of detection.
bool detected(void* context) {
    const BoardAccess& access = *static_cast<const BoardAccess*>(context);
    for (const std::string& warning : access.takeWarnings())
        fprintf(stderr, "%s: warning: %s\n", PROGRAM, warning.c_str());
    return !complainOfFailures(access);
}

std::string problemOf(const BoardList& boards, const BoardCheck& check, const BoardAccess& access, bool forWrite) {
    std::string problem = access.takeFailure();  // BAR0 itself could not be read
    if (problem.empty() && check.reason != BoardReason::Usable)
        problem = boardReasonText(check.reason);
    if (problem.empty())
        problem = access.boardProblem(boards.pciAddressAt(check.index), check.chips, forWrite);
    return problem;
}

bool printBoard(const BoardList& boards, unsigned number, const BoardAccess& access) {
    const unsigned index = number - 1;
    const unsigned chips = boards.chipCountAt(index);
    const uint32_t address = boards.pciAddressAt(index);
    // The readout writes the command register: a board that cannot be read is
    // found out before that, as for a write (the board code, then the
    // method), and left untouched.
    const BoardCheck check = boards.checkReadout(index);
    std::string reason = problemOf(boards, check, access, false);
    ClockReading reading = {BoardReason::Usable, 0.0};
    if (reason.empty()) {
        reading = boards.readClock(check);
        reason = access.takeFailure();
    }
    printf("%u  %s  %u chip%s  ", number, addressText(address).c_str(), chips, chips == 1 ? "" : "s");
    if (!reason.empty()) {
        reason = "cannot read the clock: " + reason;
        printf("%s\n", reason.c_str());
        complain(number, address, reason);
        return false;
    }
    // Cut toward zero, as the window shows it.
    printf("%u MHz  (%.2f MHz)\n", static_cast<unsigned>(reading.mhz), reading.mhz);
    return true;
}

const char REFUSED[] = "refused, nothing written: ";

// Before a write, the method's own check of everything that can be known in
// advance: a board failing it gets no write at all, its configuration space
// included. A listing is checked as it prints.
static bool checkBoard(void* context, const BoardList& boards, unsigned number) {
    const BoardAccess& access = *static_cast<const BoardAccess*>(context);
    const unsigned index = number - 1;
    const std::string problem = access.boardProblem(boards.pciAddressAt(index), boards.chipCountAt(index), true);
    if (!problem.empty())
        complain(number, boards.pciAddressAt(index), REFUSED + problem);
    return problem.empty();
}

// After the write (or its refusal by the board code), the board is listed;
// a chip that did not hold the setting is named instead, each on its own.
bool reportWrite(void* context, const BoardList& boards, unsigned number, const BoardResult& result) {
    const BoardAccess& access = *static_cast<const BoardAccess*>(context);
    const uint32_t address = boards.pciAddressAt(number - 1);
    const std::string failure = access.takeFailure();
    if (!failure.empty()) {
        complain(number, address, failure);
        return false;
    }
    if (result.fate == BoardFate::Refused) {
        complain(number, address, REFUSED + std::string(boardReasonText(result.write.reason)));
        return false;
    }
    const ClockWrite& write = result.write;
    for (unsigned chip = 0; chip < write.chips; ++chip)
        if (!write.holds(chip))
            complainOfChip(number, address, chip, write.chips, write.written, write.read[chip]);
    return result.fate == BoardFate::Written && printBoard(boards, number, access);
}

static bool reportListed(void* context, const BoardList& boards, unsigned number, const BoardResult&) {
    return printBoard(boards, number, *static_cast<const BoardAccess*>(context));
}

int exitStatusOf(const ApplyOutcome& outcome, const Options& options, const BoardAccess& access) {
    switch (outcome.status) {
    case ApplyStatus::Done:
        return EXIT_DONE;
    case ApplyStatus::NoDriver:
        if (!complainOfFailures(access))
            fprintf(stderr, "%s: the %s access method did not open\n", PROGRAM, access.method->name);
        return EXIT_UNREACHABLE;
    case ApplyStatus::NoBoard:
        fprintf(stderr, "%s: no VSA-100 board found\n", PROGRAM);
        return EXIT_NO_BOARD;
    case ApplyStatus::NoSuchBoard:
        fprintf(stderr, "%s: no board %u: %u found\n%s", PROGRAM, options.request.board, outcome.boardCount, USAGE);
        return EXIT_USAGE;
    case ApplyStatus::Stopped:
    case ApplyStatus::BoardFailed:
        break;
    }
    return EXIT_UNREACHABLE;
}

// What the command does over the method picked.
static int runWith(const BoardAccess& access, const Options& options) {
    if (options.parameter && !access.setParameter(options.parameter, options.parameterValue)) {
        fprintf(stderr, "%s: the %s method has no parameter %s\n", PROGRAM, access.method->name, options.parameter);
        return EXIT_USAGE;
    }
    if (options.keep)
        return keepTriedClock(options);
    if (options.trySeconds)
        return tryClock(options, access);
    if (options.request.mode == ApplyMode::Write && !options.apply && triedElsewhere(options))
        return EXIT_UNREACHABLE;
    const bool writes = options.request.mode == ApplyMode::Write;
    ApplyHooks hooks;
    hooks.context = const_cast<BoardAccess*>(&access);
    hooks.detected = detected;
    hooks.check = writes ? checkBoard : nullptr;
    hooks.report = writes ? reportWrite : reportListed;
    BoardList boards;
    return exitStatusOf(applyClock(boards, options.request, hooks), options, access);
}

// The method picked, with a state of its own for this run, is where the
// board code's calls go until the run ends.
static int run(const Options& options) {
    const BoardAccess access = options.simulate ? makePosixSimulatedAccess() : makeSysfsAccess();
    selectBoardAccess(&access);
    const int status = runWith(access, options);
    selectBoardAccess(nullptr);
    return status;
}

int halvexMain(int argc, const char* const* argv) {
    Options options;
    OptionsOutcome outcome = parseOptions(argc, argv, &options);
    if (outcome.goesOn() && options.apply)
        outcome = readSettings(getenv("CLOCK"), getenv("BOARD"), &options);
    unsigned guardSeconds = DEFAULT_GUARD_SECONDS;
    if (outcome.goesOn() && (options.guardStart != GuardStart::None || options.guard == GuardCommand::Wait))
        outcome = readGuardSetting(getenv("GUARD_SECONDS"), &guardSeconds);
    if (!outcome.goesOn()) {
        fputs(outcome.text.c_str(), outcome.isError ? stderr : stdout);
        return outcome.status;
    }
    if (options.guard != GuardCommand::None)
        return options.guard == GuardCommand::Wait ? guardWait(guardSeconds) : guardStop();
    if (options.guardStart != GuardStart::None) {
        const GuardGate gate = passGuard(options.guardStart, options.request);
        if (gate != GuardGate::Apply)
            return gate == GuardGate::Hold ? EXIT_DONE : EXIT_UNREACHABLE;
    } else if (options.request.mode == ApplyMode::List && !options.keep) {
        showHold();
    }
    const int result = run(options);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "%s: cannot write the list: %s\n", PROGRAM, strerror(errno));
        return EXIT_UNREACHABLE;
    }
    return result;
}
