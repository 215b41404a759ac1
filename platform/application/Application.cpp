#include "platform/Application.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// What stands between the card calls of the main window (its making, every
// pass, its shutdown and destruction) and an ending of the process that does
// not return through the loop. Locking: `lock` is taken by those calls for
// their length, and by endingWithoutLoop for good; `holder` says which thread
// has it, so that thread never waits on itself. Never destroyed: such an
// ending may come while static objects are being destroyed.
struct Ending {
    // Stopped: the form's shutdown has run or is running; the application
    // is still there.
    enum class State { NoForm, Running, Stopped };

    std::mutex lock;
    std::atomic<std::thread::id> holder{};
    State state = State::NoForm;  // under lock
    void (*shutdown)(QWidget*) = nullptr;
    QWidget* form = nullptr;
};

Ending& ending()
{
    static Ending* const e = new Ending;
    return *e;
}

class Hold {
public:
    Hold()
        : e_(ending())
    {
        e_.lock.lock();
        e_.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Hold()
    {
        e_.holder.store(std::thread::id(), std::memory_order_relaxed);
        e_.lock.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Ending& e_;
};

void say(const char* line)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
}

}  // namespace

QString withFinalPeriod(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

Application::Application(int& argc, char** argv)
    : WatchedApplication(argc, argv)
{
    setApplicationName(QStringLiteral("wdgkeeper"));
    dispatcher_ = QAbstractEventDispatcher::instance();
    // aboutToBlock is emitted on the loop's own thread just before it would
    // wait: that is the moment the queue has been drained.
    connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, &Application::onAboutToBlock,
            Qt::DirectConnection);
    installSystemHandlers();
    started();
}

// The ending's state outlives the application: Qt may end the process
// from QApplication's destructor when the display has gone meanwhile.
Application::~Application() = default;

int Application::Run(QWidget& mainForm)
{
    mainForm.show();
    return exec();
}

int Application::Run(std::unique_ptr<QWidget> mainForm)
{
    ownedForm_ = std::move(mainForm);
    // The window's close reaches the filter before the window hides.
    ownedForm_->installEventFilter(this);
    const int rc = Run(*ownedForm_);
    destroyOwnedForm();
    return rc;
}

int Application::runGuarded(std::unique_ptr<QWidget> (*make)(Application&), void (*shutdown)(QWidget*))
{
    std::unique_ptr<QWidget> form;
    {
        Hold hold;
        Ending& e = ending();
        if (e.form)
            return 1;
        form = make(*this);
        e.shutdown = shutdown;
        e.form = form.get();
        e.state = Ending::State::Running;
    }
    return Run(std::move(form));
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == ownedForm_.get())
        stopOwnedForm();
    return QApplication::eventFilter(watched, event);
}

void Application::stopOwnedForm()
{
    Hold hold;
    Ending& e = ending();
    if (e.state == Ending::State::Running && e.form && e.form == ownedForm_.get()) {
        e.state = Ending::State::Stopped;
        e.shutdown(e.form);
    }
}

void Application::destroyOwnedForm()
{
    Hold hold;
    Ending& e = ending();
    if (e.form && e.form == ownedForm_.get()) {
        e.state = Ending::State::Stopped;
        e.form = nullptr;
    }
    ownedForm_.reset();
}

void Application::EndSession()
{
    stopOwnedForm();
    closeAllWindows();
    destroyOwnedForm();
    quit();
}

void Application::endingWithoutLoop()
{
    Ending& e = ending();
    if (e.holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        // Kept: no card call may follow, from any thread.
        e.lock.lock();
        e.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        if (e.state == Ending::State::Running) {
            e.state = Ending::State::Stopped;
            e.shutdown(e.form);
            e.form = nullptr;
            say("wdgkeeper: the display went away; the watchdog card was stopped.\n");
            return;
        }
    }
    if (e.state == Ending::State::Stopped)
        say("wdgkeeper: the display went away; the watchdog card had been stopped.\n");
}

bool Application::whileRunning(void (*call)(void*), void* f)
{
    Ending& e = ending();
    if (e.holder.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return false;
    Hold hold;
    if (e.state == Ending::State::Stopped)
        return false;
    call(f);
    return true;
}

bool Application::RunIdleHook()
{
    // While an escaped exception waits for or sits in its box, the hook rests,
    // as it does under a modal system box.
    if (errorPending_)
        return true;
    Hold hold;
    if (!OnIdle.isSet())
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
    QMetaObject::invokeMethod(
        this, [this, message] { showError(message); }, Qt::QueuedConnection);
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
