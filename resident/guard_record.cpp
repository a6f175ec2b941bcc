/*
 * Keeps the guard record as values under one HKCU key. RecordPending creates the key, sets every
 * value with Pending last, then flushes. RecordHeld clears only Pending and flushes.
 * ReadGuardRecord reads the values back, and a number that is absent, not a REG_DWORD or of
 * another size reads as 0, so a record with no Pending value reads as not pending.
 */
#include "resident/guard_record.h"

namespace {

const char GUARD_KEY[] = "Software\\Halvex\\Guard";
const char PENDING[] = "Pending";
const char CLOCK[] = "Clock";
const char BOARD[] = "Board";
const char PROCESS[] = "Process";
const char WRITTEN[] = "Written";

bool SetNumber(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

DWORD GetNumber(HKEY key, const char* name) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return 0;
    return value;
}

}  // namespace

void FormatNow(char (&text)[24]) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The widths are minimums: a four-digit year gives 19 characters plus the terminator, which
    // fits in 24.
    wsprintfA(text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
}

bool ReadGuardRecord(GuardRecord* record) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, GUARD_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    record->pending = GetNumber(key, PENDING) != 0;
    record->mhz = GetNumber(key, CLOCK);
    record->board = GetNumber(key, BOARD);
    record->process = GetNumber(key, PROCESS);
    // One byte is held back so the terminator always fits: a stored 19-character time with its
    // terminator is 20 bytes, and written[20] is set. A longer string fails the query, and like a
    // wrong type it leaves written empty.
    DWORD type = 0, size = sizeof record->written - 1;
    if (RegQueryValueExA(key, WRITTEN, nullptr, &type, reinterpret_cast<BYTE*>(record->written), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        size = 0;
    record->written[size] = '\0';
    RegCloseKey(key);
    return true;
}

bool RecordPending(DWORD mhz, DWORD board) {
    HKEY key;
    DWORD disposition;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, GUARD_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, &disposition) != ERROR_SUCCESS)
        return false;
    char written[24];
    FormatNow(written);
    // Pending last: a record is never pending with the last write's clock.
    bool ok = SetNumber(key, CLOCK, mhz) && SetNumber(key, BOARD, board) &&
              SetNumber(key, PROCESS, GetCurrentProcessId()) &&
              RegSetValueExA(key, WRITTEN, 0, REG_SZ, reinterpret_cast<const BYTE*>(written),
                             lstrlenA(written) + 1) == ERROR_SUCCESS &&
              SetNumber(key, PENDING, 1);
    // The record must be on disk before the first register is written:
    // otherwise a clock that stops the machine at once leaves no trace.
    ok = ok && RegFlushKey(key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void RecordHeld() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, GUARD_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    // The key is opened, not created, so where there is no record none appears. The other values
    // stay, so a later read still shows the last clock written.
    SetNumber(key, PENDING, 0);
    RegFlushKey(key);
    RegCloseKey(key);
}
