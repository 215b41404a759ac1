#include "Help.h"
#include "platform/Application.h"
#include "platform/MachineToken.h"
#include "platform/StandardError.h"
#include "supervisor/MainUnit.h"

int main(int argc, char** argv)
{
    // The standard streams are opened first, before anything opens a
    // descriptor that would take a closed stream's number.
    platform::openStandardStreams();
    // The questions are answered before the application object: asking, or
    // mistyping, opens no display and touches no card.
    if (const auto status = app::answerQuestion(argc, argv))
        return *status;
    platform::Application application(argc, argv);
    // Qt has taken its own options; an argument left over would be ignored,
    // so it is refused.
    if (const auto status = app::refuseLeftover(argc, argv))
        return *status;
    // The machine token is taken before the window, whose making calls the
    // card, and held for the whole run.
    const platform::MachineToken token(QStringLiteral(WDG_COMMAND));
    application.OtherCopy = token.heldElsewhere();
    return application.Run<TMainForm, &TMainForm::FormDestroy, &TMainForm::CardNow, &TMainForm::CardWords>();
}
