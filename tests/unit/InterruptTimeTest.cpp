// Windows' time asleep from its two interrupt-time counts, fed with readings:
// the bounded reading, the conversion to ticks, and the window's check that
// arms the card again after a sleep of a millisecond or more. Pure
// arithmetic, so it runs wherever the unit tests run, under Wine among them.

#include "Support.h"

#include "platform/SleptFromInterruptTime.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using platform::interrupttime::kErrorUnits;
using platform::interrupttime::kUnitsPerSecond;
constexpr std::int64_t kMillisecondUnits = kUnitsPerSecond / 1000;
constexpr std::int64_t kPmTimer = 3'579'545;  // the ACPI power-management timer, a counter of odd frequency

// The counts as the system would give them, one reading after another.
struct Readings {
    std::vector<std::uint64_t> biased;  // two a try: before and after
    std::vector<std::uint64_t> unbiased;
};

std::optional<std::int64_t> slept(const Readings& r, std::int64_t frequency)
{
    std::size_t b = 0, u = 0;
    return platform::interrupttime::sleptTicks([&] { return r.biased.at(b++); }, [&] { return r.unbiased.at(u++); },
                                               frequency);
}

// `tries` reads too far apart, then, unless `tries` is all of them, one
// whose count with the sleep is `with` around the other's `without`.
Readings after(int tries, std::uint64_t with, std::uint64_t without)
{
    Readings r;
    for (int i = 0; i < tries; ++i) {
        r.biased.insert(r.biased.end(), {with, with + 2 * kErrorUnits + 1});
        r.unbiased.push_back(without);
    }
    r.biased.insert(r.biased.end(), {with - kErrorUnits, with + kErrorUnits});
    r.unbiased.push_back(without);
    return r;
}

struct InterruptTimeCase {
    const char* name;
    Readings readings;
    std::int64_t frequency;
    std::optional<std::int64_t> slept;
};

const InterruptTimeCase kCases[] = {
    // At 10 MHz a tick is the counts' own unit.
    {"NoSleep", after(0, 5'000'000, 5'000'000), 10'000'000, 0},
    {"MidpointOfTheTwoReads", {{1'000, 1'010}, {500}}, 10'000'000, 505},
    {"ReadsAtTheirWidestApart", {{1'000, 1'000 + 2 * kErrorUnits}, {0}}, 10'000'000, 1'000 + kErrorUnits},
    {"PreemptedThenClose", after(3, 90'000, 80'000), 10'000'000, 10'000},
    {"NeverCloseEnough", after(platform::interrupttime::kTries, 90'000, 80'000), 10'000'000, std::nullopt},
    {"AMillisecondOnThePowerManagementTimer", after(0, 7 * kMillisecondUnits, 6 * kMillisecondUnits), kPmTimer,
     kPmTimer / 1000},
    // A year asleep at 3 GHz: neither step of the conversion outgrows 64 bits.
    {"AYearAtThreeGigahertz", after(0, 2 * 31'536'000 * kUnitsPerSecond, 31'536'000 * kUnitsPerSecond), 3'000'000'000,
     31'536'000LL * 3'000'000'000},
    // Read late, the count without the sleep may pass the midpoint: no sleep.
    {"WithoutTheSleepPastTheMidpoint", {{1'000, 1'100}, {1'080}}, 10'000'000, 0},
    {"CounterWithoutAFrequency", after(0, 2'000, 1'000), 0, std::nullopt},
};

void PrintTo(const InterruptTimeCase& c, std::ostream* os)
{
    *os << c.name;
}

class InterruptTimeTest : public ::testing::TestWithParam<InterruptTimeCase> {};

TEST_P(InterruptTimeTest, SleptTicks)
{
    const InterruptTimeCase& c = GetParam();
    EXPECT_EQ(slept(c.readings, c.frequency), c.slept);
}

INSTANTIATE_TEST_SUITE_P(Readings, InterruptTimeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SleepFoundCase {
    const char* name;
    std::int64_t asleepUnits;  // the growth of the bias after the arming
    bool armedAgain;
};

const SleepFoundCase kSleeps[] = {
    {"AMillisecond", kMillisecondUnits, true},
    {"AnHour", 3'600 * kUnitsPerSecond, true},
    {"JustShortOfAMillisecond", kMillisecondUnits - 5 * kErrorUnits, false},
};

void PrintTo(const SleepFoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class SleepFoundTest : public CardTest, public ::testing::WithParamInterface<SleepFoundCase> {};

// The counts a program would read at its arming and a pass later, on a
// counter of odd frequency: the window arms the card again after a sleep of
// a millisecond or more, and leaves it be after less.
TEST_P(SleepFoundTest, ArmedAgainAfterASleepOfAMillisecond)
{
    const SleepFoundCase& c = GetParam();
    fakeclock::setFrequency(kPmTimer);
    const std::uint64_t bootedAgo = 86'400 * kUnitsPerSecond, sleptBefore = 600 * kUnitsPerSecond;
    fakeclock::setSlept(*slept(after(0, bootedAgo, bootedAgo - sleptBefore), kPmTimer));
    auto form = makeForm();
    const std::size_t startUp = calls().size();
    const std::uint64_t later = bootedAgo + c.asleepUnits + kUnitsPerSecond;
    fakeclock::setSlept(*slept(after(0, later, later - sleptBefore - c.asleepUnits), kPmTimer));
    fakeclock::setCount(fakeclock::count() + kPmTimer / 1000);
    bool done = true;
    TMainFormProbe::pass(*form, done);
    const std::vector<std::string> all = calls();
    const std::vector<std::string> rearm = {"WDGStop", "WDGSetTimeout", "WDGSetResetDuration", "WDGStart"};
    std::vector<std::string> since(all.begin() + static_cast<std::ptrdiff_t>(startUp), all.end());
    since.erase(std::remove_if(since.begin(), since.end(), [](const std::string& n) { return n == "WDGReadTemp"; }),
                since.end());
    EXPECT_EQ(since, c.armedAgain ? rearm : std::vector<std::string>{});
    EXPECT_EQ(memoLines(*form).contains("T+0: Woke from a sleep not announced: WDGStop OK"), c.armedAgain);
}

INSTANTIATE_TEST_SUITE_P(Sleeps, SleepFoundTest, ::testing::ValuesIn(kSleeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
