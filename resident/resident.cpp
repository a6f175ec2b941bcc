// The session's resident Halvex: one hidden top-level window of the class
// "HalvexResident", never shown. Top-level, not message-only: only top-level
// windows hear the session's end and the power broadcasts. It holds a timer
// only during a guard time.
#include "resident/resident.h"

#include "apply/apply_clock.h"
#include "board/pll.h"
#include "board/vsa100.h"
#include "command/command_line.h"
#include "command/outcome.h"
#include "resident/guard_record.h"
#include "resident/result_file.h"
#include "text/escape.h"
#include "ui/halvex.h"

namespace {

const char RESIDENT_CLASS[] = "HalvexResident";
// How long a clock written unasked must run before it counts as held. A clock
// the chips cannot take shows itself once they draw with it, and a logon or a
// resume draws a great deal at once; two minutes leaves room for a slow
// machine, and the record stays unsettled only briefly.
constexpr UINT GUARD_SECONDS = 120;
// The guard time's timer. The tests end a guard time early by posting its
// WM_TIMER to the window, which nothing a user does sends: no setting, switch
// or variable shortens the guard time.
constexpr UINT_PTR GUARD_TIMER = 1;
// A clock handed over by another start: COPYDATASTRUCT::dwData, and the mark
// of an answer (the exit code of the write is added to it).
constexpr ULONG_PTR HANDOVER_TAG = 0x48565852;
constexpr LRESULT HANDOVER_TAKEN = 0x100;
constexpr UINT HANDOVER_TIMEOUT_MS = 60000;
constexpr DWORD STOP_TIMEOUT_MS = 10000;
constexpr int STOP_ATTEMPTS = 4;
// Posted to itself: the last write's message box, shown once the message that
// made the write has been answered (a sender is not kept waiting on a box).
constexpr UINT WM_SHOW_RESULT = WM_APP + 1;

struct Handover {
    DWORD mhz;
    DWORD board;
    DWORD write;  // 1: write it now; 0: written by hand already, only kept for the resumes
    DWORD quiet;
};

const char AT_LOGON[] = "at logon";
const char AFTER_RESUME[] = "after a resume";
const char HANDED_OVER[] = "handed over by another start";
const char NOT_RECORDED_TEXT[] =
    "Halvex wrote no clock: it could not record in the registry (HKEY_CURRENT_USER\\Software\\Halvex\\Guard) "
    "that it was about to, so a clock that stops the machine could not be kept from being written again.";

struct Resident {
    HWND window = nullptr;
    CommandRequest request;  // the clock and board written at logon and after each resume
    bool guarding = false;   // the guard timer runs
    bool pending = false;    // the pending record is ours and awaits the end of its guard time
    bool resumed = false;    // a resume was handled, with no suspend and no end of its guard time since
    CommandMessage last;     // of the last write
};
Resident g_resident;

// Writes the clock as a /clock: line does, every chip read back, into boards
// detected afresh; true when the boards were gone over.
bool WriteClock(const CommandRequest& request, CommandMessage* message) {
    BoardList boards;
    carryOutCommand(request, boards, message);
    if (message->boardsApplied)
        RefreshRunningWindow();
    return message->boardsApplied;
}

void DescribeHold(const GuardRecord& record, CommandMessage* message) {
    // The time is the registry's text: shown as anything else from outside.
    char written[sizeof record.written * 4];
    escapeText(record.written, lstrlenA(record.written), written, sizeof written);
    char board[24] = "";
    if (record.board != ALL_BOARDS)
        wsprintfA(board, " /board:%lu", record.board);
    message->exitCode = EXIT_HELD;
    message->error = true;
    message->length = wsprintfA(message->text,
                                "Halvex wrote no clock: the %lu MHz it wrote at %s was followed neither by %u "
                                "seconds of running nor by a logoff or shutdown, so that clock may stop this "
                                "machine.\n\nUntil a clock is set by hand, Halvex writes none at logon or after "
                                "standby. To write this one anyway, run:\nHalvex.exe /clock:%lu%s",
                                record.mhz, written, GUARD_SECONDS, record.mhz, board);
}

// The guard time is over, or the machine proved itself alive by ending the
// session or suspending in order: the clock held.
void EndGuardTime() {
    Resident& r = g_resident;
    if (r.guarding)
        KillTimer(r.window, GUARD_TIMER);
    r.guarding = r.resumed = false;
    if (r.pending)
        RecordHeld();
    r.pending = false;
}

// One write nobody asked for at that moment: nothing while another start's
// write awaits the end of its guard time; else the pending record made
// durable, the write read back, and the guard time started. After a resume
// the guard time also runs when nothing was written: it is what tells the
// messages of one resume from the next.
void GuardedWrite(const char* occasion, bool quiet) {
    Resident& r = g_resident;
    r.last = CommandMessage();
    GuardRecord record;
    if (ReadGuardRecord(&record) && record.pending && record.process != GetCurrentProcessId()) {
        DescribeHold(record, &r.last);
    } else if (!RecordPending(r.request.mhz, r.request.board)) {
        r.last.exitCode = EXIT_HELD;
        r.last.error = true;
        r.last.length = wsprintfA(r.last.text, "%s", NOT_RECORDED_TEXT);
    } else {
        r.pending = true;
        if (!WriteClock(r.request, &r.last)) {  // nothing written: nothing to guard
            RecordHeld();
            r.pending = false;
        }
    }
    if (r.pending || occasion == AFTER_RESUME) {
        SetTimer(r.window, GUARD_TIMER, GUARD_SECONDS * 1000, nullptr);
        r.guarding = true;
    }
    WriteResultFile(r.request, occasion, r.last.text);
    if (!quiet && r.last.text[0])
        PostMessageA(r.window, WM_SHOW_RESULT, 0, 0);
}

LRESULT OnPowerBroadcast(WPARAM event) {
    switch (event) {
    case PBT_APMSUSPEND:
        EndGuardTime();
        break;
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMEAUTOMATIC:
    case PBT_APMRESUMECRITICAL:
        // The board wakes at its power-on clock. Windows tells one resume with
        // one, two or all three of these, in any order, and a critical one
        // with no suspend before it: the first writes, the rest of the same
        // resume find it done.
        if (!g_resident.resumed) {
            g_resident.resumed = true;
            GuardedWrite(AFTER_RESUME, g_resident.request.quiet);
        }
        break;
    }
    return TRUE;  // a suspend is never refused
}

LRESULT OnHandover(const COPYDATASTRUCT* data) {
    if (!data || data->dwData != HANDOVER_TAG || data->cbData != sizeof(Handover) || !data->lpData)
        return FALSE;
    const Handover handover = *static_cast<const Handover*>(data->lpData);
    if (handover.mhz < MIN_CLOCK_MHZ || handover.mhz > MAX_CLOCK_MHZ || handover.board > vsa100::MAX_BOARD_COUNT)
        return FALSE;
    g_resident.request.mhz = handover.mhz;
    g_resident.request.board = handover.board;
    if (!handover.write)
        return HANDOVER_TAKEN;
    GuardedWrite(HANDED_OVER, handover.quiet != 0);
    return HANDOVER_TAKEN + g_resident.last.exitCode;
}

LRESULT CALLBACK ResidentWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == GUARD_TIMER && g_resident.guarding)
            EndGuardTime();
        return 0;
    case WM_POWERBROADCAST:
        return OnPowerBroadcast(wParam);
    case WM_COPYDATA:
        return OnHandover(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            DestroyWindow(window);
        return 0;
    case WM_SHOW_RESULT:
        ShowCommandMessage(g_resident.last);
        return 0;
    case WM_DESTROY:
        EndGuardTime();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Gives the session's running Halvex the clock and board of `request`; false
// when none runs or it did not take them.
bool HandOver(const CommandRequest& request, bool write, int* exitCode) {
    HWND resident = FindWindowA(RESIDENT_CLASS, nullptr);
    if (!resident)
        return false;
    Handover handover = {request.mhz, request.board, write, request.quiet};
    COPYDATASTRUCT data = {HANDOVER_TAG, sizeof handover, &handover};
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(resident, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                             HANDOVER_TIMEOUT_MS, &answer) ||
        answer < static_cast<DWORD_PTR>(HANDOVER_TAKEN))
        return false;
    *exitCode = static_cast<int>(answer - HANDOVER_TAKEN);
    return true;
}

HWND CreateResidentWindow(HINSTANCE instance) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ResidentWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = RESIDENT_CLASS;
    RegisterClassExA(&windowClass);
    return CreateWindowExA(0, RESIDENT_CLASS, "Halvex", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

}  // namespace

int RunStartupEntry(HINSTANCE instance, const CommandRequest& request) {
    int exitCode;
    if (HandOver(request, true, &exitCode))
        return exitCode;
    Resident& r = g_resident;
    r.request = request;
    GuardRecord record;
    // Left by an earlier start whose guard time never ended: its clock may
    // have stopped the machine, and this start must not write it again.
    if (ReadGuardRecord(&record) && record.pending) {
        DescribeHold(record, &r.last);
        WriteResultFile(request, AT_LOGON, r.last.text);
        if (!request.quiet)
            ShowCommandMessage(r.last);
        return EXIT_HELD;
    }
    // Without its window it could not hear the session end: nothing written.
    r.window = CreateResidentWindow(instance);
    if (!r.window)
        return EXIT_HELD;
    GuardedWrite(AT_LOGON, request.quiet);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0))
        DispatchMessageA(&message);
    return r.last.exitCode;
}

int StopResident() {
    HWND resident;
    for (int attempt = 0; attempt < STOP_ATTEMPTS && (resident = FindWindowA(RESIDENT_CLASS, nullptr)); ++attempt) {
        DWORD pid = 0;
        GetWindowThreadProcessId(resident, &pid);
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        PostMessageA(resident, WM_CLOSE, 0, 0);
        if (!process) {
            Sleep(STOP_TIMEOUT_MS / STOP_ATTEMPTS);
            continue;
        }
        // One that does not end (hung) is ended all the same: the installer
        // is waiting to replace its program file.
        if (WaitForSingleObject(process, STOP_TIMEOUT_MS) == WAIT_TIMEOUT) {
            TerminateProcess(process, EXIT_HELD);
            WaitForSingleObject(process, STOP_TIMEOUT_MS);
        }
        CloseHandle(process);
    }
    return EXIT_DONE;
}

void AfterHandApply(const CommandRequest& request, int exitCode) {
    // Only a clock that reached the boards shows what the user wants now.
    if (exitCode != EXIT_DONE && exitCode != EXIT_REFUSED)
        return;
    RecordHeld();
    int taken;
    HandOver(request, false, &taken);
}
