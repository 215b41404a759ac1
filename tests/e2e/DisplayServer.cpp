#include "DisplayServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

namespace {

void quiet()
{
    const int devnull = ::open("/dev/null", O_RDWR);
    for (int stdFd = 0; stdFd < 3; ++stdFd)
        ::dup2(devnull, stdFd);
}

}  // namespace

const char* kindName(DisplayServer::Kind kind)
{
    return kind == DisplayServer::Kind::X11 ? "X11" : "Wayland";
}

DisplayServer::DisplayServer(Kind kind, const std::string& runtimeDir)
    : kind_(kind)
{
    if (kind == Kind::X11) {
        pid_ = startXvfb(name_);
        return;
    }

    static int serial = 0;
    const std::string socket = "wdg-wayland-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::vector<std::string> env = environmentWithout({"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="});
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    std::vector<char*> envPointers = envp(env);
    const std::string socketArg = "--socket=" + socket;
    pid_ = ::fork();
    if (pid_ == 0) {
        quiet();
        ::execvpe("weston",
                  std::vector<char*>{const_cast<char*>("weston"), const_cast<char*>("--backend=headless-backend.so"),
                                     const_cast<char*>(socketArg.c_str()), const_cast<char*>("--idle-time=0"),
                                     const_cast<char*>("--no-config"), nullptr}
                      .data(),
                  envPointers.data());
        ::_exit(127);
    }
    // The compositor is ready for clients once its socket is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(runtimeDir + "/" + socket)) {
            name_ = socket;
            return;
        }
        if (waitPid(pid_, 0)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DisplayServer::~DisplayServer()
{
    endChild(pid_);
}

void DisplayServer::use(ProgramOptions& o) const
{
    if (kind_ == Kind::X11) {
        o.display = name_;
        o.waylandDisplay.clear();
        o.platform = "xcb";
    } else {
        o.display.clear();
        o.waylandDisplay = name_;
        o.platform = "wayland";
    }
}

void DisplayServer::signal(int signo)
{
    if (pid_ > 0)
        ::kill(pid_, signo);
}

std::optional<int> DisplayServer::waitExit(int timeoutMs)
{
    auto r = waitPid(pid_, timeoutMs);
    if (r)
        pid_ = -1;
    return r;
}

}  // namespace e2e
