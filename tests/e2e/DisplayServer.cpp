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

std::optional<int> waitPid(int pid, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const int r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void quiet()
{
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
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
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            quiet();
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
        return;
    }

    static int serial = 0;
    const std::string socket = "wdg-wayland-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            continue;
        env.push_back(s);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string socketArg = "--socket=" + socket;
    pid_ = ::fork();
    if (pid_ == 0) {
        quiet();
        ::execvpe("weston",
                  std::vector<char*>{const_cast<char*>("weston"), const_cast<char*>("--backend=headless-backend.so"),
                                     const_cast<char*>(socketArg.c_str()), const_cast<char*>("--idle-time=0"),
                                     const_cast<char*>("--no-config"), nullptr}
                      .data(),
                  envp.data());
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
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!waitPid(pid_, 5000)) {
            ::kill(pid_, SIGKILL);
            waitPid(pid_, 5000);
        }
    }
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
