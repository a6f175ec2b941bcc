#include "command/outcome.h"

#include "board/pll.h"
#include "command/command_line.h"
#include "res/texts.h"
#include "text/escape.h"

namespace {

// Room kept at the end of a message for the count of the refusals not told.
constexpr int MESSAGE_TAIL_SIZE = 64;
constexpr int NUMBER_SIZE = 12;  // an unsigned in decimal, with its end
constexpr int HEX_SIZE = 9;      // a 32-bit value in hexadecimal, with its end
// A setting is shown with at least the four digits of pllControl's setting.
constexpr int HEX_MIN_DIGITS = 4;
// The most a word of the command line takes in a message: the longest word
// the command line keeps, every byte of it escaped as \xNN.
constexpr int SHOWN_WORD_SIZE = COMMAND_WORD_SIZE * 4;

const char USAGE[] =
    "Usage: Halvex.exe /clock:MHZ [/board:N] [/quiet]\n"
    "       Halvex.exe /clock:MHZ [/board:N] [/quiet] /startup\n"
    "       Halvex.exe /stop\n"
    "\n"
    "/clock:MHZ writes the clock MHZ (" CLOCK_RANGE_TEXT ") into every board found, as Apply does, and exits.\n"
    "/board:N writes board N only (1 is the first listed).\n"
    "/quiet shows no message.\n"
    "/startup (the Startup folder's shortcut) writes the clock unless the last such start never finished, "
    "then stays hidden for the session and writes it again after every standby or hibernation.\n"
    "/stop ends the Halvex that /startup left running.\n"
    "\n"
    "Exit code: 0 done, 1 no driver, 2 no board, 3 a board refused the clock or a chip did not hold it, "
    "4 a bad command line, 5 held back after a start that never finished.";

// Appends as much of `text` as fits, always ending the message.
void append(CommandMessage* message, const char* text) {
    for (; *text && message->length + 1 < MESSAGE_SIZE; ++text)
        message->text[message->length++] = *text;
    message->text[message->length] = '\0';
}

void appendNumber(CommandMessage* message, unsigned number) {
    char digits[NUMBER_SIZE];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do
        *--p = static_cast<char>('0' + number % 10);
    while (number /= 10);
    append(message, p);
}

// "0x" and `value` in upper-case hexadecimal.
void appendHex(CommandMessage* message, uint32_t value) {
    const char digits[] = "0123456789ABCDEF";
    char text[HEX_SIZE];
    char* p = text + sizeof text;
    *--p = '\0';
    for (int count = 0; value != 0 || count < HEX_MIN_DIGITS; ++count, value /= 16)
        *--p = digits[value % 16];
    append(message, "0x");
    append(message, p);
}

// A word from the command line, escaped: a typed control character is shown,
// not passed on to the box.
void appendWord(CommandMessage* message, const char* word) {
    size_t length = 0;
    while (word[length])
        ++length;
    const int left = MESSAGE_SIZE - message->length;
    message->length += static_cast<int>(
        escapeText(word, length, message->text + message->length, left < SHOWN_WORD_SIZE ? left : SHOWN_WORD_SIZE));
}

// `format` with its one "%s" replaced by `word`.
void appendFormat(CommandMessage* message, const char* format, const char* word) {
    char head[MESSAGE_SIZE];
    int length = 0;
    for (; *format && !(format[0] == '%' && format[1] == 's'); ++format)
        head[length++] = *format;
    head[length] = '\0';
    append(message, head);
    if (*format) {
        appendWord(message, word);
        append(message, format + 2);
    }
}

void setText(CommandMessage* message, int exitCode, bool error, const char* text) {
    message->exitCode = exitCode;
    message->error = error;
    message->length = 0;
    append(message, text);
}

void badCommandLine(CommandMessage* message) {
    message->exitCode = EXIT_BAD_COMMAND_LINE;
    message->error = true;
    append(message, "\n\n");
    append(message, USAGE);
}

// A line of the message for board `number` while room is left, started with
// the board; false when it is only counted.
bool startBoardLine(CommandMessage* message, unsigned number) {
    if (message->length + MESSAGE_TAIL_SIZE * 2 > MESSAGE_SIZE) {
        ++message->untold;
        return false;
    }
    if (message->length)
        append(message, "\n");
    append(message, "Unable to set the clock of board ");
    appendNumber(message, number);
    append(message, ": ");
    return true;
}

// A board written is told of only when a chip did not hold the setting: one
// line for each such chip, with what was written and what it read back.
bool noteFailure(void* context, const BoardList&, unsigned number, const BoardResult& result) {
    CommandMessage* message = static_cast<CommandMessage*>(context);
    if (result.fate == BoardFate::Refused && startBoardLine(message, number)) {
        append(message, boardReasonText(result.write.reason));
        append(message, ".");
    }
    for (unsigned chip = 0; result.fate == BoardFate::NotHeld && chip < result.write.chips; ++chip) {
        if (result.write.holds(chip))
            continue;
        if (!startBoardLine(message, number))
            break;
        append(message, "chip ");
        appendNumber(message, chip + 1);
        append(message, " of ");
        appendNumber(message, result.write.chips);
        append(message, " did not hold it (");
        appendHex(message, result.write.written);
        append(message, " written, ");
        appendHex(message, result.write.read[chip]);
        append(message, " read back).");
    }
    return true;
}

void describeOutcome(const CommandRequest& request, const ApplyOutcome& outcome, CommandMessage* message) {
    switch (outcome.status) {
    case ApplyStatus::Done:
        setText(message, EXIT_DONE, false, "");
        break;
    case ApplyStatus::NoDriver:
    case ApplyStatus::Stopped:  // this front end has no check of its own to stop it
        setText(message, EXIT_NO_DRIVER, true, NO_DRIVER_TEXT);
        break;
    case ApplyStatus::NoBoard:
        setText(message, EXIT_NO_BOARD, true, NO_BOARD_TEXT);
        break;
    case ApplyStatus::NoSuchBoard:
        setText(message, EXIT_BAD_COMMAND_LINE, true, "There is no board ");
        appendNumber(message, request.board);
        append(message, ": ");
        appendNumber(message, outcome.boardCount);
        append(message, " found.");
        badCommandLine(message);
        break;
    case ApplyStatus::BoardFailed:
        message->exitCode = EXIT_REFUSED;
        message->error = true;
        if (message->untold) {
            append(message, "\n");
            appendNumber(message, message->untold);
            append(message, " more boards refused it too.");
        }
        break;
    }
    message->boardsApplied = outcome.status == ApplyStatus::Done || outcome.status == ApplyStatus::BoardFailed;
}

}  // namespace

void carryOutCommand(const CommandRequest& request, BoardList& boards, CommandMessage* message) {
    if (request.action == CommandAction::ShowUsage) {
        setText(message, EXIT_DONE, false, USAGE);
    } else if (request.action == CommandAction::BadCommandLine) {
        message->length = 0;
        appendFormat(message, request.problem, request.word);
        badCommandLine(message);
    } else if (request.action == CommandAction::ApplyClock) {
        ApplyRequest apply;
        apply.mode = ApplyMode::Write;
        apply.mhz = request.mhz;
        apply.board = request.board;
        ApplyHooks hooks;
        hooks.context = message;
        hooks.report = noteFailure;
        describeOutcome(request, applyClock(boards, apply, hooks), message);
    }
}
