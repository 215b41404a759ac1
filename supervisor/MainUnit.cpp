#include "supervisor/MainUnit.h"

#include "supervisor/CardLines.h"
#include "supervisor/Layout.h"
#include "Numbers.h"
#include "supervisor/Schedule.h"

#include "card/QUBWDG.h"
#include "platform/Application.h"
#include "platform/CardLibrary.h"
#include "platform/Clock.h"
#include "platform/FaultGuard.h"
#include "platform/Power.h"
#include "widgets/ListBox.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>

#include <algorithm>
#include <cmath>

std::int64_t Frequency = 0;
TLoggable PetLog{QStringLiteral("WDGPet")};
TLoggable TempLog{QStringLiteral("WDGReadTemp")};

namespace {
constexpr std::uint32_t kCard = 0;
constexpr double kResetDurationMs = 1000.0;
constexpr double kMsPerSecond = 1000;
constexpr std::int64_t kSleepChecksPerSecond = 1000;
// A growth of the clock's sleep by a millisecond is a sleep: no machine
// suspends and resumes its devices faster, and a reading is off by 10 us at
// most. The clock grows by nothing else.
constexpr std::int64_t kSleepFoundPerSecond = 1000;
constexpr std::int64_t kUsPerSecond = 1'000'000;
// After its announcement and the locks' delay, a sleep begins within 30 s or
// not at all: the kernel gives up freezing the programs after 20 s
// (/sys/power/pm_freeze_timeout), and systemd's sleep hooks and the sync
// before the freeze take the rest. A card armed again before the freeze
// would fire while the machine sleeps.
constexpr std::int64_t kSleepBeginsWithinUs = 30'000'000;

using layout::kClientHeight;
using layout::kListWidth;
using layout::kMemoWidth;
using layout::kSplitterWidth;
}  // namespace

TMainForm::TMainForm(platform::Application& application, QWidget* parent)
    : QWidget(parent)
    , Application(application)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    LogMemo = new QPlainTextEdit(Splitter1);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogList = new widgets::ListBox(Splitter1);
    LogList->setObjectName(QStringLiteral("LogList"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Splitter1);

    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Splitter1->setHandleWidth(kSplitterWidth);
    Splitter1->setOpaqueResize(true);
    Splitter1->setChildrenCollapsible(false);
    // Extra width goes to the memo; the list keeps its own.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    // The list must show all its lines without scrolling, however tall the
    // style makes a row.
    const QString widest = std::max(PetLog.LongestLine(), TempLog.LongestLine(),
                                    [](const QString& a, const QString& b) { return a.size() < b.size(); });
    const int listHeight = TMainForm::kListLines * LogList->rowHeight(widest) + 2 * LogList->frameWidth();
    const int height = std::max(kClientHeight, listHeight);
    resize(kMemoWidth + kSplitterWidth + kListWidth, height);
    Splitter1->setSizes({kMemoWidth, kListWidth});

    FormCreate(this);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (Centred)
        return;
    Centred = true;
    // Once shown, the frame the system adds is known: centre the window as a
    // user sees it, frame and all (move places the frame's corner). One
    // larger than the screen keeps its corner and title bar on it, within reach.
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        const QSize frame = frameGeometry().size();
        const QPoint centred = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
        move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
    }
}

TMainForm::~TMainForm()
{
    FormDestroy(this);
}

void TMainForm::AddMemoLine(const QString& line)
{
    LogMemo->appendPlainText(line);
}

void TMainForm::FormCreate(QObject*)
{
    if (const std::optional<QString> why = StartUp()) {
        AddMemoLine(*why);
        AddMemoLine(QStringLiteral("Ending."));
        if (Application.OtherCopy)
            AddMemoLine(*Application.OtherCopy);
    }
    // The card library's own word on the start-up, after the program's.
    for (const QString& line : cardlines::take(platform::cardExplainer()))
        AddMemoLine(line);
}

std::optional<QString> TMainForm::StartUp()
{
    // The card is another copy's: not one call of this copy's may touch it.
    if (Application.OtherCopy)
        return QStringLiteral("Device not found.");
    Frequency = platform::tickFrequency();
    if (Frequency <= 0) {
        // Without a frequency there is no schedule to keep; the card stays untouched.
        return QStringLiteral("The tick counter reports no usable frequency.");
    }
    if (std::optional<QString> why = Arm(QString()))
        return why;
    Application.OnIdle.set<&TMainForm::ApplicationIdle>(this);
    return std::nullopt;
}

std::optional<QString> TMainForm::Arm(const QString& again)
{
    const bool startUp = again.isEmpty();
    using Is = platform::CardState::Is;
    const Is refused = startUp ? Is::NotStarted : Is::Disarmed;
    // After a sleep a refusal is a memo line, and the pass goes on.
    const auto refuse = [&](const QString& why) -> std::optional<QString> {
        Card.set(refused);
        if (startUp)
            return why;
        AddMemoLine(NowStamp() + again + why);
        return std::nullopt;
    };
    const QString stamp = startUp ? QString() : NowStamp();
    const QLocale locale;
    // A sleep before this reading was the last one's, whatever the card
    // answers now; any after it is new.
    SleptAtArming = platform::sleptTicks();
    SleepsAtArming = Sleeps.read();

    double Timeout = schedule::kRequestedTimeoutMs;
    std::uint32_t Status = WDGSetTimeout(kCard, &Timeout);
    if (Status != 0)
        return refuse(startUp ? QStringLiteral("Device not found.")
                              : TLoggable::Line(QStringLiteral("WDGSetTimeout"), Status));
    if (startUp) {
        AddMemoLine(QStringLiteral("Device found at 0."));
        // The power watch is made before the card runs, so that a slow
        // system bus delays no pet.
        Power = std::make_unique<platform::PowerWatch>(static_cast<platform::SleepListener&>(*this), *this);
    }

    const auto interval = schedule::petInterval(Timeout, Frequency);
    if (!interval) {
        // Starting a card whose timeout cannot be kept would let it fire.
        return refuse(
            QStringLiteral("The card's timeout of %1 ms cannot be kept.").arg(numbers::general(Timeout, locale)));
    }
    if (startUp || Timeout != TimeoutInForce)
        AddMemoLine(stamp + QStringLiteral("Timeout in ") + numbers::general(Timeout / kMsPerSecond, locale)
                    + QStringLiteral("s."));
    PetInterval = *interval;
    TimeoutInForce = Timeout;

    if (startUp) {
        const auto shownInterval = static_cast<double>(static_cast<long double>(PetInterval) / Frequency);
        AddMemoLine(QStringLiteral("Petting every ") + numbers::general(shownInterval, locale) + QStringLiteral("s."));

        StartCount = platform::tickCount();
        NextPet = schedule::ticksAfter(StartCount, PetInterval);

        const platform::LocalTime t = platform::localTime();
        AddMemoLine(QString::asprintf("T+0 at %.4d:%.2d:%.2d::%.2d:%.2d:%.2d.", t.year, t.month, t.day, t.hour,
                                      t.minute, t.second));

        WDGReadStatus(kCard, &Status);
        AddMemoLine(QStringLiteral("Status Byte: ") + numbers::hex(Status, 2));
    }

    double Duration = kResetDurationMs;
    WDGSetResetDuration(kCard, &Duration);

    if (startUp) {
        // The device ID is shown as the call left it; zero rather than
        // indeterminate if it fails without writing.
        std::uint32_t DeviceID = 0;
        QueryCardID(kCard, &DeviceID);
        AddMemoLine(QStringLiteral("Device ID: ") + numbers::hex(DeviceID, 4));
    } else {
        // The schedule starts again with the card: no pet is owed for the sleep.
        NextPet = schedule::ticksAfter(platform::tickCount(), PetInterval);
    }

    // A card that did not start must not pass for a running one; polling
    // goes on all the same, since pets and reads of it do no harm.
    const std::uint32_t rc = WDGStart(kCard);
    if (!startUp || rc != 0)
        AddMemoLine(stamp + again + TLoggable::Line(QStringLiteral("WDGStart"), rc));
    if (rc != 0) {
        Card.set(refused);
        return std::nullopt;
    }
    Card.set(Is::Running);
    Power->holdSleep();
    return std::nullopt;
}

QString TMainForm::NowStamp() const
{
    const std::int64_t Elapsed = schedule::ticksBetween(platform::tickCount(), StartCount);
    return QStringLiteral("T+") + QString::number(schedule::wholeSeconds(Elapsed, Frequency)) + QStringLiteral(": ");
}

void TMainForm::MachineSleeping()
{
    Application.WhileRunning(this, [this] { StopForSleep(); });
    // The sleep lock is released whatever became of the stop: holding on
    // only delays the sleep.
    Power->releaseSleep();
}

void TMainForm::MachineWoke()
{
    Application.WhileRunning(this, [this] {
        // A running card with no stop before the wake was not told of a
        // sleep: the clock tells whether the machine slept. A card a
        // refused start left stopped is tried again.
        if (Card.is() == platform::CardState::Is::Asleep || Card.is() == platform::CardState::Is::Disarmed)
            Woke(QString());
        else if (Card.is() == platform::CardState::Is::SleepStopFailed)
            Woke(QStringLiteral("Woke after a failed stop: "));
    });
}

void TMainForm::StopForSleep()
{
    using Is = platform::CardState::Is;
    // Each window hears the broadcast on Windows: the second finds the card
    // stopped.
    if (Card.is() != Is::Running && Card.is() != Is::SleepStopFailed)
        return;
    const std::uint32_t rc = WDGStop(kCard);
    const QString stop = TLoggable::Line(QStringLiteral("WDGStop"), rc);
    if (rc == 0) {
        Card.set(Is::Asleep);
        AsleepSince = platform::tickCount();
        AddMemoLine(NowStamp() + QStringLiteral("Stopped for sleep: ") + stop);
    } else {
        // A card whose stop failed still counts down: it is petted until the
        // machine sleeps.
        Card.set(Is::SleepStopFailed, rc);
        AddMemoLine(NowStamp() + QStringLiteral("Not stopped for sleep: ") + stop
                    + QStringLiteral("; petted until the machine sleeps."));
    }
}

void TMainForm::Woke(const QString& how)
{
    using Is = platform::CardState::Is;
    const Is was = Card.is();
    // A card the start-up did not start stays as it is; one it no longer
    // pets (polling ended) would only reset the machine.
    if (was == Is::NotStarted || Destroyed || !Application.OnIdle.isSet())
        return;
    if (was == Is::Running || was == Is::SleepStopFailed) {
        const std::uint32_t rc = WDGStop(kCard);
        AddMemoLine(NowStamp() + how + TLoggable::Line(QStringLiteral("WDGStop"), rc));
    }
    Arm(QStringLiteral("Started after the wake: "));
}

std::int64_t TMainForm::SleepBeginsWithin() const
{
    const long double us = static_cast<long double>(Power->sleepDelayUs()) + kSleepBeginsWithinUs;
    return std::llrint(us * Frequency / kUsPerSecond);
}

void TMainForm::WatchForSleep(std::int64_t now)
{
    // Reading the sleep (three clock readings and a read of the kernel's
    // count) costs about a pass; once a millisecond finds a wake as soon,
    // for next to nothing.
    if (schedule::ticksBetween(now, SleepCheckedAt) >= Frequency / kSleepChecksPerSecond) {
        SleepCheckedAt = now;
        const std::optional<std::int64_t> slept = platform::sleptTicks();
        const std::optional<std::uint64_t> sleeps = Sleeps.read();
        // A reading that could not be taken at the arming is taken now.
        if (!SleptAtArming)
            SleptAtArming = slept;
        if (!SleepsAtArming)
            SleepsAtArming = sleeps;
        // Since the arming, not since the last reading: short sleeps add up.
        const bool clockGrew = slept && SleptAtArming
            && schedule::ticksBetween(*slept, *SleptAtArming) >= Frequency / kSleepFoundPerSecond;
        const bool counted = sleeps && SleepsAtArming && *sleeps != *SleepsAtArming;
        if (clockGrew || counted) {
            Woke(QStringLiteral("Woke from a sleep not announced: "));
            return;
        }
    }
    if (Card.is() == platform::CardState::Is::Asleep
        && schedule::ticksBetween(now, AsleepSince) >= SleepBeginsWithin()) {
        AddMemoLine(NowStamp()
                    + QStringLiteral("No sleep came within %1 s of its announcement.")
                          .arg((Power->sleepDelayUs() + kSleepBeginsWithinUs) / kUsPerSecond));
        Arm(QStringLiteral("Started again: "));
    }
}

void TMainForm::FormDestroy(QObject*)
{
    // An orderly ending may run it before the window's destruction, to stop
    // the card before anything talks to the display; the card stops once.
    if (Destroyed)
        return;
    Destroyed = true;
    Application.OnIdle.clear();
    using Is = platform::CardState::Is;
    switch (Card.is()) {
    // A card asleep has had its stop, the one before the sleep.
    case Is::Asleep:
        Card.set(Is::Stopped);
        return;
    case Is::Running:
    case Is::SleepStopFailed: {
        const std::uint32_t rc = WDGStop(kCard);
        Card.set(rc == 0 ? Is::Stopped : Is::StopFailed, rc);
        return;
    }
    // A card not running may still be held open by its library: it has its
    // stop, unless it is another copy's card.
    default:
        if (!Application.OtherCopy)
            WDGStop(kCard);
        return;
    }
}

const char* TMainForm::CardWords(platform::CardState::Is is, bool earlier)
{
    using Is = platform::CardState::Is;
    switch (is) {
    case Is::NotStarted:
        return "no watchdog card had been started.";
    case Is::Running:
    case Is::SleepStopFailed:
        return "the watchdog card was left running.";
    case Is::Asleep:
        return "the watchdog card had been stopped for the machine's sleep.";
    case Is::Disarmed:
        return "the watchdog card was not running: its start after a wake had been refused.";
    case Is::Stopped:
        return earlier ? "the watchdog card had been stopped." : "the watchdog card was stopped.";
    case Is::StopFailed:
        return earlier ? "the watchdog card had not stopped (WDGStop Error %u)."
                       : "the watchdog card did not stop (WDGStop Error %u).";
    }
    return "the watchdog card's state is unknown.";
}

void TMainForm::ApplicationIdle(QObject*, bool& Done)
{
    Done = false;
    try {
        const std::int64_t now = platform::tickCount();
        WatchForSleep(now);
        // A card stopped for the sleep has nothing to pet or read until the wake.
        if (Card.is() == platform::CardState::Is::Asleep)
            return;
        if (schedule::ticksBetween(now, NextPet) >= 0) {
            LogResult(PetLog, platform::guarded("WDGPet", [] { return WDGPet(kCard); }));
            NextPet = schedule::ticksAfter(NextPet, PetInterval);
        }
        double Temperature;
        LogResult(TempLog, platform::guarded("WDGReadTemp", [&] { return WDGReadTemp(kCard, &Temperature); }));
        for (const QString& line : cardlines::take(platform::cardExplainer()))
            AddMemoLine(line);
    } catch (...) {
        Application.OnIdle.clear();
        throw;
    }
}

void TMainForm::LogResult(TLoggable& Item, std::uint32_t Code)
{
    const std::int64_t Elapsed = schedule::ticksBetween(platform::tickCount(), StartCount);
    const QString& Line = Item.LineFor(Code);
    LogList->addLine(Line);
    while (LogList->count() > kListLines)
        LogList->deleteLine(0);
    if (Item.RecordingStopped || Item.HasSeen(Code))
        return;
    const QString Stamp = QStringLiteral("T+") + QString::number(schedule::wholeSeconds(Elapsed, Frequency))
        + QStringLiteral(": ");
    if (Item.Seen.size() >= TLoggable::kMaxRecordedCodes) {
        Item.RecordingStopped = true;
        AddMemoLine(Stamp + Item.Name
                    + QStringLiteral(": more than %1 distinct codes; further new codes are not recorded.")
                          .arg(TLoggable::kMaxRecordedCodes));
        return;
    }
    Item.AddSeen(Code);
    AddMemoLine(Stamp + Line);
}
