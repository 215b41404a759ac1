// The end of the display under the running program, as at a logout or a
// crash of the display server, alone and together with a termination signal;
// and a start with no display at all. Each case runs under a display server
// of its own, X11 or Wayland.

#include "DisplayServer.h"
#include "Harness.h"
#include "xwindows/XWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;
using Kind = DisplayServer::Kind;

const std::string kStopped = "wdgkeeper: the display went away; the watchdog card was stopped.";
const std::string kHadStopped = "wdgkeeper: the display went away; the watchdog card had been stopped.";
// A short timeout, so that a card left running expires soon after the end.
const std::string kScenario = "timeout=1000";
constexpr int kTimeoutMs = 1000;

bool waitForPets(const std::string& journalPath, std::size_t pets, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (only(readJournal(journalPath), "WDGPet").size() >= pets)
            return true;
        sleepMs(20);
    }
    return false;
}

// The card's journal once the card has had time to expire: exactly one
// WDGStop, successful, as the last card call, and no expiry at all.
void expectStoppedOnce(const std::string& journalPath, const std::string& what)
{
    sleepMs(kTimeoutMs + 500);
    const auto j = readJournal(journalPath);
    const auto calls = callNames(j);
    const auto stops = only(j, "WDGStop");
    ASSERT_EQ(stops.size(), 1u) << what;
    EXPECT_EQ(stops[0].code, 0u) << what;
    ASSERT_FALSE(calls.empty()) << what;
    EXPECT_EQ(calls.back(), "WDGStop") << what << ": a card call followed the stop";
    EXPECT_TRUE(only(j, "expired").empty()) << what << ": the card expired";
    EXPECT_GE(only(j, "WDGPet").size(), 1u) << what;
}

class DisplayLossFixture {
protected:
    void prepare()
    {
        runtime_ = dir_.file("runtime");
        ::mkdir(runtime_.c_str(), 0700);
    }

    // A run of its own: a fresh server, the program on it, and its journal.
    struct Session {
        std::unique_ptr<DisplayServer> server;
        std::unique_ptr<Program> program;
        std::string journal;
    };

    Session start(Kind kind, const std::string& journalName, LeakCheck leakCheck,
                  const std::string& scenario = kScenario)
    {
        Session r;
        r.server = std::make_unique<DisplayServer>(kind, runtime_);
        if (!r.server->running())
            return r;
        r.journal = dir_.file(journalName);
        ProgramOptions o{scenario, r.journal, dir_.file(journalName + ".lock"), runtime_, ""};
        r.server->use(o);
        o.leakCheck = leakCheck;
        r.program = std::make_unique<Program>(o);
        return r;
    }

    TempDir dir_;
    std::string runtime_;
};

// --- The display ends under the running program --------------------------------------------

enum class End { ServerTerm, ServerKill, ConnectionClosed };

struct LossCase {
    const char* name;
    Kind kind;
    End end;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayLossTest : public DisplayLossFixture, public ::testing::TestWithParam<LossCase> {
protected:
    void SetUp() override { prepare(); }
};

TEST_P(DisplayLossTest, CardIsStoppedOnceAndTheProgramSaysSo)
{
    const LossCase c = GetParam();
    // Qt ends the process from inside its loop, where what the live
    // application holds is no leak: the check at the end would only report
    // that (and take the exit status the test reads).
    Session r = start(c.kind, "journal", LeakCheck::Off);
    ASSERT_TRUE(r.server->running()) << kindName(c.kind) << " server did not start";
    ASSERT_TRUE(waitForPets(r.journal, 2, 20000)) << r.program->stderrText();

    switch (c.end) {
    case End::ServerTerm:
        r.server->signal(SIGTERM);
        break;
    case End::ServerKill:
        r.server->signal(SIGKILL);
        break;
    case End::ConnectionClosed: {
        const auto w = xwin::waitForWindow(r.server->name(), "MainForm", 5000);
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(xwin::killClient(r.server->name(), w));
        break;
    }
    }

    const auto status = r.program->waitExit(10000);
    ASSERT_TRUE(status) << "still running after the display ended";
    EXPECT_EQ(*status, 1) << r.program->stderrText();
    // Another of Qt's threads may still report the broken connection after
    // the line of the stop.
    const auto err = lines(r.program->stderrText());
    EXPECT_EQ(std::count(err.begin(), err.end(), kStopped), 1) << r.program->stderrText();
    expectStoppedOnce(r.journal, c.name);
    if (c.end == End::ConnectionClosed) {
        // Only the connection ended: the server runs on.
        EXPECT_TRUE(r.server->running());
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, DisplayLossTest,
                         ::testing::Values(LossCase{"X11ServerTerminated", Kind::X11, End::ServerTerm},
                                           LossCase{"X11ServerKilled", Kind::X11, End::ServerKill},
                                           LossCase{"X11ServerClosesTheConnection", Kind::X11, End::ConnectionClosed},
                                           LossCase{"WaylandCompositorTerminated", Kind::Wayland, End::ServerTerm},
                                           LossCase{"WaylandCompositorKilled", Kind::Wayland, End::ServerKill}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What the line says of the card ---------------------------------------------------------

// The line claims a stop only when WDGStop returned 0, and no stop at all of
// a card that was never started.
struct CardLineCase {
    const char* name;
    std::string scenario;
    bool lockHeldElsewhere;  // a second copy: another program holds the card
    std::string line;
    std::uint32_t stopCode;  // what the one WDGStop returned
};

void PrintTo(const CardLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayLossLineTest : public DisplayLossFixture, public ::testing::TestWithParam<CardLineCase> {
protected:
    void SetUp() override { prepare(); }
};

TEST_P(DisplayLossLineTest, SaysWhatBecameOfTheCard)
{
    const CardLineCase& c = GetParam();
    int held = -1;
    if (c.lockHeldElsewhere) {
        held = ::open(dir_.file("journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    Session r = start(Kind::X11, "journal", LeakCheck::Off, c.scenario);
    ASSERT_TRUE(r.server->running()) << "X server did not start";
    ASSERT_NE(xwin::waitForWindow(r.server->name(), "MainForm", 20000), 0u) << r.program->stderrText();
    ASSERT_TRUE(waitForEntry(r.journal, "WDGSetTimeout", 10000));
    r.server->signal(SIGKILL);
    const auto status = r.program->waitExit(10000);
    ASSERT_TRUE(status) << "still running after the display ended";
    EXPECT_EQ(*status, 1) << r.program->stderrText();
    const auto err = lines(r.program->programText());
    EXPECT_EQ(std::count(err.begin(), err.end(), "wdgkeeper: the display went away; " + c.line), 1)
        << r.program->stderrText();
    const auto stops = only(readJournal(r.journal), "WDGStop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, c.stopCode);
    if (held >= 0)
        ::close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DisplayLossLineTest,
    ::testing::Values(
        CardLineCase{"StopFails", kScenario + ";stop=9", false, "the watchdog card did not stop (WDGStop Error 9).", 9},
        CardLineCase{"AbsentCard", "absent", false, "no watchdog card had been started.", 1},
        CardLineCase{"MalformedScenario", "colour=red", false, "no watchdog card had been started.", 1},
        CardLineCase{"SecondCopy", kScenario, true, "no watchdog card had been started.", 3},
        CardLineCase{"FailedStart", kScenario + ";start=5", false, "no watchdog card had been started.", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A termination signal and the end of the display at once ------------------------------

struct RaceCase {
    const char* name;
    Kind kind;
    bool signalFirst;  // the program's signal before the server's end, or after it
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalAndDisplayLossTest : public DisplayLossFixture, public ::testing::TestWithParam<RaceCase> {
protected:
    void SetUp() override { prepare(); }
};

// Each run varies the program's signal, how the server ends and the gap
// between the two (0 to 4 ms), so the two endings meet at many points of
// each other's course.
TEST_P(SignalAndDisplayLossTest, CardIsStoppedExactlyOnce)
{
    constexpr int kRuns = 15;
    const RaceCase c = GetParam();
    const int programSignals[] = {SIGTERM, SIGINT, SIGHUP};
    std::map<int, int> statuses;
    for (int run = 0; run < kRuns; ++run) {
        const std::string what = std::string(c.name) + " run " + std::to_string(run + 1);
        Session r = start(c.kind, "journal" + std::to_string(run), LeakCheck::AtExit);
        ASSERT_TRUE(r.server->running()) << what << ": server did not start";
        ASSERT_TRUE(waitForPets(r.journal, 1, 20000)) << what << ": " << r.program->stderrText();

        const int programSignal = programSignals[run % 3];
        const int serverSignal = run % 2 == 0 ? SIGTERM : SIGKILL;
        const int gapMs = run % 5;
        if (c.signalFirst) {
            r.program->signal(programSignal);
            sleepMs(gapMs);
            r.server->signal(serverSignal);
        } else {
            r.server->signal(serverSignal);
            sleepMs(gapMs);
            r.program->signal(programSignal);
        }

        const auto status = r.program->waitExit(10000);
        ASSERT_TRUE(status) << what << ": still running";
        ++statuses[*status];
        // Either ending may win, and the program's own lines say which: the
        // close (status 0, nothing said) or the display's loss (status 1, the
        // line of the stop). Never a death by a signal, SIGPIPE included.
        const std::string text = r.program->stderrText();
        const auto err = lines(r.program->programText());
        const auto ours = std::count(err.begin(), err.end(), kStopped)
            + std::count(err.begin(), err.end(), kHadStopped);
        if (ours == 0) {
            // The program's own shutdown: the leak check at its end counts,
            // but for what Qt's unloaded plugins held, the GL driver's
            // buffers among them when the compositor went during the close.
            EXPECT_TRUE(*status == 0 || (*status == kSanitizerStatus && onlyLeaksOfUnloadedModules(text)))
                << what << ": ended through its own shutdown, status " << *status << "\n"
                << text;
        } else {
            // Qt ended the process from inside its loop. Through exit(), the
            // leak check still runs on the live application and reports what
            // it holds, taking the status; that is not a leak of ours, any
            // other finding is.
            const bool leaksOfTheLiveApplication = *status == kSanitizerStatus && onlyLeaks(text);
            EXPECT_TRUE(*status == 1 || leaksOfTheLiveApplication) << what << ": status " << *status << "\n" << text;
            // Another of Qt's threads may still report the broken connection
            // after that line.
            EXPECT_EQ(ours, 1) << what << "\n" << text;
        }
        expectStoppedOnce(r.journal, what);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
    std::ostringstream outcome;
    for (const auto& [status, n] : statuses)
        outcome << " status " << status << ": " << n;
    std::cout << c.name << ": " << kRuns << " runs, exactly one WDGStop in each;" << outcome.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Races, SignalAndDisplayLossTest,
                         ::testing::Values(RaceCase{"X11SignalFirst", Kind::X11, true},
                                           RaceCase{"X11DisplayFirst", Kind::X11, false},
                                           RaceCase{"WaylandSignalFirst", Kind::Wayland, true},
                                           RaceCase{"WaylandDisplayFirst", Kind::Wayland, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- No display at start -------------------------------------------------------------------

struct NoDisplayCase {
    const char* name;
    std::string display, waylandDisplay, platform;
};

void PrintTo(const NoDisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoDisplayTest : public DisplayLossFixture, public ::testing::TestWithParam<NoDisplayCase> {
protected:
    void SetUp() override { prepare(); }
};

TEST_P(NoDisplayTest, OneLineAndStatusOneWithoutTouchingTheCard)
{
    const NoDisplayCase& c = GetParam();
    ProgramOptions o{kScenario, dir_.file("journal"), dir_.file("card.lock"), runtime_, c.display};
    o.waylandDisplay = c.waylandDisplay;
    o.platform = c.platform;
    Program p(o);
    const auto status = p.waitExit(20000);
    ASSERT_TRUE(status);
    // Status 1, not 134, Qt's abort.
    EXPECT_EQ(*status, 1) << p.stderrText();
    const auto err = lines(p.stderrText());
    ASSERT_EQ(err.size(), 1u) << p.stderrText();
    EXPECT_NE(err[0].find("no display could be opened"), std::string::npos) << err[0];
    EXPECT_TRUE(callNames(readJournal(dir_.file("journal"))).empty());
}

INSTANTIATE_TEST_SUITE_P(Starts, NoDisplayTest,
                         ::testing::Values(NoDisplayCase{"NothingSet", "", "", ""},
                                           // A display number no server has: the connection is refused.
                                           NoDisplayCase{"X11ServerAbsent", ":65000", "", "xcb"},
                                           NoDisplayCase{"WaylandCompositorAbsent", "", "wdg-no-such-compositor",
                                                         "wayland"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
