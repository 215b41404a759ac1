// The application object: Qt's QApplication plus the two services the
// supervisor relies on that Qt does not have, an idle hook and a default
// display for exceptions that escape it.
#pragma once

#include <QApplication>
#include <QString>

#include <memory>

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
// The start of the window system is watched from before QApplication's
// constructor runs (this is called for its argument) to the end of
// Application's, when platformStarted passes on what it said meanwhile.
int& watchPlatformStart(int& argc);
void platformStarted();
}  // namespace detail

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Called with Done preset to true each time the loop is about to wait;
    // a handler that sets Done to false keeps the loop from waiting.
    IdleHook OnIdle;

    // Shows the main window and runs the message loop until it is closed.
    int Run(QWidget& mainForm);
    // The same for a window the application owns: it is destroyed before Run
    // returns, or when the user's session ends, before the system ends the
    // program.
    int Run(std::unique_ptr<QWidget> mainForm);
    // The same for a main window whose making and Shutdown call the card.
    // The window is made and destroyed under the ending lock, which every
    // call of the hook also holds; when the process ends without returning
    // through the loop (Qt ends it from any of its threads when the display's
    // connection is lost), Shutdown runs once under that lock in place of the
    // window's destruction, and the lock is kept until the process is gone.
    template <class Form, auto Shutdown>
    int Run()
    {
        return runGuarded([](Application& a) -> std::unique_ptr<QWidget> { return std::make_unique<Form>(a); },
                          [](QWidget* w) {
                              auto* form = static_cast<Form*>(w);
                              (form->*Shutdown)(form);
                          });
    }

    // One call of the hook, as the loop makes when it is about to wait;
    // true when the hook lets the loop wait (or rests).
    bool RunIdleHook();

    // The end of the user's session: the card is stopped, then the windows
    // close the normal way and the owned main window is destroyed, all
    // before this returns.
    void EndSession();

    // The process is ending without returning through the loop; called on
    // the thread that ends it. Runs the registered Shutdown unless it or the
    // window's destruction already ran, and says so on standard error.
    static void endingWithoutLoop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Emitted after the error box for an escaped exception has been closed.
    void errorShown(const QString& text);

private:
    int runGuarded(std::unique_ptr<QWidget> (*make)(Application&), void (*shutdown)(QWidget*));
    // An orderly ending has begun: the owned window's shutdown runs now,
    // before anything on that path talks to the display. Main thread; takes
    // the ending lock for the call; does nothing once the shutdown has run.
    void stopOwnedForm();
    void destroyOwnedForm();
    void onAboutToBlock();
    void deferError(const QString& message);
    void showError(const QString& message);
    void installSystemHandlers();

    QAbstractEventDispatcher* dispatcher_ = nullptr;
    bool errorPending_ = false;
    std::unique_ptr<QWidget> ownedForm_;
};

}  // namespace platform
