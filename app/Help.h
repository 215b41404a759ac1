// The command line's only questions, --help (-h) and --version: answered on
// standard output before the application object exists, so that asking
// opens no display and makes no card call.
#pragma once

#include <optional>

namespace app {

// The exit status when argv asks one of them, nothing otherwise: every
// other argument is left to Qt as before.
std::optional<int> answerQuestion(int argc, char** argv);

}  // namespace app
