// The idle hook and the default error display, in the real Qt event loop.

#include "Support.h"

#include "cardsim/WdgSim.h"

#include <QAbstractButton>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace {

using platform::withFinalPeriod;

TEST(ErrorText, PeriodAddedAfterCharactersSortingAfterIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Access violation", "Access violation."},
        {"Done.", "Done."},
        {"Out of memory!", "Out of memory!"},  // '!' sorts before '.'
        {"Why?", "Why?."},                     // '?' sorts after it
        {"Code 5", "Code 5."},
        {"[ok]", "[ok]."},
        {"(ok)", "(ok)"},  // ')' sorts before '.'
        {"a,", "a,"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withFinalPeriod(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

// A handler object whose behaviour each test sets.
struct Handler {
    int calls = 0;
    std::function<void(Handler&, bool&)> body;
    void onIdle(QObject*, bool& done)
    {
        ++calls;
        if (body)
            body(*this, done);
    }
};

class IdleHookTest : public ::testing::Test {
protected:
    void TearDown() override { app().OnIdle.clear(); }
    Handler handler;
};

TEST_F(IdleHookTest, DonePresetTrueAndFalseKeepsPolling)
{
    bool preset = false;
    handler.body = [&](Handler& h, bool& done) {
        if (h.calls == 1)
            preset = done;
        done = false;
    };
    app().OnIdle.set<&Handler::onIdle>(&handler);
    spinFor(100);
    EXPECT_TRUE(preset);
    // Nothing else happens in those 100 ms: a loop that waited would call the
    // hook once or twice (a pass through Wine's loop alone takes about 1 ms).
    EXPECT_GT(handler.calls, 20) << "continuous polling for 100 ms";
}

TEST_F(IdleHookTest, DoneLeftTrueWaitsForNewEvents)
{
    app().OnIdle.set<&Handler::onIdle>(&handler);
    spinFor(200);
    const int idleCalls = handler.calls;
    EXPECT_LT(idleCalls, 20) << "no events, so hardly any calls";
    QObject receiver;
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        spinFor(30);
    }
    EXPECT_GE(handler.calls, idleCalls + 3) << "each new event brings a call";
}

TEST_F(IdleHookTest, EventsArrivingBetweenPassesAreHandledFirst)
{
    struct Receiver : QObject {
        int handled = 0;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            ++handled;
            return true;
        }
    } receiver;
    int postedAtCall = 0;
    bool handledBeforeNextCall = false;
    handler.body = [&](Handler& h, bool& done) {
        done = false;
        if (h.calls == 5) {
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
            postedAtCall = h.calls;
        } else if (postedAtCall && h.calls == postedAtCall + 1) {
            handledBeforeNextCall = receiver.handled == 1;
        }
    };
    app().OnIdle.set<&Handler::onIdle>(&handler);
    spinFor(50);
    EXPECT_TRUE(handledBeforeNextCall);
}

TEST_F(IdleHookTest, ClearingStopsTheCalls)
{
    handler.body = [](Handler& h, bool& done) {
        done = false;
        if (h.calls == 10)
            app().OnIdle.clear();
    };
    app().OnIdle.set<&Handler::onIdle>(&handler);
    EXPECT_EQ(app().OnIdle.object(), &handler);
    spinFor(50);
    EXPECT_EQ(handler.calls, 10);
    EXPECT_FALSE(app().OnIdle.isSet());
    EXPECT_EQ(app().OnIdle.object(), nullptr);
}

TEST_F(IdleHookTest, EscapedExceptionIsShownOnceAndTheLoopGoesOn)
{
    handler.body = [](Handler& h, bool& done) {
        done = false;
        if (h.calls == 3)
            throw std::runtime_error("Access violation at address 0");
    };
    BoxAnswerer answerer;
    int shownSignals = 0;
    QObject::connect(&app(), &platform::Application::errorShown, [&] { ++shownSignals; });
    app().OnIdle.set<&Handler::onIdle>(&handler);
    spinFor(200);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    // The box may have stayed up longer than that.
    const int callsAfterBox = handler.calls;
    spinFor(100);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("wdgkeeper"));
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Access violation at address 0."));
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.boxes[0].buttons, 1);
    EXPECT_EQ(shownSignals, 1);
    EXPECT_GT(handler.calls, callsAfterBox + 10) << "the hook was left set, so the loop calls it again";
}

class PassExceptionTest : public CardTest {};

TEST_F(PassExceptionTest, ExceptionInAPassEndsPollingButNotTheCard)
{
    auto form = makeForm();
    form->show();
    spinFor(30);
    ASSERT_TRUE(app().OnIdle.isSet());
    BoxAnswerer answerer;
    fakeclock::throwOnNextRead("Clock failure");
    spinFor(100);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Clock failure."));
    EXPECT_FALSE(app().OnIdle.isSet());

    // Polling is over: nothing changes any more, and the card is not stopped.
    const auto callsAfterBox = calls();
    const std::uint64_t readsAfterBox = wdgsim_temp_reads();
    const QStringList list = form->LogList->lines();
    const QStringList memo = memoLines(*form);
    fakeclock::setCount(fakeclock::count() + 20 * Frequency);
    spinFor(100);
    EXPECT_EQ(calls(), callsAfterBox);
    EXPECT_EQ(wdgsim_temp_reads(), readsAfterBox);
    EXPECT_EQ(form->LogList->lines(), list);
    EXPECT_EQ(memoLines(*form), memo);
    EXPECT_EQ(std::count(callsAfterBox.begin(), callsAfterBox.end(), "WDGStop"), 0);
    EXPECT_TRUE(form->isVisible());

    form.reset();
    const auto all = calls();
    EXPECT_EQ(all.back(), "WDGStop");
    EXPECT_EQ(all.size(), callsAfterBox.size() + 1);
}

}  // namespace
