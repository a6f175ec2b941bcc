// What the command says of boards, in the same words for each of its
// commands (defined in halvex.cpp): the messages on stderr, prefixed with the
// program's name and the board, the board lines on stdout, and the exit
// status an apply's outcome gives.
#pragma once

#include <cstdint>
#include <string>

#include "apply/apply_clock.h"
#include "board/access.h"
#include "linux/options.h"

// The reason a board got no write, after this.
extern const char REFUSED[];

void complain(unsigned number, uint32_t pciAddress, const std::string& reason);
// Chip `chip` (from 0) of a board of `chips` did not take `written`.
void complainOfChip(unsigned number, uint32_t pciAddress, unsigned chip, unsigned chips, uint32_t written,
                    uint32_t read);
// What stands in the way of the readout or write `check` (the board code's)
// looked at: a failure reading BAR0, the board code's reason, then the
// method's own; "" when nothing does.
std::string problemOf(const BoardList& boards, const BoardCheck& check, const BoardAccess& access, bool forWrite);
// Prints board `number`'s line as `list` does; false (with the reason on the
// line and on stderr) when its clock could not be read.
bool printBoard(const BoardList& boards, unsigned number, const BoardAccess& access);

// ApplyHooks for the method `context` points to: the warnings and failures of
// detection told; a write reported with its board's line, or why it failed.
bool detected(void* context);
bool reportWrite(void* context, const BoardList& boards, unsigned number, const BoardResult& result);

// The exit status of an apply that ended with `outcome`, its message told.
int exitStatusOf(const ApplyOutcome& outcome, const Options& options, const BoardAccess& access);
