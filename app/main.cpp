#include "platform/Application.h"
#include "supervisor/MainUnit.h"

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    return application.Run<TMainForm, &TMainForm::FormDestroy>();
}
