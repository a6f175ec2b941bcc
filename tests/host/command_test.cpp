// Halvex.exe's command line, and the windowless apply over the simulated
// machine: every write it makes, and what it refuses before writing anything.
#include <algorithm>
#include <cstring>
#include <string>

#include "apply/apply_clock.h"
#include "command/command_line.h"
#include "command/outcome.h"
#include "sim_fixture.h"

namespace {

using A = CommandAction;

// Switches start with '/' or '-', any case, and take their value after ':' or as the next word,
// quoted or not. A blank or null line opens the window, and "/?" anywhere wins over every other
// word, even a bad one.
TEST(CommandLine, ReadsEverySwitchForm) {
    const struct {
        const char* line;
        A action;
        unsigned mhz, board;
        bool quiet;
        // Defaults to false, so rows that leave it out expect no /startup.
        bool startup = false;
    } cases[] = {
        {nullptr, A::OpenWindow, 0, 0, false},
        {"", A::OpenWindow, 0, 0, false},
        {"  \t ", A::OpenWindow, 0, 0, false},
        {"/clock:183", A::ApplyClock, 183, ALL_BOARDS, false},
        {"-CLOCK:50", A::ApplyClock, 50, ALL_BOARDS, false},
        {"/Clock 220", A::ApplyClock, 220, ALL_BOARDS, false},
        {"/clock:0183", A::ApplyClock, 183, ALL_BOARDS, false},
        {"\"/clock:183\"", A::ApplyClock, 183, ALL_BOARDS, false},
        {"/clock \"166\" /board \"2\"", A::ApplyClock, 166, 2, false},
        {"/board:2 /clock:166 /quiet", A::ApplyClock, 166, 2, true},
        {"-quiet -board:1 -clock:100", A::ApplyClock, 100, 1, true},
        {"/?", A::ShowUsage, 0, 0, false},
        {"/clock:183 -?", A::ShowUsage, 0, 0, false},
        {"/bogus /? /quiet", A::ShowUsage, 0, 0, true},
        {"/clock:183 /quiet /startup", A::ApplyClock, 183, ALL_BOARDS, true, true},
        {"-STARTUP /board:3 /clock 90", A::ApplyClock, 90, 3, false, true},
        {"/stop", A::StopResident, 0, ALL_BOARDS, false},
        {"-Stop", A::StopResident, 0, ALL_BOARDS, false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE cannot take a null pointer, so a null line is shown as "(null)".
        SCOPED_TRACE(c.line ? c.line : "(null)");
        const CommandRequest request = parseCommandLine(c.line);
        // problem is printed only when it is set, since it may be null on success.
        EXPECT_EQ(request.action, c.action) << (request.problem ? request.problem : "");
        EXPECT_EQ(request.mhz, c.mhz);
        EXPECT_EQ(request.board, c.board);
        EXPECT_EQ(request.quiet, c.quiet);
        EXPECT_EQ(request.startup, c.startup);
    }
}

// problem is a format template with one %s, and word is the text put in its place. The overflow
// rows matter because wrapping to 32 bits would turn them into valid input: 4294967346 wraps to 50
// and 4294967297 to 1.
TEST(CommandLine, RefusesBadLinesAndSaysWhy) {
    const struct {
        const char* line;
        const char* problem;
        const char* word;
        bool quiet;
    } cases[] = {
        {"/clock:183x", "Not a clock from 50 to 220 MHz: \"%s\"", "183x", false},
        {"/clock:-1", "Not a clock from 50 to 220 MHz: \"%s\"", "-1", false},
        {"/clock:4294967346", "Not a clock from 50 to 220 MHz: \"%s\"", "4294967346", false},
        {"/clock:", "Not a clock from 50 to 220 MHz: \"%s\"", "", false},
        {"/clock:49", "Not a clock from 50 to 220 MHz: \"%s\"", "49", false},
        {"/clock:221", "Not a clock from 50 to 220 MHz: \"%s\"", "221", false},
        {"/clock:+183", "Not a clock from 50 to 220 MHz: \"%s\"", "+183", false},
        {"/clock", "%s needs a number", "/clock", false},
        {"/clock /quiet", "Not a clock from 50 to 220 MHz: \"%s\"", "/quiet", true},
        {"/clock:183 /board:0", "Not a board number: \"%s\"", "0", false},
        {"/clock:183 /board:4294967297", "Not a board number: \"%s\"", "4294967297", false},
        {"/board:1", "%s needs /clock", "/board", false},
        {"/quiet", "%s needs /clock", "/quiet", true},
        {"/clock:183 /clock:184", "Switch given twice: %s", "/clock:184", false},
        {"/clock:183 /quiet -QUIET", "Switch given twice: %s", "-QUIET", true},
        {"/clock:183 /board 1 /board 2", "Switch given twice: %s", "/board", false},
        {"/clock:183 /clockx", "Unknown switch: %s", "/clockx", false},
        {"/clock:183 /quiet:yes", "Unknown switch: %s", "/quiet:yes", false},
        {"/clock:183 183", "Unexpected word: %s", "183", false},
        {"clock:183", "Unexpected word: %s", "clock:183", false},
        {"/startup", "%s needs /clock", "/startup", false},
        {"/startup /quiet", "%s needs /clock", "/quiet", true},
        {"/clock:183 /startup /startup", "Switch given twice: %s", "/startup", false},
        {"/clock:183 /startup:yes", "Unknown switch: %s", "/startup:yes", false},
        {"/stop /clock:183", "%s stands alone", "/stop", false},
        {"/stop /quiet", "%s stands alone", "/stop", true},
        {"/stop /stop", "Switch given twice: %s", "/stop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandRequest request = parseCommandLine(c.line);
        // ASSERT stops the case before problem and word are read from a request that did not fail.
        ASSERT_EQ(request.action, A::BadCommandLine);
        // The unformatted template is compared, not the final message.
        EXPECT_STREQ(request.problem, c.problem);
        EXPECT_STREQ(request.word, c.word);
        EXPECT_EQ(request.quiet, c.quiet);
    }
}

// A word longer than the parser keeps is refused, never cut into a good one.
TEST(CommandLine, OverlongWordIsRefusedNotCut) {
    // In each line, one word is at least COMMAND_WORD_SIZE long: the clock value joined with ':',
    // as a separate word, and a 201-character switch after a good clock.
    const std::string padded = "/clock:" + std::string(COMMAND_WORD_SIZE, '0') + "183";
    const std::string separate = "/clock " + std::string(COMMAND_WORD_SIZE, '0') + "183";
    for (const std::string& line : {padded, separate, "/clock:183 /" + std::string(200, 'q')}) {
        const CommandRequest request = parseCommandLine(line.c_str());
        EXPECT_EQ(request.action, A::BadCommandLine);
        EXPECT_STREQ(request.problem, "Word too long: %s...");
        // The word kept for the message must fit the parser's buffer along with its terminator.
        EXPECT_LT(strlen(request.word), size_t(COMMAND_WORD_SIZE));
    }
}

// Concatenates count copies of text; a count of 0 gives an empty string.
std::string repeated(const char* text, unsigned count) {
    std::string all;
    while (count--)
        all += text;
    return all;
}

// Words that would drive a terminal or garble the box are shown escaped in
// the message, whatever the problem that quotes them, and the usage after
// them whole, even after the longest word escaped.
TEST(CommandLine, MessageShowsHostileWordsEscaped) {
    // 200 ESC bytes: far longer than any word the parser keeps.
    const std::string esc(200, '\x1b');
    // Exactly the longest word the parser keeps, each byte of which is shown as four characters.
    const std::string longest(COMMAND_WORD_SIZE - 1, '\x01');  // each shown as \x01
    const struct {
        std::string line, shown;
    } cases[] = {
        {"/clock:18\x1b[31mX", "Not a clock from 50 to 220 MHz: \"18\\e[31mX\""},
        {"/clock:183 /board:\a", "Not a board number: \"\\a\""},
        {"/clock:183 \x1b]0;title\a", "Unexpected word: \\e]0;title\\a"},
        {"/clock:\xff\xfe\\", "Not a clock from 50 to 220 MHz: \"\\xff\\xfe\\\\\""},
        {"/clock:caf\xc3\xa9", "Not a clock from 50 to 220 MHz: \"caf\xc3\xa9\""},
        // Cut by the parser to the word it keeps, each escape whole.
        {"/clock " + esc, "Word too long: " + repeated("\\e", COMMAND_WORD_SIZE - 1) + "..."},
        {"/clock:183 " + longest, "Unexpected word: " + repeated("\\x01", COMMAND_WORD_SIZE - 1)},
    };
    // A bad line fails before any driver call, so an undetected list is enough.
    BoardList boards;  // a bad line reaches no driver
    CommandMessage usage;
    // The usage text is captured once; every bad-line message must end with two newlines and then
    // that text.
    carryOutCommand(parseCommandLine("/?"), boards, &usage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        CommandMessage message;
        carryOutCommand(parseCommandLine(c.line.c_str()), boards, &message);
        const std::string text = message.text;
        EXPECT_EQ(text, c.shown + "\n\n" + usage.text);
        // length must count the bytes of the text after escaping, not of the raw word.
        EXPECT_EQ(message.length, static_cast<int>(text.size()));
    }
}

class Apply : public SimTest {
protected:
    // Boards 1, 2, 3 in list order: 1 chip, 4 chips, 2 chips.
    void addBoards() {
        // Device 4 on bus 0 has PCI address 4 << 3 = 0x20; the second board's BAR0 carries flag
        // bit 0x8.
        g_machine.addBoard(0, 4, 0x0004, 0xE0000000, 0xE721);
        g_machine.addBoard(2, 0, 0x0001, 0xD0000008, 0x3B05);
        g_machine.addBoard(2, 5, 0x0002, 0xC0000000, 0x4405);
    }

    // Halvex.exe's command line carried out as the program does, but for the
    // box.
    CommandMessage run(const char* line) {
        CommandMessage message;
        // Uses the fixture's own board list, so detection runs the way the program runs it.
        carryOutCommand(parseCommandLine(line), boards_, &message);
        return message;
    }

    // Keeps the memory writes in the order they were made.
    std::vector<DrvCall> memoryWrites() const {
        std::vector<DrvCall> writes;
        for (const DrvCall& call : g_machine.calls)
            if (call.op == DrvOp::MemWriteDword)
                writes.push_back(call);
        return writes;
    }
};

TEST_F(Apply, WritesEveryBoardInListOrderAsApplyDoes) {
    addBoards();
    const CommandMessage message = run("/clock:183");
    EXPECT_EQ(message.exitCode, EXIT_DONE);
    EXPECT_STREQ(message.text, "");
    EXPECT_TRUE(message.boardsApplied);
    // 183 MHz is written as 0x4B05 to each chip, 32 MiB apart from each flag-stripped BAR0, boards
    // in list order.
    EXPECT_EQ(memoryWrites(), (std::vector<DrvCall>{
                                  memWrite(0xE0000044, 0x4B05),
                                  memWrite(0xD0000044, 0x4B05),
                                  memWrite(0xD2000044, 0x4B05),
                                  memWrite(0xD4000044, 0x4B05),
                                  memWrite(0xD6000044, 0x4B05),
                                  memWrite(0xC0000044, 0x4B05),
                                  memWrite(0xC2000044, 0x4B05),
                              }));
    // Detection as at start-up (3 buses: 3 + 2 per slot + 1 per board), then
    // 3 + chips per board, and each chip read back.
    EXPECT_EQ(g_machine.calls.size(), 1 + (3 + 1) + 2 * 32 * 3 + 3 + (3 + 2) + (3 + 8) + (3 + 4));
    // One read-back per chip: 1 + 4 + 2.
    EXPECT_EQ(countCalls(DrvOp::MemReadDword), 7u);
}

// A front end's own check (the sysfs method's) comes after the board code's
// look at BAR0 and only for a board that passed it; a board it refuses is not
// written and not reported.
TEST_F(Apply, FrontEndChecksOnlyWhatTheBoardCodeAccepts) {
    // PCI addresses here are device << 3: 0x08, 0x10 and 0x18.
    g_machine.addBoard(0, 1, 0x0004, 0, 0xE721);           // BAR0 unassigned
    g_machine.addBoard(0, 2, 0x0004, 0xE0000000, 0xE721);  // refused by the front end
    g_machine.addBoard(0, 3, 0x0004, 0xD0000000, 0xE721);
    struct Seen {
        std::vector<unsigned> checked;
        std::vector<DrvCall> lastCallAtCheck;
        std::vector<std::pair<unsigned, BoardFate>> reported;
    } seen;
    ApplyHooks hooks;
    hooks.context = &seen;
    // Records which board was checked and the last driver call at that moment; it refuses board 2.
    hooks.check = [](void* context, const BoardList&, unsigned number) {
        auto* s = static_cast<Seen*>(context);
        s->checked.push_back(number);
        // The last call at check time being the BAR0 read shows the hook runs after the board code
        // has looked at BAR0.
        s->lastCallAtCheck.push_back(g_machine.calls.back());
        return number != 2;
    };
    hooks.report = [](void* context, const BoardList&, unsigned number, const BoardResult& result) {
        static_cast<Seen*>(context)->reported.push_back({number, result.fate});
        return true;
    };
    ApplyRequest request;
    request.mode = ApplyMode::Write;
    request.mhz = 183;
    const ApplyOutcome outcome = applyClock(boards_, request, hooks);
    // Two failures: board 1 by its unassigned BAR0, board 2 by the hook.
    EXPECT_EQ(outcome.status, ApplyStatus::BoardFailed);
    EXPECT_EQ(outcome.failedCount, 2u);
    // Board 1 never reaches the hook, because the board code refused it first.
    EXPECT_EQ(seen.checked, (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(seen.lastCallAtCheck,
              (std::vector<DrvCall>{readDword(0x10, 0x10, 0xE0000000), readDword(0x18, 0x10, 0xD0000000)}));
    // Board 2, refused by the hook, gets no report at all.
    EXPECT_EQ(seen.reported,
              (std::vector<std::pair<unsigned, BoardFate>>{{1, BoardFate::Refused}, {3, BoardFate::Written}}));
    EXPECT_EQ(memoryWrites(), (std::vector<DrvCall>{memWrite(0xD0000044, 0x4B05)}));
}

TEST_F(Apply, WritesOnlyTheBoardAskedFor) {
    addBoards();
    // Board 3 is the two-chip board at 0xC0000000; 166 MHz is written as 0xE721.
    EXPECT_EQ(run("/clock:166 /board:3").exitCode, EXIT_DONE);
    EXPECT_EQ(memoryWrites(), (std::vector<DrvCall>{memWrite(0xC0000044, 0xE721), memWrite(0xC2000044, 0xE721)}));
    // Only the chosen board's command register is written.
    EXPECT_EQ(countCalls(DrvOp::PciWriteDword), 1u);
}

// Every outcome with its exact message, and every call made after detection:
// a refused board gets its BAR0 read and nothing else.
TEST_F(Apply, EachOutcomeTellsItsReason) {
    const char* usage = "\n\nUsage: Halvex.exe /clock:MHZ [/board:N] [/quiet]\n";
    // pciAddress is bus << 8 | device << 3, so bus 0 device 4 gives 0x20.
    const uint32_t b1 = 0x0020, b2 = 0x0100, b3 = 0x0200;  // bus 0 device 4, bus 1, bus 2
    const struct {
        const char* line;
        // The "bus:device:subsystem:bar0:pll[:deaf]" text that parseBoards reads; "" and "none"
        // both mean no boards.
        const char* boards;  // as for the stand-in library
        uint32_t openStatus;
        int exitCode;
        std::string message;
        // The driver calls made after detection: every call except DrvOpen, DrvPciBusCount and
        // DrvPciReadWord.
        std::vector<DrvCall> calls;  // past detection
    } cases[] = {
        {"/clock:183", "", 5, EXIT_NO_DRIVER, "Unable to load driver!", {}},
        {"/clock:183", "none", 0, EXIT_NO_BOARD, "Unable to detect VSA100 hardware!", {}},
        {"/clock:183 /board:4", "0:4:4:0xE0000000:0xE721;1:0:1:0xD0000000:0xE721;2:0:2:0xC0000000:0xE721", 0,
         EXIT_BAD_COMMAND_LINE, std::string("There is no board 4: 3 found.") + usage, {}},
        {"/clock:49", "", 0, EXIT_BAD_COMMAND_LINE, std::string("Not a clock from 50 to 220 MHz: \"49\"") + usage,
         {}},
        {"/clock:183 /board:0", "", 0, EXIT_BAD_COMMAND_LINE, std::string("Not a board number: \"0\"") + usage, {}},
        {"/clock:183 /quiet:x", "", 0, EXIT_BAD_COMMAND_LINE, std::string("Unknown switch: /quiet:x") + usage, {}},
        {"/clock:183", "0:4:4:0:0xE721", 0, EXIT_REFUSED,
         "Unable to set the clock of board 1: BAR0 is not assigned.", {readDword(b1, 0x10, 0)}},
        {"/clock:183", "0:4:4:0xE001:0xE721", 0, EXIT_REFUSED,
         "Unable to set the clock of board 1: BAR0 is not a memory BAR.", {readDword(b1, 0x10, 0xE001)}},
        // Each refused board named with its reason; board 3 still written.
        {"/clock:183", "0:4:4:0:0xE721;1:0:1:0xFC000000:0x3B05;2:0:2:0xC0000000:0x4405", 0, EXIT_REFUSED,
         "Unable to set the clock of board 1: BAR0 is not assigned.\n"
         "Unable to set the clock of board 2: its chips' register windows lie past 4 GiB.",
         {readDword(b1, 0x10, 0), readDword(b2, 0x10, 0xFC000000), readDword(b3, 0x10, 0xC0000000),
          readDword(b3, 0x04, 0x02300000), writeDword(b3, 0x04, 0x02300003), memWrite(0xC0000044, 0x4B05),
          memWrite(0xC2000044, 0x4B05), memRead(0xC0000044, 0x4B05), memRead(0xC2000044, 0x4B05)}},
        // Written, but chips 2 and 3 ignore it: each named, and a failure.
        {"/clock:183", "0:4:1:0xE0000000:0x3B05:0x6", 0, EXIT_REFUSED,
         "Unable to set the clock of board 1: chip 2 of 4 did not hold it (0x4B05 written, 0x3B05 read back).\n"
         "Unable to set the clock of board 1: chip 3 of 4 did not hold it (0x4B05 written, 0x3B05 read back).",
         {readDword(b1, 0x10, 0xE0000000), readDword(b1, 0x04, 0x02300000), writeDword(b1, 0x04, 0x02300003),
          memWrite(0xE0000044, 0x4B05), memWrite(0xE2000044, 0x4B05), memWrite(0xE4000044, 0x4B05),
          memWrite(0xE6000044, 0x4B05), memRead(0xE0000044, 0x4B05), memRead(0xE2000044, 0x3B05),
          memRead(0xE4000044, 0x3B05), memRead(0xE6000044, 0x4B05)}},
        {"/clock:183 /board:2", "0:4:4:0:0xE721;1:0:1:0xFC000000:0x3B05", 0, EXIT_REFUSED,
         "Unable to set the clock of board 2: its chips' register windows lie past 4 GiB.",
         {readDword(b2, 0x10, 0xFC000000)}},
        {"/?", "", 0, EXIT_DONE, "Usage: Halvex.exe /clock:MHZ [/board:N] [/quiet]\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " on " + c.boards);
        g_machine = SimMachine();
        // Drops the list detected in the previous case, so each case detects its own machine
        // afresh.
        boards_.clear();
        // parseBoards reads "" and "none" alike as no boards; the first case differs from the
        // second only by its open status.
        ASSERT_TRUE(SimMachine::parseBoards(c.boards, &g_machine.boards));
        g_machine.openStatus = c.openStatus;
        const CommandMessage message = run(c.line);
        EXPECT_EQ(message.exitCode, c.exitCode);
        // For a bad line and for usage, only the leading part is compared, since the usage text
        // may run past the line quoted here.
        EXPECT_EQ(std::string(message.text).substr(0, c.message.size()), c.message);
        if (c.exitCode != EXIT_BAD_COMMAND_LINE && c.exitCode != EXIT_DONE) {
            EXPECT_EQ(message.text, c.message);
        }
        EXPECT_EQ(message.error, c.exitCode != EXIT_DONE);
        // Among these cases, boards are marked applied only when a write was attempted and some
        // board refused it.
        EXPECT_EQ(message.boardsApplied, c.exitCode == EXIT_REFUSED);  // a running window reads its board again
        std::vector<DrvCall> past;
        for (const DrvCall& call : g_machine.calls)
            if (call.op != DrvOp::Open && call.op != DrvOp::PciBusCount && call.op != DrvOp::PciReadWord)
                past.push_back(call);
        EXPECT_EQ(past, c.calls);
    }
}

// More refusals than a message box holds: as many lines as fit, then how many
// more there were.
TEST_F(Apply, ManyRefusalsFitTheMessage) {
    // 32 boards on bus 0, each with BAR0 unassigned, so every one is refused.
    for (unsigned device = 0; device < 32; ++device)
        g_machine.addBoard(0, device, 0x0004, 0, 0xE721);
    const CommandMessage message = run("/clock:183");
    EXPECT_EQ(message.exitCode, EXIT_REFUSED);
    const std::string text = message.text;
    EXPECT_LT(text.size(), size_t(MESSAGE_SIZE));
    // Every newline ends one refusal line, so this counts the refusals shown in full.
    const size_t lines = std::count(text.begin(), text.end(), '\n');
    const std::string last = text.substr(text.rfind('\n') + 1);
    // The rest are summed up: with 20 lines shown, the last line reads "12 more boards refused it
    // too."
    EXPECT_EQ(last, std::to_string(32 - lines) + " more boards refused it too.");
    // rfind with position 0 is a starts-with check: board 1 comes first.
    EXPECT_EQ(text.rfind("Unable to set the clock of board 1: BAR0 is not assigned.\n", 0), 0u);
    // The last refusal shown is board number `lines`, and a newline follows it before the summary.
    EXPECT_NE(text.find("\nUnable to set the clock of board " + std::to_string(lines) + ": BAR0 is not assigned.\n"),
              std::string::npos);
}

}  // namespace
