// Runs the built program as a user would, on its own X server and the
// simulated card, and reads back what the card's journal recorded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A private folder removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class XServer {
public:
    XServer();  // starts Xvfb on a free display
    ~XServer();
    const std::string& display() const { return display_; }
    bool running() const { return pid_ > 0 && !display_.empty(); }

private:
    int pid_ = -1;
    std::string display_;
};

struct ProgramOptions {
    std::string scenario;
    std::string journal;  // path
    std::string lock;     // the card's lock path: shared by programs on the same card
    std::string runtimeDir;
    std::string display;         // DISPLAY; left unset when empty
    std::string waylandDisplay = {};  // WAYLAND_DISPLAY; left unset when empty
    std::string platform = {};        // QT_QPA_PLATFORM; Qt's choice when empty
};

class Program {
public:
    explicit Program(const ProgramOptions& options);
    ~Program();  // kills the program if it still runs

    void signal(int signo);
    // Exit status (0-255), 128+N for signal N, or nothing if still running
    // after the timeout.
    std::optional<int> waitExit(int timeoutMs);
    std::string stderrText() const;

private:
    int pid_ = -1;
    std::string stderrPath_;
};

struct Entry {
    std::int64_t ns = 0;       // CLOCK_MONOTONIC, the program's tick count
    std::string name;          // WDGPet, WDGStop, expired, load, ...
    std::map<std::string, std::string> fields;
    std::optional<std::uint32_t> code;  // the "-> N" of a card call

    double seconds() const { return static_cast<double>(ns) / 1e9; }
};

std::vector<Entry> readJournal(const std::string& path);
// Only the card calls, in order, by name.
std::vector<std::string> callNames(const std::vector<Entry>& journal);
std::vector<Entry> only(const std::vector<Entry>& journal, const std::string& name);

// Waits until the journal holds an entry with this name; false on timeout.
bool waitForEntry(const std::string& journalPath, const std::string& name, int timeoutMs);

void sleepMs(int ms);

}  // namespace e2e
