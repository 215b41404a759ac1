// The main window and the watchdog supervisor it carries: start-up and
// shutdown of the card, the pet schedule run from the idle hook, and the
// result log.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <unordered_set>
#include <vector>

class QPlainTextEdit;
class QSplitter;

namespace platform {
class Application;
class ListBox;
}  // namespace platform

// One logged card operation.
struct TLoggable {
    explicit TLoggable(QString name) : Name(std::move(name)) {}

    QString Name;
    // Codes already written to the memo, in the order they first occurred.
    std::vector<std::int32_t> Seen;
    // Set once Seen holds kMaxRecordedCodes: a faulty card inventing codes
    // without end would otherwise fill the memo until memory runs out.
    bool RecordingStopped = false;
    static constexpr std::size_t kMaxRecordedCodes = 1000;

    bool HasSeen(std::uint32_t code) const;
    void AddSeen(std::uint32_t code);
    // The list line for an outcome. The latest one is kept, so the common
    // case, the same outcome as last time, builds no string.
    const QString& LineFor(std::uint32_t code);

private:
    // Past a handful of codes a linear search of Seen would grow with every
    // new code a faulty card invents.
    static constexpr std::size_t kLinearSearchLimit = 8;
    std::unordered_set<std::int32_t> SeenIndex;
    bool HasLastLine = false;
    std::uint32_t LastCode = 0;
    QString LastLine;
};

extern std::int64_t Frequency;
extern TLoggable PetLog;
extern TLoggable TempLog;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListLines = 16;

    explicit TMainForm(platform::Application& application, QWidget* parent = nullptr);
    ~TMainForm() override;

    QSplitter* Splitter1;
    QPlainTextEdit* LogMemo;
    platform::ListBox* LogList;

    void FormCreate(QObject* sender);
    void FormDestroy(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplicationIdle(QObject* sender, bool& Done);
    void LogResult(TLoggable& Item, std::uint32_t Code);
    void AddMemoLine(const QString& line);

    platform::Application& Application;
    std::int64_t StartCount = 0;
    std::int64_t NextPet = 0;
    std::int64_t PetInterval = 0;
    bool Centred = false;

    friend struct TMainFormProbe;  // unit tests reach the schedule and the pass
};
