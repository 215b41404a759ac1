// What the files of the POSIX endings share: the watch on the process's own
// exit and _exit, and the choice between a crash and an orderly ending.
#pragma once

namespace platform::detail {

// Context: Application's construction, on the main thread, before any fork.
// Locking: none. Looks up the C library's exit and _exit, so that a forked
// child need not call the dynamic loader, and makes this process the one
// whose endings are watched; a forked child's exit and _exit only hand over.
void watchProcessExits();

// Context: the program's exit() or _exit() in the watched process, on any
// thread, a signal's handler too. Locking: none of its own. A crash stays a
// death, whoever's code ends the process: from a fatal signal's handler,
// Application::endingInFatalSignal (the card is left running); otherwise
// Application::endingWithoutLoop.
void endingThroughExit();

}  // namespace platform::detail
