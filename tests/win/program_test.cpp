// The real Halvex.exe's window and command line, started and handled as a
// user would (program_fixture.h).
#include "program_fixture.h"

namespace {

TEST_F(Program, StartsWithTheBoardsListedAndClosesWithZero) {
    const size_t run = Launch();
    HWND window = WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    HWND combo = GetDlgItem(window, IDC_BOARD_COMBO);
    ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
    // Wine passes only the first character of CB_GETLBTEXT between processes;
    // a drop-down list's window text is its selected entry.
    EXPECT_EQ(Text(combo), "1-chip 3Dfx VSA100 graphics card");
    SendMessageA(combo, CB_SETCURSEL, 1, 0);  // moves the selection without a notification
    EXPECT_EQ(Text(combo), "2-chip 3Dfx VSA100 graphics card");
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    EXPECT_EQ(ClockShown(window), "166");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_APPLY)));

    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(run), 0u);
    const std::vector<std::string> calls = CallsOf(run);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "DrvOpen = 0x00000000");
    EXPECT_EQ(calls.back(), "DrvMemReadDword 0xE4000044 = 0x0000E721");
}

// The user's main path, end to end; also the scenario run with the shipped
// 32-bit program, where a calling-convention mismatch with the library would
// show.
TEST_F(Program, ListDefaultApplyClose) {
    SetEnvironmentVariableA("HALVEX_SIM_BOARDS", "0:1:0x0003:0xE0000000:0x3B05;2:4:0x0004:0xD0000008:0xE721");
    const size_t run = Launch();
    HWND window = WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    BOOL wow64 = FALSE;
    IsWow64Process(started_[run].hProcess, &wow64);
    EXPECT_EQ(wow64 != FALSE, ProgramIs32Bit()) << "the program ran as the build it is";
    HWND combo = GetDlgItem(window, IDC_BOARD_COMBO);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(Text(combo), "2-chip 3Dfx VSA100 graphics card");
    EXPECT_EQ(ClockShown(window), "145");  // 0x3B05: 145.568 MHz
    Click(window, IDC_DEFAULT);
    EXPECT_EQ(ClockShown(window), "166");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_APPLY)));
    const size_t before = CallsOf(run).size();
    Click(window, IDC_APPLY);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_APPLY)));
    const std::vector<std::string> calls = CallsOf(run);
    const std::vector<std::string> applied(calls.begin() + before, calls.end());
    EXPECT_EQ(applied, (std::vector<std::string>{
                           "DrvPciReadDword 0x00000008 0x00000010 = 0xE0000000",
                           "DrvPciReadDword 0x00000008 0x00000004 = 0x02300003",
                           "DrvPciWriteDword 0x00000008 0x00000004 0x02300003 = 0x00000000",
                           "DrvMemWriteDword 0xE0000044 0x0000E721 = 0x00000000",
                           "DrvMemWriteDword 0xE2000044 0x0000E721 = 0x00000000",
                       }));
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(run), 0u);
}

TEST_F(Program, StartupFailureShowsItsMessageThenEnds) {
    const struct {
        const char* variable;
        const char* value;
        const char* message;
        const char* lastCall;
    } cases[] = {
        {"HALVEX_SIM_OPEN", "5", "Unable to load driver!", "DrvOpen = 0x00000005"},
        {"HALVEX_SIM_BOARDS", "none", "Unable to detect VSA100 hardware!", "DrvPciBusCount = 0x00000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SetEnvironmentVariableA(c.variable, c.value);
        const size_t run = Launch();
        HWND box = WaitForMessageBox(Pid(run));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(Text(GetDlgItem(box, 0xFFFF)), c.message);
        EXPECT_EQ(Text(box), "Error");  // the system's caption: the program gives none
        EXPECT_FALSE(ShowsAnIcon(box));
        HWND window = MainWindow();
        EXPECT_EQ(GetWindow(box, GW_OWNER), window);
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(SendMessageA(GetDlgItem(window, IDC_BOARD_COMBO), CB_GETCOUNT, 0, 0), 0);

        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        EXPECT_EQ(ExitCode(run), 0u);
        EXPECT_EQ(CallsOf(run).back(), c.lastCall);
        SetEnvironmentVariableA(c.variable, nullptr);
    }
}

TEST_F(Program, SecondStartBringsTheFirstBack) {
    const size_t first = Launch();
    HWND window = WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != FALSE; }));

    const size_t second = Launch();
    EXPECT_EQ(ExitCode(second), 0u);
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(window) && IsWindowVisible(window); }));
    EXPECT_TRUE(CallsOf(second).empty());
    EXPECT_EQ(MainWindow(), window);

    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(first), 0u);
}

// The first instance's main window exists, hidden, while its start-up message
// is up; a second start finds it and shows it.
TEST_F(Program, SecondStartDuringAStartupMessageShowsTheFirstWindow) {
    SetEnvironmentVariableA("HALVEX_SIM_OPEN", "1");
    const size_t first = Launch();
    HWND box = WaitForMessageBox(Pid(first));
    ASSERT_NE(box, nullptr);
    SetEnvironmentVariableA("HALVEX_SIM_OPEN", nullptr);
    const size_t second = Launch();
    EXPECT_EQ(ExitCode(second), 0u);
    EXPECT_TRUE(IsWindowVisible(MainWindow()));
    EXPECT_TRUE(CallsOf(second).empty());
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(ExitCode(first), 0u);
}

// The simulated boards keep their registers in the state file, as a board
// keeps its clock until power-off; deleting the file is a power cycle.
TEST_F(Program, AppliedClockOutlivesTheProgram) {
    size_t run;
    ASSERT_EQ(ClockAtStart(&run), "166");
    HWND window = MainWindow();
    SetSpinner(window, 199);
    ClickSpinnerUp(window);
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_APPLY)));
    Click(window, IDC_APPLY);
    EXPECT_EQ(CallsOf(run).back(), "DrvMemWriteDword 0xE4000044 0x00005205 = 0x00000000");
    Close(run);

    EXPECT_EQ(ClockAtStart(&run), "200");  // 0x5205: 200.45 MHz
    Close(run);
    ASSERT_TRUE(DeleteFileA(state_.c_str()));
    EXPECT_EQ(ClockAtStart(&run), "166");
    Close(run);
}

TEST_F(Program, DamagedStateFileIsIgnored) {
    const std::string damaged[] = {"halvex-sim-state 1\nlayout 0:9:0x0004:0xE4000008:0xE721;1:0", "\x01\x02garbage",
                                   std::string(100000, 'x')};
    for (const std::string& text : damaged) {
        std::ofstream(state_, std::ios::binary) << text;
        size_t run;
        EXPECT_EQ(ClockAtStart(&run), "166");
        Close(run);
        std::ifstream file(state_);
        std::string header;
        std::getline(file, header);
        EXPECT_EQ(header, "halvex-sim-state 1");  // rewritten whole by the first readout
    }
}

// With a command line the program writes the clock with no window and exits;
// the driver log shows exactly the calls of detection and of one Apply per
// board, each chip read back after its board's writes, and no readout.
TEST_F(Program, ClockSwitchWritesEveryBoardWithNoWindow) {
    SetEnvironmentVariableA("HALVEX_SIM_BOARDS", "0:1:0x0003:0xE0000000:0x3B05;2:4:0x0004:0xD0000008:0xE721");
    const size_t run = Launch("-CLOCK 183 /quiet");
    EXPECT_EQ(ExitCode(run), 0u);
    std::vector<std::string> calls = CallsOf(run);
    ASSERT_GT(calls.size(), 12u);
    EXPECT_EQ(calls.front(), "DrvOpen = 0x00000000");
    const std::vector<std::string> applied(calls.end() - 12, calls.end());
    EXPECT_EQ(applied, (std::vector<std::string>{
                           "DrvPciReadDword 0x00000008 0x00000010 = 0xE0000000",
                           "DrvPciReadDword 0x00000008 0x00000004 = 0x02300000",
                           "DrvPciWriteDword 0x00000008 0x00000004 0x02300003 = 0x00000000",
                           "DrvMemWriteDword 0xE0000044 0x00004B05 = 0x00000000",
                           "DrvMemWriteDword 0xE2000044 0x00004B05 = 0x00000000",
                           "DrvMemReadDword 0xE0000044 = 0x00004B05",
                           "DrvMemReadDword 0xE2000044 = 0x00004B05",
                           "DrvPciReadDword 0x00000220 0x00000010 = 0xD0000008",
                           "DrvPciReadDword 0x00000220 0x00000004 = 0x02300000",
                           "DrvPciWriteDword 0x00000220 0x00000004 0x02300003 = 0x00000000",
                           "DrvMemWriteDword 0xD0000044 0x00004B05 = 0x00000000",
                           "DrvMemReadDword 0xD0000044 = 0x00004B05",
                       }));
    for (auto call = calls.begin(); call != calls.end() - 12; ++call)
        EXPECT_EQ(call->find("DrvMem"), std::string::npos) << *call;
    EXPECT_EQ(MainWindow(), nullptr);

    // The boards keep it: a window started next shows it.
    size_t shown;
    EXPECT_EQ(ClockAtStart(&shown), "183");
    Close(shown);
}

// Each outcome's message box, captioned with the program's title and owned by
// no window, and its exit code; with /quiet the same exit code and no box.
TEST_F(Program, ClockSwitchTellsEachOutcome) {
    const struct {
        const char* arguments;
        const char* variable;
        const char* value;
        DWORD exitCode;
        const char* message;  // its start; for a refusal, all of it
        bool opens, writes;   // the driver; any memory
        int configWrites;     // to any board's configuration space
    } cases[] = {
        {"/clock:183", "HALVEX_SIM_OPEN", "5", 1, "Unable to load driver!", true, false, 0},
        {"/clock:183", "HALVEX_SIM_BOARDS", "none", 2, "Unable to detect VSA100 hardware!", true, false, 0},
        // Board 1 (no BAR0) is left as it was, configuration space included.
        {"/clock:183", "HALVEX_SIM_BOARDS", "0:1:4:0:0xE721;0:2:4:0xE0000000:0xE721", 3,
         "Unable to set the clock of board 1: BAR0 is not assigned.", true, true, 1},
        {"/clock:183", "HALVEX_SIM_BOARDS", "0:1:4:0xE001:0xE721", 3,
         "Unable to set the clock of board 1: BAR0 is not a memory BAR.", true, false, 0},
        {"/clock:183", "HALVEX_SIM_BOARDS", "0:1:1:0xFC000000:0x3B05;0:2:4:0:0xE721", 3,
         "Unable to set the clock of board 1: its chips' register windows lie past 4 GiB.\n"
         "Unable to set the clock of board 2: BAR0 is not assigned.",
         true, false, 0},
        // Written, but the second chip does not take it.
        {"/clock:183", "HALVEX_SIM_BOARDS", "0:1:2:0xE0000000:0x3B05:0x2", 3,
         "Unable to set the clock of board 1: chip 2 of 2 did not hold it (0x4B05 written, 0x3B05 read back).", true,
         true, 1},
        {"/clock:183x", nullptr, nullptr, 4, "Not a clock from 50 to 220 MHz: \"183x\"\n\nUsage: Halvex.exe", false,
         false, 0},
        {"/clock:183 /board:3", nullptr, nullptr, 4, "There is no board 3: 2 found.\n\nUsage: Halvex.exe", true, false,
         0},
        {"/board:1", nullptr, nullptr, 4, "/board needs /clock", false, false, 0},
        {"/?", nullptr, nullptr, 0, "Usage: Halvex.exe /clock:MHZ [/board:N] [/quiet]", false, false, 0},
    };
    for (const auto& c : cases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.arguments) + (quiet ? " /quiet" : ""));
            DeleteFileA(log_.c_str());
            DeleteFileA(state_.c_str());
            if (c.variable)
                SetEnvironmentVariableA(c.variable, c.value);
            const size_t run = Launch((std::string(c.arguments) + (quiet ? " /quiet" : "")).c_str());
            if (!quiet) {
                HWND box = WaitForMessageBox(Pid(run));
                ASSERT_NE(box, nullptr);
                const std::string text = Text(GetDlgItem(box, 0xFFFF));
                EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
                if (c.exitCode == 3) {  // the refusals are the whole message
                    EXPECT_EQ(text, c.message);
                }
                EXPECT_EQ(Text(box), MAIN_TITLE);
                EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
                EXPECT_EQ(MainWindow(), nullptr);
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
            // A box would hold the quiet run up past this.
            EXPECT_EQ(ExitCode(run, quiet ? 60000 : WAIT_MS), c.exitCode);
            const std::vector<std::string> calls = CallsOf(run);
            bool wrote = false;
            int configWrites = 0;
            for (const std::string& call : calls) {
                wrote |= call.rfind("DrvMemWriteDword", 0) == 0;
                configWrites += call.rfind("DrvPciWriteDword", 0) == 0;
            }
            EXPECT_EQ(wrote, c.writes);
            EXPECT_EQ(configWrites, c.configWrites);
            EXPECT_EQ(!calls.empty(), c.opens);
            if (c.variable)
                SetEnvironmentVariableA(c.variable, nullptr);
        }
    }
}

// A running window learns of the change: it reads its selected board again and
// drops a pending change, with no hand-over and no waiting on it.
TEST_F(Program, ClockSwitchRefreshesTheRunningWindow) {
    size_t first;
    ASSERT_EQ(ClockAtStart(&first), "166");
    HWND window = MainWindow();
    HWND combo = GetDlgItem(window, IDC_BOARD_COMBO);
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_BOARD_COMBO, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    ASSERT_EQ(ClockShown(window), "145");
    ClickSpinnerUp(window);
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_APPLY)));
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != FALSE; }));

    const size_t command = Launch("/clock:200 /board:2 /quiet");
    EXPECT_EQ(ExitCode(command), 0u);
    EXPECT_TRUE(WaitFor([&] { return ClockShown(window) == "200"; }, 20000)) << ClockShown(window);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_APPLY)));
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(IsIconic(window));  // not restored nor brought forward
    Close(first);
}

}  // namespace
