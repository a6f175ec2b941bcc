/*
 * Rewrites Halvex.log beside the running program on each call. ResultFilePath finds the program's
 * folder. WriteResultFile truncates the file and writes a heading line of command, occasion and
 * local time, then the text cut at each '\n', every piece ended by CRLF. A failed path or open
 * returns with nothing said.
 */
#include "resident/result_file.h"

#include "resident/guard_record.h"

#include <windows.h>

namespace {

const char RESULT_FILE_NAME[] = "Halvex.log";
const char ALL_HELD_TEXT[] = "Written, and read back from every chip.";
constexpr int LINE_SIZE = 128;

// The file beside the program; false when its path does not fit.
bool ResultFilePath(char (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    char* name = path + length;
    // Scans back to the last separator. With none, name stays at the start and the file name
    // replaces the whole path.
    while (name > path && name[-1] != '\\' && name[-1] != '/')
        --name;
    if (name - path + sizeof RESULT_FILE_NAME > MAX_PATH)
        return false;
    lstrcpyA(name, RESULT_FILE_NAME);
    return true;
}

void Put(HANDLE file, const char* text, int length) {
    DWORD written;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

void WriteResultFile(const CommandRequest& request, const char* occasion, const char* text) {
    char path[MAX_PATH];
    if (!ResultFilePath(path))
        return;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char now[24];
    FormatNow(now);
    char line[LINE_SIZE];
    int length = request.board ? wsprintfA(line, "Halvex.exe /clock:%u /board:%u", request.mhz, request.board)
                               : wsprintfA(line, "Halvex.exe /clock:%u", request.mhz);
    length += wsprintfA(line + length, " %s, %s\r\n", occasion, now);
    Put(file, line, length);
    const char* p = *text ? text : ALL_HELD_TEXT;
    // Notepad of these systems shows a bare '\n' as a box, not a line end.
    for (const char* end; *p; p = *end ? end + 1 : end) {
        for (end = p; *end && *end != '\n'; ++end) {
        }
        Put(file, p, static_cast<int>(end - p));
        Put(file, "\r\n", 2);
    }
    CloseHandle(file);
}
