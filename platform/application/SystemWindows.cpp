// What Windows asks of a program beyond Qt's own handling:
// - The end of the user's session (logoff, shutdown) closes the window the
//   normal way and destroys the main window, so the card is stopped before
//   the system ends the program.
// - While the user moves or resizes a window, or holds a window menu open,
//   the system runs a modal loop of its own and the idle hook is not called.
//   A timer that runs only during such a loop keeps the passes coming, so no
//   pet is late because a user holds the title bar.
#include "platform/Application.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>

#include <windows.h>

namespace platform {

namespace {

constexpr UINT_PTR kModalTimer = 1;
// The shortest period SetTimer keeps; passes also run back to back within
// each tick until a message arrives for the modal loop.
constexpr UINT kModalPeriodMs = USER_TIMER_MINIMUM;

Application* application = nullptr;  // the one application, while it lives
HWND messageWindow = nullptr;        // the hidden window of our own
int modalDepth = 0;                  // the system's modal loops under way

// Context: main thread, the modal loop's timer. Runs passes back to back
// until the hook lets the loop wait or a message is queued for the loop.
void runPassesInModalLoop()
{
    while (modalDepth > 0 && application) {
        if (application->RunIdleHook())
            return;
        // Anything queued belongs to the modal loop first: the drag, a paint.
        if (HIWORD(GetQueueStatus(QS_ALLINPUT)) != 0)
            return;
    }
}

// The hidden window's procedure: the end of the session, and the modal
// loop's timer.
LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_CLOSE:
        // Closing is the main window's business; this one lives as long as
        // the application.
        return 0;
    case WM_ENDSESSION:
        if (wParam && application)
            application->EndSession();
        return 0;
    case WM_TIMER:
        if (wParam == kModalTimer)
            runPassesInModalLoop();
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Counts the system's modal loops from their entry and exit messages; the
// timer runs while one is under way.
class ModalLoopFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        switch (msg->message) {
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
            if (modalDepth++ == 0)
                SetTimer(messageWindow, kModalTimer, kModalPeriodMs, nullptr);
            break;
        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            if (modalDepth > 0 && --modalDepth == 0)
                KillTimer(messageWindow, kModalTimer);
            break;
        default:
            break;
        }
        return false;
    }
};

}  // namespace

// Windows tells a program at start that it has no desktop by failing its
// calls, not by ending it; the start is not watched.
detail::PlatformStartWatch::PlatformStartWatch() = default;
void detail::PlatformStartWatch::started() {}

void Application::installSystemHandlers()
{
    application = this;
    // A top-level window of our own, never shown: the system sends the end
    // of the session to top-level windows (message-only ones get nothing),
    // and its procedure is not inside Qt's, so the main window may be
    // destroyed from it.
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"wdgkeeperSystem";
    RegisterClassW(&wc);
    messageWindow = CreateWindowExW(0, wc.lpszClassName, L"wdgkeeper", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    wc.hInstance, nullptr);
    static ModalLoopFilter filter;
    installNativeEventFilter(&filter);
    connect(this, &QObject::destroyed, [] {
        if (messageWindow)
            DestroyWindow(messageWindow);
        messageWindow = nullptr;
        application = nullptr;
        modalDepth = 0;
    });
}

}  // namespace platform
