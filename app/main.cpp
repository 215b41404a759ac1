#include "Help.h"
#include "platform/Application.h"
#include "platform/MachineToken.h"
#include "platform/StandardError.h"
#include "supervisor/MainUnit.h"

int main(int argc, char** argv)
{
    // Before anything opens a descriptor that would take a closed stream's number.
    platform::openStandardStreams();
    // Before the application object: asking, or mistyping, opens no display and touches no card.
    if (const auto status = app::answerQuestion(argc, argv))
        return *status;
    platform::Application application(argc, argv);
    // Qt has taken its own options; the rest would be ignored.
    if (const auto status = app::refuseLeftover(argc, argv))
        return *status;
    // Before the window, whose making calls the card; held for the whole run.
    const platform::MachineToken token(QStringLiteral(WDG_COMMAND));
    application.OtherCopy = token.heldElsewhere();
    return application.Run<TMainForm, &TMainForm::FormDestroy, &TMainForm::CardNow, &TMainForm::CardWords>();
}
