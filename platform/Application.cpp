#include "Application.h"

#include <QAbstractEventDispatcher>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <exception>

namespace platform {

QString withFinalPeriod(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("wdgkeeper"));
    dispatcher_ = QAbstractEventDispatcher::instance();
    // aboutToBlock is emitted on the loop's own thread just before it would
    // wait: that is the moment the queue has been drained.
    connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, &Application::onAboutToBlock,
            Qt::DirectConnection);
    installSystemHandlers();
}

Application::~Application() = default;

int Application::Run(QWidget& mainForm)
{
    mainForm.show();
    return exec();
}

int Application::Run(std::unique_ptr<QWidget> mainForm)
{
    ownedForm_ = std::move(mainForm);
    const int rc = Run(*ownedForm_);
    ownedForm_.reset();
    return rc;
}

void Application::EndSession()
{
    closeAllWindows();
    ownedForm_.reset();
    quit();
}

bool Application::RunIdleHook()
{
    // While an escaped exception waits for or sits in its box, the hook rests,
    // as it does under a modal system box.
    if (!OnIdle.isSet() || errorPending_)
        return true;
    bool done = true;
    // Qt does not let exceptions cross its event loop: they stop here.
    try {
        OnIdle(this, done);
    } catch (const std::exception& e) {
        deferError(QString::fromLocal8Bit(e.what()));
        return true;
    } catch (...) {
        deferError(QStringLiteral("Unknown exception"));
        return true;
    }
    return done;
}

void Application::onAboutToBlock()
{
    if (!RunIdleHook())
        dispatcher_->wakeUp();
}

void Application::deferError(const QString& message)
{
    errorPending_ = true;
    // A modal box run from inside the dispatcher's signal would nest a loop in
    // the middle of the dispatcher's own bookkeeping.
    QMetaObject::invokeMethod(this, [this, message] { showError(message); }, Qt::QueuedConnection);
}

void Application::showError(const QString& message)
{
    const QString text = withFinalPeriod(message);
    // On the heap: the end of the session may destroy its parent window while
    // it is up.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok,
                                                activeWindow());
    box->exec();
    delete box;
    errorPending_ = false;
    emit errorShown(text);
}

}  // namespace platform
