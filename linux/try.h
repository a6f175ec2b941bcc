// `halvex set MHZ --try SECONDS` and `halvex keep`: a clock tried for a
// while, then written back to what each board held, unless the user keeps
// it. A clock that freezes the screen, or hangs the machine, is undone by the
// command that wrote it, with nobody at the keyboard.
#pragma once

#include "linux/options.h"

// Runs the try `options` asks for over `access`, selected; the exit status
// of its ending.
int tryClock(const Options& options, const BoardAccess& access);
// True, once it said so, when a try waits on the boards `options` reaches: a
// plain set then writes nothing, or the try would go back over its clock.
bool triedElsewhere(const Options& options);
// Asks the try waiting on the boards `options` reaches to keep its clock.
int keepTriedClock(const Options& options);
