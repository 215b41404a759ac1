// An orderly ending stops the card before anything on its path talks to the
// display: the window's shutdown has run by the time the window gets its
// close and is hidden.

#include "Support.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QHideEvent>
#include <QTimer>
#include <QWidget>

#include <csignal>

namespace {

// Ends a running application by window close, by signal and by session end, and checks that
// shutdown came before the window's first close and hide events. A timer fires the chosen ending
// inside Run, the form notes in the shared record what had happened at each event, and the test
// reads that record once Run has returned. The record is global because it is read after the
// form's work is over, and each case must reset it first.
struct Seen {
    int shutdowns = 0;
    bool stoppedAtClose = false;
    bool stoppedAtHide = false;
    bool closed = false, hidden = false;
};
Seen seen;

class RecordingForm : public QWidget {
public:
    explicit RecordingForm(platform::Application& application)
        : application_(application)
    {
        application_.OnIdle.set<&RecordingForm::pass>(this);
    }
    // A fallback for a form that was never shut down; ran_ keeps it from counting a second time.
    ~RecordingForm() override { shutdown(this); }

    void pass(QObject*, bool& done) { done = true; }

    // Runs once, as the supervisor's does.
    void shutdown(QObject*)
    {
        if (ran_)
            return;
        ran_ = true;
        application_.OnIdle.clear();
        ++seen.shutdowns;
    }
    const platform::CardState& card() const { return card_; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Only the first close is sampled, so a later one cannot cover up a wrong order. If
        // shutdown came only from the destructor, the count would still end at 1, but this flag
        // would stay false.
        if (!seen.closed)
            seen.stoppedAtClose = seen.shutdowns == 1;
        seen.closed = true;
        QWidget::closeEvent(event);
    }
    void hideEvent(QHideEvent* event) override
    {
        if (!seen.hidden)
            seen.stoppedAtHide = seen.shutdowns == 1;
        seen.hidden = true;
        QWidget::hideEvent(event);
    }

private:
    platform::Application& application_;
    platform::CardState card_;
    bool ran_ = false;
};

struct EndingCase {
    const char* name;
    void (*end)();
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class OrderlyEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(OrderlyEndingTest, CardIsStoppedBeforeTheWindowCloses)
{
    seen = {};
    // Delayed so that the ending arrives while Run's loop is working.
    QTimer::singleShot(50, &app(), GetParam().end);
    app().Run<RecordingForm, &RecordingForm::shutdown, &RecordingForm::card, &TMainForm::CardWords>();
    EXPECT_TRUE(seen.closed && seen.hidden);
    EXPECT_TRUE(seen.stoppedAtClose) << "the window got its close before the card was stopped";
    EXPECT_TRUE(seen.stoppedAtHide) << "the window was hidden before the card was stopped";
    EXPECT_EQ(seen.shutdowns, 1);
    EXPECT_FALSE(app().OnIdle.isSet());
}

// The lambdas capture nothing, as a plain function pointer requires. SIGTERM's default action
// would kill the test process, so that case depends on the signal being handled.
INSTANTIATE_TEST_SUITE_P(Endings, OrderlyEndingTest,
                         ::testing::Values(EndingCase{"WindowClosed",
                                                      [] { QApplication::topLevelWidgets().at(0)->close(); }},
                                           EndingCase{"TerminationSignal", [] { std::raise(SIGTERM); }},
                                           EndingCase{"SessionEnded", [] { app().EndSession(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
