// Halvex.exe with a command line: what the command line asks carried out with
// no window (command/outcome.h), then told in a message box (none with
// /quiet) and in the exit code.
#include "command/command_line.h"
#include "command/outcome.h"
#include "res/resource.h"
#include "ui/halvex.h"

// A running window shows the clock it had read; it reads its selected board
// again, as after a board change (a pending change is dropped). Posted, not
// sent: a window that does not answer never holds this up.
void RefreshRunningWindow() {
    if (HWND running = FindWindowA(g_windowClass, g_windowTitle))
        PostMessageA(running, WM_COMMAND, MAKEWPARAM(IDC_BOARD_COMBO, CBN_SELCHANGE), 0);
}

void ShowCommandMessage(const CommandMessage& message) {
    MessageBoxA(nullptr, message.text, g_windowTitle, MB_OK | (message.error ? MB_ICONERROR : MB_ICONINFORMATION));
}

int RunCommand(const CommandRequest& request) {
    CommandMessage message;
    carryOutCommand(request, g_boards, &message);
    if (message.boardsApplied)
        RefreshRunningWindow();
    if (message.text[0] && !request.quiet)
        ShowCommandMessage(message);
    return message.exitCode;
}
