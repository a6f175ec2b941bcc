#include "apply/apply_clock.h"

#include "board/driver.h"

BoardResult writeBoard(const BoardList& boards, const BoardCheck& check) {
    BoardResult result = {BoardFate::Written, boards.setClock(check)};
    if (result.write.reason != BoardReason::Usable)
        result.fate = BoardFate::Refused;
    else if (!result.write.allHold())
        result.fate = BoardFate::NotHeld;
    return result;
}

namespace {

// One board: the board code's check of a write, the front end's, then the
// write and its read-back; true when nothing failed.
bool applyToBoard(const BoardList& boards, const ApplyRequest& request, const ApplyHooks& hooks, unsigned number) {
    BoardResult result = {BoardFate::Listed, {}};
    if (request.mode == ApplyMode::Write) {
        const BoardCheck check = boards.checkWrite(request.mhz, number - 1);
        if (check.reason == BoardReason::Usable && hooks.check && !hooks.check(hooks.context, boards, number))
            return false;
        result = writeBoard(boards, check);
    }
    const bool told = !hooks.report || hooks.report(hooks.context, boards, number, result);
    return told && (result.fate == BoardFate::Listed || result.fate == BoardFate::Written);
}

}  // namespace

ApplyOutcome applyClock(BoardList& boards, const ApplyRequest& request, const ApplyHooks& hooks) {
    ApplyOutcome outcome;
    if (DrvOpen() != 0) {
        outcome.status = ApplyStatus::NoDriver;
        return outcome;
    }
    const bool found = boards.detect();
    if (hooks.detected && !hooks.detected(hooks.context)) {
        outcome.status = ApplyStatus::Stopped;
        return outcome;
    }
    if (!found) {
        outcome.status = ApplyStatus::NoBoard;
        return outcome;
    }
    outcome.boardCount = boards.count();
    // A board that is not listed is a mistake in the command line: checked
    // before anything is written, so no board gets a half-meant clock.
    if (request.board > outcome.boardCount) {
        outcome.status = ApplyStatus::NoSuchBoard;
        return outcome;
    }
    for (unsigned number = 1; number <= outcome.boardCount; ++number) {
        if (request.board != ALL_BOARDS && number != request.board)
            continue;
        if (!applyToBoard(boards, request, hooks, number)) {
            if (outcome.failedCount++ == 0)
                outcome.firstFailed = number;
            outcome.status = ApplyStatus::BoardFailed;
        }
    }
    return outcome;
}
