#include "platform/Application.h"
#include "supervisor/MainUnit.h"

#include <memory>

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    return application.Run(std::make_unique<TMainForm>(application));
}
