#include "platform/Application.h"

#include "platform/StandardError.h"

#include "SignalSafe.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// What stands between the card calls of the main window (its making, every
// pass, its shutdown and destruction) and an ending of the process that does
// not return through the loop. Locking: `lock` is held by those calls for
// their length (HeldEndingLock), and for good once Application::endingWithoutLoop has
// it; `holder` says which thread has it, so that thread never waits on
// itself. Never destroyed: such an ending may come while static objects are
// being destroyed.
struct Ending {
    // Stopped: the form's shutdown has run or is running; the application
    // is still there.
    enum class State { NoForm, Running, Stopped };

    std::mutex lock;
    std::atomic<std::thread::id> holder{};
    State state = State::NoForm;  // under lock
    void (*shutdown)(QWidget*) = nullptr;
    QWidget* form = nullptr;
    // The form's card state while the form lives, then `last`, its last
    // word; read by a fatal signal's handler too, so lock-free. Null: no
    // form had a card.
    std::atomic<const CardState*> card{nullptr};
    CardState last;
    // The window's words for the card, from before its making on.
    std::atomic<Application::CardWords> words{nullptr};

    // Runs the form's shutdown, once; under lock.
    void runShutdown()
    {
        state = State::Stopped;
        shutdown(form);
    }
    // The card as the window or its last word has it; not started when no
    // form ever had a card. Async-signal-safe.
    CardState::Word cardNow() const
    {
        const CardState* c = card.load();
        return c ? c->load() : CardState::Word{CardState::Is::NotStarted, 0};
    }
    // Keeps the card's last word in `last` for the endings that come after
    // the form; under lock, before the form goes.
    void keepLastWord()
    {
        if (const CardState* c = card.load()) {
            const CardState::Word w = c->load();
            last.set(w.is, w.code);
            card.store(&last);
        }
    }
};
static_assert(std::atomic<const CardState*>::is_always_lock_free
              && std::atomic<Application::CardWords>::is_always_lock_free);

Ending& ending()
{
    static Ending* const e = new Ending;
    return *e;
}

// The ending lock held for a scope. The holder is recorded so that the
// thread that holds it never waits on itself (Application::heldHere).
class HeldEndingLock {
public:
    HeldEndingLock()
        : e_(ending())
    {
        e_.lock.lock();
        e_.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~HeldEndingLock()
    {
        e_.holder.store(std::thread::id(), std::memory_order_relaxed);
        e_.lock.unlock();
    }
    HeldEndingLock(const HeldEndingLock&) = delete;
    HeldEndingLock& operator=(const HeldEndingLock&) = delete;

private:
    Ending& e_;
};

// Writes `line` ended with what became of the card, in the window's words:
// by the ending that writes it (earlier false), or by one before it.
// Async-signal-safe.
void sayWithCard(detail::LineBuffer& line, bool earlier)
{
    const Ending& e = ending();
    const CardState::Word card = e.cardNow();
    if (const Application::CardWords words = e.words.load())
        line.withCode(words(card.is, earlier), card.code);
    else
        // No window was ever made, so nothing can have started a card.
        line << "no watchdog card had been started.";
    line << "\n";
    sayLine(line.data(), line.size());
}

// Lets input through only to one window (and what is in it); a close request
// of any window passes, as it is not input.
class InputOnlyTo : public QObject {
public:
    explicit InputOnlyTo(QWidget* window)
        : window_(window)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isInput(event->type()) || !watched->isWidgetType())
            return false;
        return window_ && static_cast<QWidget*>(watched)->window() != window_;
    }

private:
    static bool isInput(QEvent::Type t)
    {
        switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }

    QPointer<QWidget> window_;
};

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

int Application::runOwnedForm()
{
    // The window's close reaches the filter before the window hides.
    ownedForm_->installEventFilter(this);
    ownedForm_->show();
    const int rc = exec();
    destroyOwnedForm();
    return rc;
}

int Application::runGuarded(std::unique_ptr<QWidget> (*make)(Application&), void (*shutdown)(QWidget*),
                            const CardState& (*card)(const QWidget*), CardWords words)
{
    {
        HeldEndingLock held;
        Ending& e = ending();
        if (e.form)
            return 1;
        e.words.store(words);
        ownedForm_ = make(*this);
        e.shutdown = shutdown;
        e.form = ownedForm_.get();
        e.card.store(&card(ownedForm_.get()));
        e.state = Ending::State::Running;
    }
    return runOwnedForm();
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == ownedForm_.get()) {
        stopOwnedForm();
        // A close under the error box is a close: the box goes with the window.
        if (errorBox_)
            errorBox_->close();
    }
    return QApplication::eventFilter(watched, event);
}

void Application::stopOwnedForm()
{
    HeldEndingLock held;
    Ending& e = ending();
    if (e.state == Ending::State::Running && e.form && e.form == ownedForm_.get())
        e.runShutdown();
}

void Application::destroyOwnedForm()
{
    HeldEndingLock held;
    Ending& e = ending();
    if (e.form && e.form == ownedForm_.get()) {
        if (e.state == Ending::State::Running)
            e.runShutdown();
        e.keepLastWord();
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
        // The lock is never unlocked again: no card call may follow an ending
        // that does not return through the loop.
        e.lock.lock();
        e.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        if (e.state == Ending::State::Running) {
            e.runShutdown();
            e.form = nullptr;
            detail::LineBuffer line;
            sayWithCard(line << "wdgkeeper: the display went away; ", false);
            return;
        }
    }
    if (e.state == Ending::State::Stopped) {
        detail::LineBuffer line;
        sayWithCard(line << "wdgkeeper: the display went away; ", true);
    }
}

void Application::endingInFatalSignal(int signo)
{
    detail::LineBuffer line;
    line << "wdgkeeper: ended from the handler of fatal signal " << static_cast<unsigned>(signo) << "; ";
    sayWithCard(line, true);
}

bool Application::heldHere()
{
    return ending().holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool Application::whileRunning(void (*call)(void*), void* f)
{
    Ending& e = ending();
    HeldEndingLock held;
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
    HeldEndingLock held;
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
    // Not modal to the toolkit, which drops the close request of a window a
    // modal box blocks: the main window's close must end the program, as at
    // any other time. Input to the other windows is held back instead, as
    // under a modal box.
    box->setWindowModality(Qt::NonModal);
    InputOnlyTo inputOnlyTo(box);
    installEventFilter(&inputOnlyTo);
    QEventLoop wait;
    connect(box, &QDialog::finished, &wait, &QEventLoop::quit);
    connect(box, &QObject::destroyed, &wait, &QEventLoop::quit);
    errorBox_ = box;
    box->show();
    wait.exec();
    errorBox_ = nullptr;
    removeEventFilter(&inputOnlyTo);
    delete box;
    errorPending_ = false;
    emit errorShown(text);
}

}  // namespace platform
