#include "supervisor/MainUnit.h"

#include "supervisor/Layout.h"
#include "Numbers.h"
#include "supervisor/Schedule.h"

#include "card/QUBWDG.h"
#include "platform/Application.h"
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

std::int64_t Frequency = 0;
TLoggable PetLog{QStringLiteral("WDGPet")};
TLoggable TempLog{QStringLiteral("WDGReadTemp")};

namespace {
constexpr std::uint32_t kCard = 0;
constexpr double kResetDurationMs = 1000.0;
constexpr double kMsPerSecond = 1000;
constexpr std::int64_t kSleepChecksPerSecond = 1000;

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
    }
}

std::optional<QString> TMainForm::StartUp()
{
    Frequency = platform::tickFrequency();
    if (Frequency <= 0) {
        // Without a frequency there is no schedule to keep; the card stays untouched.
        return QStringLiteral("The tick counter reports no usable frequency.");
    }

    double Timeout = schedule::kRequestedTimeoutMs;
    std::uint32_t Status = WDGSetTimeout(kCard, &Timeout);
    if (Status != 0)
        return QStringLiteral("Device not found.");
    AddMemoLine(QStringLiteral("Device found at 0."));
    // Before the card runs: a slow system bus delays no pet.
    Power = std::make_unique<platform::PowerWatch>(static_cast<platform::SleepListener&>(*this));

    const QLocale locale;
    const auto interval = schedule::petInterval(Timeout, Frequency);
    if (!interval) {
        // Starting a card whose timeout cannot be kept would let it fire.
        return QStringLiteral("The card's timeout of %1 ms cannot be kept.").arg(numbers::general(Timeout, locale));
    }
    PetInterval = *interval;
    TimeoutInForce = Timeout;

    AddMemoLine(QStringLiteral("Timeout in ") + numbers::general(Timeout / kMsPerSecond, locale)
                + QStringLiteral("s."));
    const auto shownInterval = static_cast<double>(static_cast<long double>(PetInterval) / Frequency);
    AddMemoLine(QStringLiteral("Petting every ") + numbers::general(shownInterval, locale) + QStringLiteral("s."));

    StartCount = platform::tickCount();
    NextPet = schedule::ticksAfter(StartCount, PetInterval);

    const platform::LocalTime t = platform::localTime();
    AddMemoLine(QString::asprintf("T+0 at %.4d:%.2d:%.2d::%.2d:%.2d:%.2d.", t.year, t.month, t.day, t.hour, t.minute,
                                  t.second));

    WDGReadStatus(kCard, &Status);
    AddMemoLine(QStringLiteral("Status Byte: ") + numbers::hex(Status, 2));

    double Duration = kResetDurationMs;
    WDGSetResetDuration(kCard, &Duration);

    // Shown as left by the call; zero rather than indeterminate if it fails
    // without writing.
    std::uint32_t DeviceID = 0;
    QueryCardID(kCard, &DeviceID);
    AddMemoLine(QStringLiteral("Device ID: ") + numbers::hex(DeviceID, 4));

    // A card that did not start must not pass for a running one; polling
    // goes on all the same, since pets and reads of it do no harm.
    if (const std::uint32_t rc = WDGStart(kCard); rc != 0) {
        AddMemoLine(QStringLiteral("WDGStart Error ") + QString::number(rc));
    } else {
        Armed = true;
        Application.CardRunning(true);
        Power->holdSleep();
    }
    Slept = platform::sleptTicks();
    SleepCheckedAt = StartCount;

    Application.OnIdle.set<&TMainForm::ApplicationIdle>(this);
    return std::nullopt;
}

QString TMainForm::NowStamp() const
{
    const std::int64_t Elapsed = schedule::ticksBetween(platform::tickCount(), StartCount);
    return QStringLiteral("T+") + QString::number(schedule::wholeSeconds(Elapsed, Frequency)) + QStringLiteral(": ");
}

void TMainForm::MachineSleeping()
{
    Application.WhileRunning([this] { StopForSleep(); });
    // Released whatever became of the stop: holding on only delays the sleep.
    Power->releaseSleep();
}

void TMainForm::MachineWoke()
{
    Application.WhileRunning([this] {
        // Not stopped for sleep: the clock found the wake first.
        if (StoppedForSleep)
            ArmAgain();
    });
}

void TMainForm::StopForSleep()
{
    if (!Armed || Destroyed || StoppedForSleep)
        return;
    const std::uint32_t rc = WDGStop(kCard);
    StoppedForSleep = true;
    StopCode = rc;
    Application.CardStopped(rc);
    AddMemoLine(NowStamp() + QStringLiteral("Stopped for sleep: ") + TLoggable::Line(QStringLiteral("WDGStop"), rc));
}

void TMainForm::ArmAgain()
{
    // A card the program did not arm stays as it is; one it no longer pets
    // (polling ended) would only reset the machine.
    if (!Armed || Destroyed || !Application.OnIdle.isSet())
        return;
    if (!StoppedForSleep) {
        // The driver may believe a card armed that the sleep disarmed, and
        // take a start for one already done.
        const std::uint32_t rc = WDGStop(kCard);
        Application.CardStopped(rc);
        AddMemoLine(NowStamp() + QStringLiteral("Woke from a sleep not announced: ")
                    + TLoggable::Line(QStringLiteral("WDGStop"), rc));
    }
    StoppedForSleep = false;
    const QString woke = QStringLiteral("Started after the wake: ");
    double Timeout = schedule::kRequestedTimeoutMs;
    if (const std::uint32_t rc = WDGSetTimeout(kCard, &Timeout); rc != 0) {
        AddMemoLine(NowStamp() + woke + TLoggable::Line(QStringLiteral("WDGSetTimeout"), rc));
        return;
    }
    const QLocale locale;
    if (Timeout != TimeoutInForce) {
        const auto interval = schedule::petInterval(Timeout, Frequency);
        if (!interval) {
            AddMemoLine(
                NowStamp()
                + QStringLiteral("The card's timeout of %1 ms cannot be kept.").arg(numbers::general(Timeout, locale)));
            return;
        }
        PetInterval = *interval;
        TimeoutInForce = Timeout;
        AddMemoLine(NowStamp() + QStringLiteral("Timeout in ") + numbers::general(Timeout / kMsPerSecond, locale)
                    + QStringLiteral("s."));
    }
    double Duration = kResetDurationMs;
    WDGSetResetDuration(kCard, &Duration);
    // The schedule starts again with the card: no pet is owed for the sleep.
    NextPet = schedule::ticksAfter(platform::tickCount(), PetInterval);
    const std::uint32_t rc = WDGStart(kCard);
    AddMemoLine(NowStamp() + woke + TLoggable::Line(QStringLiteral("WDGStart"), rc));
    if (rc == 0) {
        Application.CardRunning(true);
        Power->holdSleep();
    }
}

void TMainForm::CheckForSleep(std::int64_t now)
{
    // Reading the sleep costs a fiftieth of a pass; once a millisecond finds
    // a wake as soon, for next to nothing.
    if (schedule::ticksBetween(now, SleepCheckedAt) < Frequency / kSleepChecksPerSecond)
        return;
    SleepCheckedAt = now;
    const std::int64_t slept = platform::sleptTicks();
    const bool woke = schedule::ticksBetween(slept, Slept) >= Frequency;
    Slept = slept;
    if (woke)
        ArmAgain();
}

void TMainForm::FormDestroy(QObject*)
{
    // An orderly ending may run it before the window's destruction, to stop
    // the card before anything talks to the display; the card stops once.
    if (Destroyed)
        return;
    Destroyed = true;
    Application.OnIdle.clear();
    // Stopped for sleep, the card has had its stop.
    if (!StoppedForSleep)
        StopCode = WDGStop(kCard);
}

std::uint32_t TMainForm::Shutdown(QObject* Sender)
{
    FormDestroy(Sender);
    return StopCode;
}

void TMainForm::ApplicationIdle(QObject*, bool& Done)
{
    Done = false;
    try {
        const std::int64_t now = platform::tickCount();
        CheckForSleep(now);
        // Until the wake there is no card to pet or read.
        if (StoppedForSleep)
            return;
        if (schedule::ticksBetween(now, NextPet) >= 0) {
            LogResult(PetLog, platform::guarded("WDGPet", [] { return WDGPet(kCard); }));
            NextPet = schedule::ticksAfter(NextPet, PetInterval);
        }
        double Temperature;
        LogResult(TempLog, platform::guarded("WDGReadTemp", [&] { return WDGReadTemp(kCard, &Temperature); }));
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
