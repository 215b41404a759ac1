#include "Harness.h"

#include "supervisor/Layout.h"
#include "xwindows/XWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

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

void endChild(int pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!waitPid(pid, 5000)) {
        ::kill(pid, SIGKILL);
        waitPid(pid, 5000);
    }
}

int startXvfb(std::string& display)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const int pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int devnull = ::open("/dev/null", O_RDWR);
        for (int stdFd = 0; stdFd < 3; ++stdFd)
            ::dup2(devnull, stdFd);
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
        display = ":" + number;
    return pid;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& prefixes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return s.rfind(p, 0) == 0; }))
            env.push_back(s);
    }
    return env;
}

std::vector<char*> envp(std::vector<std::string>& env)
{
    std::vector<char*> out;
    for (auto& s : env)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/wdg-e2e-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!std::getenv("WDG_KEEP_E2E"))
        std::filesystem::remove_all(path_, ec);
}

XServer::XServer()
{
    pid_ = startXvfb(display_);
}

XServer::~XServer()
{
    endChild(pid_);
}

std::string programPath()
{
    const char* other = std::getenv("WDG_E2E_PROGRAM");
    return other && *other ? other : WDG_PROGRAM;
}

namespace {

// In a mount namespace of this process's own, the folder read-only; the
// rest of the system as it was.
bool readOnlyView(const std::string& folder)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0
        && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace

bool canMountPrivately()
{
    TempDir probe;
    const int pid = ::fork();
    if (pid == 0)
        ::_exit(readOnlyView(probe.path()) ? 0 : 1);
    return waitPid(pid, 10000) == 0;
}

std::vector<std::string> programEnvironment(const ProgramOptions& o)
{
    // Sanitizer options the test gives are added to these, the rest set over
    // the test's own.
    std::string extraAsan;
    std::vector<std::string> replaced = {
        "WDGSIM_",          "DISPLAY=",      "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=",
        "WAYLAND_DISPLAY=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=",   "DBUS_SYSTEM_BUS_ADDRESS="};
    for (const std::string& e : o.environment)
        replaced.push_back(e.substr(0, e.find('=') + 1));
    std::vector<std::string> env = environmentWithout(replaced);
    for (const std::string& e : o.environment) {
        if (e.rfind("ASAN_OPTIONS=", 0) == 0)
            extraAsan.append(":").append(e, e.find('=') + 1);
        else
            env.push_back(e);
    }
    // Later options win over earlier ones; a program built without the
    // sanitizers reads none of them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan && *asan ? std::string(asan) + ":" : std::string();
    asanOptions += "exitcode=" + std::to_string(kSanitizerStatus);
    if (o.leakCheck == LeakCheck::Off)
        asanOptions += ":detect_leaks=0";
    env.push_back("ASAN_OPTIONS=" + asanOptions + extraAsan);
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    env.push_back("UBSAN_OPTIONS=" + (ubsan && *ubsan ? std::string(ubsan) + ":" : std::string())
                  + "exitcode=" + std::to_string(kSanitizerStatus));
    if (!o.display.empty())
        env.push_back("DISPLAY=" + o.display);
    if (!o.waylandDisplay.empty())
        env.push_back("WAYLAND_DISPLAY=" + o.waylandDisplay);
    if (!o.platform.empty())
        env.push_back("QT_QPA_PLATFORM=" + o.platform);
    if (!o.runtimeDir.empty())
        env.push_back("XDG_RUNTIME_DIR=" + o.runtimeDir);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS="
                  + (o.systemBus.empty() ? "unix:path=" + o.runtimeDir + "/no-system-bus" : o.systemBus));
    env.push_back("WDGSIM_JOURNAL=" + o.journal);
    env.push_back("WDGSIM_SCENARIO=" + o.scenario);
    if (!o.lock.empty())
        env.push_back("WDGSIM_LOCK=" + o.lock);
    return env;
}

Program::Program(const ProgramOptions& o)
    : stderrPath_(o.journal + ".stderr")
{
    std::vector<std::string> env = programEnvironment(o);
    std::vector<char*> envPointers = envp(env);
    const std::string program = programPath();
    std::vector<std::string> args = o.arguments;
    args.insert(args.begin(), program);
    std::vector<char*> argv = envp(args);

    pid_ = ::fork();
    if (pid_ == 0) {
        if (o.ownSession)
            ::setsid();
        if (!o.readOnlyFolder.empty() && !readOnlyView(o.readOnlyFolder))
            ::_exit(126);
        if (o.heldToFileModes) {
            // Gone from the bounding set, the capabilities are not given back
            // to root at exec; for anyone else the drop fails, and they have none.
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        const int err = o.standardError >= 0 ? o.standardError
                                             : ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(o.standardOutput >= 0 ? o.standardOutput : devnull, 1);
        // Nothing of the test's but the three streams: a closed one must be the lowest free number.
        ::close_range(3, ~0U, 0);
        for (const int fd : o.closedStreams)
            ::close(fd);
        ::execve(program.c_str(), argv.data(), envPointers.data());
        ::_exit(127);
    }
}

Program::~Program()
{
    if (pid_ > 0 && !waitPid(pid_, 0)) {
        ::kill(pid_, SIGKILL);
        waitPid(pid_, 5000);
    }
}

void Program::signal(int signo)
{
    ::kill(pid_, signo);
}

void Program::signalGroup(int signo)
{
    ::kill(-pid_, signo);
}

std::optional<int> Program::waitExit(int timeoutMs)
{
    auto r = waitPid(pid_, timeoutMs);
    if (r)
        pid_ = -1;
    return r;
}

std::string Program::stderrText() const
{
    std::ifstream in(stderrPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// Where a sanitizer's report begins: its rule of '=' signs, or its
// "==PID==" prefix.
std::size_t reportStart(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, "==") == 0)
            return at;
        const std::size_t next = text.find('\n', at);
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return text.size();
}

}  // namespace

std::string Program::programText() const
{
    const std::string all = stderrText();
    return all.substr(0, reportStart(all));
}

std::string Program::sanitizerText() const
{
    const std::string all = stderrText();
    return all.substr(reportStart(all));
}

bool onlyLeaks(const std::string& stderrText)
{
    const std::string report = stderrText.substr(reportStart(stderrText));
    return report.find("ERROR: LeakSanitizer: detected memory leaks") != std::string::npos
        && report.find("ERROR: AddressSanitizer") == std::string::npos
        && stderrText.find("runtime error:") == std::string::npos;
}

bool onlyLeaksOfUnloadedModules(const std::string& stderrText)
{
    if (!onlyLeaks(stderrText))
        return false;
    // Each leak's stack: "#0" is the allocator's interceptor, the frames
    // after it must all be "(<unknown module>)".
    std::istringstream in(stderrText.substr(reportStart(stderrText)));
    int leaks = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" leak of ") != std::string::npos)
            ++leaks;
        const auto hash = line.find_first_not_of(' ');
        if (hash == std::string::npos || line[hash] != '#' || line.compare(hash, 3, "#0 ") == 0)
            continue;
        if (line.find("(<unknown module>)") == std::string::npos)
            return false;
    }
    return leaks > 0;
}

bool waitForEntry(const std::string& journalPath, const std::string& name, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& e : readJournal(journalPath))
            if (e.name == name)
                return true;
        sleepMs(20);
    }
    return false;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::vector<std::string> memoLines(const std::string& display, unsigned long window)
{
    // Within the memo whatever the style's frames; a give-up far beyond any copy.
    constexpr int kGiveUpMs = 20000;
    const std::optional<std::string> text = xwin::copyText(display, window, layout::kMemoWidth / 2,
                                                           layout::kClientHeight / 2, kGiveUpMs);
    return text ? lines(*text) : std::vector<std::string>{};
}

void expectPetsOnTime(const std::vector<Entry>& journal, double intervalS, double toleranceS)
{
    const double earliest = only(journal, "WDGSetTimeout").at(0).seconds();
    const double latest = only(journal, "WDGReadStatus").at(0).seconds();
    const auto pets = only(journal, "WDGPet");
    for (std::size_t k = 0; k < pets.size(); ++k) {
        const double due = intervalS * static_cast<double>(k + 1);
        EXPECT_GE(pets[k].seconds(), earliest + due) << "pet " << k + 1 << " early";
        EXPECT_LE(pets[k].seconds(), latest + due + toleranceS) << "pet " << k + 1 << " late";
        EXPECT_EQ(pets[k].code, 0u);
    }
}

}  // namespace e2e
