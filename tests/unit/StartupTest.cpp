// The start-up report, the order of card calls and the schedule it sets up.

#include "Support.h"

#include "cardsim/Host.h"
#include "cardsim/JournalReader.h"

#include <clocale>

#include <QEventLoop>
#include <QTimer>

namespace {

const std::vector<std::string> kStartedCalls = {"WDGSetTimeout", "WDGReadStatus", "WDGSetResetDuration", "QueryCardID",
                                                "WDGStart"};
const std::vector<std::string> kAbsentCalls = {"WDGSetTimeout"};
const std::vector<std::string> kNoCalls = {};

struct StartupCase {
    const char* name;
    std::int64_t frequency;
    std::string scenario;
    const char* locale;
    QStringList memo;
    std::vector<std::string> callsBeforeStop;
    std::int64_t petInterval;  // 0: no schedule
};

QStringList report(const QString& timeout, const QString& petting, const QString& status = "00",
                   const QString& id = "02D0")
{
    return {"Device found at 0.",           "Timeout in " + timeout + "s.", "Petting every " + petting + "s.",
            "T+0 at 2024:03:07::09:05:01.", "Status Byte: " + status,       "Device ID: " + id};
}

const QStringList kNotFound = {"Device not found.", "Ending."};

const StartupCase kCases[] = {
    {"DefaultTimeout", 10'000'000, "", "C", report("8", "4"), kStartedCalls, 40'000'000},
    {"AdjustedToSevenSeconds", 10'000'000, "timeout=7000", "C", report("7", "3.5"), kStartedCalls, 35'000'000},
    {"CommaLocale", 10'000'000, "timeout=7000", "de_DE", report("7", "3,5"), kStartedCalls, 35'000'000},
    {"StatusNeedsThreeDigits", 10'000'000, "status=0x1F3", "C", report("8", "4", "1F3"), kStartedCalls, 40'000'000},
    {"StatusPadded", 10'000'000, "status=5", "C", report("8", "4", "05"), kStartedCalls, 40'000'000},
    {"IdWithMoreDigits", 10'000'000, "id=0xABCDE", "C", report("8", "4", "00", "ABCDE"), kStartedCalls, 40'000'000},
    {"IdAllBits", 10'000'000, "id=0xFFFFFFFF", "C", report("8", "4", "00", "FFFFFFFF"), kStartedCalls, 40'000'000},
    // 2.5 ticks round to 2, 3.5 to 4: halves go to the even neighbour.
    {"HalfTickRoundsDown", 5, "timeout=1000", "C", report("1", "0.4"), kStartedCalls, 2},
    {"HalfTickRoundsUp", 7, "timeout=1000", "C", report("1", "0.571428571428571"), kStartedCalls, 4},
    {"FractionalTimeout", 1'000'000'000, "timeout=1234.5", "C", report("1.2345", "0.61725"), kStartedCalls,
     617'250'000},
    // A card that did not start says so; the schedule and polling stay as they are.
    {"StartFails", 10'000'000, "start=5", "C", report("8", "4") << "WDGStart Error 5", kStartedCalls, 40'000'000},
    {"StartFailsAllBits", 10'000'000, "start=4294967295", "C", report("8", "4") << "WDGStart Error 4294967295",
     kStartedCalls, 40'000'000},
    {"CardAbsent", 10'000'000, "absent", "C", kNotFound, kAbsentCalls, 0},
    // The card's own word on it after the program's lines.
    {"MalformedScenario",
     10'000'000,
     "timeout=soon",
     "C",
     {"Device not found.", "Ending.",
      "wdgsim: bad scenario item 'timeout=soon': timeout must be a number of milliseconds; the card reports itself "
      "absent"},
     kAbsentCalls,
     0},
    {"NoFrequency", 0, "", "C", {"The tick counter reports no usable frequency.", "Ending."}, kNoCalls, 0},
    {"NegativeFrequency", -1, "", "C", {"The tick counter reports no usable frequency.", "Ending."}, kNoCalls, 0},
    {"TimeoutNotANumber",
     10'000'000,
     "timeout=nan",
     "C",
     {"Device found at 0.", "The card's timeout of nan ms cannot be kept.", "Ending."},
     kAbsentCalls,
     0},
    {"TimeoutInfinite",
     10'000'000,
     "timeout=inf",
     "C",
     {"Device found at 0.", "The card's timeout of inf ms cannot be kept.", "Ending."},
     kAbsentCalls,
     0},
    {"TimeoutZero",
     10'000'000,
     "timeout=0",
     "C",
     {"Device found at 0.", "The card's timeout of 0 ms cannot be kept.", "Ending."},
     kAbsentCalls,
     0},
    {"TimeoutNegative",
     10'000'000,
     "timeout=-8000",
     "C",
     {"Device found at 0.", "The card's timeout of -8000 ms cannot be kept.", "Ending."},
     kAbsentCalls,
     0},
    // 1e-5 ms at 10 MHz is half a twentieth of a tick.
    {"TimeoutBelowOneTick",
     10'000'000,
     "timeout=0.00001",
     "C",
     {"Device found at 0.", "The card's timeout of 1e-05 ms cannot be kept.", "Ending."},
     kAbsentCalls,
     0},
    {"TimeoutBeyond64Bits",
     1'000'000'000,
     "timeout=1e300",
     "C",
     {"Device found at 0.", "The card's timeout of 1e+300 ms cannot be kept.", "Ending."},
     kAbsentCalls,
     0},
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartupTest : public CardTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupTest, ReportCallsAndSchedule)
{
    const StartupCase& c = GetParam();
    fakeclock::setFrequency(c.frequency);
    fakeclock::setCount(123'456'789);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    useCard(c.scenario);

    auto form = makeForm();
    EXPECT_EQ(memoLines(*form), c.memo);
    EXPECT_EQ(calls(), c.callsBeforeStop);
    EXPECT_EQ(form->LogList->count(), 0) << "the start-up writes nothing to the list";
    EXPECT_EQ(app().OnIdle.isSet(), c.petInterval != 0) << "polling only after a started card";
    if (c.petInterval != 0) {
        EXPECT_EQ(TMainFormProbe::petInterval(*form), c.petInterval);
        EXPECT_EQ(TMainFormProbe::startCount(*form), 123'456'789);
        EXPECT_EQ(TMainFormProbe::nextPet(*form), 123'456'789 + c.petInterval);
    }

    form.reset();
    auto expected = c.callsBeforeStop;
    expected.push_back("WDGStop");
    EXPECT_EQ(calls(), expected) << "WDGStop once, last, on every run";
    EXPECT_FALSE(app().OnIdle.isSet());
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The memo's number forms in the locale the program runs in: its decimal
// separator and ASCII digits, like every other number in the memo. The
// process's C locale is set as the toolkit sets it from the environment,
// under which the card still reads and writes C numbers.
struct LocaleCase {
    const char* locale;
    const char* separator;
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.locale;
}

class LocaleTest : public CardTest, public ::testing::WithParamInterface<LocaleCase> {
protected:
    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        CardTest::TearDown();
    }
};

TEST_P(LocaleTest, MemoFormsHaveTheLocalesSeparatorAndAsciiDigits)
{
    const LocaleCase& c = GetParam();
#if !defined(_WIN32)
    // Windows names its locales otherwise; the card's numbers are the same code there.
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale << " is not installed: scripts/setup test";
#endif
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    fakeclock::setFrequency(10'000'000);
    fakeclock::setCount(123'456'789);
    useCard("timeout=7500.25");

    auto form = makeForm();
    const QString sep = QString::fromUtf8(c.separator);
    EXPECT_EQ(memoLines(*form), report("7" + sep + "50025", "3" + sep + "750125"));
    form.reset();
    const auto setTimeout = wdgsim::journal::only(wdgsim::journal::read(journalPath_), "WDGSetTimeout").at(0);
    EXPECT_EQ(setTimeout.field("inforce"), "7500.25");
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest,
                         ::testing::Values(LocaleCase{"C", "."}, LocaleCase{"de_DE.UTF-8", ","},
                                           LocaleCase{"tr_TR.UTF-8", ","},
                                           LocaleCase{"ar_EG.UTF-8", "\u066B"},  // ARABIC DECIMAL SEPARATOR
                                           LocaleCase{"ja_JP.UTF-8", "."}),
                         [](const auto& info) {
                             const std::string name = info.param.locale;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(CardTest, SecondProgramOnTheSameCardFindsNoDevice)
{
    // Another program holds the card's claim.
    const std::string lock = qgetenv("WDGSIM_LOCK").toStdString();
    using Outcome = wdgsim::host::Claim::Outcome;
    std::string why;
    wdgsim::host::Claim other;
    ASSERT_EQ(other.take(lock, &why), Outcome::Taken) << why;

    auto form = makeForm();
    EXPECT_EQ(
        memoLines(*form),
        kNotFound
            + QStringList{QString::fromStdString("wdgsim: the card is held by another program (lock " + lock + ")")});
    form.reset();
    EXPECT_EQ(calls(), (std::vector<std::string>{"WDGSetTimeout", "WDGStop"}));
    // The stop of a program that never had the card leaves it alone: still held.
    wdgsim::host::Claim probe;
    EXPECT_EQ(probe.take(lock, &why), Outcome::HeldElsewhere);
    other.release();
    EXPECT_EQ(probe.take(lock, &why), Outcome::Taken) << why;
}

// The machine's token is another copy's: the card is that copy's, so not
// even the stop at close may touch it.
TEST_F(CardTest, CopyWithoutTheTokenMakesNoCardCall)
{
    const QString other = "Another copy holds the card in this session: close its window first.";
    app().OtherCopy = other;
    auto form = makeForm();
    form->show();
    runThroughWaits(5);
    EXPECT_EQ(memoLines(*form), kNotFound + QStringList{other});
    EXPECT_FALSE(app().OnIdle.isSet());
    form.reset();
    EXPECT_EQ(calls(), kNoCalls);
}

TEST_F(CardTest, AbsentCardNeverPolls)
{
    useCard("absent");
    auto form = makeForm();
    form->show();
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(memoLines(*form), kNotFound);
    EXPECT_EQ(form->LogList->count(), 0);
    form.reset();
    EXPECT_EQ(calls(), (std::vector<std::string>{"WDGSetTimeout", "WDGStop"}));
}

}  // namespace
