// Runs the built program as a user would, on its own X server and the
// simulated card, and reads back what the card's journal recorded.
#pragma once

#include "cardsim/JournalReader.h"

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Child processes of the tests.
// Exit status (0-255), 128+N for signal N, or nothing if still running after
// the timeout.
std::optional<int> waitPid(int pid, int timeoutMs);
// SIGTERM, then SIGKILL if the child has not gone within 5 s.
void endChild(int pid);
// Starts Xvfb on a free display, its output to /dev/null; its pid (-1 when it
// could not start) and the display's name.
int startXvfb(std::string& display);
// This process's environment less the variables that start with one of these.
std::vector<std::string> environmentWithout(const std::vector<std::string>& prefixes);
// The pointers execve takes, valid while env lives.
std::vector<char*> envp(std::vector<std::string>& env);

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
    // Starts Xvfb on a free display.
    XServer();
    ~XServer();
    const std::string& display() const { return display_; }
    bool running() const { return pid_ > 0 && !display_.empty(); }

private:
    int pid_ = -1;
    std::string display_;
};

// The exit status of a program a sanitizer ended with a finding (a leak at
// the end included): set apart from every status the program gives itself.
constexpr int kSanitizerStatus = 23;

// When the program's leak check runs. It is meaningful where the program
// ends through its own shutdown; where Qt ends the process from inside its
// loop (the display's loss), the live application still holds what it holds.
enum class LeakCheck { AtExit, Off };

struct ProgramOptions {
    std::string scenario;
    std::string journal;              // path
    std::string lock;                 // the card's lock path: shared by programs on the same card
    std::string runtimeDir;           // XDG_RUNTIME_DIR; left unset when empty
    std::string display;              // DISPLAY; left unset when empty
    std::string waylandDisplay = {};  // WAYLAND_DISPLAY; left unset when empty
    std::string platform = {};        // QT_QPA_PLATFORM; Qt's choice when empty
    bool ownSession = false;          // started under setsid, the leader of its own process group
    // NAME=value, set over the test's own; ASAN_OPTIONS=... are added to the harness's.
    std::vector<std::string> environment = {};
    // Files are opened by their modes alone, also as root (which otherwise
    // passes over them): no capability to override them.
    bool heldToFileModes = false;
    // A folder the program sees read-only, in a mount namespace of its own.
    std::string readOnlyFolder = {};
    LeakCheck leakCheck = LeakCheck::AtExit;
    // DBUS_SYSTEM_BUS_ADDRESS; when empty, one where no bus listens: no test
    // talks to the machine's own logind.
    std::string systemBus = {};
    std::vector<std::string> arguments = {};  // after the program's name
    // Standard streams (0, 1, 2) the program starts with closed, as some
    // launchers start programs.
    std::vector<int> closedStreams = {};
    // A descriptor of the test's to be the program's standard error instead
    // of the file stderrText reads; -1 for that file.
    int standardError = -1;
    // A descriptor of the test's to be the program's standard output; -1 for /dev/null.
    int standardOutput = -1;
};

// Whether this process may give a child a mount namespace of its own
// (readOnlyFolder); false where the system or a container refuses it.
bool canMountPrivately();

// The program under test: WDG_E2E_PROGRAM when set (another build of it, with
// its card library beside it), else the one this suite was built with.
std::string programPath();

// The environment the program runs in: the test's own, less what the
// options set, plus what they set.
std::vector<std::string> programEnvironment(const ProgramOptions& options);

class Program {
public:
    explicit Program(const ProgramOptions& options);
    // Kills the program if it still runs.
    ~Program();

    void signal(int signo);
    // To its whole process group (ownSession), as a closing terminal does.
    void signalGroup(int signo);
    // Waits up to timeoutMs for the program to end. Return: its exit status
    // (0-255), 128+N for signal N; nothing if it still runs after the timeout.
    std::optional<int> waitExit(int timeoutMs);
    std::string stderrText() const;
    int pid() const { return pid_; }
    // What the program wrote to standard error before any sanitizer's report.
    std::string programText() const;
    // The sanitizer's reports only.
    std::string sanitizerText() const;

private:
    int pid_ = -1;
    std::string stderrPath_;
};

// The card's journal, read by the card's own reader.
using Entry = wdgsim::journal::Entry;
using wdgsim::journal::callNames;
using wdgsim::journal::only;
inline std::vector<Entry> readJournal(const std::string& path)
{
    return wdgsim::journal::read(path);
}

// Whether the program's standard error holds a sanitizer's report of leaks
// and of nothing else.
bool onlyLeaks(const std::string& stderrText);
// Whether it holds only leaks (as onlyLeaks) and each leak was allocated
// wholly in modules gone before the check:
// libraries Qt loaded at run time and unloaded at the end (its plugins and
// what they brought in, such as the GL driver), whose own data held the
// pointer. The program, its card library and the Qt libraries it links
// stay mapped to the end, so a leak of theirs always names its module.
bool onlyLeaksOfUnloadedModules(const std::string& stderrText);

// Waits until the journal holds an entry with this name; false on timeout.
bool waitForEntry(const std::string& journalPath, const std::string& name, int timeoutMs);

void sleepMs(int ms);

// The text's lines that are not empty.
std::vector<std::string> lines(const std::string& text);

// The lines of the program's memo (its window's left pane), copied out of
// the window as a user copies them; none when the copy did not come.
std::vector<std::string> memoLines(const std::string& display, unsigned long window);

// Every pet on its anchored due time, intervalS apart and at most toleranceS
// late; T+0 lies between the journal's WDGSetTimeout and WDGReadStatus,
// which bound every due time.
void expectPetsOnTime(const std::vector<Entry>& journal, double intervalS, double toleranceS);

}  // namespace e2e
