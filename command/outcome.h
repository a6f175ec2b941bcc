// What Halvex.exe does with a command line that opens no window, from the
// request to its exit code and the text of its message box: the clock written
// over the driver, with no window and no platform header, so that the host
// tests run it as the program does. The program adds only the box and the
// refresh of a running window.
#pragma once

#include "apply/apply_clock.h"

struct CommandRequest;

enum CommandExitCode {
    EXIT_DONE = 0,
    EXIT_NO_DRIVER = 1,
    EXIT_NO_BOARD = 2,
    EXIT_REFUSED = 3,
    EXIT_BAD_COMMAND_LINE = 4,
    // /startup: an earlier start's apply never reached the end of its guard
    // time, so this one wrote nothing.
    EXIT_HELD = 5,
};

constexpr int MESSAGE_SIZE = 1024;

struct CommandMessage {
    int exitCode = EXIT_DONE;
    bool error = false;            // an error's box, else information
    char text[MESSAGE_SIZE] = "";  // "": no message
    int length = 0;
    unsigned untold = 0;           // failed boards that did not fit
    // The apply went over the boards, whether or not each took the clock: a
    // running window reads its board again.
    bool boardsApplied = false;
};

// Carries out `request` (any action but OpenWindow): /? and a bad line are
// only told; /clock: is applied to `boards` (empty, filled by detection),
// every write read back.
void carryOutCommand(const CommandRequest& request, BoardList& boards, CommandMessage* message);
