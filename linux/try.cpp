#include "linux/try.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apply/apply_clock.h"
#include "board/pll.h"
#include "linux/rendezvous.h"
#include "linux/report.h"
#include "text/escaped.h"

namespace {

// How a try ends. Every ending but a keep writes back what the boards held.
enum class Ending : uint8_t { KeptHere, KeptElsewhere, NotKept, TerminalClosed, Interrupted, Terminated };

struct EndingText {
    int status;
    const char* why;  // a going back's
};

// Indexed by Ending.
const EndingText ENDINGS[] = {
    {EXIT_DONE, ""},
    {EXIT_DONE, ""},
    {EXIT_NOT_KEPT, "not kept in time"},
    {EXIT_TERMINAL_CLOSED, "the terminal closed"},
    {EXIT_INTERRUPTED, "interrupted (SIGINT)"},
    {EXIT_TERMINATED, "terminated (SIGTERM)"},
};

const EndingText& textOf(Ending ending) { return ENDINGS[static_cast<unsigned>(ending)]; }

bool keeps(Ending ending) { return ending == Ending::KeptHere || ending == Ending::KeptElsewhere; }

// The one spot the try's own messages go out through.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    fprintf(stderr, "%s: ", PROGRAM);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
}

// The signals that end a wait, and hang-up's partner, the terminal closing.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The signals a try holds back from the start, so that none kills it between
// a write and the way back, and none stops it while the time runs out: the
// ending ones (then read from a signalfd), a reader gone (a write then fails
// with EPIPE instead), and the terminal's stops (Ctrl-Z, or reading and
// writing it from the background). Blocked until the process ends: one that
// arrives while the boards go back waits, and ends nothing twice.
void holdSignals(const sigset_t& ending) {
    sigset_t held = ending;
    sigaddset(&held, SIGPIPE);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGTTIN);
    sigaddset(&held, SIGTTOU);
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

// The ending a signal waiting on `signals` brings; false when none waits.
bool signalled(int signals, Ending* ending) {
    signalfd_siginfo info;
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return false;
    *ending = info.ssi_signo == SIGHUP   ? Ending::TerminalClosed
              : info.ssi_signo == SIGINT ? Ending::Interrupted
                                         : Ending::Terminated;
    return true;
}

// What a board held before the try: every chip's setting, as read.
struct Held {
    unsigned number;
    ChipSettings settings;
};

struct Reading {
    const BoardAccess* access;
    unsigned mhz;
    std::vector<Held> held;  // the settings not read yet
};

bool readingDetected(void* context) {
    return detected(const_cast<BoardAccess*>(static_cast<Reading*>(context)->access));
}

// A listing's report: every board asked for is checked as a write would be
// before any is read (reading turns on its decoding) or written.
bool checkTried(void* context, const BoardList& boards, unsigned number, const BoardResult&) {
    const Reading& reading = *static_cast<Reading*>(context);
    const unsigned index = number - 1;
    const std::string problem = problemOf(boards, boards.checkWrite(reading.mhz, index), *reading.access, true);
    if (!problem.empty()) {
        complain(number, boards.pciAddressAt(index), REFUSED + problem);
        return false;
    }
    static_cast<Reading*>(context)->held.push_back({number, {}});
    return true;
}

// Then every chip of every board is read: what the try goes back to. A board
// that cannot be read could not go back, so it refuses the whole try.
bool readHeld(const BoardList& boards, Reading* reading) {
    for (Held& board : reading->held) {
        board.settings = boards.readSettings(board.number - 1);
        std::string problem = reading->access->takeFailure();
        if (problem.empty() && board.settings.reason != BoardReason::Usable)
            problem = boardReasonText(board.settings.reason);
        if (!problem.empty()) {
            complain(board.number, boards.pciAddressAt(board.number - 1), "cannot read the clock: " + problem);
            return false;
        }
    }
    return true;
}

// Each board's own settings written back as they were read, not the table's
// entry for their clock in whole MHz: a board may have run at a setting
// between two entries (the firmware's, or one another program wrote), and
// each chip gets its own. False when a board or chip did not take it.
bool goBack(const BoardList& boards, const std::vector<Held>& held, const BoardAccess& access) {
    bool whole = true;
    for (const Held& board : held) {
        const unsigned index = board.number - 1;
        const uint32_t address = boards.pciAddressAt(index);
        const ChipSettings back = boards.writeSettings(board.settings, index);
        std::string failure = access.takeFailure();
        if (failure.empty() && back.reason != BoardReason::Usable)
            failure = boardReasonText(back.reason);
        if (!failure.empty()) {
            complain(board.number, address, "cannot go back: " + failure);
            whole = false;
            continue;
        }
        for (unsigned chip = 0; chip < back.chips; ++chip) {
            if (back.holds(board.settings, chip))
                continue;
            complainOfChip(board.number, address, chip, back.chips, board.settings.pll[chip], back.pll[chip]);
            whole = false;
        }
    }
    return whole;
}

// "halvex --sysfs DIR keep": the command that reaches the same boards.
std::string keepCommand(const Options& options) {
    std::string command = PROGRAM;
    if (options.simulate)
        command += " --simulate";
    else if (options.parameter)
        command += " --sysfs " + escaped(options.parameterValue);
    return command + " keep";
}

// What the boards go back to, and how to keep the clock instead.
void announce(const Options& options, const BoardList& boards, const std::vector<Held>& held, bool terminal,
              bool reachable) {
    say("trying %u MHz for %u s, then each board goes back to what it held:", options.request.mhz, options.trySeconds);
    for (const Held& board : held) {
        const ChipSettings& settings = board.settings;
        char text[160];
        int length = snprintf(text, sizeof text, "goes back to %.2f MHz (pllControl", pllFrequencyMHz(settings.pll[0]));
        bool alike = true;
        for (unsigned chip = 1; chip < settings.chips; ++chip)
            alike = alike && settings.pll[chip] == settings.pll[0];
        for (unsigned chip = 0; chip < (alike ? 1 : settings.chips); ++chip)
            length += snprintf(text + length, sizeof text - length, " 0x%04" PRIX32, settings.pll[chip]);
        snprintf(text + length, sizeof text - length, ")");
        complain(board.number, boards.pciAddressAt(board.number - 1), text);
    }
    std::string how = terminal ? "press Enter" : "";
    if (reachable)
        how += (how.empty() ? "run in another shell: " : ", or run in another shell: ") + keepCommand(options);
    if (how.empty())
        say("nothing can keep it: there is no terminal, and no other process reaches these boards");
    else
        say("to keep %u MHz, %s", options.request.mhz, how.c_str());
}

int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The wait for an ending, in poll(): the ending signals, the terminal's
// lines, the rendezvous' keepers, and the time left.
class Wait {
public:
    Wait(int signals, bool terminal, int listener) : signals_(signals), terminal_(terminal), listener_(listener) {}
    ~Wait() {
        if (keeper_ >= 0)
            close(keeper_);
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    Ending until(int64_t deadline) {
        Ending ending;
        for (;;) {
            const int64_t left = deadline - nowMs();
            if (left <= 0)
                return Ending::NotKept;
            pollfd watched[] = {{signals_, POLLIN, 0},
                                {terminal_ ? STDIN_FILENO : -1, POLLIN, 0},
                                {keeper_, POLLIN, 0},
                                {listener_, POLLIN, 0}};
            // A wait that fails for want of memory goes back at once, as if
            // the time had run out.
            if (poll(watched, 4, left > INT_MAX ? INT_MAX : static_cast<int>(left)) < 0 && errno != EINTR)
                return Ending::NotKept;
            if (watched[0].revents && signalled(signals_, &ending))
                return ending;
            if (watched[1].revents && lineTyped(&ending))
                return ending;
            if (watched[2].revents && keeperAsked())
                return Ending::KeptElsewhere;
            if (watched[3].revents)
                takeKeeper();
        }
    }

private:
    // Enter keeps the clock; the end of input (Ctrl-D, or a terminal hung
    // up) goes back. A terminal that stops answering (the try sent to the
    // background reads EIO) is no longer watched.
    bool lineTyped(Ending* ending) {
        char line[256];
        const ssize_t got = read(STDIN_FILENO, line, sizeof line);
        if (got > 0 && memchr(line, '\n', static_cast<size_t>(got))) {
            *ending = Ending::KeptHere;
            return true;
        }
        if (got == 0) {
            *ending = Ending::TerminalClosed;
            return true;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            terminal_ = false;
        return false;
    }

    // The latest keeper replaces any earlier one that has not spoken.
    void takeKeeper() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (keeper_ >= 0)
            close(keeper_);
        keeper_ = fd;
        request_.clear();
    }

    // True once the keeper's request came whole and the answer reached it: a
    // keeper that gave up waiting is not answered, and keeps nothing.
    bool keeperAsked() {
        char part[sizeof KEEP_REQUEST];
        const ssize_t got = read(keeper_, part, sizeof part);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        if (got > 0)
            request_.append(part, static_cast<size_t>(got));
        const size_t answer = strlen(KEEP_ANSWER);
        if (request_ == KEEP_REQUEST && send(keeper_, KEEP_ANSWER, answer, MSG_NOSIGNAL) == ssize_t(answer))
            return true;
        if (got <= 0 || request_.size() >= strlen(KEEP_REQUEST)) {
            close(keeper_);
            keeper_ = -1;
        }
        return false;
    }

    int signals_;
    bool terminal_;
    int listener_;
    int keeper_ = -1;
    std::string request_;
};

// Enter can keep the clock only where the try reads its own terminal in the
// foreground: a try started in the background, or reading a file or a pipe,
// is kept with halvex keep alone.
bool watchesTerminal() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

}  // namespace

int tryClock(const Options& options, const BoardAccess& access) {
    const sigset_t ending = endingSignals();
    holdSignals(ending);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        say("cannot wait for signals: %s; nothing written", strerror(errno));
        return EXIT_UNREACHABLE;
    }
    Reading reading = {&access, options.request.mhz, {}};
    ApplyHooks hooks;
    hooks.context = &reading;
    hooks.detected = readingDetected;
    hooks.report = checkTried;
    ApplyRequest listing = options.request;
    listing.mode = ApplyMode::List;
    BoardList boards;
    const ApplyOutcome outcome = applyClock(boards, listing, hooks);
    if (outcome.status == ApplyStatus::BoardFailed)
        say("nothing written: every board tried must be reachable, to go back to what it held");
    if (outcome.status != ApplyStatus::Done)
        return exitStatusOf(outcome, options, access);
    if (!readHeld(boards, &reading)) {
        say("no clock written: every board tried must be read first, to go back to what it held");
        return EXIT_UNREACHABLE;
    }

    Ending early;
    if (signalled(signals, &early)) {
        say("%s before the clock was written: nothing written", textOf(early).why);
        return textOf(early).status;
    }
    const Rendezvous place = rendezvousFor(options);
    int listener = -1;
    if (!place.folder.empty()) {
        std::string problem;
        listener = listenForKeep(place, &problem);
        if (listener < 0) {
            say("%s; nothing written", problem.c_str());
            return EXIT_UNREACHABLE;
        }
    }

    bool written = true;
    for (const Held& board : reading.held)
        written = reportWrite(const_cast<BoardAccess*>(&access), boards, board.number,
                              writeBoard(boards, boards.checkWrite(options.request.mhz, board.number - 1))) &&
                  written;
    Ending end = Ending::NotKept;
    if (written) {
        const bool terminal = watchesTerminal();
        // Lines typed before the new clock is shown keep nothing.
        if (terminal)
            tcflush(STDIN_FILENO, TCIFLUSH);
        fflush(stdout);
        announce(options, boards, reading.held, terminal, listener >= 0);
        end = Wait(signals, terminal, listener).until(nowMs() + int64_t(options.trySeconds) * 1000);
    }
    if (listener >= 0)
        stopListening(place, listener);
    if (written && keeps(end)) {
        say("kept %u MHz%s", options.request.mhz, end == Ending::KeptElsewhere ? ", as halvex keep asked" : "");
        return EXIT_DONE;
    }

    const bool back = goBack(boards, reading.held, access);
    fflush(stdout);
    for (const Held& board : reading.held)
        printBoard(boards, board.number, access);
    const char* how = back ? "each board went back to what it held" : "not every board went back (see above)";
    if (!written)
        say("the clock did not take on every board: %s", how);
    else if (end == Ending::NotKept)
        say("%s (%u s): %s", textOf(end).why, options.trySeconds, how);
    else
        say("%s: %s", textOf(end).why, how);
    return back && written ? textOf(end).status : EXIT_UNREACHABLE;
}

bool triedElsewhere(const Options& options) {
    const Rendezvous place = rendezvousFor(options);
    unsigned long pid = 0;
    if (place.folder.empty() || !tryWaits(place, &pid))
        return false;
    say("process %lu tries a clock on these boards: keep it (%s) or let it go back first; nothing written", pid,
        keepCommand(options).c_str());
    return true;
}

int keepTriedClock(const Options& options) {
    const Rendezvous place = rendezvousFor(options);
    if (place.folder.empty()) {
        say("the simulated boards keep no state (HALVEX_SIM_STATE is none): no other process tries a clock on them");
        return EXIT_UNREACHABLE;
    }
    unsigned long pid = 0;
    std::string problem;
    switch (askToKeep(place, &pid, &problem)) {
    case KeepResult::Kept:
        say("process %lu keeps the clock it tries", pid);
        return EXIT_DONE;
    case KeepResult::NoTry:
        say("no clock is being tried on these boards");
        break;
    case KeepResult::Ended:
        say("process %lu did not keep its clock: its try ended first, and the boards went back", pid);
        break;
    case KeepResult::Failed:
        say("%s", problem.c_str());
        break;
    }
    return EXIT_UNREACHABLE;
}
