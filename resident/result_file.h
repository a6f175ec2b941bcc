// Where the user finds out whether the last clock Halvex wrote unasked (at
// logon, after a resume, handed over) worked, and why not: Halvex.log beside
// Halvex.exe, a text file Notepad opens, rewritten at each such write. The
// program's folder is writable wherever Halvex can reach the hardware (on
// Windows NT only an administrator can load the driver), and a file there
// outlives the session, unlike anything shown at logon by a program that runs
// with /quiet.
#pragma once

#include "command/command_line.h"

// "Halvex.exe /clock:183 /board:2 at logon, 2026-12-13 00:20:05", then `text`
// (the command line's own words; its '\n' become line ends) or, when `text` is
// empty, that every chip holds the clock.
void WriteResultFile(const CommandRequest& request, const char* occasion, const char* text);
