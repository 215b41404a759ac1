// The application object: Qt's QApplication plus the two services the
// supervisor relies on that Qt does not have, an idle hook and a default
// display for exceptions that escape it.
#pragma once

#include "platform/CardState.h"

#include <QApplication>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

class QAbstractEventDispatcher;
class QWidget;

namespace platform {

// One slot holding a handler bound to its object, or nothing.
class IdleHook {
public:
    using Thunk = void (*)(void* object, QObject* sender, bool& done);

    template <auto Method, class T>
    void set(T* object)
    {
        object_ = object;
        thunk_ = [](void* o, QObject* sender, bool& done) { (static_cast<T*>(o)->*Method)(sender, done); };
    }
    void clear()
    {
        object_ = nullptr;
        thunk_ = nullptr;
    }
    bool isSet() const { return thunk_ != nullptr; }
    const void* object() const { return object_; }

    void operator()(QObject* sender, bool& done) const { thunk_(object_, sender, done); }

private:
    void* object_ = nullptr;
    Thunk thunk_ = nullptr;
};

// The error box's text: a period is added when the message's last character
// sorts after '.'.
QString withFinalPeriod(const QString& message);

namespace detail {
// Watches what Qt says while the window system starts; started() ends the
// watch and passes on what was held back.
class PlatformStartWatch {
protected:
    PlatformStartWatch();
    void started();
};

// QApplication with the watch constructed first, so that it covers
// QApplication's constructor, where the window system starts.
class WatchedApplication : private PlatformStartWatch, public QApplication {
protected:
    WatchedApplication(int& argc, char** argv)
        : QApplication(argc, argv)
    {
    }
    using PlatformStartWatch::started;
};
}  // namespace detail

class Application : public detail::WatchedApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Called with Done preset to true each time the loop is about to wait;
    // a handler that sets Done to false keeps the loop from waiting.
    IdleHook OnIdle;
    // The line naming another copy of the program that holds the card (see
    // platform/MachineToken.h), set before the main window is made; while it
    // is set, the window makes no card call.
    std::optional<QString> OtherCopy;

    // What an ending's line says of the card in state `is`, in the words of
    // the window that owns the card; `earlier` when an ending before the one
    // that writes the line stopped it. Context: any thread, a fatal signal's
    // handler among them; async-signal-safe. Return: one sentence without a
    // line break, each "%u" in it standing for the state's code.
    using CardWords = const char* (*)(CardState::Is is, bool earlier);

    // Makes the main window, shows it and runs the message loop until it is
    // closed; the window is destroyed before Run returns, or when the user's
    // session ends, before the system ends the program. The window's making
    // and Shutdown call the card; Shutdown runs once, first thing on every
    // orderly ending (see runGuarded). Card gives the window's card state and
    // Words what the endings' lines say of it; they read the state from the
    // window for as long as it lives, and its last word after. Return: the
    // loop's exit code, or 1 at once while another window is registered.
    template <class Form, auto Shutdown, auto Card, CardWords Words>
    int Run()
    {
        return runGuarded([](Application& a) -> std::unique_ptr<QWidget> { return std::make_unique<Form>(a); },
                          [](QWidget* w) {
                              auto* form = static_cast<Form*>(w);
                              (form->*Shutdown)(form);
                          },
                          [](const QWidget* w) -> const CardState& { return (static_cast<const Form*>(w)->*Card)(); },
                          Words);
    }

    // Context: main thread, from the loop. Locking: takes the ending lock for
    // the call. Runs f, which may call the card, unless an ending has begun.
    // On the thread that already holds the lock (a card library that pumps
    // messages delivered one inside its call, during a pass), f cannot run
    // now: a copy of it is queued to `context`, to run the same way once the
    // loop is back, before the next pass, unless `context` has gone.
    // Return: true when f ran; false when an ending had begun or f was queued.
    template <class F>
    bool WhileRunning(QObject* context, F&& f)
    {
        using Call = std::decay_t<F>;
        if (heldHere()) {
            QMetaObject::invokeMethod(
                context, [this, context, g = Call(std::forward<F>(f))]() mutable { WhileRunning(context, g); },
                Qt::QueuedConnection);
            return false;
        }
        return whileRunning([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
    }

    // One call of the hook, as the loop makes when it is about to wait.
    // Return: true when the hook lets the loop wait, rests (none is set, or
    // an escaped exception's box is pending) or has just thrown; false when
    // it keeps the loop from waiting.
    bool RunIdleHook();

    // The end of the user's session: the card is stopped, then the windows
    // close the normal way and the owned main window is destroyed, all
    // before this returns.
    void EndSession();

    // Context: the program's exit()/_exit() on any thread, never a fatal
    // signal's handler. Locking: takes the ending lock and keeps it, so no
    // card call follows; on the thread that already holds it (a card call
    // under way there), makes no card call. Runs Shutdown unless it has run;
    // says on standard error what became of the card. Re-entry: does nothing
    // more.
    static void endingWithoutLoop();
    // Context: a fatal signal's handler that ends the process, on any thread.
    // Async-signal-safe: takes no lock, allocates nothing, makes no card call.
    // Says on standard error that the program died and what became of the
    // card: left running, or as it was when the program had no card running.
    static void endingInFatalSignal(int signo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Emitted after the error box for an escaped exception has been closed.
    void errorShown(const QString& text);

private:
    // Context: main thread, once per window. Locking: makes the window and
    // registers shutdown under the ending lock, then runs the loop without
    // it. Re-entry: while a window is registered, makes none. Return:
    // runOwnedForm's exit code, or 1 at once while a window is registered.
    int runGuarded(std::unique_ptr<QWidget> (*make)(Application&), void (*shutdown)(QWidget*),
                   const CardState& (*card)(const QWidget*), CardWords words);
    // Context: main thread. Shows the owned window, runs the loop until it
    // is closed, then destroys the window. Return: the loop's exit code.
    int runOwnedForm();
    // Context: main thread, when an orderly ending begins, before anything on
    // its path talks to the display. Locking: takes the ending lock for the
    // call. Re-entry: once the shutdown has run, does nothing.
    void stopOwnedForm();
    // Context: main thread, after the loop or at the end of the session.
    // Locking: takes the ending lock for the destruction. Re-entry: a second
    // call finds no window and does nothing.
    void destroyOwnedForm();
    // Locking: takes the ending lock for the call. Return: true when
    // call(f) ran; false once the shutdown has run, without calling it.
    bool whileRunning(void (*call)(void*), void* f);
    static bool heldHere();
    void onAboutToBlock();
    void deferError(const QString& message);
    void showError(const QString& message);
    void installSystemHandlers();

    QAbstractEventDispatcher* dispatcher_ = nullptr;
    bool errorPending_ = false;
    QPointer<QWidget> errorBox_;  // the error box, while it is open
    std::unique_ptr<QWidget> ownedForm_;
};

}  // namespace platform
