// What Qt says goes to standard error the program's way, through the writer
// that never waits for the stream; while the window system starts it is held
// back until it has, and a start that fails for want of a display ends the
// program with one line of its own instead of Qt's abort. The card has not
// been touched yet then. Every case is in docs/endings.md. On the offscreen
// platform, which has no window manager to pass a window's size limits to,
// Qt's warning that it cannot is dropped: a run without a display is asked for.
// Context: Qt's message handler, on any thread; the watch's start and end on
// the main thread. Locking: startLock, for the held messages and the flag.
#include "platform/Application.h"

#include "platform/StandardError.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};
std::mutex startLock;
// Under startLock: whether the window system is still starting, and what Qt
// said meanwhile, in order.
bool starting = false;
std::vector<HeldMessage> heldMessages;
// A handler someone installed before the program's, or none (Qt's own).
QtMessageHandler previousHandler = nullptr;
// Set once the window system is up, read by the handler on any thread.
std::atomic<bool> offscreen{false};

// What QPlatformWindow says when the platform cannot pass a window's size
// limits on; the offscreen platform has none to pass them to.
bool droppedOnOffscreen(const HeldMessage& m)
{
    return offscreen.load(std::memory_order_relaxed) && m.type == QtWarningMsg
        && m.text == QLatin1String("This plugin does not support propagateSizeHints()");
}

// Hands m to the handler installed before the program's, or else writes it
// in Qt's format; the offscreen platform's size-limits warning is dropped.
void passOn(const HeldMessage& m)
{
    if (droppedOnOffscreen(m))
        return;
    const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                     m.function.empty() ? nullptr : m.function.c_str(),
                                     m.category.empty() ? nullptr : m.category.c_str());
    if (previousHandler) {
        previousHandler(m.type, context, m.text);
        return;
    }
    const QByteArray line = qFormatLogMessage(m.type, context, m.text).toUtf8() + '\n';
    sayLine(line.constData(), static_cast<std::size_t>(line.size()));
}

// The program's message handler: passes a message on at once, or holds it
// back while the window system starts.
void onStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::unique_lock lock(startLock);
    if (!starting) {
        lock.unlock();
        passOn({type, context.file ? context.file : "", context.function ? context.function : "",
                context.category ? context.category : "", context.line, text});
        return;
    }
    if (type == QtFatalMsg) {
        // The only fatal message before the window system is up is that it
        // could not start, and what precedes it names the plugin's attempts,
        // not the user's remedy.
        sayLine("wdgkeeper: no display could be opened (is DISPLAY or WAYLAND_DISPLAY set to a running "
                "display server?); the card was not touched.\n");
        ::_exit(1);
    }
    heldMessages.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                            context.category ? context.category : "", context.line, text});
}

}  // namespace

namespace detail {

PlatformStartWatch::PlatformStartWatch()
{
    std::lock_guard lock(startLock);
    starting = true;
    // Qt gives its own handler back for none installed: asked with none in
    // place, it tells which that is.
    const QtMessageHandler installed = qInstallMessageHandler(nullptr);
    const QtMessageHandler qtOwn = qInstallMessageHandler(onStartMessage);
    previousHandler = installed == qtOwn ? nullptr : installed;
}

void PlatformStartWatch::started()
{
    std::vector<HeldMessage> messages;
    {
        std::lock_guard lock(startLock);
        starting = false;
        messages.swap(heldMessages);
    }
    offscreen.store(QGuiApplication::platformName() == QLatin1String("offscreen"), std::memory_order_relaxed);
    // The handler stays: what Qt says later goes the same way.
    for (const auto& m : messages)
        passOn(m);
}

}  // namespace detail

}  // namespace platform
