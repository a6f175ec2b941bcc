// The fixture of the whole-program tests: the real Halvex.exe with the
// stand-in Halvex.dll beside it, started and handled as a user would, from
// another process. The stand-in library logs every driver call with the
// caller's process id, so each test can tell what reached the "hardware" and
// from which instance.
//
// HALVEX_EXE names the program to start (default: Halvex.exe beside this
// test), so the same scenarios can run the shipped 32-bit build.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "halvex_version.h"

namespace {

constexpr DWORD WAIT_MS = 300000;  // a ceiling: a 32-bit start under emulation takes minutes
constexpr int IDC_ABOUT = 131, IDC_DEFAULT = 133, IDC_APPLY = 134, IDC_BOARD_COMBO = 137;
const char MAIN_CLASS[] = "Halvex";
const char MAIN_TITLE[] = "Halvex ver." HALVEX_VERSION_TEXT;

inline std::string ProgramPath() {
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("HALVEX_EXE", path, MAX_PATH))
        return path;
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self = path;
    return self.substr(0, self.find_last_of("\\/") + 1) + "Halvex.exe";
}

// Whether the program file is an i386 image, by its PE header's machine field.
inline bool ProgramIs32Bit() {
    std::ifstream file(ProgramPath(), std::ios::binary);
    char header[0x200] = {};
    file.read(header, sizeof header);
    DWORD peOffset;
    memcpy(&peOffset, header + 0x3C, sizeof peOffset);
    WORD machine = 0;
    if (peOffset + 6 <= sizeof header)
        memcpy(&machine, header + peOffset + 4, sizeof machine);
    return machine == IMAGE_FILE_MACHINE_I386;
}

struct LoggedCall {
    DWORD pid;
    std::string text;  // "<operation> <arguments> = <result>"
};

// Polls until `found` returns true or the time is up.
template <typename F>
bool WaitFor(F found, DWORD timeoutMs = WAIT_MS) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(50))
        if (found())
            return true;
    return false;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        char directory[MAX_PATH];
        GetTempPathA(MAX_PATH, directory);
        char path[MAX_PATH];
        GetTempFileNameA(directory, "hvx", 0, path);
        log_ = path;
        SetEnvironmentVariableA("HALVEX_SIM_LOG", log_.c_str());
        // Each test's boards start from their initial registers.
        state_ = log_ + ".state";
        SetEnvironmentVariableA("HALVEX_SIM_STATE", state_.c_str());
        for (const char* name : {"HALVEX_SIM_BOARDS", "HALVEX_SIM_OPEN"})
            SetEnvironmentVariableA(name, nullptr);
    }

    void TearDown() override {
        for (PROCESS_INFORMATION& process : started_) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        DeleteFileA(log_.c_str());
        DeleteFileA(state_.c_str());
    }

    // Starts the program with the current environment and `arguments`;
    // returns its index.
    size_t Launch(const char* arguments = nullptr) {
        std::string commandLine = "\"" + ProgramPath() + "\"";
        if (arguments)
            commandLine += std::string(" ") + arguments;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        EXPECT_TRUE(
            CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            << ProgramPath();
        started_.push_back(process);
        return started_.size() - 1;
    }

    DWORD Pid(size_t run) const { return started_[run].dwProcessId; }

    // The exit code, or STILL_ACTIVE if the process did not end in time.
    DWORD ExitCode(size_t run, DWORD timeoutMs = WAIT_MS) {
        WaitForSingleObject(started_[run].hProcess, timeoutMs);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(started_[run].hProcess, &code);
        return code;
    }

    static HWND MainWindow() { return FindWindowA(MAIN_CLASS, MAIN_TITLE); }

    static HWND WaitForMainWindow() {
        HWND window = nullptr;
        WaitFor([&] { return (window = MainWindow()) != nullptr && IsWindowVisible(window); });
        return window;
    }

    // The message box of process `pid`, once it is up.
    static HWND WaitForMessageBox(DWORD pid) {
        struct Search {
            DWORD pid;
            HWND found;
        } search = {pid, nullptr};
        WaitFor([&] {
            EnumWindows(
                [](HWND window, LPARAM param) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(param);
                    DWORD owner;
                    char className[16];
                    GetWindowThreadProcessId(window, &owner);
                    GetClassNameA(window, className, sizeof className);
                    if (owner == s->pid && lstrcmpA(className, "#32770") == 0 && IsWindowVisible(window))
                        s->found = window;
                    return s->found == nullptr;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        });
        return search.found;
    }

    std::vector<LoggedCall> Calls() const {
        std::vector<LoggedCall> calls;
        std::ifstream file(log_);
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t space = line.find(' ');
            calls.push_back({static_cast<DWORD>(std::stoul(line.substr(0, space))), line.substr(space + 1)});
        }
        return calls;
    }

    std::vector<std::string> CallsOf(size_t run) const {
        std::vector<std::string> texts;
        for (const LoggedCall& call : Calls())
            if (call.pid == Pid(run))
                texts.push_back(call.text);
        return texts;
    }

    static void Click(HWND window, int id) {
        DWORD_PTR result;
        SendMessageTimeoutA(GetDlgItem(window, id), BM_CLICK, 0, 0, SMTO_NORMAL, WAIT_MS, &result);
    }

    // GetWindowText does not ask another process's window for its text.
    static std::string Text(HWND window) {
        char text[1024] = "";
        SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
        return text;
    }

    static std::string ClockShown(HWND window) { return Text(FindWindowExA(window, nullptr, "Static", nullptr)); }

    // Wine keeps the icon control of a message box visible, but empty when
    // no icon was asked for.
    static bool ShowsAnIcon(HWND box) {
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (IsWindowVisible(child) && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                SendMessageA(child, STM_GETICON, 0, 0) != 0)
                return true;
        return false;
    }

    // Moves the spinner one step up as a click on its arrow does, so the
    // spinner itself notifies the window.
    static void ClickSpinnerUp(HWND window) {
        HWND spin = FindWindowExA(window, nullptr, "msctls_updown32", nullptr);
        RECT rect;
        GetClientRect(spin, &rect);
        const LPARAM upArrow = MAKELPARAM(rect.right / 2, rect.bottom / 4);
        DWORD_PTR result;
        SendMessageTimeoutA(spin, WM_LBUTTONDOWN, MK_LBUTTON, upArrow, SMTO_NORMAL, WAIT_MS, &result);
        SendMessageTimeoutA(spin, WM_LBUTTONUP, 0, upArrow, SMTO_NORMAL, WAIT_MS, &result);
    }

    static void SetSpinner(HWND window, unsigned mhz) {
        HWND spin = FindWindowExA(window, nullptr, "msctls_updown32", nullptr);
        SendMessageA(spin, UDM_SETPOS, 0, MAKELPARAM(mhz, 0));
    }

    // Starts the program, waits for its window and returns what it shows.
    std::string ClockAtStart(size_t* run) {
        *run = Launch();
        HWND window = WaitForMainWindow();
        return window ? ClockShown(window) : "no window";
    }

    void Close(size_t run) {
        PostMessageA(MainWindow(), WM_CLOSE, 0, 0);
        EXPECT_EQ(ExitCode(run), 0u);
    }

    std::string log_;
    std::string state_;
    std::vector<PROCESS_INFORMATION> started_;
};

}  // namespace
