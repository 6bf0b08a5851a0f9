// A logout (SIGHUP), `kill` (SIGTERM) and Ctrl+C (SIGINT) close the program
// as its window's close does: the application's event loop ends, every
// nested one with it, and what follows the loop in main runs (the window's
// shut-down, the store of what is kept).
//
// Signals that come within kCloseRequestGraceMs of the first are the same
// request: systemd stops a session's processes, and every process at
// shut-down, with SIGTERM followed at once by SIGHUP, and the close must run.
// One that comes later asks again: the close hangs, and the program ends at
// once, as that signal's default does.
#pragma once

constexpr int kCloseRequestGraceMs = 1000;

// Installs the handlers; the application object must exist. The handler only
// writes the signal's number into a socket pair, which the application's
// thread reads. False when they could not be installed (logged), or were
// installed already.
bool quitOnTerminationSignals();
