// The built program on its own X server and the simulated card, started and
// closed as a user or the system would.

#include "Harness.h"
#include "xwindows/XWindows.h"

#include "cardsim/Journal.h"
#include "supervisor/Schedule.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace e2e;

const std::vector<std::string> kStartUp = {"WDGSetTimeout", "WDGReadStatus", "WDGSetResetDuration", "QueryCardID",
                                           "WDGStart"};
// How late a pet may come in these runs. The lateness itself is a benchmark
// figure (bench/run); here the margin only tells an anchored schedule from
// one that skips, drifts or starts afresh after a stall, each a second or
// more off, and holds on a machine whose every core is busy, where the
// scheduler may keep a runnable program waiting for tens of milliseconds.
constexpr double kOnTimeS = 0.25;
// The program's own pet interval at the timeout it asks for, in seconds.
const double kInterval = static_cast<double>(
                             *schedule::petInterval(schedule::kRequestedTimeoutMs, wdgsim::journal::kNsPerSecond))
    / wdgsim::journal::kNsPerSecond;

// Now, on the clock the card's journal is written with.
std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * wdgsim::journal::kNsPerSecond + ts.tv_nsec;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x_.running()) << "Xvfb did not start";
        runtime_ = dir_.file("runtime");
        ::mkdir(runtime_.c_str(), 0700);
    }

    std::unique_ptr<Program> start(const std::string& scenario, const std::string& journal = "journal")
    {
        return std::make_unique<Program>(
            ProgramOptions{scenario, dir_.file(journal), dir_.file("card.lock"), runtime_, x_.display()});
    }
    unsigned long window() { return xwin::waitForWindow(x_.display(), "MainForm", 20000); }
    std::vector<Entry> journal(const std::string& name = "journal") { return readJournal(dir_.file(name)); }

    // Closes the window the way a window manager does and expects a clean exit.
    void closeAndExpectExit(Program& p, unsigned long w)
    {
        ASSERT_TRUE(xwin::requestClose(x_.display(), w));
        EXPECT_EQ(p.waitExit(20000), 0) << p.stderrText();
    }

    // Starts the program, lets it run this long once its window is up,
    // closes it as a window manager does, and returns what the card saw.
    std::vector<Entry> runFor(const std::string& scenario, int ms)
    {
        auto p = start(scenario);
        const auto w = window();
        EXPECT_NE(w, 0u) << p->stderrText();
        if (w == 0)
            return {};
        sleepMs(ms);
        closeAndExpectExit(*p, w);
        return journal();
    }

    TempDir dir_;
    XServer x_;
    std::string runtime_;
};

const std::vector<std::string> kNotFound = {"Device not found.", "Ending."};

// A card with nothing to say of it: the memo holds the program's two lines alone.
TEST_F(ProgramTest, AbsentCardSaysSoAndOnlyStops)
{
    auto p = start("absent");
    const auto w = window();
    ASSERT_NE(w, 0u) << p->stderrText();
    EXPECT_EQ(memoLines(x_.display(), w), kNotFound);
    closeAndExpectExit(*p, w);
    const auto j = journal();
    EXPECT_EQ(callNames(j), (std::vector<std::string>{"WDGSetTimeout", "WDGStop"}));
    EXPECT_EQ(only(j, "WDGSetTimeout").at(0).code, 1u);
}

struct MalformedCase {
    const char* name;
    std::string scenario;
    std::string message;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedScenarioTest : public ProgramTest, public ::testing::WithParamInterface<MalformedCase> {};

// Named on standard error and, after the program's own lines, in the memo.
TEST_P(MalformedScenarioTest, ItemIsNamedAndTheCardIsAbsent)
{
    auto p = start(GetParam().scenario);
    const auto w = window();
    ASSERT_NE(w, 0u) << p->stderrText();
    const auto memo = memoLines(x_.display(), w);
    closeAndExpectExit(*p, w);
    const std::string err = p->stderrText();
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    ASSERT_EQ(memo.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(memo.begin(), memo.begin() + 2), kNotFound);
    EXPECT_NE(err.find(memo[2] + "\n"), std::string::npos) << "the line on standard error: " << memo[2];
    EXPECT_NE(memo[2].find(GetParam().message), std::string::npos) << memo[2];
    const auto j = journal();
    EXPECT_EQ(callNames(j), (std::vector<std::string>{"WDGSetTimeout", "WDGStop"}));
    EXPECT_EQ(only(j, "WDGSetTimeout").at(0).code, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MalformedScenarioTest,
    ::testing::Values(
        MalformedCase{"UnknownKey", "timeout=8000;colour=red", "bad scenario item 'colour=red': unknown key"},
        MalformedCase{"EmptyItem", "timeout=8000;;status=1", "bad scenario item '': empty item"},
        MalformedCase{"TrailingSeparator", "absent;", "bad scenario item '': empty item"},
        MalformedCase{"OutOfRange", "status=4294967296", "bad scenario item 'status=4294967296': status must be"},
        MalformedCase{"NegativeStall", "stall=pet:-5", "bad scenario item 'stall=pet:-5': stall must be"},
        MalformedCase{"VeryLongValue", "id=" + std::string(100'000, '7'),
                      "bad scenario item 'id=7777777777777777777777777777777777777...': id must be"}),
    [](const auto& info) { return std::string(info.param.name); });

// About 20 s of polling: pets every 4 s on their anchored times, reads all
// the time, no expiry, and the stop last.
TEST_F(ProgramTest, KeepsTheCardAliveUntilClosed)
{
    const auto j = runFor("", 20500);
    auto names = callNames(j);
    ASSERT_GE(names.size(), kStartUp.size() + 2);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), kStartUp);
    EXPECT_EQ(names.back(), "WDGStop");
    EXPECT_EQ(std::count(names.begin(), names.end(), "WDGStop"), 1);
    EXPECT_EQ(only(j, "WDGPet").size(), 5u);
    expectPetsOnTime(j, kInterval, kOnTimeS);
    EXPECT_TRUE(only(j, "expired").empty());
    const auto stop = only(j, "WDGStop").at(0);
    EXPECT_GT(std::stoull(stop.fields.at("reads")), 20'000u) << "reads at every pass, continuously";
    // After the stop nothing but the library's unload.
    EXPECT_EQ(j.back().name, "unload");
    EXPECT_EQ(j.back().fields.at("running"), "0");
}

struct SignalCase {
    int signo;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalTest : public ProgramTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, TerminationRequestStopsTheCard)
{
    auto p = start("");
    ASSERT_NE(window(), 0u) << p->stderrText();
    ASSERT_TRUE(waitForEntry(dir_.file("journal"), "WDGReadTemp", 10000));
    p->signal(GetParam().signo);
    EXPECT_EQ(p->waitExit(20000), 0) << p->stderrText();
    const auto names = callNames(journal());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "WDGStop");
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), kStartUp);
    EXPECT_EQ(p->stderrText().find("no socket pair"), std::string::npos) << "the pair was made: nothing to say";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The termination signals' socket pair cannot be made (the preloaded library
// fails it with EMFILE, as in a process out of descriptors): each signal
// still ends the program in order, on a card that is polled (the loop spins)
// and on an absent one (the loop waits). A signal taken by another thread
// does not interrupt the main thread's wait: only the check's timer wakes it.
enum class Target { Process, OtherThread };

struct NoPairCase {
    const char* name;
    int signo;
    Target target;
    std::string scenario;
    const char* signalAfter;  // the journal's entry the signal waits for
    // Every call the card saw; empty: the start-up, polling, and the stop last.
    std::vector<std::string> calls;
};

void PrintTo(const NoPairCase& c, std::ostream* os)
{
    *os << c.name;
}

// A thread of the process other than its main one that does not block
// signo; 0 when there is none.
pid_t otherThreadTaking(pid_t pid, int signo)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid == pid)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1) & 1) == 0)
                return tid;
    }
    return 0;
}

class NoSocketPairTest : public ProgramTest, public ::testing::WithParamInterface<NoPairCase> {};

TEST_P(NoSocketPairTest, TerminationSignalStillStopsTheCardOnce)
{
    const NoPairCase& c = GetParam();
    ProgramOptions o{c.scenario, dir_.file("journal"), dir_.file("card.lock"), runtime_, x_.display()};
    // The sanitizers' runtime need not come first: the library has no instrumented code.
    o.environment = {std::string("LD_PRELOAD=") + WDG_NO_SOCKETPAIR, "ASAN_OPTIONS=verify_asan_link_order=0"};
    Program p(o);
    ASSERT_NE(window(), 0u) << p.stderrText();
    ASSERT_TRUE(waitForEntry(dir_.file("journal"), c.signalAfter, 10000)) << p.stderrText();
    if (c.target == Target::Process) {
        p.signal(c.signo);
    } else {
        const pid_t tid = otherThreadTaking(p.pid(), c.signo);
        ASSERT_NE(tid, 0) << "no thread but the main one takes the signal";
        ASSERT_EQ(::tgkill(p.pid(), tid, c.signo), 0);
    }
    EXPECT_EQ(p.waitExit(20000), 0) << p.stderrText();
    const auto said = lines(p.programText());
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "wdgkeeper: no socket pair for termination signals (Too many open files); they are "
                         "checked every 100 ms instead."),
              1)
        << p.stderrText();
    const auto j = journal();
    const auto names = callNames(j);
    ASSERT_EQ(std::count(names.begin(), names.end(), "WDGStop"), 1) << p.stderrText();
    if (c.calls.empty()) {
        ASSERT_GE(names.size(), kStartUp.size() + 1);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), kStartUp);
        EXPECT_EQ(names.back(), "WDGStop");
        EXPECT_EQ(only(j, "WDGStop").at(0).code, 0u);
    } else {
        EXPECT_EQ(names, c.calls);
    }
    EXPECT_TRUE(only(j, "expired").empty());
}

const std::vector<std::string> kAbsent = {"WDGSetTimeout", "WDGStop"};

INSTANTIATE_TEST_SUITE_P(
    Signals, NoSocketPairTest,
    ::testing::Values(NoPairCase{"SIGTERM", SIGTERM, Target::Process, "timeout=1000", "WDGReadTemp", {}},
                      NoPairCase{"SIGINT", SIGINT, Target::Process, "timeout=1000", "WDGReadTemp", {}},
                      NoPairCase{"SIGHUP", SIGHUP, Target::Process, "timeout=1000", "WDGReadTemp", {}},
                      NoPairCase{"SIGTERMAbsentCard", SIGTERM, Target::Process, "absent", "WDGSetTimeout", kAbsent},
                      NoPairCase{"SIGTERMToAnotherThreadAbsentCard", SIGTERM, Target::OtherThread, "absent",
                                 "WDGSetTimeout", kAbsent}),
    [](const auto& info) { return std::string(info.param.name); });

// A card whose start failed is still petted and read, and stopped at the close.
TEST_F(ProgramTest, FailedStartKeepsPollingAndStops)
{
    const auto j = runFor("start=5", 4500);
    EXPECT_EQ(only(j, "WDGStart").at(0).code, 5u);
    EXPECT_GE(only(j, "WDGPet").size(), 1u) << "the first pet falls due 4 s after T+0";
    EXPECT_FALSE(only(j, "WDGReadTemp").empty());
    EXPECT_EQ(callNames(j).back(), "WDGStop");
    EXPECT_TRUE(only(j, "expired").empty()) << "a card that did not start cannot expire";
}

TEST_F(ProgramTest, ReadFailuresDoNotStopThePets)
{
    const auto j = runFor("temp=5@0-3", 9000);
    const auto reads = only(j, "WDGReadTemp");
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0].code, 5u);
    EXPECT_EQ(reads[1].code, 0u) << "reads recover after 3 s";
    EXPECT_EQ(only(j, "WDGPet").size(), 2u);
    expectPetsOnTime(j, kInterval, kOnTimeS);
    EXPECT_TRUE(only(j, "expired").empty());
}

// A read that stalls 9 s from 5 s on: the card, last petted at 4 s, expires
// at 12 s; when the loop comes back at 14 s the pets due at 8 and 12 s go
// out back to back, and the one due at 16 s on time.
TEST_F(ProgramTest, StallLongerThanTheTimeoutIsCaughtUp)
{
    const auto j = runFor("stall=temp:9000@5", 17500);
    const auto expired = only(j, "expired");
    ASSERT_EQ(expired.size(), 1u);
    const auto pets = only(j, "WDGPet");
    ASSERT_EQ(pets.size(), 4u);
    const auto stall = only(j, "stall").at(0);
    EXPECT_GT(pets[1].seconds() - stall.seconds(), 8.9);
    EXPECT_LT(pets[2].seconds() - pets[1].seconds(), kOnTimeS) << "the catch-up pets follow back to back";
    const double t0 = only(j, "WDGReadStatus").at(0).seconds();
    EXPECT_NEAR(pets[3].seconds() - t0, 16.0, kOnTimeS);
}

// A pet that stalls 9 s from 8 s on: the card, last petted at 4 s, expires
// at 12 s while the pet hangs; when it returns at 17 s the pets due at 12
// and 16 s go out back to back, the one due at 20 s on time.
TEST_F(ProgramTest, PetStallLongerThanTheTimeoutExpiresAndIsCaughtUp)
{
    const auto j = runFor("stall=pet:9000@7", 21500);
    const double t0 = only(j, "WDGReadStatus").at(0).seconds();
    const auto expired = only(j, "expired");
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_NEAR(expired[0].seconds() - t0, 12.0, kOnTimeS) << "noticed when it happened, not at the next call";
    EXPECT_EQ(expired[0].fields.at("owner"), "running");
    const auto pets = only(j, "WDGPet");
    ASSERT_EQ(pets.size(), 5u);
    EXPECT_NEAR(pets[1].seconds() - t0, 8.0, kOnTimeS);
    EXPECT_GT(pets[2].seconds() - t0, 16.9);
    EXPECT_LT(pets[3].seconds() - pets[2].seconds(), kOnTimeS) << "the catch-up pets follow back to back";
    EXPECT_NEAR(pets[4].seconds() - t0, 20.0, kOnTimeS);
    EXPECT_EQ(callNames(j).back(), "WDGStop");
}

// A card call that throws ends polling and opens the error box (on Windows
// a fault inside the library does). The box is no reason to refuse a close:
// the window manager's close of the main window, or a termination signal,
// closes the box and ends the program, stopping the card once, before it
// expires (polling has ended: nothing else would stop it).
enum class BoxEnding { WindowClosed, Terminated };

struct BoxCase {
    const char* name;
    BoxEnding ending;
};

void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorBoxTest : public ProgramTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ErrorBoxTest, ACloseUnderTheBoxStopsTheCardOnce)
{
    auto p = start("throw=temp@1");
    const auto w = window();
    ASSERT_NE(w, 0u) << p->stderrText();
    ASSERT_NE(xwin::waitForWindow(x_.display(), "wdgkeeper", 20000), 0u) << "no error box: " << p->stderrText();
    if (GetParam().ending == BoxEnding::WindowClosed)
        ASSERT_TRUE(xwin::requestClose(x_.display(), w));
    else
        p->signal(SIGTERM);
    EXPECT_EQ(p->waitExit(20000), 0) << p->stderrText();
    const auto j = journal();
    ASSERT_EQ(only(j, wdgsim::journal::kThrow).size(), 1u);
    const auto names = callNames(j);
    EXPECT_EQ(std::count(names.begin(), names.end(), "WDGStop"), 1);
    EXPECT_EQ(names.back(), "WDGStop");
    EXPECT_EQ(only(j, "WDGStop").at(0).code, 0u);
    // A stopped card's timer has ended: no expiry can follow the stop.
    EXPECT_TRUE(only(j, "expired").empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ErrorBoxTest,
                         ::testing::Values(BoxCase{"WindowClosed", BoxEnding::WindowClosed},
                                           BoxCase{"Terminated", BoxEnding::Terminated}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that dies leaves its card running, and the card fires: what a
// watchdog is for. The card's timer is hardware: whatever kills the program
// or its process group, it times on, records the expiry and then ends. A
// crash reporter's handler that ends the process with _exit does not make
// the crash an orderly ending.
enum class Death { Signalled, GroupSignalled, Crashed };

struct DeathCase {
    const char* name;
    std::string scenario;
    Death death;        // signals come after the second pet; a crash as the scenario says
    int signo;          // the signal sent
    bool crashHandler;  // a crash reporter's handler preloaded
    int status;         // expected exit status; -1: any but 0 (the sanitizers end a fault with 1)
};

void PrintTo(const DeathCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeathTest : public ProgramTest, public ::testing::WithParamInterface<DeathCase> {
protected:
    // Orphans of the program, its card's timer among them, become ours to reap.
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // The pid of a child of ours that has ended within the timeout, reaped; -1 when none.
    static int reapAnyChild(int timeoutMs)
    {
        for (int waited = 0;; waited += 20) {
            const int pid = ::waitpid(-1, nullptr, WNOHANG);
            if (pid > 0 || waited >= timeoutMs)
                return pid > 0 ? pid : -1;
            sleepMs(20);
        }
    }
};

TEST_P(DeathTest, CardIsLeftRunningAndExpires)
{
    const DeathCase& c = GetParam();
    std::vector<std::string> env;
    if (c.crashHandler) {
        env.push_back(std::string("LD_PRELOAD=") + WDG_CRASH_HANDLER);
        // The sanitizers' runtime need not come first: the handler library
        // has no instrumented code.
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    auto p = std::make_unique<Program>(ProgramOptions{c.scenario,
                                                      dir_.file("journal"),
                                                      dir_.file("card.lock"),
                                                      runtime_,
                                                      x_.display(),
                                                      {},
                                                      {},
                                                      c.death == Death::GroupSignalled,
                                                      env});
    ASSERT_NE(window(), 0u) << p->stderrText();
    const auto pets = [&] { return only(journal(), "WDGPet").size(); };
    for (int waited = 0; pets() < 2 && waited < 10000; waited += 20)
        sleepMs(20);
    ASSERT_GE(pets(), 2u);
    const std::int64_t signalledNs = monotonicNs();
    if (c.death == Death::Signalled)
        p->signal(c.signo);
    else if (c.death == Death::GroupSignalled)
        p->signalGroup(c.signo);
    const auto status = p->waitExit(20000);
    const std::int64_t endedByNs = monotonicNs();
    ASSERT_TRUE(status.has_value());
    if (c.status < 0)
        EXPECT_NE(*status, 0);
    else
        EXPECT_EQ(*status, c.status) << p->stderrText();
    const std::string err = p->stderrText();
    EXPECT_EQ(err.find("display"), std::string::npos) << "a crash is not the display's end: " << err;
    if (c.crashHandler) {
        EXPECT_NE(err.find("crash handler: fault caught"), std::string::npos) << err;
        EXPECT_NE(err.find("the watchdog card was left running"), std::string::npos) << err;
    }
    const double timeoutMs = std::stod(only(journal(), "WDGSetTimeout").at(0).fields.at("inforce"));
    // The card expires at most one timeout after the death; the rest is room
    // for a loaded machine running the sanitizer build.
    const int deadlineMs = static_cast<int>(timeoutMs) + 5000;
    ASSERT_TRUE(waitForEntry(dir_.file("journal"), "expired", deadlineMs)) << "the card fired";
    EXPECT_NE(reapAnyChild(deadlineMs), -1) << "the card's timer ends once the expiry is recorded";
    const auto j = journal();
    const auto names = callNames(j);
    EXPECT_EQ(std::count(names.begin(), names.end(), "WDGStop"), 0) << "nobody stopped the card";
    const auto expired = only(j, "expired");
    ASSERT_EQ(expired.size(), 1u);
    // The timer says whether its program was still there at the expiry. A
    // dying program may outlast the deadline (the sanitizers' crash report
    // takes seconds on a busy machine), so either word can be the true one;
    // the journal must give that one.
    const std::string owner = expired[0].fields.at("owner");
    if (owner == "running") {
        EXPECT_LT(expired[0].ns, endedByNs) << "the program had ended before the expiry";
    } else {
        EXPECT_EQ(owner, "gone");
        const std::int64_t deathNs = c.death == Death::Crashed ? only(j, wdgsim::journal::kCrash).at(0).ns
                                                               : signalledNs;
        EXPECT_GT(expired[0].ns, deathNs) << "the program was alive until it was signalled or crashed";
    }
    const auto lastPet = only(j, "WDGPet").back();
    EXPECT_NEAR((std::stoll(expired[0].fields.at("deadline")) - lastPet.ns) / 1e9, timeoutMs / 1000, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, DeathTest,
    ::testing::Values(DeathCase{"Killed", "timeout=1000", Death::Signalled, SIGKILL, false, 128 + SIGKILL},
                      DeathCase{"GroupKilled", "timeout=1000", Death::GroupSignalled, SIGKILL, false, 128 + SIGKILL},
                      DeathCase{"CrashInCardCall", "timeout=1000;crash=temp@1.2", Death::Crashed, 0, false, -1},
                      DeathCase{"CrashHandlerOnAFault", "timeout=1000", Death::Signalled, SIGSEGV, true, 70},
                      DeathCase{"CrashHandlerOnAbort", "timeout=1000", Death::Signalled, SIGABRT, true, 70},
                      DeathCase{"CrashHandlerOnAFaultInACardCall", "timeout=1000;crash=temp@1.2", Death::Crashed, 0,
                                true, 70}),
    [](const auto& info) { return std::string(info.param.name); });

// The scenario and the journal are a file format: the same numbers in every
// locale the program runs in (the toolkit sets the process's locale from the
// environment at start). The memo's forms in these locales are the unit
// tests' (LocaleTest).
class LocaleTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LocaleTest, ScenarioAndJournalReadTheSameNumbers)
{
    const std::string locale = GetParam();
    ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr) << locale << " is not installed: scripts/setup test";
    std::setlocale(LC_ALL, "C");
    ProgramOptions o{"timeout=7500.25;stall=temp:1.5@0", dir_.file("journal"), dir_.file("card.lock"), runtime_,
                     x_.display()};
    o.environment = {"LC_ALL=" + locale};
    Program p(o);
    const auto w = window();
    ASSERT_NE(w, 0u) << p.stderrText();
    ASSERT_TRUE(waitForEntry(dir_.file("journal"), "stall", 10000)) << p.stderrText();
    closeAndExpectExit(p, w);
    EXPECT_EQ(p.stderrText().find("wdgsim:"), std::string::npos) << p.stderrText();
    const auto j = journal();
    const auto setTimeout = only(j, "WDGSetTimeout").at(0);
    EXPECT_EQ(setTimeout.code, 0u);
    EXPECT_EQ(setTimeout.field("requested"), "8000");
    EXPECT_EQ(setTimeout.field("inforce"), "7500.25");
    EXPECT_EQ(only(j, "stall").at(0).text, "temp ms=1.5");
    EXPECT_EQ(callNames(j).back(), "WDGStop");
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest,
                         ::testing::Values("C", "de_DE.UTF-8", "tr_TR.UTF-8", "ar_EG.UTF-8", "ja_JP.UTF-8"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Why the card refuses, said on standard error and in the memo after the
// program's own lines, and its code.
enum class LockSetUp {
    HeldByAnother,
    Folder,
    UnderAFile,
    NoPermission,
    InReadOnlyFolder,
    OnReadOnlyFileSystem,
    RuntimeDirUnusable
};

struct RefusalCase {
    const char* name;
    LockSetUp setUp;
    std::uint32_t code;
    std::string reason;  // after the path on standard error; empty for a held card
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusalTest : public ProgramTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, TheCardSaysWhyItRefuses)
{
    const RefusalCase& c = GetParam();
    ProgramOptions o{"", dir_.file("journal"), dir_.file("card.lock"), runtime_, x_.display()};
    const std::string folder = dir_.file("locks");
    ::mkdir(folder.c_str(), 0700);
    int held = -1;
    switch (c.setUp) {
    case LockSetUp::HeldByAnother:
        held = ::open(o.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        break;
    case LockSetUp::Folder:
        o.lock = folder;
        break;
    case LockSetUp::UnderAFile:
        o.lock = dir_.file("journal") + "/card.lock";
        break;
    case LockSetUp::NoPermission:
        // What another user's lock with mode 0600 is to this one.
        ::close(::open(o.lock.c_str(), O_RDWR | O_CREAT, 0600));
        ::chmod(o.lock.c_str(), 0000);
        o.heldToFileModes = true;
        break;
    case LockSetUp::InReadOnlyFolder:
        ::chmod(folder.c_str(), 0500);
        o.lock = folder + "/card.lock";
        o.heldToFileModes = true;
        break;
    case LockSetUp::OnReadOnlyFileSystem:
        if (!canMountPrivately())
            GTEST_SKIP() << "no mount namespace of its own can be made here";
        o.lock = folder + "/card.lock";
        o.readOnlyFolder = folder;
        break;
    case LockSetUp::RuntimeDirUnusable:
        // Not a folder: one that is missing the toolkit makes at start.
        o.lock.clear();
        o.runtimeDir = dir_.file("runtime-file");
        ::close(::open(o.runtimeDir.c_str(), O_RDWR | O_CREAT, 0600));
        break;
    }
    const std::string lockPath = o.lock.empty() ? o.runtimeDir + "/wdgsim-card0.lock" : o.lock;
    const std::string line = c.reason.empty() ? "wdgsim: the card is held by another program (lock " + lockPath + ")"
                                              : "wdgsim: cannot open the card's lock " + lockPath + ": " + c.reason;
    auto p = std::make_unique<Program>(o);
    const auto w = window();
    ASSERT_NE(w, 0u) << p->stderrText();
    ASSERT_TRUE(waitForEntry(dir_.file("journal"), "WDGSetTimeout", 10000)) << p->stderrText();
    EXPECT_EQ(memoLines(x_.display(), w), (std::vector<std::string>{kNotFound[0], kNotFound[1], line}));
    closeAndExpectExit(*p, w);
    if (held >= 0)
        ::close(held);
    const auto j = journal();
    EXPECT_EQ(callNames(j), (std::vector<std::string>{"WDGSetTimeout", "WDGStop"}));
    EXPECT_EQ(only(j, "WDGSetTimeout").at(0).code, c.code);
    EXPECT_NE(p->stderrText().find(line + "\n"), std::string::npos) << p->stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"HeldByAnotherProgram", LockSetUp::HeldByAnother, wdgsim::kCardInUse, ""},
        RefusalCase{"LockIsAFolder", LockSetUp::Folder, wdgsim::kLockUnusable, "Is a directory"},
        RefusalCase{"LockUnderAFile", LockSetUp::UnderAFile, wdgsim::kLockUnusable, "Not a directory"},
        RefusalCase{"LockNotPermitted", LockSetUp::NoPermission, wdgsim::kLockUnusable, "Permission denied"},
        RefusalCase{"LockInReadOnlyFolder", LockSetUp::InReadOnlyFolder, wdgsim::kLockUnusable, "Permission denied"},
        RefusalCase{"LockOnReadOnlyFileSystem", LockSetUp::OnReadOnlyFileSystem, wdgsim::kLockUnusable,
                    "Read-only file system"},
        RefusalCase{"RuntimeFolderUnusable", LockSetUp::RuntimeDirUnusable, wdgsim::kLockUnusable, "Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A window larger than the screen: at three times the size the program's
// window is wider and taller than Xvfb's 1024 x 768. Centred, its corner and
// title bar would be off the screen, out of reach.
TEST_F(ProgramTest, WindowLargerThanTheScreenKeepsItsCornerOnIt)
{
    ProgramOptions o{"", dir_.file("journal"), dir_.file("card.lock"), runtime_, x_.display()};
    o.environment = {"QT_SCALE_FACTOR=3"};
    Program p(o);
    const auto w = window();
    ASSERT_NE(w, 0u) << p.stderrText();
    // The program places it before it maps it: mapped, it is where it stays.
    const auto at = xwin::placement(x_.display(), w);
    ASSERT_TRUE(at.has_value());
    EXPECT_GT(at->width, at->screenWidth) << "the case this tests: wider than the screen";
    EXPECT_GE(at->x, 0);
    EXPECT_GE(at->y, 0);
    EXPECT_LT(at->x, at->screenWidth);
    EXPECT_LT(at->y, at->screenHeight);
    closeAndExpectExit(p, w);
}

// A second copy finds the card taken, never touches it, and its close does
// not stop the first copy's card.
TEST_F(ProgramTest, SecondCopyGetsNoCard)
{
    auto first = start("", "journal");
    const auto w1 = window();
    ASSERT_NE(w1, 0u) << first->stderrText();
    ASSERT_TRUE(waitForEntry(dir_.file("journal"), "WDGStart", 10000));
    auto second = start("", "journal2");
    ASSERT_TRUE(waitForEntry(dir_.file("journal2"), "WDGSetTimeout", 10000)) << second->stderrText();
    sleepMs(1000);
    second->signal(SIGTERM);
    EXPECT_EQ(second->waitExit(20000), 0);
    const auto j2 = journal("journal2");
    EXPECT_EQ(callNames(j2), (std::vector<std::string>{"WDGSetTimeout", "WDGStop"}));
    EXPECT_EQ(only(j2, "WDGSetTimeout").at(0).code, 2u);
    EXPECT_EQ(only(j2, "WDGStop").at(0).code, 3u) << "a stop without the card leaves it alone";

    // The first copy pets on after the second's stop (both journals are on
    // the one monotonic clock).
    const std::int64_t secondStopped = only(j2, "WDGStop").at(0).ns;
    const auto petAfter = [&] {
        for (const auto& pet : only(journal(), "WDGPet"))
            if (pet.ns > secondStopped)
                return true;
        return false;
    };
    for (int waited = 0; !petAfter() && waited < 20000; waited += 20)
        sleepMs(20);
    EXPECT_TRUE(petAfter()) << "the first copy kept petting";
    closeAndExpectExit(*first, w1);
    const auto j1 = journal();
    for (const auto& pet : only(j1, "WDGPet"))
        EXPECT_EQ(pet.code, 0u);
    EXPECT_EQ(callNames(j1).back(), "WDGStop");
    EXPECT_TRUE(only(j1, "expired").empty());
}

}  // namespace
