// The result log: every outcome to the list, the first of each code per
// operation to the memo with its whole seconds since T+0.

#include "Support.h"

namespace {

// Feeds operation results to a real form's log at chosen times and compares the list and the memo
// with hand-written lines. The table cases go through one parameterized test, which replays its
// steps with log() and checks both outputs after each step. LogLimitsTest reuses the same fixture
// for the limits on size and for the refresh of the view. Once the form is built, its memo is
// copied and its idle hook cleared, so the steps alone add new lines.
enum class Op { Pet, Temp };

struct Step {
    Op op;
    double seconds;  // since T+0
    std::uint32_t code;
    const char* listLine;
    const char* memoLine;  // nullptr: the memo gets nothing
};

struct LogCase {
    const char* name;
    std::vector<Step> steps;
};

// A code counts as seen for the whole run, not just when it repeats the one before: in
// ReadFailuresAndRecovery, 5 comes back at 13.0 s after a 7 and still adds nothing to the memo.
// Code 0 follows the same rule and reads "OK". Stamps round to the nearest second with halves to
// the even one, so 2.5 gives T+2, 3.5 gives T+4 and 4.5 gives T+4 again.
const LogCase kCases[] = {
    {"FirstPetThenRepeats",
     {{Op::Pet, 4.0, 0, "WDGPet OK", "T+4: WDGPet OK"}, {Op::Pet, 8.0, 0, "WDGPet OK", nullptr}}},
    {"ReadFailuresAndRecovery",
     {{Op::Temp, 0.3, 5, "WDGReadTemp Error 5", "T+0: WDGReadTemp Error 5"},
      {Op::Temp, 1.0, 5, "WDGReadTemp Error 5", nullptr},
      {Op::Temp, 12.6, 7, "WDGReadTemp Error 7", "T+13: WDGReadTemp Error 7"},
      {Op::Temp, 13.0, 5, "WDGReadTemp Error 5", nullptr},
      {Op::Temp, 20.5, 0, "WDGReadTemp OK", "T+20: WDGReadTemp OK"},
      {Op::Temp, 21.0, 7, "WDGReadTemp Error 7", nullptr}}},
    {"EachOperationHasItsOwnSeen",
     {{Op::Temp, 1.0, 5, "WDGReadTemp Error 5", "T+1: WDGReadTemp Error 5"},
      {Op::Pet, 4.0, 5, "WDGPet Error 5", "T+4: WDGPet Error 5"},
      {Op::Pet, 8.0, 5, "WDGPet Error 5", nullptr}}},
    {"AllBitsSetIsUnsigned",
     {{Op::Temp, 2.0, 0xFFFFFFFFu, "WDGReadTemp Error 4294967295", "T+2: WDGReadTemp Error 4294967295"},
      {Op::Temp, 3.0, 0xFFFFFFFFu, "WDGReadTemp Error 4294967295", nullptr}}},
    {"StampsRoundHalvesToEven",
     {{Op::Temp, 0.4, 1, "WDGReadTemp Error 1", "T+0: WDGReadTemp Error 1"},
      {Op::Temp, 2.5, 2, "WDGReadTemp Error 2", "T+2: WDGReadTemp Error 2"},
      {Op::Temp, 3.5, 3, "WDGReadTemp Error 3", "T+4: WDGReadTemp Error 3"},
      {Op::Temp, 4.5, 4, "WDGReadTemp Error 4", "T+4: WDGReadTemp Error 4"},
      {Op::Temp, 4.6, 6, "WDGReadTemp Error 6", "T+5: WDGReadTemp Error 6"}}},
};

// GoogleTest finds this through the argument's namespace, so it must stay beside LogCase. Without
// it a failure would show the parameter as raw bytes.
void PrintTo(const LogCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogResultTest : public CardTest, public ::testing::WithParamInterface<LogCase> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        form_ = makeForm();
        // Read after the form is built, because the memo may already hold start-up lines. Expected
        // lines are appended to this copy.
        memoAtStart_ = memoLines(*form_);
        // The steps drive the log directly: no pass runs.
        app().OnIdle.clear();
    }
    void TearDown() override
    {
        // The form has to go while the base fixture is still set up, since destroying it runs its
        // shutdown.
        form_.reset();
        CardTest::TearDown();
    }
    void log(Op op, double seconds, std::uint32_t code)
    {
        // Adding 0.5 before the cast rounds to the nearest tick. A product that lands just under a
        // whole tick, as 0.3 times the frequency may, would otherwise lose one. This holds only
        // for times of 0 or more.
        const auto ticks = static_cast<std::int64_t>(seconds * static_cast<double>(Frequency) + 0.5);
        // Times count from the form's own start count, so the stamp does not depend on where the
        // fake clock stood when the form was built.
        fakeclock::setCount(TMainFormProbe::startCount(*form_) + ticks);
        TMainFormProbe::logResult(*form_, op == Op::Pet ? PetLog : TempLog, code);
    }

    std::unique_ptr<TMainForm> form_;
    QStringList memoAtStart_;
};

TEST_P(LogResultTest, ListAndMemo)
{
    // The memo's expectation starts from its start-up lines, the list's from nothing, so a form
    // whose list is not empty at the start fails at the first step. Whole contents are compared
    // each time, which also catches stray or reordered lines.
    QStringList expectedMemo = memoAtStart_;
    QStringList expectedList;
    for (const Step& s : GetParam().steps) {
        log(s.op, s.seconds, s.code);
        expectedList.append(QString::fromLatin1(s.listLine));
        if (s.memoLine)
            expectedMemo.append(QString::fromLatin1(s.memoLine));
        EXPECT_EQ(form_->LogList->lines(), expectedList) << "after " << s.listLine << " at " << s.seconds;
        EXPECT_EQ(memoLines(*form_), expectedMemo) << "after " << s.listLine << " at " << s.seconds;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogResultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A separate suite for plain TEST_F tests. No parameter is set in them, so calling GetParam() here
// would abort.
class LogLimitsTest : public LogResultTest {};

TEST_F(LogLimitsTest, SeventeenthLineDropsTheFirst)
{
    for (std::uint32_t code = 1; code <= 16; ++code)
        log(Op::Temp, 1.0, code);
    ASSERT_EQ(form_->LogList->count(), 16);
    log(Op::Temp, 1.0, 17);
    EXPECT_EQ(form_->LogList->count(), 16);
    EXPECT_EQ(form_->LogList->lines().first(), QStringLiteral("WDGReadTemp Error 2"));
    EXPECT_EQ(form_->LogList->lines().last(), QStringLiteral("WDGReadTemp Error 17"));
    // Both operations share the one list: a pet's line also pushes out the oldest, which by now is
    // the read error with code 2.
    log(Op::Pet, 1.0, 0);
    EXPECT_EQ(form_->LogList->count(), 16);
    EXPECT_EQ(form_->LogList->lines().last(), QStringLiteral("WDGPet OK"));
}

TEST_F(LogLimitsTest, ManyDistinctCodesKeepTheirFirstOccurrenceOrder)
{
    // However many codes there are, the memo gets each once, in the order
    // they first came.
    const std::vector<std::uint32_t> codes = {9, 3, 0xFFFFFFFF, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 0, 13};
    for (int round = 0; round < 3; ++round)
        for (std::uint32_t c : codes)
            log(Op::Temp, 1.0, c);
    QStringList expected = memoAtStart_;
    std::vector<std::int32_t> seen;
    for (std::uint32_t c : codes) {
        expected.append(c == 0 ? QStringLiteral("T+1: WDGReadTemp OK")
                               : QStringLiteral("T+1: WDGReadTemp Error %1").arg(c));
        // Seen holds signed values, so 0xFFFFFFFF is recorded as -1, although the memo prints it
        // as 4294967295.
        seen.push_back(static_cast<std::int32_t>(c));
    }
    EXPECT_EQ(memoLines(*form_), expected);
    EXPECT_EQ(TempLog.Seen, seen);
    EXPECT_TRUE(PetLog.Seen.empty());
}

TEST_F(LogLimitsTest, EndlessNewCodesStopBeingRecordedOnce)
{
    const std::size_t limit = TLoggable::kMaxRecordedCodes;
    for (std::uint32_t code = 1; code <= limit + 500; ++code)
        log(Op::Temp, 7.0, code);
    // An old code past the limit: still nothing new in the memo.
    log(Op::Temp, 8.0, 3);
    const QStringList memo = memoLines(*form_);
    // The extra line is the single notice that recording has stopped. With a limit of 1000, codes
    // 1 to 1500 add 1001 lines, not 1500. The notice below spells out 1000, so changing the limit
    // means looking at that text too.
    ASSERT_EQ(memo.size(), memoAtStart_.size() + static_cast<int>(limit) + 1);
    EXPECT_EQ(memo.at(memoAtStart_.size()), QStringLiteral("T+7: WDGReadTemp Error 1"));
    EXPECT_EQ(memo.at(memo.size() - 2), QStringLiteral("T+7: WDGReadTemp Error %1").arg(limit));
    EXPECT_EQ(memo.last(),
              QStringLiteral("T+7: WDGReadTemp: more than 1000 distinct codes; further new codes are not recorded."));
    EXPECT_EQ(TempLog.Seen.size(), limit);
    // The list still shows every outcome, and the other operation is unaffected.
    EXPECT_EQ(form_->LogList->lines().last(), QStringLiteral("WDGReadTemp Error 3"));
    // Of the 16 lines, index 15 is the repeated code 3, so index 14 holds the last code of the
    // loop.
    EXPECT_EQ(form_->LogList->lines().at(14), QStringLiteral("WDGReadTemp Error %1").arg(limit + 500));
    log(Op::Pet, 8.0, 5);
    EXPECT_EQ(memoLines(*form_).last(), QStringLiteral("T+8: WDGPet Error 5"));
}

TEST_F(LogLimitsTest, ViewCatchesUpWithinARefresh)
{
    form_->show();
    ASSERT_TRUE(waitExposed(form_.get()));
    const QAbstractItemModel* shown = form_->LogList->model();
    // The second round logs codes 6 to 45 after a refresh has already happened, which shows that a
    // later burst schedules another one.
    for (const std::uint32_t last : {40u, 45u}) {
        for (std::uint32_t code = last - 39; code <= last; ++code)
            log(Op::Temp, 1.0, code);
        // Read after the 40 calls and before the loop runs, so a refresh made during the calls
        // would not be counted and the difference would be 0.
        const quint64 before = form_->LogList->refreshCount();
        spinFor(100);
        EXPECT_EQ(form_->LogList->refreshCount() - before, 1u) << "40 changes, one refresh";
        ASSERT_EQ(shown->rowCount(), 16);
        EXPECT_EQ(shown->index(15, 0).data().toString(), QStringLiteral("WDGReadTemp Error %1").arg(last));
        EXPECT_EQ(shown->index(0, 0).data().toString(), QStringLiteral("WDGReadTemp Error %1").arg(last - 15));
    }
}

}  // namespace
