// The simulated card's scripted codes and stalls as its callers meet them,
// what its journal records of them, and a reset that starts every script
// afresh.

#include "Support.h"

#include "cardsim/Host.h"
#include "cardsim/Journal.h"
#include "cardsim/JournalReader.h"
#include "cardsim/WdgSim.h"
#include "cardsim/TimerLoop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <fstream>
#include <stdexcept>
#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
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

// What the card says on standard error while it loads (its first call, or
// a reset), read from a file standing in for descriptor 2 meanwhile.
std::string stderrOfReset()
{
    std::fflush(stderr);
    char path[] = "/tmp/wdg-unit-stderr-XXXXXX";
    const int file = ::mkstemp(path);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    wdgsim_reset();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string out;
    char buf[512];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(path);
    return out;
}

// A journal the card cannot open is said, and the card works on without it;
// none holds the card up, a FIFO nobody reads included.
struct JournalRefusal {
    const char* name;
    void (*make)(const std::string& path);
    std::string reason;
};

void PrintTo(const JournalRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class JournalRefusalTest : public CardTest, public ::testing::WithParamInterface<JournalRefusal> {};

TEST_P(JournalRefusalTest, TheCardSaysSoAndWorksOnWithoutAJournal)
{
    const JournalRefusal& c = GetParam();
    const std::string path = dir_.filePath(QStringLiteral("refused")).toStdString() + "/journal";
    ::mkdir(dir_.filePath(QStringLiteral("refused")).toLocal8Bit().constData(), 0700);
    if (c.make)
        c.make(path);
    qputenv("WDGSIM_JOURNAL", QByteArray::fromStdString(path));
    qputenv("WDGSIM_SCENARIO", "");
    EXPECT_EQ(stderrOfReset(),
              "wdgsim: cannot open the journal " + path + ": " + c.reason + "; the card keeps no journal\n");
    double timeout = 8000;
    EXPECT_EQ(WDGSetTimeout(0, &timeout), 0u);
    EXPECT_EQ(WDGStart(0), 0u);
    EXPECT_EQ(WDGPet(0), 0u);
    EXPECT_EQ(WDGStop(0), 0u);
    qputenv("WDGSIM_JOURNAL", QByteArray::fromStdString(journalPath_));
    useCard();
}

INSTANTIATE_TEST_SUITE_P(
    Journals, JournalRefusalTest,
    ::testing::Values(JournalRefusal{"FifoNobodyReads", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
                                     "No such device or address"},
                      JournalRefusal{"MissingFolder",
                                     [](const std::string& p) { ::rmdir(p.substr(0, p.rfind('/')).c_str()); },
                                     "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser's message names the item as it was given; in the journal it is
// one line whatever the item holds, and both readers give the item back.
struct FreeTextCase {
    const char* name;
    std::string item;
};

void PrintTo(const FreeTextCase& c, std::ostream* os)
{
    *os << c.name;
}

class JournalFreeTextTest : public CardTest, public ::testing::WithParamInterface<FreeTextCase> {};

TEST_P(JournalFreeTextTest, AnItemCannotForgeALine)
{
    const FreeTextCase& c = GetParam();
    std::ofstream(journalPath_, std::ios::trunc);
    qputenv("WDGSIM_SCENARIO", QByteArray::fromStdString(c.item));
    wdgsim_reset();
    double timeout = 8000;
    EXPECT_EQ(WDGSetTimeout(0, &timeout), wdgsim::kNoSuchCard);

    std::ifstream in(journalPath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // unload of the last run, the parser's message, load, WDGSetTimeout.
    ASSERT_EQ(lines.size(), 4u) << "a line was forged or split";
    for (const std::string& line : lines) {
        for (const unsigned char ch : line)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "byte " << int(ch) << " in " << line;
    }
    const auto entries = jl::read(journalPath_);
    EXPECT_EQ(jl::callNames(entries), (std::vector<std::string>{jl::kSetTimeout}));
    const auto errors = jl::only(entries, jl::kScenarioError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "bad scenario item '" + c.item + "': unknown key");
    const std::string command = std::string(WDG_PYTHON) + " -c \"import sys; sys.path.insert(0, '"
        + std::string(WDG_JOURNAL_PY).substr(0, std::string(WDG_JOURNAL_PY).rfind('/'))
        + "'); import journal; e = journal.only(journal.read(sys.argv[1]), journal.SCENARIO_ERROR); "
          "sys.stdout.buffer.write(e[0].text.encode())\" '"
        + journalPath_ + "'";
    std::string python;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            python.append(buf, n);
        ::pclose(p);
    }
    EXPECT_EQ(python, errors[0].text);
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalFreeTextTest,
                         ::testing::Values(FreeTextCase{"Newline", "x=1\n123 WDGStop card=0 -> 0"},
                                           FreeTextCase{"CarriageReturn", "x=1\r123 WDGStop card=0 -> 0"},
                                           FreeTextCase{"Controls", std::string("x=\x01\x1b[2J\x7f", 7)},
                                           FreeTextCase{"Backslash", "x=\\x0A"},
                                           FreeTextCase{"Utf8", "farbe=gr\xC3\xBCn"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A timeout in force is timed only when the card's timer can time it: from
// 1 ms (its loop looks once a millisecond) to below 10^12 ms. One asked for
// below 1 ms is refused as a non-positive one is.
struct TimedCase {
    const char* name;
    std::string scenario;
    double requested;
    std::uint32_t code;  // of WDGSetTimeout
    const char* timed;   // the journal's WDGStart timed=, when it starts
};

void PrintTo(const TimedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeoutInForceTest : public CardTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimeoutInForceTest, IsTimedOnlyWhenTheTimerCanTimeIt)
{
    const TimedCase& c = GetParam();
    useCard(c.scenario);
    double timeout = c.requested;
    ASSERT_EQ(WDGSetTimeout(0, &timeout), c.code);
    if (c.code != 0)
        return;
    ASSERT_EQ(WDGStart(0), 0u);
    const auto starts = jl::only(jl::read(journalPath_), jl::kStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].field(jl::kTimed), c.timed);
    if (std::string(c.timed) == "1") {
        EXPECT_TRUE(waitForExpiry(journalPath_)) << "a timed card left unpetted expires";
    }
    WDGStop(0);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, TimeoutInForceTest,
                         ::testing::Values(TimedCase{"BelowTheFloor", "timeout=0.0000014", 8000, 0, "0"},
                                           TimedCase{"JustBelowTheFloor", "timeout=0.999", 8000, 0, "0"},
                                           TimedCase{"AtTheFloor", "timeout=1", 8000, 0, "1"},
                                           TimedCase{"NotANumber", "timeout=nan", 8000, 0, "0"},
                                           TimedCase{"Zero", "timeout=0", 8000, 0, "0"},
                                           TimedCase{"TooLong", "timeout=1e12", 8000, 0, "0"},
                                           TimedCase{"AskedBelowTheFloor", "", 0.5, wdgsim::kBadArgument, ""},
                                           TimedCase{"AskedAtTheFloor", "", 1, 0, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// stop=N: the card refuses to stop and runs on, and expires unpetted;
// throw=OP: the first such call throws out of the library, once a run.
TEST_F(CardResetTest, AStopThatFailsLeavesTheCardRunning)
{
    useCard("timeout=20;stop=9");
    double timeout = 8000;
    ASSERT_EQ(WDGSetTimeout(0, &timeout), 0u);
    ASSERT_EQ(WDGStart(0), 0u);
    EXPECT_EQ(WDGStop(0), 9u);
    EXPECT_TRUE(waitForExpiry(journalPath_));
}

TEST_F(CardResetTest, AThrowIsThrownOnceARun)
{
    for (int run = 0; run < 2; ++run) {
        useCard("throw=pet");
        double timeout = 8000;
        ASSERT_EQ(WDGSetTimeout(0, &timeout), 0u);
        EXPECT_THROW(WDGPet(0), std::runtime_error) << "run " << run;
        EXPECT_EQ(WDGPet(0), 0u);
        EXPECT_EQ(jl::only(jl::read(journalPath_), jl::kThrow).size(), 1u);
        WDGStop(0);
    }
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
