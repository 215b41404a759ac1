// The program's standard streams as launchers and log collectors leave
// them: closed at start, or a standard error that cannot take a line (a full
// pipe nobody reads, a pipe whose reader has gone, a full device). None may
// hold up the pets or end the program unasked; SIGTSTP's line, written from
// its handler, is the one the tests make the program write.

#include "Harness.h"

#include "cardsim/Journal.h"
#include "supervisor/Schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

using namespace e2e;

// A short timeout: a program that stops petting lets the card expire two
// intervals, two seconds, after its last pet.
const std::string kScenario = "timeout=2000";
const double kIntervalS = static_cast<double>(*schedule::petInterval(2000, wdgsim::journal::kNsPerSecond))
    / wdgsim::journal::kNsPerSecond;
// Half an interval: a schedule that skips a pet or starts afresh after a
// hold-up is a whole interval off. ProgramTest's quarter of a second was
// too tight for this many pets: a full ./test with other jobs on the machine
// held two programs up by 0.33 s at the same moment.
const double kOnTimeS = kIntervalS / 2;
const std::string kNotSuspended = "wdgkeeper: not suspended: a suspended program stops petting the watchdog card";

std::size_t pets(const std::string& journal)
{
    return only(readJournal(journal), "WDGPet").size();
}

bool waitForPets(const std::string& journal, std::size_t n, int timeoutMs = 20000)
{
    for (int waited = 0; pets(journal) < n && waited < timeoutMs; waited += 20)
        sleepMs(20);
    return pets(journal) >= n;
}

// The program's shutdown on SIGTERM: status 0, the card stopped once, last,
// and never expired.
void expectTerminatedAndStoppedOnce(Program& p, const std::string& journal)
{
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(20000), 0) << p.stderrText();
    const auto j = readJournal(journal);
    const auto names = callNames(j);
    const auto stops = only(j, "WDGStop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, 0u);
    EXPECT_EQ(names.back(), "WDGStop");
    EXPECT_TRUE(only(j, "expired").empty()) << "the card expired";
}

// The program has taken the signal: it is no longer pending for the process,
// so the next one sent is a handler's run of its own.
bool waitUntilTaken(int pid, int signo)
{
    const unsigned long long bit = 1ull << (signo - 1);
    for (int waited = 0; waited < 20000; waited += 5) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(in, line)) {
            if (line.rfind("ShdPnd:", 0) == 0)
                pending = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        }
        if (!pending)
            return true;
        sleepMs(5);
    }
    return false;
}

// --- Started with standard streams closed ------------------------------------------------------

struct Closed {
    const char* name;
    std::vector<int> fds;
};

void PrintTo(const Closed& c, std::ostream* os)
{
    *os << c.name;
}

using StreamsCase = std::tuple<Closed, const char*, bool>;  // closed, platform, XDG_RUNTIME_DIR set

class ClosedStreamsTest : public ::testing::TestWithParam<StreamsCase> {};

TEST_P(ClosedStreamsTest, PetsGoOnThroughSigtstpAndSigtermStopsTheCardOnce)
{
    const auto& [closed, platform, withRuntimeDir] = GetParam();
    const bool x11 = std::string(platform) == "xcb";
    std::unique_ptr<XServer> x;
    if (x11) {
        x = std::make_unique<XServer>();
        ASSERT_TRUE(x->running()) << "Xvfb did not start";
    }
    TempDir dir;
    const std::string runtime = withRuntimeDir ? dir.file("runtime") : "";
    if (withRuntimeDir)
        ::mkdir(runtime.c_str(), 0700);
    const std::string journal = dir.file("journal");
    ProgramOptions o{kScenario, journal, dir.file("card.lock"), runtime, x11 ? x->display() : ""};
    o.platform = platform;
    o.closedStreams = closed.fds;
    Program p(o);
    ASSERT_TRUE(waitForPets(journal, 1)) << p.stderrText();

    p.signal(SIGTSTP);
    const std::size_t before = pets(journal);
    // Two intervals: the card expires one timeout, two intervals, after the
    // last pet.
    EXPECT_TRUE(waitForPets(journal, before + 2)) << "the pets stopped after SIGTSTP";
    const auto j = readJournal(journal);
    EXPECT_TRUE(only(j, "expired").empty()) << "the card expired";
    EXPECT_TRUE(only(j, "WDGStop").empty()) << "the card was stopped unasked";
    expectPetsOnTime(j, kIntervalS, kOnTimeS);
    const bool stderrOpen = std::find(closed.fds.begin(), closed.fds.end(), 2) == closed.fds.end();
    if (stderrOpen) {
        EXPECT_NE(p.programText().find(kNotSuspended), std::string::npos) << p.stderrText();
    }
    expectTerminatedAndStoppedOnce(p, journal);
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamsTest,
                         ::testing::Combine(::testing::Values(Closed{"Stdin", {0}}, Closed{"Stdout", {1}},
                                                              Closed{"Stderr", {2}}, Closed{"All", {0, 1, 2}}),
                                            ::testing::Values("xcb", "offscreen"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Closed_" + std::get<1>(info.param)
                                 + (std::get<2>(info.param) ? "_RuntimeDir" : "_NoRuntimeDir");
                         });

// --- A standard error that cannot take a line ----------------------------------------------

enum class Stream { FullPipe, ReaderGone, DevFull };

struct StalledCase {
    const char* name;
    Stream stream;
};

void PrintTo(const StalledCase& c, std::ostream* os)
{
    *os << c.name;
}

class StalledStandardErrorTest : public ::testing::TestWithParam<StalledCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x_.running()) << "Xvfb did not start";
        ::mkdir(dir_.file("runtime").c_str(), 0700);
    }
    ~StalledStandardErrorTest() override
    {
        if (read_ >= 0)
            ::close(read_);
    }

    // Standard error for the program, blocking as a log collector's pipe is.
    int makeStream(Stream s)
    {
        if (s == Stream::DevFull)
            return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        if (s == Stream::ReaderGone) {
            ::close(fds[0]);
            return fds[1];
        }
        read_ = fds[0];
        // Filled to the last byte, then blocking again.
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(fds[1], block.data(), block.size()) > 0) {
        }
        while (::write(fds[1], "x", 1) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
        return fds[1];
    }

    // What the program wrote once the test's filling is read away.
    std::string drain()
    {
        ::fcntl(read_, F_SETFL, O_NONBLOCK);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        const auto end = out.find_first_not_of('x');
        return end == std::string::npos ? std::string() : out.substr(end);
    }

    TempDir dir_;
    XServer x_;
    int read_ = -1;
};

TEST_P(StalledStandardErrorTest, PetsGoOnAndTheDroppedLinesAreCounted)
{
    constexpr int kStops = 5;
    const StalledCase& c = GetParam();
    const std::string journal = dir_.file("journal");
    ProgramOptions o{kScenario, journal, dir_.file("card.lock"), dir_.file("runtime"), x_.display()};
    o.standardError = makeStream(c.stream);
    ASSERT_GE(o.standardError, 0);
    Program p(o);
    ::close(o.standardError);
    ASSERT_TRUE(waitForPets(journal, 1));

    for (int i = 0; i < kStops; ++i) {
        p.signal(SIGTSTP);
        ASSERT_TRUE(waitUntilTaken(p.pid(), SIGTSTP));
    }
    const std::size_t before = pets(journal);
    EXPECT_TRUE(waitForPets(journal, before + 2)) << "the pets stopped after SIGTSTP";
    const auto j = readJournal(journal);
    EXPECT_TRUE(only(j, "expired").empty()) << "the card expired";
    expectPetsOnTime(j, kIntervalS, kOnTimeS);

    if (c.stream == Stream::FullPipe) {
        // Room again: the next line goes through, told of those dropped.
        EXPECT_EQ(drain(), "");
        p.signal(SIGTSTP);
        std::string text;
        for (int waited = 0; text.find(kNotSuspended) == std::string::npos && waited < 20000; waited += 20) {
            sleepMs(20);
            text += drain();
        }
        // The start's own line went the same way: no system bus here, so the
        // program said that it will not hear of sleep.
        EXPECT_EQ(text.substr(0, text.find(kNotSuspended)),
                  "wdgkeeper: " + std::to_string(kStops + 1)
                      + " lines were dropped: standard error could not take them.\n")
            << text;
    }
    expectTerminatedAndStoppedOnce(p, journal);
}

INSTANTIATE_TEST_SUITE_P(Streams, StalledStandardErrorTest,
                         ::testing::Values(StalledCase{"FullPipeNobodyReads", Stream::FullPipe},
                                           StalledCase{"PipeWhoseReaderHasGone", Stream::ReaderGone},
                                           StalledCase{"DevFull", Stream::DevFull}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
