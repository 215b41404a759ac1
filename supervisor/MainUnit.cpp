#include "supervisor/MainUnit.h"

#include "supervisor/Layout.h"
#include "Numbers.h"
#include "supervisor/Schedule.h"

#include "card/QUBWDG.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/FaultGuard.h"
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

    const QLocale locale;
    const auto interval = schedule::petInterval(Timeout, Frequency);
    if (!interval) {
        // Starting a card whose timeout cannot be kept would let it fire.
        return QStringLiteral("The card's timeout of %1 ms cannot be kept.").arg(numbers::general(Timeout, locale));
    }
    PetInterval = *interval;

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
    if (const std::uint32_t rc = WDGStart(kCard); rc != 0)
        AddMemoLine(QStringLiteral("WDGStart Error ") + QString::number(rc));
    else
        Application.CardRunning(true);

    Application.OnIdle.set<&TMainForm::ApplicationIdle>(this);
    return std::nullopt;
}

void TMainForm::FormDestroy(QObject*)
{
    // An orderly ending may run it before the window's destruction, to stop
    // the card before anything talks to the display; the card stops once.
    if (Destroyed)
        return;
    Destroyed = true;
    Application.OnIdle.clear();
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
        if (schedule::ticksBetween(platform::tickCount(), NextPet) >= 0) {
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
