// The start-up entry's run (/startup): the clock written under the guard,
// then a hidden window for the rest of the session that writes it again after
// every standby or hibernation, takes over a later start's clock, and ends
// with /stop or the session. One such process per session.
#pragma once

#include <windows.h>

struct CommandRequest;

// /clock:... /startup: hands the clock to the session's running Halvex if
// there is one, else writes it under the guard and stays; the exit code.
int RunStartupEntry(HINSTANCE instance, const CommandRequest& request);
// /stop: ends the session's running Halvex, if any, and waits until its
// process has gone; always 0.
int StopResident();
// After a /clock: typed by hand ended with `exitCode`: a clock written by hand
// ends the guard's hold, and the running Halvex takes the clock for the
// resumes to come.
void AfterHandApply(const CommandRequest& request, int exitCode);
