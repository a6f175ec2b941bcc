/*
 * Turns the command line into Options and, for the service, fills the request from the CLOCK,
 * BOARD and GUARD_SECONDS settings. parseOptions walks argv once: options may come in any order
 * around a single command word, and the checks that join several words wait until the loop ends.
 * Every stop is an OptionsOutcome made by done: errors carry EXIT_USAGE and text ending in USAGE
 * for stderr, while help and version carry EXIT_DONE and text for stdout. A default OptionsOutcome
 * means the caller goes on. readSettings and readGuardSetting are only called after parseOptions
 * has gone on.
 */
#include "linux/options.h"

#include <cstring>

#include "apply/whole_number.h"
#include "board/pll.h"
#include "halvex_version.h"
#include "sim/posix_files.h"
#include "text/escaped.h"

// How long a try may wait: a day.
#define TRY_LIMIT 86400
// The limit as a string literal, so that adjacent literals in HELP and the --try error join it at
// compile time.
#define TRY_LIMIT_TEXT HALVEX_TEXT(TRY_LIMIT)

const char PROGRAM[] = "halvex";

// Ends every usage error, and comes before HELP for -h.
const char USAGE[] =
    "Usage: halvex [--sysfs DIR | --simulate] [list] [--board N]\n"
    "       halvex [--sysfs DIR | --simulate] set MHZ [--board N] [--try SECONDS]\n"
    "       halvex [--sysfs DIR | --simulate] keep\n"
    "       halvex [--sysfs DIR | --simulate] apply [--board N] [--boot | --resume]\n"
    "       halvex guard wait | stop\n";

namespace {

const char HELP[] =
    "\n"
    "Reads and sets the graphics clock of 3dfx VSA-100 boards (1, 2 or 4 chips).\n"
    "\n"
    "Commands:\n"
    "  list            each board: number, PCI address, chips, clock (the default)\n"
    "  set MHZ         write the clock MHZ (" CLOCK_RANGE_TEXT ") into every chip of every\n"
    "                  board, then list the boards written\n"
    "  keep            keep the clock a set --try waits with on the same boards\n"
    "  apply           set the clock in CLOCK, only on board BOARD if that is\n"
    "                  not empty: the settings halvex.service passes from\n"
    "                  /etc/default/halvex; with no CLOCK, write nothing\n"
    "\n"
    "The service's own commands, under its boot guard (state in /var/lib/halvex):\n"
    "  apply --boot    apply as at boot: not a clock an earlier boot stopped\n"
    "                  with before it was known to hold (GUARD_SECONDS)\n"
    "  apply --resume  apply as after a resume, under the same hold\n"
    "  guard wait      once GUARD_SECONDS have passed since the service wrote,\n"
    "                  record that the clock held\n"
    "  guard stop      record that the clock held: the system stops in order\n"
    "\n"
    "Options:\n"
    "  -b, --board N   only board N, numbered from 1 as list shows them\n"
    "      --try SECONDS\n"
    "                  with set: read each board's clock first, and write it\n"
    "                  back after SECONDS (1 to " TRY_LIMIT_TEXT ") unless kept: Enter\n"
    "                  here, or halvex keep in another shell\n"
    "      --sysfs DIR the PCI devices under DIR/devices (default /sys/bus/pci)\n"
    "      --simulate  simulated boards (HALVEX_SIM_BOARDS, HALVEX_SIM_STATE)\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the hardware could not be reached, or a write was\n"
    "refused or not held by a chip, 2 no board found, 64 a bad command line or\n"
    "setting. With --try, once written: 0 kept; the boards went back: 124 not\n"
    "kept in time, 129 the terminal closed (SIGHUP), 130 SIGINT, 143 SIGTERM.\n"
    "keep: 0 kept, 1 no try waits or it ended first.\n"
    "Changing the clock may cause instability or damage the hardware.\n";

// Shared by the set error and the CLOCK error, so both name the same range.
const char NOT_A_CLOCK[] = "not a clock from " CLOCK_RANGE_TEXT " MHz";

OptionsOutcome done(int status, const std::string& text, bool isError) {
    OptionsOutcome outcome;
    outcome.status = status;
    outcome.text = text;
    outcome.isError = isError;
    return outcome;
}

// Gives "halvex: problem", a newline, then the usage, all for stderr with EXIT_USAGE.
OptionsOutcome usageError(const std::string& problem) {
    return done(EXIT_USAGE, std::string(PROGRAM) + ": " + problem + "\n" + USAGE, true);
}

// Whether argv[*i] is the option `name` (or `shortName`), as "--name VALUE" or
// "--name=VALUE"; `value` is then its value, nullptr when it has none.
bool isOption(int argc, const char* const* argv, int* i, const char* name, const char* shortName,
              const char** value) {
    const char* word = argv[*i];
    const size_t length = strlen(name);
    // "--board=3" matches with value "3"; "--board=" matches with an empty value, which each
    // caller checks for itself.
    if (strncmp(word, name, length) == 0 && word[length] == '=') {
        *value = word + length + 1;
        return true;
    }
    // Neither "--boardx" nor "--board" followed by more text matches here.
    if (strcmp(word, name) != 0 && !(shortName && strcmp(word, shortName) == 0))
        return false;
    *value = *i + 1 < argc ? argv[++*i] : nullptr;
    return true;
}

}  // namespace

OptionsOutcome parseOptions(int argc, const char* const* argv, Options* options) {
    // Each flag catches a repeated option or feeds the checks after the loop.
    bool sawCommand = false, sawSysfs = false, sawSimulate = false, sawBoard = false, sawTry = false;
    // Kept as typed, so that messages name --boot or --resume exactly.
    const char* guardStartWord = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Help and version stop the walk where they are met; a bad word earlier in argv returns
        // its own error first.
        if (word == "-h" || word == "--help")
            return done(EXIT_DONE, std::string(USAGE) + HELP, false);
        if (word == "-V" || word == "--version")
            return done(EXIT_DONE, std::string(PROGRAM) + " " + HALVEX_VERSION_TEXT + "\n", false);
        // Given twice, --simulate is no error, unlike the options below.
        if (word == "--simulate") {
            sawSimulate = true;
            options->simulate = true;
            continue;
        }
        const char* value;
        if (isOption(argc, argv, &i, "--sysfs", nullptr, &value)) {
            // Both "--sysfs" as the last word and "--sysfs=" end here.
            if (!value || !*value)
                return usageError("--sysfs needs a folder");
            if (sawSysfs)
                return usageError("--sysfs given twice");
            sawSysfs = true;
            // Passed on as a parameter of the access method; if the method picked has no such
            // parameter, runWith later fails with EXIT_USAGE.
            options->parameter = SYSFS_PATH_PARAMETER;
            options->parameterValue = value;
            continue;
        }
        if (isOption(argc, argv, &i, "--board", "-b", &value)) {
            if (sawBoard)
                return usageError("--board given twice");
            sawBoard = true;
            if (!value || !parseBoardNumber(value, &options->request.board))
                return usageError(std::string("not a board number: '") + escaped(value ? value : "") + "'");
            continue;
        }
        if (isOption(argc, argv, &i, "--try", nullptr, &value)) {
            if (sawTry)
                return usageError("--try given twice");
            sawTry = true;
            // Zero is refused apart from the range check: "--try 0" fails, while "--try 86400"
            // passes.
            if (!value || !parseWholeNumber(value, TRY_LIMIT, &options->trySeconds) || options->trySeconds == 0)
                return usageError(std::string("not a time from 1 to " TRY_LIMIT_TEXT " seconds: '") +
                                  escaped(value ? value : "") + "'");
            continue;
        }
        // Even the same word twice is refused: "--boot --boot" reports that they exclude each
        // other.
        if (word == "--boot" || word == "--resume") {
            if (guardStartWord)
                return usageError(std::string(guardStartWord) + " and " + word + " exclude each other");
            guardStartWord = argv[i];
            options->guardStart = word == "--boot" ? GuardStart::Boot : GuardStart::Resume;
            continue;
        }
        // A lone "-" is no option; it falls through to the unexpected-word error.
        if (word.size() > 1 && word[0] == '-')
            return usageError("unknown option '" + escaped(word) + "'");
        // The step is the next word whatever it is; when argv ends, the empty string fails the
        // check.
        if (!sawCommand && word == "guard") {
            sawCommand = true;
            const std::string step = i + 1 < argc ? argv[++i] : "";
            if (step != "wait" && step != "stop")
                return usageError("guard needs wait or stop");
            options->guard = step == "wait" ? GuardCommand::Wait : GuardCommand::Stop;
            continue;
        }
        // Only the first command word counts: in "list list" the second reaches the
        // unexpected-word error.
        if (!sawCommand && (word == "list" || word == "set" || word == "apply" || word == "keep")) {
            sawCommand = true;
            // Only set makes the mode Write here; apply gets its clock and mode later from
            // readSettings.
            options->apply = word == "apply";
            options->keep = word == "keep";
            if (word == "set") {
                options->request.mode = ApplyMode::Write;
                // "set" as the last word has no clock to read.
                if (i + 1 >= argc)
                    return usageError("set needs a clock in MHz");
                if (!parseClock(argv[++i], &options->request.mhz))
                    return usageError(std::string(NOT_A_CLOCK) + ": '" + escaped(argv[i]) + "'");
            }
            continue;
        }
        return usageError("unexpected '" + escaped(word) + "'");
    }
    // Run after the loop, so these checks hold whatever order the words came in.
    if (sawSysfs && sawSimulate)
        return usageError("--sysfs and --simulate exclude each other");
    // --try is taken only with set.
    if (sawTry && (options->request.mode != ApplyMode::Write || options->apply))
        return usageError("--try goes with set");
    // keep acts on the boards of the waiting try, so a board choice here is refused.
    if (sawBoard && options->keep)
        return usageError("keep takes no --board: it keeps what the try waits with");
    if (guardStartWord && !options->apply)
        return usageError(std::string(guardStartWord) + " goes with apply only");
    return OptionsOutcome();
}

// The service is enabled on install, so no clock is no error: it just writes
// nothing.
OptionsOutcome readSettings(const char* clock, const char* board, Options* options) {
    // A missing clock stops the run with status 0 and a note on stdout, so the service ends
    // without error and writes nothing.
    if (!clock || !*clock)
        return done(EXIT_DONE, std::string(PROGRAM) + ": no clock set (CLOCK is empty or unset), nothing written\n",
                    false);
    if (!parseClock(clock, &options->request.mhz))
        return done(EXIT_USAGE, std::string(PROGRAM) + ": CLOCK is " + NOT_A_CLOCK + ": '" + escaped(clock) + "'\n",
                    true);
    // The mode becomes Write only once the clock has parsed.
    options->request.mode = ApplyMode::Write;
    // A --board on the command line wins over BOARD, and an empty or unset BOARD keeps every
    // board.
    if (options->request.board == ALL_BOARDS && board && *board &&
        !parseBoardNumber(board, &options->request.board))
        return done(EXIT_USAGE, std::string(PROGRAM) + ": BOARD is not a board number: '" + escaped(board) + "'\n",
                    true);
    return OptionsOutcome();
}

OptionsOutcome readGuardSetting(const char* seconds, unsigned* guardSeconds) {
    // Per the declaration, an unset or empty GUARD_SECONDS gives DEFAULT_GUARD_SECONDS and goes
    // on, so the error below is only for a text that was given.
    if (!readGuardSeconds(seconds, guardSeconds))
        return done(EXIT_USAGE,
                    std::string(PROGRAM) + ": GUARD_SECONDS is not a number of seconds from 1 to " +
                        std::to_string(MAX_GUARD_SECONDS) + ": '" + escaped(seconds) + "'\n",
                    true);
    return OptionsOutcome();
}
