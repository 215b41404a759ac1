#include "Application.h"

namespace platform {

// Windows has no termination signals to turn into a close. Closing on the end
// of the user's session is not handled yet.
void Application::installTerminationHandler() {}

}  // namespace platform
