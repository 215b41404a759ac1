// The main window and the watchdog supervisor it carries: start-up and
// shutdown of the card, the pet schedule run from the idle hook, and the
// result log.
#pragma once

#include "supervisor/Loggable.h"

#include "platform/CardState.h"
#include "platform/Clock.h"
#include "platform/Power.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QSplitter;

namespace platform {
class Application;
}  // namespace platform
namespace widgets {
class ListBox;
}  // namespace widgets

extern std::int64_t Frequency;
extern TLoggable PetLog;
extern TLoggable TempLog;

class TMainForm : public QWidget, private platform::SleepListener {
    Q_OBJECT
public:
    static constexpr int kListLines = 16;

    explicit TMainForm(platform::Application& application, QWidget* parent = nullptr);
    ~TMainForm() override;

    QSplitter* Splitter1;
    QPlainTextEdit* LogMemo;
    widgets::ListBox* LogList;

    void FormCreate(QObject* sender);
    void FormDestroy(QObject* sender);
    // The card as its calls left it, for the endings' lines.
    const platform::CardState& CardNow() const { return Card; }
    // What the endings' lines say of the card in each state of it.
    // Context: any thread, a fatal signal's handler among them;
    // async-signal-safe. Return: the words, as platform::Application::CardWords.
    static const char* CardWords(platform::CardState::Is is, bool earlier);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Opens and starts the card and sets the pass going. Return: why the
    // start-up ended early (another copy holds the card, no tick frequency,
    // or Arm's reason); empty when the pass was set going, for a card whose
    // WDGStart failed too.
    std::optional<QString> StartUp();
    // Context: main thread, the ending lock held (the start-up, a pass, a
    // word of the wake). Sets the card up and starts it: the timeout, the
    // check that it can be kept, the reset duration, the start, the sleep
    // lock; with the start-up's report between them at start-up (`again`
    // empty), or after a sleep with `again` heading each line. Leaves Card
    // Running, or NotStarted (start-up) or Disarmed (again) when refused.
    // Return: at start-up, why it ends early (WDGSetTimeout refused, or a
    // timeout that cannot be kept); empty when it goes on, a refused WDGStart
    // included, and always after a sleep, whose refusals are memo lines.
    std::optional<QString> Arm(const QString& again);
    void ApplicationIdle(QObject* sender, bool& Done);
    void LogResult(TLoggable& Item, std::uint32_t Code);
    void AddMemoLine(const QString& line);
    QString NowStamp() const;

    // The machine's sleep: the card is stopped before it, armed again after
    // it. Context: main thread, from the loop. Locking: take the ending lock
    // (through Application::WhileRunning).
    void MachineSleeping() override;
    void MachineWoke() override;
    // Context: main thread, the ending lock held. The stop for an announced
    // sleep: Asleep, or SleepStopFailed and still petted.
    void StopForSleep();
    // Context: main thread, the ending lock held. The machine ran again,
    // however the program learnt it: a card stopped for the sleep is armed
    // again; one that was running is stopped first, as the driver may take
    // it for armed while the sleep disarmed it; one the program never armed,
    // or no longer pets, is left as it is.
    void Woke(const QString& how);
    // Context: a pass. A sleep shows in the clock, read at most once a
    // millisecond; an announced sleep that never came shows in its time.
    void WatchForSleep(std::int64_t now);
    // Ticks an announced sleep may take to begin: what the system lets a
    // lock delay it by, and kSleepBeginsWithinUs.
    std::int64_t SleepBeginsWithin() const;

    platform::Application& Application;
    std::unique_ptr<platform::PowerWatch> Power;
    platform::CardState Card;
    double TimeoutInForce = 0;  // the card's timeout in ms, as last put in force
    // The clock's sleep when the card was last armed; none until a reading
    // could be trusted.
    std::optional<std::int64_t> SleptAtArming;
    platform::SleepCount Sleeps;
    std::optional<std::uint64_t> SleepsAtArming;  // the kernel's count then
    std::int64_t SleepCheckedAt = 0;              // the tick of the last reading of the sleep
    std::int64_t AsleepSince = 0;                 // the tick of the stop for sleep
    std::int64_t StartCount = 0;                  // the tick of T+0
    std::int64_t NextPet = 0;                     // the tick the next pet is due at
    std::int64_t PetInterval = 0;                 // ticks between pets: half the timeout
    bool Centred = false;                         // the window was centred on its first show
    bool Destroyed = false;                       // FormDestroy has run

    friend struct TMainFormProbe;  // unit tests reach the schedule and the pass
};
