// A display server of a test's own for the program to run on: an X server
// (Xvfb) or a Wayland compositor (Debian's weston on its headless backend),
// which the test may end as a logout or a crash would.
#pragma once

#include "Harness.h"

#include <string>

namespace e2e {

class DisplayServer {
public:
    enum class Kind { X11, Wayland };

    // Started at once; for Wayland the socket is made in runtimeDir, which
    // the program must be given as its XDG_RUNTIME_DIR.
    DisplayServer(Kind kind, const std::string& runtimeDir);
    ~DisplayServer();
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;

    Kind kind() const { return kind_; }
    bool running() const { return pid_ > 0 && !name_.empty(); }
    // ":N" for X11, the socket's name for Wayland.
    const std::string& name() const { return name_; }
    // Points the program at this server and only this one.
    void use(ProgramOptions& options) const;

    void signal(int signo);
    // The server's exit status as Program::waitExit gives it.
    std::optional<int> waitExit(int timeoutMs);

private:
    Kind kind_;
    int pid_ = -1;
    std::string name_;
};

const char* kindName(DisplayServer::Kind kind);

}  // namespace e2e
