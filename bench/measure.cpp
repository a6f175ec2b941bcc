// Measures a window program from outside, as the benchmark needs it:
//
//   measure startup RUNS PROGRAM...
//       starts the PROGRAMs in turn, RUNS times each, so that all meet the
//       same conditions; prints for the i-th the median milliseconds from
//       CreateProcess to its first visible top-level window and the median
//       peak working set in KiB, a line each: "p<i>_ms=... p<i>_kib=..."
//   measure apply PROGRAM INDEX
//       starts Halvex, selects board INDEX as the user would, presses Default
//       and Apply, and closes it (the driver log tells the calls made)
//   measure resident RUNS SECONDS PROGRAM FLOOR
//       starts PROGRAM /clock:183 /quiet /startup and FLOOR (a bare hidden
//       window) in turn, RUNS times; ends the entry's guard time, lets each
//       settle, and reads its working set and handle count and the CPU time
//       it takes over SECONDS of idling; prints the medians, a line each:
//       "r<i>_kib=... r<i>_handles=... r<i>_cpu_ms=..." (0 the program, 1 the
//       floor)
//   measure entry RUNS PROGRAM
//       the start-up entry's cost at logon: the median milliseconds from
//       CreateProcess to the end of PROGRAM /clock:183 /quiet, and to the
//       result file of PROGRAM /clock:183 /quiet /startup (its write done
//       under the guard): "plain_ms=... guarded_ms=..."
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD TIMEOUT_MS = 60000;
constexpr int IDC_DEFAULT = 133, IDC_APPLY = 134, IDC_BOARD_COMBO = 137;

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct Started {
    PROCESS_INFORMATION process;
    HWND window;
    double milliseconds;
};

bool Start(const char* program, Started* started) {
    std::string commandLine = std::string("\"") + program + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started->process))
        return false;
    Search search = {started->process.dwProcessId, nullptr};
    for (DWORD waited = 0; !search.found && waited < TIMEOUT_MS; ++waited) {
        EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(1);
    }
    QueryPerformanceCounter(&now);
    started->window = search.found;
    started->milliseconds = 1000.0 * (now.QuadPart - begin.QuadPart) / frequency.QuadPart;
    return search.found != nullptr;
}

DWORD Close(Started* started) {
    PostMessageA(started->window, WM_CLOSE, 0, 0);
    WaitForSingleObject(started->process.hProcess, TIMEOUT_MS);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(started->process.hProcess, &code);
    CloseHandle(started->process.hProcess);
    CloseHandle(started->process.hThread);
    return code;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Samples {
    std::vector<double> milliseconds, peakKib;
};

bool Sample(const char* program, Samples* samples) {
    Started started;
    if (!Start(program, &started)) {
        fprintf(stderr, "%s: no window\n", program);
        return false;
    }
    Sleep(300);  // let it settle before reading its memory
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(started.process.hProcess, &memory, sizeof memory);
    samples->milliseconds.push_back(started.milliseconds);
    samples->peakKib.push_back(memory.PeakWorkingSetSize / 1024.0);
    // Ended, not closed: only the start is measured.
    TerminateProcess(started.process.hProcess, 0);
    WaitForSingleObject(started.process.hProcess, TIMEOUT_MS);
    CloseHandle(started.process.hProcess);
    CloseHandle(started.process.hThread);
    return true;
}

// Starts the programs in turn, RUNS rounds, so that all meet the same
// conditions.
int MeasureStartup(int runs, char** programs, int count) {
    std::vector<Samples> samples(count);
    for (int i = 0; i < runs; ++i)
        for (int p = 0; p < count; ++p)
            if (!Sample(programs[p], &samples[p]))
                return 1;
    for (int p = 0; p < count; ++p)
        printf("p%d_ms=%.1f p%d_kib=%.0f\n", p, Median(samples[p].milliseconds), p, Median(samples[p].peakKib));
    return 0;
}

void Press(HWND window, int id) {
    DWORD_PTR result;
    SendMessageTimeoutA(GetDlgItem(window, id), BM_CLICK, 0, 0, SMTO_NORMAL, TIMEOUT_MS, &result);
}

int DriveApply(const char* program, int index) {
    Started started;
    if (!Start(program, &started))
        return 1;
    HWND combo = GetDlgItem(started.window, IDC_BOARD_COMBO);
    DWORD_PTR result;
    SendMessageTimeoutA(combo, CB_SETCURSEL, index, 0, SMTO_NORMAL, TIMEOUT_MS, &result);
    SendMessageTimeoutA(started.window, WM_COMMAND, MAKEWPARAM(IDC_BOARD_COMBO, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(combo), SMTO_NORMAL, TIMEOUT_MS, &result);
    Press(started.window, IDC_DEFAULT);
    Press(started.window, IDC_APPLY);
    return Close(&started) == 0 ? 0 : 1;
}

double Milliseconds(const LARGE_INTEGER& begin) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1000.0 * (now.QuadPart - begin.QuadPart) / frequency.QuadPart;
}

bool Launch(const std::string& commandLine, PROCESS_INFORMATION* process) {
    std::string line = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process) != 0;
}

void EndProcess(PROCESS_INFORMATION* process, HWND window) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process->hProcess, TIMEOUT_MS) == WAIT_TIMEOUT)
        TerminateProcess(process->hProcess, 1);
    CloseHandle(process->hProcess);
    CloseHandle(process->hThread);
}

// Polls for the top-level window of `className` (hidden ones included).
HWND WaitForClass(const char* className) {
    HWND window = nullptr;
    for (DWORD waited = 0; !(window = FindWindowA(className, nullptr)) && waited < TIMEOUT_MS; ++waited)
        Sleep(1);
    return window;
}

const char RESIDENT_CLASS[] = "HalvexResident";
const char GUARD_KEY[] = "Software\\Halvex\\Guard";
constexpr WPARAM GUARD_TIMER = 1;

// No hold left by an earlier run, and the registry as it was before.
void ForgetGuard() {
    RegDeleteKeyA(HKEY_CURRENT_USER, GUARD_KEY);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvex", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1, values = 1;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    if (!subkeys && !values)
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvex");
}

std::string Quoted(const char* program) { return std::string("\"") + program + "\""; }

std::string ResultFile(const char* program) {
    const std::string path = program;
    return path.substr(0, path.find_last_of("\\/") + 1) + "Halvex.log";
}

// The handles process `pid` holds, from the system's handle table: Wine's
// GetProcessHandleCount answers 0 for another process.
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType, flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
extern "C" LONG NTAPI NtQuerySystemInformation(ULONG informationClass, PVOID information, ULONG length,
                                               PULONG returned);
constexpr ULONG SYSTEM_HANDLE_INFORMATION = 16;

double HandleCount(HANDLE process) {
    DWORD count = 0;
    if (GetProcessHandleCount(process, &count) && count)
        return count;
    std::vector<char> buffer(1 << 20);
    ULONG returned = 0;
    while (NtQuerySystemInformation(SYSTEM_HANDLE_INFORMATION, buffer.data(), static_cast<ULONG>(buffer.size()),
                                    &returned) != 0) {
        if (buffer.size() >= (1u << 28))
            return -1;
        buffer.resize(buffer.size() * 2);
    }
    const ULONG entries = *reinterpret_cast<ULONG*>(buffer.data());
    const auto* entry = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
    const DWORD pid = GetProcessId(process);
    for (ULONG i = 0; i < entries; ++i)
        count += entry[i].ownerPid == pid;
    return count;
}

struct Idle {
    std::vector<double> kib, handles, cpuMs;
};

double CpuMs(HANDLE process) {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10000.0;
}

bool SampleIdle(const std::string& commandLine, const char* className, bool endGuardTime, int seconds, Idle* idle) {
    ForgetGuard();
    PROCESS_INFORMATION process;
    if (!Launch(commandLine, &process))
        return false;
    HWND window = WaitForClass(className);
    if (!window) {
        fprintf(stderr, "%s: no window of class %s\n", commandLine.c_str(), className);
        return false;
    }
    Sleep(500);  // its start-up and write done
    if (endGuardTime)
        PostMessageA(window, WM_TIMER, GUARD_TIMER, 0);
    Sleep(500);
    const double cpuBefore = CpuMs(process.hProcess);
    Sleep(seconds * 1000);
    idle->cpuMs.push_back(CpuMs(process.hProcess) - cpuBefore);
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
    idle->kib.push_back(memory.WorkingSetSize / 1024.0);
    idle->handles.push_back(HandleCount(process.hProcess));
    EndProcess(&process, window);
    return true;
}

int MeasureResident(int runs, int seconds, const char* program, const char* floor) {
    Idle idle[2];
    for (int i = 0; i < runs; ++i) {
        if (!SampleIdle(Quoted(program) + " /clock:183 /quiet /startup", RESIDENT_CLASS, true, seconds, &idle[0]) ||
            !SampleIdle(Quoted(floor), "HalvexResidentFloor", false, seconds, &idle[1]))
            return 1;
    }
    ForgetGuard();
    for (int p = 0; p < 2; ++p)
        printf("r%d_kib=%.0f r%d_handles=%.0f r%d_cpu_ms=%.2f\n", p, Median(idle[p].kib), p, Median(idle[p].handles), p,
               Median(idle[p].cpuMs));
    return 0;
}

int MeasureEntry(int runs, const char* program) {
    std::vector<double> plain, guarded;
    const std::string result = ResultFile(program);
    for (int i = 0; i < runs; ++i) {
        PROCESS_INFORMATION process;
        LARGE_INTEGER begin;
        QueryPerformanceCounter(&begin);
        if (!Launch(Quoted(program) + " /clock:183 /quiet", &process))
            return 1;
        WaitForSingleObject(process.hProcess, TIMEOUT_MS);
        plain.push_back(Milliseconds(begin));
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);

        ForgetGuard();
        DeleteFileA(result.c_str());
        QueryPerformanceCounter(&begin);
        if (!Launch(Quoted(program) + " /clock:183 /quiet /startup", &process))
            return 1;
        // The result file is the last thing the guarded write does.
        for (DWORD waited = 0; GetFileAttributesA(result.c_str()) == INVALID_FILE_ATTRIBUTES && waited < TIMEOUT_MS;
             ++waited)
            Sleep(1);
        guarded.push_back(Milliseconds(begin));
        EndProcess(&process, FindWindowA(RESIDENT_CLASS, nullptr));
    }
    ForgetGuard();
    DeleteFileA(result.c_str());
    printf("plain_ms=%.1f guarded_ms=%.1f\n", Median(plain), Median(guarded));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "resident")
        return MeasureResident(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5]);
    if (argc == 4 && std::string(argv[1]) == "entry")
        return MeasureEntry(atoi(argv[2]), argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "startup")
        return MeasureStartup(atoi(argv[2]), argv + 3, argc - 3);
    if (argc == 4 && std::string(argv[1]) == "apply")
        return DriveApply(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: measure startup RUNS PROGRAM... | measure apply PROGRAM INDEX\n"
                    "       measure resident RUNS SECONDS PROGRAM FLOOR | measure entry RUNS PROGRAM\n");
    return 2;
}
