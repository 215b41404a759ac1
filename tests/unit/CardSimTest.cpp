// The simulated card's scripted codes and stalls as its callers meet them,
// what its journal records of them, and a reset that starts every script
// afresh.

#include "Support.h"

#include "cardsim/Host.h"
#include "cardsim/Journal.h"
#include "cardsim/JournalReader.h"
#include "cardsim/WdgSim.h"
#include "TimerLoop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#if !defined(_WIN32)
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace {

namespace jl = wdgsim::journal;

struct ScriptCase {
    const char* name;
    std::string scenario;
    bool pets;  // else reads
    std::vector<std::uint32_t> codes;
};

void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedCodesTest : public CardTest, public ::testing::WithParamInterface<ScriptCase> {
protected:
    std::vector<std::uint32_t> openAndCall(std::size_t n)
    {
        double timeout = 8000;
        EXPECT_EQ(WDGSetTimeout(0, &timeout), 0u);
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < n; ++i) {
            double temperature = 0;
            out.push_back(GetParam().pets ? WDGPet(0) : WDGReadTemp(0, &temperature));
        }
        return out;
    }
};

TEST_P(ScriptedCodesTest, CallsGetTheScriptedCodesAndAResetStartsThemAgain)
{
    const ScriptCase& c = GetParam();
    useCard(c.scenario);
    EXPECT_EQ(openAndCall(c.codes.size()), c.codes);

    // Every pet gets a line; reads only the first and each change of outcome.
    std::vector<std::uint32_t> journalled;
    for (const auto& e : jl::only(jl::read(journalPath_), c.pets ? jl::kPet : jl::kReadTemp))
        journalled.push_back(e.code.value_or(0xDEADu));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t code : c.codes)
        if (c.pets || expected.empty() || expected.back() != code)
            expected.push_back(code);
    EXPECT_EQ(journalled, expected);

    useCard(c.scenario);
    EXPECT_EQ(openAndCall(c.codes.size()), c.codes) << "after a reset";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedCodesTest,
    ::testing::Values(ScriptCase{"FixedRead", "temp=5", false, {5, 5, 5}},
                      ScriptCase{"WindowNotYetOpen", "temp=9@100-", false, {0, 0}},
                      ScriptCase{"CycleRead", "temp=cycle:0/5/7", false, {0, 5, 7, 0, 5}},
                      ScriptCase{"CyclePet", "pet=cycle:3/0", true, {3, 0, 3, 0}},
                      ScriptCase{"NewRead", "temp=new", false, {1, 2, 3, 4}},
                      ScriptCase{"NewPet", "pet=new", true, {1, 2, 3}},
                      ScriptCase{"TwoWindowsKeepTheirOwnPlace", "temp=cycle:4/6@0-;pet=cycle:1/2@0-", false, {4, 6, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

class StallTest : public CardTest {};

TEST_F(StallTest, AStallIsSufferedOnceARunAndAgainAfterAReset)
{
    for (int run = 0; run < 2; ++run) {
        useCard("stall=temp:1");
        double timeout = 8000, temperature = 0;
        ASSERT_EQ(WDGSetTimeout(0, &timeout), 0u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(WDGReadTemp(0, &temperature), 0u);
        const auto stalls = jl::only(jl::read(journalPath_), jl::kStall);
        ASSERT_EQ(stalls.size(), 1u) << "run " << run;
        EXPECT_EQ(stalls[0].text, "temp ms=1");
    }
}

bool waitForExpiry(const std::string& journal)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        if (!jl::only(jl::read(journal), jl::kExpired).empty())
            return true;
        spinFor(10);
    }
    return false;
}

class CardResetTest : public CardTest {};

// A reset is a fresh load: the last run's expiry must not show in the status.
TEST_F(CardResetTest, AnExpiryOfTheLastRunDoesNotShowAfterAReset)
{
    useCard("timeout=20");
    double timeout = 8000;
    std::uint32_t status = 0;
    ASSERT_EQ(WDGSetTimeout(0, &timeout), 0u);
    ASSERT_EQ(WDGStart(0), 0u);
    ASSERT_TRUE(waitForExpiry(journalPath_));
    ASSERT_EQ(WDGReadStatus(0, &status), 0u);
    EXPECT_EQ(status, wdgsim::kStatusExpired) << "the expiry shows while the run lasts";
    WDGStop(0);

    useCard();
    ASSERT_EQ(WDGSetTimeout(0, &timeout), 0u);
    ASSERT_EQ(WDGReadStatus(0, &status), 0u);
    EXPECT_EQ(status, 0x00u);
}

// How the card's timer loop ends, with a side that plays the host: it ends
// on its own only once nobody is left to pet the card, and a card that can
// expire has its expiry written first.
struct LoopEnding {
    const char* name;
    std::int64_t timeoutNs;
    bool ownerGone;
    std::size_t expiries;  // journal lines the loop writes before it ends
};

void PrintTo(const LoopEnding& c, std::ostream* os)
{
    *os << c.name;
}

class TimerLoopTest : public ::testing::TestWithParam<LoopEnding> {};

class RecordingSide final : public wdgsim::host::TimerSide {
public:
    explicit RecordingSide(bool gone)
        : gone_(gone)
    {
    }
    bool ownerGone() const override { return gone_; }
    void write(const char* line, std::size_t size) override { lines_.emplace_back(line, size); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    bool gone_;
    std::vector<std::string> lines_;
};

TEST_P(TimerLoopTest, EndsOnItsOwnOnlyWhenNobodyIsLeft)
{
    const LoopEnding& c = GetParam();
    wdgsim::host::TimerState state;
    state.arm(c.timeoutNs, wdgsim::host::nowNs());
    RecordingSide side(c.ownerGone);
    auto ended = std::async(std::launch::async, [&] { wdgsim::host::runTimer(state, side); });
    // Long enough for a 10 ms timeout to expire many times over; a loop
    // still running by then is one that would not end on its own.
    const bool endedAlone = ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    state.stop();
    ended.wait();
    EXPECT_EQ(endedAlone, c.ownerGone);
    ASSERT_EQ(side.lines().size(), c.expiries);
    if (c.expiries) {
        EXPECT_NE(side.lines()[0].find(" expired "), std::string::npos) << side.lines()[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TimerLoopTest,
    ::testing::Values(LoopEnding{"OwnerGoneExpires", 10'000'000, true, 1},
                      LoopEnding{"OwnerGoneCardThatNeverExpires", wdgsim::host::CardTimer::kNeverNs, true, 0},
                      LoopEnding{"OwnerRunningTimesOnAfterAnExpiry", 10'000'000, false, 1},
                      LoopEnding{"OwnerRunningCardThatNeverExpires", wdgsim::host::CardTimer::kNeverNs, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A pet clears the noticed expiry, and may do so while the loop still holds
// the deadline it read before that pet. This side clears the flag as such a
// pet does, right after the loop has written the expiry, without moving the
// deadline: the same expiry must not be written again; the next deadline's is.
class PettingSide final : public wdgsim::host::TimerSide {
public:
    explicit PettingSide(wdgsim::host::TimerState& state)
        : state_(state)
    {
    }
    bool ownerGone() const override
    {
        ++passes;
        return false;
    }
    void write(const char* line, std::size_t size) override
    {
        lines_.emplace_back(line, size);
        state_.expired.store(0);
        written.store(static_cast<int>(lines_.size()));
    }
    const std::vector<std::string>& lines() const { return lines_; }
    mutable std::atomic<int> passes{0};
    std::atomic<int> written{0};

private:
    wdgsim::host::TimerState& state_;
    std::vector<std::string> lines_;
};

TEST(TimerLoop, EachDeadlineIsWrittenOnce)
{
    wdgsim::host::TimerState state;
    state.arm(10'000'000, wdgsim::host::nowNs());
    PettingSide side(state);
    auto loop = std::async(std::launch::async, [&] { wdgsim::host::runTimer(state, side); });
    const auto waitFor = [](const auto& done) {
        for (int waited = 0; !done() && waited < kGiveUpMs; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return side.written.load() >= 1; })) << "the first deadline never expired";
    // A hundred more passes of the loop over the same deadline.
    const int after = side.passes.load();
    EXPECT_TRUE(waitFor([&] { return side.passes.load() >= after + 100; }));
    EXPECT_EQ(side.written.load(), 1) << "the expiry that the pet had cleared was written again";
    state.pet(wdgsim::host::nowNs());
    EXPECT_TRUE(waitFor([&] { return side.written.load() >= 2; })) << "the next deadline never expired";
    state.stop();
    loop.wait();
    ASSERT_EQ(side.lines().size(), 2u);
    EXPECT_NE(side.lines()[0].substr(side.lines()[0].find(" deadline=")),
              side.lines()[1].substr(side.lines()[1].find(" deadline=")));
}

#if !defined(_WIN32)
// The scripts' reader must see what the tests' reader sees.
std::string dumped(const std::vector<jl::Entry>& entries)
{
    std::string out;
    for (const auto& e : entries) {
        out += std::to_string(e.ns) + " " + e.name + " " + (e.code ? std::to_string(*e.code) : "-");
        for (const auto& [key, value] : e.fields)
            out += " " + key + "=" + value;
        out += "\n";
    }
    return out;
}

std::string pythonDump(const std::string& journal)
{
    const std::string command = std::string(WDG_PYTHON) + " " + WDG_JOURNAL_PY + " dump '" + journal + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class JournalReadersTest : public CardTest {};

TEST_F(JournalReadersTest, TheScriptsReaderReadsWhatTheTestsReaderReads)
{
    useCard("timeout=20;temp=cycle:0/5;pet=7@0-;stall=pet:1");
    double timeout = 8000, duration = 1000, temperature = 0;
    std::uint32_t status = 0, id = 0;
    WDGSetTimeout(0, &timeout);
    WDGReadStatus(0, &status);
    WDGSetResetDuration(0, &duration);
    QueryCardID(0, &id);
    WDGStart(0);
    WDGPet(0);
    WDGReadTemp(0, &temperature);
    WDGReadTemp(0, &temperature);
    WDGReadTemp(0, nullptr);
    EXPECT_TRUE(waitForExpiry(journalPath_));
    WDGStop(0);
    WDGStop(0);
    // A reload without emptying the journal: unload, the parser's message, load.
    qputenv("WDGSIM_SCENARIO", "colour=red");
    wdgsim_reset();
    WDGSetTimeout(0, &timeout);

    const auto entries = jl::read(journalPath_);
    for (const char* name :
         {jl::kLoad, jl::kUnload, jl::kSetTimeout, jl::kReadStatus, jl::kSetResetDuration, jl::kQueryCardId, jl::kStart,
          jl::kPet, jl::kReadTemp, jl::kStop, jl::kStall, jl::kExpired, jl::kScenarioError})
        EXPECT_FALSE(jl::only(entries, name).empty()) << name;
    EXPECT_EQ(pythonDump(journalPath_), dumped(entries));
}

// A card whose timer could not be started must not answer WDGStart with
// success: nothing would then notice a missed pet. A process limit of zero
// makes the helper's fork fail, in a child of the test so the limit stays
// there.
TEST_F(CardResetTest, AStartWhoseTimerCannotRunFails)
{
    double timeout = 8000;
    ASSERT_EQ(WDGSetTimeout(0, &timeout), 0u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is not held to the limit; the card's files are open already.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(101);
        ::_exit(static_cast<int>(WDGStart(0)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(wdgsim::kTimerFailed));
    const auto starts = jl::only(jl::read(journalPath_), jl::kStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].code, std::optional<std::uint32_t>(wdgsim::kTimerFailed));
    WDGStop(0);
}
#endif

}  // namespace
