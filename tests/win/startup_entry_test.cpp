// The start-up entry (Halvex.exe /clock:MHZ /quiet /startup) as the Startup
// folder runs it: the clock written under the guard, the hidden process that
// stays for the session, writes the clock again after each resume and takes
// over a later start's clock, and the hold after a start that never finished
// its guard time. Driven by the messages the system sends; what reached the
// boards is read from the simulated boards' state file and the driver log.
#include "program_fixture.h"

namespace {

const char RESIDENT_CLASS[] = "HalvexResident";
const char GUARD_KEY[] = "Software\\Halvex\\Guard";
constexpr UINT_PTR GUARD_TIMER = 1;  // its WM_TIMER ends the guard time at once
constexpr DWORD EXIT_HELD = 5;
// Board 1: two chips at 0xE0000000, 145 MHz; board 2: one chip at
// 0xD0000000, 166 MHz.
const char LAYOUT[] = "0:1:0x0003:0xE0000000:0x3B05;2:4:0x0004:0xD0000008:0xE721";
const std::vector<std::string> POWER_ON = {"board 0x8 0x2300000 0x3B05 0x3B05", "board 0x220 0x2300000 0xE721"};
const std::vector<std::string> AT_183 = {"board 0x8 0x2300003 0x4B05 0x4B05", "board 0x220 0x2300003 0x4B05"};
const char ENTRY_183[] = "/clock:183 /quiet /startup";

struct Guard {
    bool exists = false;
    DWORD pending = 0, clock = 0, board = 0;
};

class StartupEntry : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        SetEnvironmentVariableA("HALVEX_SIM_BOARDS", LAYOUT);
        RegDeleteKeyA(HKEY_CURRENT_USER, GUARD_KEY);
        const std::string program = ProgramPath();
        resultFile_ = program.substr(0, program.find_last_of("\\/") + 1) + "Halvex.log";
        DeleteFileA(resultFile_.c_str());
    }

    // As the uninstaller leaves the registry: the guard's key gone, and
    // Halvex's own key too when nothing else is in it.
    void TearDown() override {
        Program::TearDown();
        RegDeleteKeyA(HKEY_CURRENT_USER, GUARD_KEY);
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvex", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD subkeys = 1, values = 1;
            RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
            RegCloseKey(key);
            if (!subkeys && !values)
                RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvex");
        }
        DeleteFileA(resultFile_.c_str());
    }

    static HWND Resident() { return FindWindowA(RESIDENT_CLASS, nullptr); }

    // Starts the entry and waits until its process has told the result of its
    // write and stays with its window.
    size_t StartEntry(const char* arguments = ENTRY_183) {
        DeleteFileA(resultFile_.c_str());
        const size_t run = Launch(arguments);
        WaitFor([&] {
            return (ResidentPid() == Pid(run) && !ResultFile().empty()) || ExitCode(run, 0) != STILL_ACTIVE;
        });
        EXPECT_EQ(ResidentPid(), Pid(run)) << arguments << " ended with " << ExitCode(run, 0);
        return run;
    }

    static int VisibleWindowsOf(DWORD pid) {
        struct Search {
            DWORD pid;
            int count;
        } search = {pid, 0};
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD owner;
                GetWindowThreadProcessId(window, &owner);
                s->count += owner == s->pid && IsWindowVisible(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.count;
    }

    static DWORD ResidentPid() {
        DWORD pid = 0;
        if (HWND resident = Resident())
            GetWindowThreadProcessId(resident, &pid);
        return pid;
    }

    static Guard ReadGuard() {
        Guard guard;
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, GUARD_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return guard;
        guard.exists = true;
        const struct {
            const char* name;
            DWORD* value;
        } values[] = {{"Pending", &guard.pending}, {"Clock", &guard.clock}, {"Board", &guard.board}};
        for (const auto& v : values) {
            DWORD size = sizeof(DWORD);
            RegQueryValueExA(key, v.name, nullptr, nullptr, reinterpret_cast<BYTE*>(v.value), &size);
        }
        RegCloseKey(key);
        return guard;
    }

    // Ends the running guard time as its timer would, and waits for the record.
    void EndGuardTime() {
        PostMessageA(Resident(), WM_TIMER, GUARD_TIMER, 0);
        EXPECT_TRUE(WaitFor([] { return ReadGuard().pending == 0; }, 20000));
    }

    static LRESULT Send(UINT message, WPARAM wParam) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(Resident(), message, wParam, 0, SMTO_NORMAL, WAIT_MS, &result);
        return static_cast<LRESULT>(result);
    }

    // The boards' registers as they are kept: "board <address> <command>
    // <pllControl of each chip>".
    std::vector<std::string> Boards() const {
        std::vector<std::string> boards;
        std::ifstream file(state_);
        for (std::string line; std::getline(file, line);)
            if (line.rfind("board ", 0) == 0)
                boards.push_back(line);
        return boards;
    }

    // The boards as a power cycle, or a resume, leaves them: power-on clock,
    // decoding off.
    void PowerOn(const char* layout = LAYOUT) const {
        std::ofstream file(state_, std::ios::binary | std::ios::trunc);
        file << "halvex-sim-state 1\nlayout " << layout << "\n";
        for (const std::string& board : POWER_ON)
            file << board << "\n";
    }

    // The driver calls of process `pid` from the `from`-th of the log on.
    std::vector<std::string> CallsSince(DWORD pid, size_t from) const {
        std::vector<std::string> texts;
        const std::vector<LoggedCall> calls = Calls();
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].pid == pid)
                texts.push_back(calls[i].text);
        return texts;
    }

    static int Count(const std::vector<std::string>& calls, const char* operation) {
        int count = 0;
        for (const std::string& call : calls)
            count += call.rfind(operation, 0) == 0;
        return count;
    }

    std::string ResultFile() const {
        std::ifstream file(resultFile_, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string resultFile_;
};

TEST_F(StartupEntry, WritesUnderTheGuardStaysHiddenAndTheWindowOpensBeside) {
    const size_t entry = StartEntry();
    EXPECT_EQ(Boards(), AT_183);
    const Guard guard = ReadGuard();
    EXPECT_EQ(guard.pending, 1u);
    EXPECT_EQ(guard.clock, 183u);
    EXPECT_EQ(guard.board, 0u);
    EXPECT_EQ(VisibleWindowsOf(Pid(entry)), 0);  // no window, so no taskbar button
    EXPECT_EQ(MainWindow(), nullptr);
    EXPECT_EQ(ExitCode(entry, 1000), STILL_ACTIVE);

    // Opened from the Start menu, the window starts beside it and reads the
    // clock the entry wrote.
    size_t window;
    EXPECT_EQ(ClockAtStart(&window), "183");
    Close(window);

    EndGuardTime();
    EXPECT_EQ(ResultFile().find("Halvex.exe /clock:183 at logon, "), 0u) << ResultFile();
    EXPECT_NE(ResultFile().find("\r\nWritten, and read back from every chip.\r\n"), std::string::npos);
    EXPECT_EQ(ExitCode(entry, 1000), STILL_ACTIVE);  // it stays for the session

    const size_t calls = Calls().size();
    const size_t stop = Launch("/stop");
    EXPECT_EQ(ExitCode(stop), 0u);
    EXPECT_EQ(ExitCode(entry, 0), 0u);  // gone when /stop returns
    EXPECT_EQ(Calls().size(), calls);
    EXPECT_EQ(ExitCode(Launch("/stop")), 0u);  // none running
}

// A start killed during its guard time stands for a machine the clock stopped:
// the next start writes nothing, says why without /quiet, and goes on holding
// until a clock is set by hand.
TEST_F(StartupEntry, StartKilledInItsGuardTimeHoldsTheNextUntilSetByHand) {
    const size_t first = StartEntry();
    ASSERT_EQ(ReadGuard().pending, 1u);
    TerminateProcess(started_[first].hProcess, 1);
    ASSERT_EQ(ExitCode(first), 1u);
    PowerOn();

    const size_t quiet = Launch(ENTRY_183);
    EXPECT_EQ(ExitCode(quiet), EXIT_HELD);
    EXPECT_TRUE(CallsOf(quiet).empty());
    EXPECT_EQ(Boards(), POWER_ON);
    EXPECT_EQ(ResultFile().find("Halvex.exe /clock:183 at logon, "), 0u) << ResultFile();
    EXPECT_NE(ResultFile().find("\r\nHalvex wrote no clock: the 183 MHz it wrote at "), std::string::npos);

    const size_t shown = Launch("/clock:183 /startup");
    HWND box = WaitForMessageBox(Pid(shown));
    ASSERT_NE(box, nullptr);
    const std::string text = Text(GetDlgItem(box, 0xFFFF));
    EXPECT_EQ(text.rfind("Halvex wrote no clock: the 183 MHz it wrote at ", 0), 0u) << text;
    EXPECT_NE(text.find("run:\nHalvex.exe /clock:183"), std::string::npos) << text;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(ExitCode(shown), EXIT_HELD);
    EXPECT_TRUE(CallsOf(shown).empty());
    EXPECT_EQ(Resident(), nullptr);

    // By hand: written at once, and the hold is over.
    const size_t hand = Launch("/clock:183 /quiet");
    EXPECT_EQ(ExitCode(hand), 0u);
    EXPECT_EQ(Boards(), AT_183);
    EXPECT_EQ(ReadGuard().pending, 0u);
    PowerOn();
    StartEntry();
    EXPECT_EQ(Boards(), AT_183);
}

// Windows tells a resume with one or more of the three resume events, in any
// order, and a critical suspend with no suspend event before it; each resume
// writes every chip once and reads it back, a suspend or a query writes
// nothing.
TEST_F(StartupEntry, EachResumeWritesOnceWhateverTheSystemSends) {
    const struct {
        std::vector<WPARAM> events;
        int writes;  // chips written: 3 for a resume
    } cases[] = {
        {{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}, 3},
        {{PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC}, 3},
        {{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}, 3},
        {{PBT_APMQUERYSUSPEND, PBT_APMSUSPEND, PBT_APMRESUMESUSPEND}, 3},
        {{PBT_APMRESUMECRITICAL}, 3},
        {{PBT_APMRESUMECRITICAL, PBT_APMRESUMEAUTOMATIC}, 3},
        {{PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMECRITICAL}, 3},
        {{PBT_APMQUERYSUSPEND}, 0},
        {{PBT_APMQUERYSUSPEND, PBT_APMQUERYSUSPENDFAILED}, 0},
        {{PBT_APMSUSPEND}, 0},
    };
    const size_t entry = StartEntry();
    EndGuardTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.events));
        PowerOn();
        const size_t from = Calls().size();
        for (WPARAM event : c.events)
            EXPECT_EQ(Send(WM_POWERBROADCAST, event), TRUE);
        const std::vector<std::string> calls = CallsSince(Pid(entry), from);
        EXPECT_EQ(Count(calls, "DrvMemWriteDword"), c.writes);
        EXPECT_EQ(Count(calls, "DrvMemReadDword"), c.writes);  // each chip read back
        if (c.writes) {
            EXPECT_EQ(Boards(), AT_183);
            EXPECT_EQ(ReadGuard().pending, 1u);  // written under the guard
            EXPECT_EQ(ResultFile().find("Halvex.exe /clock:183 after a resume, "), 0u) << ResultFile();
            EndGuardTime();
        } else {
            EXPECT_EQ(Boards(), POWER_ON);
            EXPECT_TRUE(calls.empty());
        }
    }
}

// A chip that does not take the clock after a resume is named where the user
// looks, in the command line's words.
TEST_F(StartupEntry, ChipThatDoesNotTakeTheClockAfterResumeIsInTheResultFile) {
    const char deaf[] = "0:1:0x0003:0xE0000000:0x3B05:0x2;2:4:0x0004:0xD0000008:0xE721";  // board 1, chip 2
    SetEnvironmentVariableA("HALVEX_SIM_BOARDS", deaf);
    StartEntry();
    EndGuardTime();
    PowerOn(deaf);
    Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
    const std::string result = ResultFile();
    EXPECT_EQ(result.find("Halvex.exe /clock:183 after a resume, "), 0u) << result;
    EXPECT_NE(result.find("\r\nUnable to set the clock of board 1: chip 2 of 2 did not hold it ("), std::string::npos)
        << result;
    EXPECT_EQ(Boards(), (std::vector<std::string>{"board 0x8 0x2300003 0x4B05 0x3B05", AT_183[1]}));
    Sleep(1000);  // time for a box to come up, were one posted
    EXPECT_EQ(VisibleWindowsOf(ResidentPid()), 0) << "/quiet: nothing pops up";
}

// A second start of the entry, or a clock set by hand, while the entry's
// process runs: still one process, and the clock after the next resume is the
// one set last.
TEST_F(StartupEntry, LaterClockGoesToTheRunningProcess) {
    const size_t entry = StartEntry();
    EndGuardTime();

    const size_t second = Launch("/clock:150 /board:2 /quiet /startup");
    EXPECT_EQ(ExitCode(second), 0u);
    EXPECT_TRUE(CallsOf(second).empty());
    EXPECT_EQ(ResidentPid(), Pid(entry));
    EXPECT_EQ(Boards(), (std::vector<std::string>{AT_183[0], "board 0x220 0x2300003 0x3D05"}));
    EXPECT_EQ(ReadGuard().pending, 1u);
    EndGuardTime();
    PowerOn();
    Send(WM_POWERBROADCAST, PBT_APMRESUMECRITICAL);
    EXPECT_EQ(Boards(), (std::vector<std::string>{POWER_ON[0], "board 0x220 0x2300003 0x3D05"}));
    EndGuardTime();

    const size_t hand = Launch("/clock:200 /quiet");
    EXPECT_EQ(ExitCode(hand), 0u);
    EXPECT_EQ(Count(CallsOf(hand), "DrvMemWriteDword"), 3);
    EXPECT_EQ(ResidentPid(), Pid(entry));
    PowerOn();
    const size_t from = Calls().size();
    Send(WM_POWERBROADCAST, PBT_APMRESUMECRITICAL);
    EXPECT_EQ(Count(CallsSince(Pid(entry), from), "DrvMemWriteDword"), 3);
    EXPECT_EQ(Boards(), (std::vector<std::string>{"board 0x8 0x2300003 0x5205 0x5205", "board 0x220 0x2300003 0x5205"}));
}

// The session's end, or /stop, within the guard time: the process ends, the
// clock counts as held, and nothing is written.
TEST_F(StartupEntry, SessionEndAndStopEndItAndRecordTheClockHeld) {
    for (const char* ending : {"WM_ENDSESSION", "/stop"}) {
        SCOPED_TRACE(ending);
        RegDeleteKeyA(HKEY_CURRENT_USER, GUARD_KEY);
        const size_t entry = StartEntry();
        ASSERT_EQ(ReadGuard().pending, 1u);
        const size_t calls = Calls().size();
        if (ending[0] == 'W') {
            EXPECT_EQ(Send(WM_QUERYENDSESSION, 0), TRUE);
            Send(WM_ENDSESSION, TRUE);
        } else {
            EXPECT_EQ(ExitCode(Launch(ending)), 0u);
        }
        EXPECT_EQ(ExitCode(entry), 0u);
        EXPECT_EQ(ReadGuard().pending, 0u);
        EXPECT_EQ(Calls().size(), calls);
        PowerOn();
        StartEntry();  // the next logon writes again
        EXPECT_EQ(Boards(), AT_183);
        EXPECT_EQ(ExitCode(Launch("/stop")), 0u);
    }
}

}  // namespace
