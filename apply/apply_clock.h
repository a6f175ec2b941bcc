// The one windowless apply, for Halvex.exe's /clock: and the Linux command's
// set, apply and list: open the driver, detect the boards as the window's
// start-up does, pick every board or the one asked for, and list each or
// write into each the board code and the front end find usable, reading every
// chip back, telling the front end what happened to each board. The outcome is
// a value each front end turns into its own exit code and message.
#pragma once

#include "board/board_list.h"

// Whether the boards asked for are only listed or written.
enum class ApplyMode : uint8_t { List, Write };

// ApplyRequest::board for every board found: no board is numbered 0.
constexpr unsigned ALL_BOARDS = 0;

struct ApplyRequest {
    ApplyMode mode = ApplyMode::List;
    unsigned mhz = 0;             // Write: MIN_CLOCK_MHZ..MAX_CLOCK_MHZ
    unsigned board = ALL_BOARDS;  // numbered from 1 in list order
};

enum class ApplyStatus {
    Done,         // every board asked for was written and held it (or was listed)
    NoDriver,     // DrvOpen failed
    Stopped,      // the front end stopped after detection
    NoBoard,      // detection found nothing
    NoSuchBoard,  // the board asked for is not listed; nothing written
    BoardFailed,  // a board was refused, failed, or did not hold the clock
};

// What happened to one board asked for.
enum class BoardFate : uint8_t {
    Listed,   // a listing: nothing written
    Written,  // every chip written, and read back holding the setting
    Refused,  // by the board code: nothing written
    NotHeld,  // written, but a chip reads back another setting
};

struct BoardResult {
    BoardFate fate;
    // Refused by the board code: why, in write.reason. Written, NotHeld: the
    // setting, and what each chip read back.
    ClockWrite write;
};

// What a front end adds to the loop; any member may be null. `number` counts
// from 1, as the lists show boards.
struct ApplyHooks {
    void* context = nullptr;
    // After detection, before any board: false stops with nothing written
    // (the way to the hardware failed in a way the front end has told).
    bool (*detected)(void* context) = nullptr;
    // The front end's own advance check of a board it will write, made once
    // the board code's check (BAR0 alone) found nothing against it and before
    // anything is written; false refuses it (the front end has told why).
    bool (*check)(void* context, const BoardList& boards, unsigned number) = nullptr;
    // What happened to board `number` (not asked for a board the front end's
    // check refused); false counts it as failed, as a refusal and a chip that
    // did not hold the clock always are.
    bool (*report)(void* context, const BoardList& boards, unsigned number, const BoardResult& result) = nullptr;
};

struct ApplyOutcome {
    ApplyStatus status = ApplyStatus::Done;
    unsigned boardCount = 0;   // the boards detected
    unsigned failedCount = 0;  // refused, failed or not holding the clock
    unsigned firstFailed = 0;  // the first of them, by number
};

// The board `check` (checkWrite's) found usable written and read back, as the
// loop writes each board once the front end's check passed too.
BoardResult writeBoard(const BoardList& boards, const BoardCheck& check);

// `boards` is empty and is filled by detection.
ApplyOutcome applyClock(BoardList& boards, const ApplyRequest& request, const ApplyHooks& hooks = ApplyHooks());
