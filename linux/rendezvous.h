// Where a `halvex set --try` waits to be told to keep its clock, and how
// `halvex keep` tells it: a Unix socket kept beside the boards being tried.
//
// A socket rather than a file with a process id to signal: `keep` then talks
// only to a process that is listening on these very boards, never to
// whatever process a stale id has come to name, and it hears back whether the
// clock was kept or the try had already begun to go back. A socket left by a
// try that died (killed with SIGKILL, or the machine reset) refuses
// connections: that is how a stale one is told from a live one.
//
// The place follows the boards, so that `keep` finds the try for the same
// method and tree:
// - the machine's own sysfs: /run/halvex/try.socket. /run is emptied at every
//   boot, as the boards forget their clock, and only root writes there, as
//   only root writes the boards;
// - a sysfs tree given with --sysfs DIR: DIR/halvex-try.socket;
// - the simulated boards: beside the state file that keeps them,
//   STATE.try.socket. Boards with no state file (HALVEX_SIM_STATE=none)
//   belong to one process: no other can keep their clock.
#pragma once

#include <string>

#include "linux/options.h"

struct Rendezvous {
    std::string folder;  // "" when no other process can reach the boards
    std::string name;    // the socket's file name in `folder`
};

Rendezvous rendezvousFor(const Options& options);

// The try's side: a listening socket (non-blocking, close-on-exec), or -1
// with why in `problem`: among others, another try waiting on these boards.
// The folder /run/halvex is made when missing.
int listenForKeep(const Rendezvous& place, std::string* problem);
// Whether a try waits at `place`, and then its process id in `pid`.
bool tryWaits(const Rendezvous& place, unsigned long* pid);
// Removes the socket's file, then closes it: a keep that comes after finds no
// try waiting.
void stopListening(const Rendezvous& place, int listener);

// The line a keeper sends, and the try's answer once the clock is kept.
constexpr char KEEP_REQUEST[] = "keep\n";
constexpr char KEEP_ANSWER[] = "kept\n";

enum class KeepResult {
    Kept,    // the try answered that its clock is kept
    NoTry,   // no try waits here (a stale socket was removed)
    Ended,   // the try ended before it answered: it went back
    Failed,  // the rendezvous could not be reached; `problem` says why
};

// The keeper's side: asks the try waiting at `place` to keep its clock.
// `pid` is then the try's process id, when known.
KeepResult askToKeep(const Rendezvous& place, unsigned long* pid, std::string* problem);
