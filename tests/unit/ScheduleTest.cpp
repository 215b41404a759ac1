// The pet schedule, driven pass by pass with the fake clock at 10 MHz.

#include "Support.h"

namespace {

constexpr std::int64_t kHz = 10'000'000;
constexpr std::int64_t kStart = 5'000'000'000;

class ScheduleTest : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        fakeclock::setCount(kStart);
    }
    void TearDown() override
    {
        form_.reset();
        CardTest::TearDown();
    }
    void start(const std::string& scenario = "")
    {
        useCard(scenario);
        form_ = makeForm();
        ASSERT_EQ(TMainFormProbe::petInterval(*form_), 4 * kHz);
        // The passes are driven by hand here.
        app().OnIdle.clear();
    }
    // One pass at this many seconds after T+0; the number of pets it made.
    int passAt(double seconds)
    {
        fakeclock::setCount(kStart + static_cast<std::int64_t>(seconds * kHz));
        const int before = callCount("WDGPet");
        bool done = true;
        TMainFormProbe::pass(*form_, done);
        EXPECT_FALSE(done) << "a pass always asks to be called again";
        return callCount("WDGPet") - before;
    }
    std::int64_t nextPetSeconds() const { return (TMainFormProbe::nextPet(*form_) - kStart) / kHz; }

    std::unique_ptr<TMainForm> form_;
};

TEST_F(ScheduleTest, PetsFallDueEveryFourSeconds)
{
    start();
    EXPECT_EQ(passAt(0.0), 0);
    EXPECT_EQ(passAt(3.9999999), 0);
    EXPECT_EQ(passAt(4.0), 1) << "a count equal to NextPet is due";
    EXPECT_EQ(passAt(4.0), 0) << "at most one pet per due time";
    EXPECT_EQ(passAt(7.5), 0);
    EXPECT_EQ(passAt(8.0000001), 1);
    EXPECT_EQ(passAt(12.0), 1);
    EXPECT_EQ(nextPetSeconds(), 16);
    EXPECT_EQ(memoLines(*form_).mid(6), (QStringList{"T+0: WDGReadTemp OK", "T+4: WDGPet OK"}));
    EXPECT_EQ(form_->LogList->lines().count(QStringLiteral("WDGPet OK")), 3);
    EXPECT_EQ(form_->LogList->lines().count(QStringLiteral("WDGReadTemp OK")), 7) << "a read at every pass";
}

TEST_F(ScheduleTest, CadenceStaysAnchoredWhenPassesAreLate)
{
    start();
    EXPECT_EQ(passAt(4.3), 1);
    EXPECT_EQ(nextPetSeconds(), 8) << "advanced from its own value, not from the count";
    EXPECT_EQ(passAt(8.9), 1);
    EXPECT_EQ(nextPetSeconds(), 12);
}

TEST_F(ScheduleTest, StallIsCaughtUpOnePetPerPass)
{
    start();
    EXPECT_EQ(passAt(4.0000001), 1);
    // Nothing runs from just after 4 s until 14.5 s: the times due at 8 and
    // 12 s are served back to back, one per pass.
    EXPECT_EQ(passAt(14.5), 1);
    EXPECT_EQ(nextPetSeconds(), 12);
    EXPECT_EQ(passAt(14.5), 1);
    EXPECT_EQ(nextPetSeconds(), 16);
    EXPECT_EQ(passAt(14.5), 0);
    EXPECT_EQ(passAt(16.0), 1);
}

TEST_F(ScheduleTest, FailedPetChangesNothing)
{
    start("pet=5");
    EXPECT_EQ(passAt(4.0), 1);
    EXPECT_EQ(nextPetSeconds(), 8);
    EXPECT_EQ(passAt(4.5), 0) << "no retry outside the schedule";
    EXPECT_EQ(passAt(8.0), 1);
    EXPECT_EQ(memoLines(*form_).mid(6), (QStringList{"T+4: WDGPet Error 5", "T+4: WDGReadTemp OK"}));
}

TEST_F(ScheduleTest, ReadFailuresDoNotStopThePets)
{
    start("temp=5");
    EXPECT_EQ(passAt(1.0), 0);
    EXPECT_EQ(passAt(4.0), 1);
    EXPECT_EQ(passAt(8.0), 1);
    EXPECT_EQ(form_->LogList->lines().last(), QStringLiteral("WDGReadTemp Error 5"));
}

// The hook the start-up installs runs the pass from the real loop, and the
// shutdown clears it before the stop.
TEST_F(ScheduleTest, PollingRunsFromTheLoopUntilShutdown)
{
    useCard();
    form_ = makeForm();
    ASSERT_TRUE(app().OnIdle.isSet());
    EXPECT_EQ(app().OnIdle.object(), form_.get());
    fakeclock::setCount(kStart + 4 * kHz);
    spinFor(50);
    EXPECT_EQ(callCount("WDGPet"), 1);
    EXPECT_EQ(TMainFormProbe::nextPet(*form_), kStart + 8 * kHz);
    EXPECT_GT(form_->LogList->count(), 1);

    form_.reset();
    EXPECT_FALSE(app().OnIdle.isSet());
    spinFor(20);
    const auto all = calls();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "WDGStop");
    EXPECT_EQ(std::count(all.begin(), all.end(), "WDGStop"), 1);
}

}  // namespace
