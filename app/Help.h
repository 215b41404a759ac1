// The command line's only questions, --help (-h) and --version: answered on
// standard output before the application object exists, so that asking
// opens no display and makes no card call. Any other argument must be one of
// Qt's options; one that is not is refused with exit status 2 before any card
// call, since a mistyped option must not arm the watchdog.
#pragma once

#include <optional>

namespace app {

// Answers --help or --version, or refuses an argument that can be none of
// Qt's options (said on standard error). Opens no display. Return: the exit
// status, 0 for an answer written, 1 for one that could not be, 2 for a
// refused argument; nothing when the program goes on.
std::optional<int> answerQuestion(int argc, char** argv);

// Context: after the application object has taken Qt's options out of
// argv. Return: 2, said on standard error, when any argument is left;
// nothing otherwise.
std::optional<int> refuseLeftover(int argc, char** argv);

}  // namespace app
