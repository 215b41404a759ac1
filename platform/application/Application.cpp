#include "platform/Application.h"

#include "platform/StandardError.h"

#include "Digits.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// What stands between the card calls of the main window (its making, every
// pass, its shutdown and destruction) and an ending of the process that does
// not return through the loop. Locking: `lock` is held by those calls for
// their length (Hold), and for good once Application::endingWithoutLoop has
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

    // Under lock: the form's shutdown, once.
    void runShutdown()
    {
        state = State::Stopped;
        shutdown(form);
    }
    CardState::Word cardNow() const
    {
        const CardState* c = card.load();
        return c ? c->load() : CardState::Word{CardState::Is::NotStarted, 0};
    }
    // Under lock, before the form goes.
    void keepLastWord()
    {
        if (const CardState* c = card.load()) {
            const CardState::Word w = c->load();
            last.set(w.is, w.code);
            card.store(&last);
        }
    }
};
static_assert(std::atomic<const CardState*>::is_always_lock_free);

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

// A line from parts, cut to the buffer; async-signal-safe.
class Text {
public:
    Text& operator<<(const char* part)
    {
        while (*part && n_ < sizeof buf_ - 1)
            buf_[n_++] = *part++;
        return *this;
    }
    Text& operator<<(std::uint32_t v)
    {
        char digits[20];
        char* const end = digits + sizeof digits;
        for (const char* d = detail::decimalDigits(v, end); d < end && n_ < sizeof buf_ - 1;)
            buf_[n_++] = *d++;
        return *this;
    }
    void say() { platform::sayLine(buf_, n_); }

private:
    char buf_[256];
    std::size_t n_ = 0;
};

// What became of the card, ending a line: by the ending that writes it
// (earlier false), or by one before it.
Text& card(Text& t, CardState::Word card, bool earlier)
{
    using Is = CardState::Is;
    switch (card.is) {
    case Is::NotStarted:
        return t << "no watchdog card had been started.\n";
    case Is::Running:
    case Is::SleepStopFailed:
        return t << "the watchdog card was left running.\n";
    case Is::Asleep:
        return t << "the watchdog card had been stopped for the machine's sleep.\n";
    case Is::Disarmed:
        return t << "the watchdog card was not running: its start after a wake had been refused.\n";
    case Is::Stopped:
        return t << (earlier ? "the watchdog card had been stopped.\n" : "the watchdog card was stopped.\n");
    case Is::StopFailed:
        return t << (earlier ? "the watchdog card had not stopped (WDGStop Error "
                             : "the watchdog card did not stop (WDGStop Error ")
                 << card.code << ").\n";
    }
    return t;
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

int Application::runGuarded(std::unique_ptr<QWidget> (*make)(Application&), void (*shutdown)(QWidget*),
                            const CardState& (*card)(const QWidget*))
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
        e.card.store(&card(form.get()));
        e.state = Ending::State::Running;
    }
    return Run(std::move(form));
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
    Hold hold;
    Ending& e = ending();
    if (e.state == Ending::State::Running && e.form && e.form == ownedForm_.get())
        e.runShutdown();
}

void Application::destroyOwnedForm()
{
    Hold hold;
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
        // Never unlocked: see the contract in Application.h.
        e.lock.lock();
        e.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        if (e.state == Ending::State::Running) {
            e.runShutdown();
            e.form = nullptr;
            Text t;
            card(t << "wdgkeeper: the display went away; ", e.cardNow(), false).say();
            return;
        }
    }
    if (e.state == Ending::State::Stopped) {
        Text t;
        card(t << "wdgkeeper: the display went away; ", e.cardNow(), true).say();
    }
}

void Application::endingInFatalSignal(int signo)
{
    Text t;
    t << "wdgkeeper: ended from the handler of fatal signal " << static_cast<std::uint32_t>(signo) << "; ";
    card(t, ending().cardNow(), true).say();
}

bool Application::heldHere()
{
    return ending().holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool Application::whileRunning(void (*call)(void*), void* f)
{
    Ending& e = ending();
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
