// The command line's only questions, --help (-h) and --version: answered on
// standard output before the application object exists, so that asking
// opens no display and makes no card call. Any other argument must be one of
// Qt's options; one that is not is refused with exit status 2 before any card
// call, since a mistyped option must not arm the watchdog.
#pragma once

#include <optional>

namespace app {

// The exit status when argv asks one of them, or holds an argument that can
// be none of Qt's options (said on standard error); nothing otherwise. Opens
// no display.
std::optional<int> answerQuestion(int argc, char** argv);

// After the application object has taken Qt's options out of argv: 2, said
// on standard error, when any argument is left.
std::optional<int> refuseLeftover(int argc, char** argv);

}  // namespace app
