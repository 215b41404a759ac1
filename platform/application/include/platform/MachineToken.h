// One copy of a program per machine where the system does not refuse a
// second holder of the card by itself. On Windows: a named mutex in the
// Global\ namespace, owned by the thread that took it for the whole run, and
// a note in the session's Local\ namespace naming the holder's process. On
// Linux nothing is taken: the kernel refuses a second open of the watchdog
// device, and the simulated card has its lock file.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace platform {

class MachineToken {
public:
    // Context: main thread, before the first card call. Takes the token
    // named after `program` (each program its own, so that the simulated one
    // runs beside the real one), or finds who holds it and says so once on
    // standard error. Locking: the token is the calling thread's until the
    // object goes; an abandoned one (its holder ended) is taken.
    explicit MachineToken(const QString& program);
    // Context: the thread that made it. Gives the token back.
    ~MachineToken();
    MachineToken(const MachineToken&) = delete;
    MachineToken& operator=(const MachineToken&) = delete;

    // A copy without the token makes no card call. Return: empty when this
    // copy holds the token; otherwise the line naming the copy that holds it
    // and where to close it.
    const std::optional<QString>& heldElsewhere() const { return heldElsewhere_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::optional<QString> heldElsewhere_;
};

}  // namespace platform
