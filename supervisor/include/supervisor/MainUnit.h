// The main window and the watchdog supervisor it carries: start-up and
// shutdown of the card, the pet schedule run from the idle hook, and the
// result log.
#pragma once

#include "supervisor/Loggable.h"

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
    // FormDestroy for the endings: what the card's stop returned, for the
    // line that tells of it.
    std::uint32_t Shutdown(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Opens and starts the card and sets the pass going; why it ended early
    // when it did.
    std::optional<QString> StartUp();
    void ApplicationIdle(QObject* sender, bool& Done);
    void LogResult(TLoggable& Item, std::uint32_t Code);
    void AddMemoLine(const QString& line);
    QString NowStamp() const;

    // The machine's sleep: the card is stopped before it, armed again after
    // it, as at start-up. Context: main thread, under the ending lock.
    void MachineSleeping() override;
    void MachineWoke() override;
    void StopForSleep();
    // Stops the card first unless it was stopped for the sleep.
    void ArmAgain();
    // A sleep that nobody announced shows in the clock, read at most once a
    // millisecond of the pass's count now.
    void CheckForSleep(std::int64_t now);

    platform::Application& Application;
    std::unique_ptr<platform::PowerWatch> Power;
    double TimeoutInForce = 0;
    bool Armed = false;            // the start-up started the card
    bool StoppedForSleep = false;  // the last card call was the stop for sleep
    std::int64_t Slept = 0;        // the clock's sleep at the last check
    std::int64_t SleepCheckedAt = 0;
    std::int64_t StartCount = 0;
    std::int64_t NextPet = 0;
    std::int64_t PetInterval = 0;
    bool Centred = false;
    bool Destroyed = false;      // FormDestroy has run
    std::uint32_t StopCode = 0;  // what WDGStop returned, once FormDestroy has run

    friend struct TMainFormProbe;  // unit tests reach the schedule and the pass
};
