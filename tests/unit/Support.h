// What the unit tests share: a simulated card with a private journal, and a
// window under test whose private schedule and pass they can reach.
#pragma once

#include "FakeClock.h"
#include "platform/Application.h"
#include "widgets/ListBox.h"
#include "supervisor/MainUnit.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include <ostream>

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << "{";
    for (const QString& s : l)
        *os << "\n  \"" << s.toStdString() << '"';
    *os << " }";
}

struct TMainFormProbe {
    static std::int64_t startCount(const TMainForm& f) { return f.StartCount; }
    static std::int64_t nextPet(const TMainForm& f) { return f.NextPet; }
    static std::int64_t petInterval(const TMainForm& f) { return f.PetInterval; }
    static void pass(TMainForm& f, bool& done) { f.ApplicationIdle(&f.Application, done); }
    static void logResult(TMainForm& f, TLoggable& item, std::uint32_t code) { f.LogResult(item, code); }
};

platform::Application& app();
QStringList memoLines(const TMainForm& form);
// Runs the event loop for this long.
void spinFor(int ms);

// How long a test waits for what must happen before it gives up. Reached
// only when that never comes (a loop that waits with nothing to wake it, a
// box that never opens), so its size is not a measure of anything: it is
// far beyond any pass or box on a loaded machine, and short of ctest's own
// limit, so the other tests in the process still run.
constexpr int kGiveUpMs = 30000;

// An event loop that runs until the test ends it, from a handler, when what
// it waits for has happened; run() is false when kGiveUpMs came first.
class LoopUntil {
public:
    bool run();
    void end() { loop_.quit(); }
    // For connections that must go when the loop does.
    QObject* context() { return &loop_; }

private:
    QEventLoop loop_;
};

// Runs the event loop through this many of its waits, whatever the machine's
// speed: a chain of short timers, each started when the last one fires, so
// the loop is about to wait (and would call a hook still set) before each.
void runThroughWaits(int waits);
// Runs the event loop until the window is on screen; false after 5 s.
bool waitExposed(QWidget* window);

// Answers every message box that opens with its OK button and records what
// it showed.
struct BoxAnswerer {
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon;
        int buttons;
    };
    std::vector<Seen> boxes;
    QTimer timer;
    BoxAnswerer();
};

class CardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the simulated card afresh with this scenario.
    void useCard(const std::string& scenario = "");
    // Card calls from the journal, in order, by name.
    std::vector<std::string> calls() const;
    int callCount(const std::string& name) const;
    std::unique_ptr<TMainForm> makeForm();

    QTemporaryDir dir_;
    std::string journalPath_;
};
