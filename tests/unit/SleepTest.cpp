// The machine's sleep: the card stopped before it, armed again after it,
// whether the system announced the sleep or the clock shows it afterwards.

#include "FakePower.h"
#include "Support.h"

#include "cardsim/JournalReader.h"

#include <stdexcept>

namespace {

constexpr std::int64_t kSecond = 10'000'000;  // the fake clock's default frequency
constexpr std::int64_t kInterval = 4 * kSecond;
constexpr std::int64_t kMillisecond = kSecond / 1000;
// The fake system lets a lock delay a sleep by 2 s; a sleep then begins
// within 30 s more or not at all.
constexpr std::int64_t kSleepDelayUs = 2'000'000;
constexpr std::int64_t kSleepBeginsWithin = 32 * kSecond;

enum class Step {
    Sleep,       // the system announces the sleep
    Wake,        // ... and the wake
    Later,       // the tick counter moves on by 10 s
    Slept,       // the clock shows a sleep of a millisecond
    Dozed,       // ... of a tick less than a millisecond
    Napped,      // ... of 0.4 ms
    Counted,     // the kernel counts a sleep the clock does not show
    Tick,        // the tick counter moves on by a millisecond
    AwakeAlmost, // ... to a tick short of the time a sleep may take to begin after its announcement
    AwakeLonger, // ... to that time
    Pass,        // one polling pass
    PassFails    // a pass whose reading of the counter throws: polling ends
};

const std::vector<std::string> kStop = {"WDGStop"};
const std::vector<std::string> kArm = {"WDGSetTimeout", "WDGSetResetDuration", "WDGStart"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SleepCase {
    const char* name;
    std::string scenario;
    std::vector<Step> steps;
    QStringList memo;                     // after the start-up's report
    std::vector<std::string> callsAfter;  // the start-up's, pets and reads left out
    bool held;                            // the sleep lock at the end
    bool stopAtClose;                     // false: the card had its stop for the sleep
    int pets = 0;
};

const QString kStopped = "Stopped for sleep: WDGStop OK";
const QString kStarted = "Started after the wake: WDGStart OK";
const QString kUnannounced = "Woke from a sleep not announced: WDGStop OK";

const SleepCase kCases[] = {
    {"AnnouncedSleepAndWake",
     "",
     {Step::Later, Step::Sleep, Step::Wake},
     {"T+10: " + kStopped, "T+10: " + kStarted},
     kStop + kArm,
     true,
     true},
    {"TwoSleeps",
     "",
     {Step::Sleep, Step::Wake, Step::Later, Step::Sleep, Step::Wake},
     {"T+0: " + kStopped, "T+0: " + kStarted, "T+10: " + kStopped, "T+10: " + kStarted},
     kStop + kArm + kStop + kArm,
     true,
     true},
    {"CardRefusesToStartAfterTheWake",
     "restart=9",
     {Step::Sleep, Step::Wake, Step::Pass},
     {"T+0: " + kStopped, "T+0: Started after the wake: WDGStart Error 9", "T+0: WDGReadTemp OK"},
     kStop + kArm,
     false,
     true},
    // A card the refused start left stopped has no stop to make, nor a line
    // that claims one; the next wake tries it again.
    {"NoStopOfACardARefusedStartLeftStopped",
     "restart=9",
     {Step::Sleep, Step::Wake, Step::Later, Step::Sleep, Step::Wake},
     {"T+0: " + kStopped, "T+0: Started after the wake: WDGStart Error 9",
      "T+10: Started after the wake: WDGStart Error 9"},
     kStop + kArm + kArm,
     false,
     true},
    // The card counts down still: it is petted until the machine sleeps, and
    // the wake stops it before it is armed again.
    {"StopThatFailsAtTheAnnouncement",
     "stop=7",
     {Step::Sleep, Step::Later, Step::Pass, Step::Wake},
     {"T+0: Not stopped for sleep: WDGStop Error 7; petted until the machine sleeps.", "T+10: WDGPet OK",
      "T+10: WDGReadTemp OK", "T+10: Woke after a failed stop: WDGStop Error 7", "T+10: " + kStarted},
     kStop + kStop + kArm,
     true,
     true,
     1},
    {"StopThatFailsThenAnUnannouncedWake",
     "stop=7",
     {Step::Sleep, Step::Slept, Step::Tick, Step::Pass},
     {"T+0: Not stopped for sleep: WDGStop Error 7; petted until the machine sleeps.",
      "T+0: Woke from a sleep not announced: WDGStop Error 7", "T+0: " + kStarted, "T+0: WDGReadTemp OK"},
     kStop + kStop + kArm,
     true,
     true},
    // Each of the program's windows hears the broadcast on Windows.
    {"RepeatedSleepStopsOnce", "", {Step::Sleep, Step::Sleep}, {"T+0: " + kStopped}, kStop, false, false},
    {"WakeWithoutSleep", "", {Step::Wake, Step::Pass}, {"T+0: WDGReadTemp OK"}, {}, true, true},
    {"UnannouncedSleepOfAMillisecond",
     "",
     {Step::Later, Step::Slept, Step::Pass},
     {"T+10: " + kUnannounced, "T+10: " + kStarted, "T+10: WDGReadTemp OK"},
     kStop + kArm,
     true,
     true},
    {"ClockGrowthBelowAMillisecond", "", {Step::Dozed, Step::Tick, Step::Pass}, {"T+0: WDGReadTemp OK"}, {}, true, true},
    // Counted since the card was armed, not since the last reading.
    {"ShortSleepsAddUp",
     "",
     {Step::Napped, Step::Tick, Step::Pass, Step::Napped, Step::Tick, Step::Pass, Step::Napped, Step::Tick,
      Step::Pass},
     {"T+0: WDGReadTemp OK", "T+0: " + kUnannounced, "T+0: " + kStarted},
     kStop + kArm,
     true,
     true},
    // A kernel that times a sleep by the real-time clock's whole seconds
    // adds nothing for most sleeps under a second; it counts them all.
    {"SleepTheKernelCountedAndTheClockMissed",
     "",
     {Step::Counted, Step::Tick, Step::Pass, Step::Tick, Step::Pass},
     {"T+0: " + kUnannounced, "T+0: " + kStarted, "T+0: WDGReadTemp OK"},
     kStop + kArm,
     true,
     true},
    // The clock is read at most once a millisecond of passes.
    {"ClockReadOnceAMillisecond",
     "",
     {Step::Slept, Step::Pass, Step::Tick, Step::Pass},
     {"T+0: WDGReadTemp OK", "T+0: " + kUnannounced, "T+0: " + kStarted},
     kStop + kArm,
     true,
     true},
    // The pass after the wake may come before logind's word of it.
    {"ClockFindsTheWakeFirst",
     "",
     {Step::Sleep, Step::Slept, Step::Tick, Step::Pass, Step::Wake},
     {"T+0: " + kStopped, "T+0: " + kStarted, "T+0: WDGReadTemp OK"},
     kStop + kArm,
     true,
     true},
    // Announced, and neither the wake nor the clock shows a sleep: armed
    // again once it can no longer begin, not before.
    {"SleepThatNeverComes",
     "",
     {Step::Sleep, Step::AwakeAlmost, Step::Pass, Step::AwakeLonger, Step::Pass},
     {"T+0: " + kStopped, "T+32: No sleep came within 32 s of its announcement.", "T+32: Started again: WDGStart OK",
      "T+32: WDGReadTemp OK"},
     kStop + kArm,
     true,
     true},
    // Stopped and not yet woken: nothing to pet or read.
    {"NoPassTouchesTheCardWhileAsleep",
     "",
     {Step::Sleep, Step::Pass, Step::Pass},
     {"T+0: " + kStopped},
     kStop,
     false,
     false},
    // No pets follow a wake: the card would only reset the machine.
    {"NotArmedAgainOncePollingEnded",
     "",
     {Step::PassFails, Step::Sleep, Step::Wake, Step::Slept, Step::AwakeLonger},
     {"T+0: " + kStopped},
     kStop,
     false,
     false},
    {"CardThatDidNotStartIsLeftAlone",
     "start=5",
     {Step::Sleep, Step::Wake, Step::Slept, Step::Tick, Step::Pass},
     {"T+0: WDGReadTemp OK"},
     {},
     false,
     true},
};

void PrintTo(const SleepCase& c, std::ostream* os)
{
    *os << c.name;
}

// The calls after the first `skip`, pets and reads left out unless `passes`.
std::vector<std::string> callsBut(const std::vector<std::string>& all, std::size_t skip, bool passes = false)
{
    std::vector<std::string> kept;
    for (std::size_t i = skip; i < all.size(); ++i) {
        if (passes || (all[i] != "WDGPet" && all[i] != "WDGReadTemp"))
            kept.push_back(all[i]);
    }
    return kept;
}

class SleepTest : public CardTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepTest, CardStoppedBeforeAndArmedAgainAfter)
{
    const SleepCase& c = GetParam();
    useCard(c.scenario);
    auto form = makeForm();
    const int reportLines = static_cast<int>(memoLines(*form).size());
    const std::size_t startUpCalls = calls().size();
    ASSERT_TRUE(fakepower::watching());
    fakepower::setSleepDelayUs(kSleepDelayUs);
    std::int64_t slept = 0;
    std::int64_t announced = fakeclock::count();
    bool done = true;
    for (const Step step : c.steps) {
        switch (step) {
        case Step::Sleep:
            announced = fakeclock::count();
            fakepower::sleep();
            EXPECT_FALSE(fakepower::held()) << "the lock outlived the stop";
            break;
        case Step::Wake:
            fakepower::wake();
            break;
        case Step::Later:
            fakeclock::setCount(fakeclock::count() + 10 * kSecond);
            break;
        case Step::Tick:
            fakeclock::setCount(fakeclock::count() + kSecond / 1000);
            break;
        case Step::Slept:
        case Step::Dozed:
        case Step::Napped:
            slept += step == Step::Slept ? kMillisecond : step == Step::Dozed ? kMillisecond - 1 : kMillisecond * 2 / 5;
            fakeclock::setSlept(slept);
            break;
        case Step::Counted:
            fakeclock::countSleep();
            break;
        case Step::AwakeAlmost:
        case Step::AwakeLonger:
            fakeclock::setCount(announced + kSleepBeginsWithin - (step == Step::AwakeAlmost ? 1 : 0));
            break;
        case Step::Pass:
            TMainFormProbe::pass(*form, done);
            break;
        case Step::PassFails:
            fakeclock::throwOnNextRead("counter gone");
            EXPECT_THROW(TMainFormProbe::pass(*form, done), std::runtime_error);
            break;
        }
    }
    EXPECT_EQ(memoLines(*form).mid(reportLines), c.memo);
    EXPECT_EQ(callsBut(calls(), startUpCalls), c.callsAfter);
    EXPECT_EQ(fakepower::held(), c.held);
    EXPECT_EQ(callCount("WDGPet"), c.pets);

    const int stops = callCount("WDGStop");
    form.reset();
    EXPECT_EQ(callCount("WDGStop") - stops, c.stopAtClose ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SleepTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After the wake the schedule starts again from the card's start: the pets
// the sleep skipped are not made up in a burst.
TEST_F(CardTest, ScheduleStartsAgainAfterTheWake)
{
    auto form = makeForm();
    fakepower::sleep();
    fakeclock::setCount(fakeclock::count() + 3 * kInterval + 5);
    fakepower::wake();
    EXPECT_EQ(TMainFormProbe::nextPet(*form), fakeclock::count() + kInterval);
    bool done = true;
    TMainFormProbe::pass(*form, done);
    EXPECT_EQ(callCount("WDGPet"), 0);
    fakeclock::setCount(fakeclock::count() + kInterval);
    TMainFormProbe::pass(*form, done);
    TMainFormProbe::pass(*form, done);
    EXPECT_EQ(callCount("WDGPet"), 1);
}

// A card library that pumps messages inside its call hands the window the
// system's word of a sleep or a wake while the pass holds the ending lock:
// the word waits for the pass to return, and is heeded before the next one.
enum class Word { Sleep, Wake };

class PumpingCard {
public:
    PumpingCard(TMainForm& form, Word word)
        : form_(form)
        , word_(word)
    {
    }
    // One pass of the window's, with the word told inside its first.
    void pass(QObject*, bool& done)
    {
        TMainFormProbe::pass(form_, done);
        if (!told_) {
            told_ = true;
            word_ == Word::Sleep ? fakepower::sleep() : fakepower::wake();
        }
    }

private:
    TMainForm& form_;
    Word word_;
    bool told_ = false;
};

struct WordInsideCase {
    const char* name;
    std::string scenario;
    bool sleepBefore;  // announced outside a pass first
    Word word;
    bool closedFirst;  // the window closes before the loop is back
    std::vector<std::string> inside;  // the calls until the pass has returned
    std::vector<std::string> after;   // ... and once the loop is back
};

const std::vector<std::string> kPass = {"WDGPet", "WDGReadTemp"};

const WordInsideCase kWordsInside[] = {
    {"SleepToldDuringAPass", "", false, Word::Sleep, false, kPass, kPass + kStop},
    // A failed stop left the card petted; the wake stops it and arms it again.
    {"WakeToldDuringAPass", "stop=7", true, Word::Wake, false, kStop + kPass, kStop + kPass + kStop + kArm},
    // The close stops the card; the word it outlived does nothing more.
    {"WindowClosedBeforeTheLoopIsBack", "", false, Word::Sleep, true, kPass, kPass + kStop},
};

void PrintTo(const WordInsideCase& c, std::ostream* os)
{
    *os << c.name;
}

class WordInsideTest : public CardTest, public ::testing::WithParamInterface<WordInsideCase> {};

TEST_P(WordInsideTest, HeededOnceThePassReturns)
{
    const WordInsideCase& c = GetParam();
    useCard(c.scenario);
    auto form = makeForm();
    const std::size_t startUp = calls().size();
    if (c.sleepBefore)
        fakepower::sleep();
    PumpingCard card(*form, c.word);
    app().OnIdle.set<&PumpingCard::pass>(&card);
    fakeclock::setCount(fakeclock::count() + kInterval);
    EXPECT_FALSE(app().RunIdleHook());
    EXPECT_EQ(callsBut(calls(), startUp, true), c.inside);
    if (c.closedFirst)
        form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(callsBut(calls(), startUp, true), c.after);
    if (form && c.word == Word::Sleep) {
        EXPECT_TRUE(memoLines(*form).contains("T+4: " + kStopped));
        const std::size_t asleep = calls().size();
        bool done = true;
        TMainFormProbe::pass(*form, done);
        EXPECT_EQ(calls().size(), asleep) << "a pass touched the card stopped for sleep";
    }
}

INSTANTIATE_TEST_SUITE_P(Words, WordInsideTest, ::testing::ValuesIn(kWordsInside),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardTest, AbsentCardHasNoSleepWatch)
{
    useCard("absent");
    auto form = makeForm();
    EXPECT_FALSE(fakepower::watching());
}

}  // namespace
