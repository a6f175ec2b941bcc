// The boot guard's record as a file holds it, and what each start of the
// service does with the record it finds.
#include <gtest/gtest.h>

#include <string>

#include "apply/apply_clock.h"
#include "linux/guard_record.h"

namespace {

// The cases need only these two ids to differ. Both use the lowercase, hyphenated form, because
// the parser refuses an uppercase id (see the "not the kernel's spelling" case below).
const char THIS_BOOT[] = "0ce88999-b51f-4f47-a873-4132fdbe7e63";
const char EARLIER_BOOT[] = "7d1c0c52-3a4e-4f0b-9a61-0d5b2e8c9f10";
// Holds one key=value line per field, in a fixed order, each ending in a newline. The empty board
// value reads back as ALL_BOARDS.
const std::string PENDING = std::string("state=pending\nboot=") + EARLIER_BOOT +
                            "\nclock=183\nboard=\nwritten=1797120774\nrunning=12034\n";

// Fixes written and running so that records built here differ only in state, boot, clock and
// board. The defaults, clock 183 on all boards, match PENDING's.
GuardRecord record(GuardState state, const char* boot, unsigned mhz = 183, unsigned board = ALL_BOARDS) {
    GuardRecord r;
    r.state = state;
    r.boot = boot;
    r.mhz = mhz;
    r.board = board;
    r.written = 1797120774;
    r.running = 12034;
    return r;
}

TEST(GuardRecord, ReadsWhatItWrites) {
    GuardRecord read;
    // Reads the literal text first, then round-trips format, parse and format for each of the
    // three states. Comparing formatted text checks every field at once, including clock 50 and
    // board 8160.
    ASSERT_TRUE(parseGuardRecord(PENDING, &read));
    EXPECT_EQ(read.state, GuardState::Pending);
    EXPECT_EQ(read.boot, EARLIER_BOOT);
    EXPECT_EQ(read.mhz, 183u);
    EXPECT_EQ(read.board, ALL_BOARDS);
    EXPECT_EQ(read.written, 1797120774);
    EXPECT_EQ(read.running, 12034u);
    for (GuardState state : {GuardState::Pending, GuardState::Held, GuardState::Holding}) {
        const GuardRecord r = record(state, THIS_BOOT, 50, 8160);
        GuardRecord again;
        ASSERT_TRUE(parseGuardRecord(formatGuardRecord(r), &again)) << formatGuardRecord(r);
        EXPECT_EQ(formatGuardRecord(again), formatGuardRecord(r));
    }
}

TEST(GuardRecord, RefusesAnyOtherText) {
    // Replaces the first occurrence of from in PENDING. Every from below must occur there:
    // otherwise find returns npos and replace throws std::out_of_range.
    auto with = [](const std::string& from, const std::string& to) {
        std::string text = PENDING;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each text differs from PENDING in one place. The cases show one accepted spelling: a
    // lowercase state, a full lowercase id, a clock without leading zeros (221 is refused), and a
    // board that is empty or in range (0 and 8161 are refused, while 8160 round-trips above). The
    // last line must end the text, with no CR and no NUL.
    const std::string cases[] = {
        "",
        PENDING.substr(0, PENDING.size() - 1),        // last line cut
        PENDING + "\n",                               // anything after
        with("state=pending", "state=Pending"),
        with("state=pending", "state=done"),
        with("boot=7d1c", "boot=7D1C"),               // not the kernel's spelling
        with("-0d5b2e8c9f10", "-0d5b2e8c9f1"),        // one digit short
        with("-3a4e-", "x3a4e-"),
        with("clock=183", "clock=0183"),              // a second spelling
        with("clock=183", "clock=221"),
        with("clock=183", "clock="),
        with("board=\n", "board=0\n"),
        with("board=\n", "board=8161\n"),
        with("written=1797120774", "written=-1797120774"),
        with("written=1797120774", "written=9999999999999999999"),  // past 64 bits
        with("running=12034", "running=12034 "),
        with("clock=183\nboard=\n", "board=\nclock=183\n"),  // out of order
        with("\nboard=\n", "\r\nboard=\n"),
        with("clock=183", std::string("clock=18\0003", 9)),
    };
    for (const std::string& text : cases) {
        GuardRecord read;
        EXPECT_FALSE(parseGuardRecord(text, &read)) << text;
    }
}

// Each start of the service against each record it may find.
TEST(GuardStep, WritesUnlessAnEarlierBootStoppedWithTheSameClock) {
    // NewPending expects next to equal pending. HoldingHere expects the found record to be kept,
    // but with state Holding and this boot's id.
    enum Next { Nothing, NewPending, HoldingHere };
    const GuardStart B = GuardStart::Boot, R = GuardStart::Resume;
    const GuardState P = GuardState::Pending, H = GuardState::Held, X = GuardState::Holding;
    const struct {
        const char* what;
        bool found;
        GuardRecord record;
        GuardStart start;
        bool apply;
        Next next;
    } cases[] = {
        {"no record", false, {}, B, true, NewPending},
        {"no record, resume", false, {}, R, true, NewPending},
        {"held", true, record(H, EARLIER_BOOT), B, true, NewPending},
        {"held, resume", true, record(H, THIS_BOOT), R, true, NewPending},
        {"pending this boot: a restart", true, record(P, THIS_BOOT), B, true, NewPending},
        {"pending this boot: a resume", true, record(P, THIS_BOOT), R, true, NewPending},
        {"an earlier boot stopped", true, record(P, EARLIER_BOOT), B, false, HoldingHere},
        {"an earlier boot stopped, resume", true, record(P, EARLIER_BOOT), R, false, Nothing},
        {"held back at an earlier boot", true, record(X, EARLIER_BOOT), B, false, HoldingHere},
        {"held back at this boot's start: the user restarts", true, record(X, THIS_BOOT), B, true, NewPending},
        {"held back at this boot's start, resume", true, record(X, THIS_BOOT), R, false, Nothing},
        {"held back at an earlier boot, resume", true, record(X, EARLIER_BOOT), R, false, Nothing},
        {"another clock set", true, record(P, EARLIER_BOOT, 166), B, true, NewPending},
        {"another board set", true, record(X, EARLIER_BOOT, 183, 2), B, true, NewPending},
        {"another clock set, resume", true, record(X, THIS_BOOT, 166), R, true, NewPending},
    };
    // Every start in the table is compared against this record: Pending, this boot, clock 183, all
    // boards. A found record with another clock or board applies whatever its state.
    const GuardRecord pending = record(P, THIS_BOOT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing record is passed as nullptr.
        const GuardStep step = guardStep(c.found ? &c.record : nullptr, c.start, pending);
        EXPECT_EQ(step.apply, c.apply);
        EXPECT_EQ(step.store, c.next != Nothing);
        if (c.next == NewPending) {
            EXPECT_EQ(formatGuardRecord(step.next), formatGuardRecord(pending));
        }
        if (c.next == HoldingHere) {
            // For example, "an earlier boot stopped" on Boot turns Pending/EARLIER_BOOT/183 into
            // Holding/THIS_BOOT/183. A later Resume finds it Holding at this boot, so it stores
            // nothing and does not apply.
            GuardRecord holding = c.record;
            holding.state = X;
            holding.boot = THIS_BOOT;
            EXPECT_EQ(formatGuardRecord(step.next), formatGuardRecord(holding));
        }
        // Whatever it stores, list tells of a hold exactly when nothing is
        // written at the next boot.
        if (step.store) {
            EXPECT_EQ(holdsBack(step.next, THIS_BOOT), !step.apply);
        }
    }
}

}  // namespace
