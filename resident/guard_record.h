// The start-up guard's record, in HKCU\Software\Halvex\Guard (every value
// there is the guard's): whether a clock that Halvex wrote unasked (at logon,
// after a resume, handed over by a second start) is still within its guard
// time. It is flushed to disk before the write it announces, so that a machine
// that the clock stops, and that is then reset or powered off, still shows it
// at the next logon.
#pragma once

#include <windows.h>

struct GuardRecord {
    bool pending = false;   // written, and neither its guard time nor the session has ended since
    DWORD mhz = 0;          // the clock written
    DWORD board = 0;        // its board, numbered from 1; ALL_BOARDS for every board
    DWORD process = 0;      // the process that wrote it
    char written[24] = "";  // when, local time: "2026-12-13 00:20:05"
};

// False when there is no record.
bool ReadGuardRecord(GuardRecord* record);
// Records that this process is about to write `mhz` into `board`, and
// flushes the key; false when that could not be done (then nothing may be
// written).
bool RecordPending(DWORD mhz, DWORD board);
// The pending write held, or the user set a clock by hand: the hold is over.
// Touches nothing where there is no record.
void RecordHeld();
// The local time now, as the record and the result file give it.
void FormatNow(char (&text)[24]);
