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

// Counts every event the application delivers, to any object: whatever ends
// one of the loop's waits is such an event here (a timer, a posted event).
struct EventCounter : QObject {
    int count = 0;
    EventCounter() { app().installEventFilter(this); }
    ~EventCounter() override { app().removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override
    {
        ++count;
        return false;
    }
};

// Counts the QEvent::User events the tests post to it.
struct UserEventReceiver : QObject {
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++handled;
        return true;
    }
};

class IdleHookTest : public ::testing::Test {
protected:
    void TearDown() override { app().OnIdle.clear(); }
    Handler handler;
    LoopUntil loop;
};

// A loop that waited would need an event to come back to the hook; this one
// comes back with none, however slowly the machine runs the passes.
TEST_F(IdleHookTest, DonePresetTrueAndFalseKeepsPolling)
{
    EventCounter events;
    bool preset = false;
    int eventsAtLastCall = 0;
    int callsWithoutEvent = 0;
    handler.body = [&](Handler& h, bool& done) {
        if (h.calls == 1)
            preset = done;
        else if (events.count == eventsAtLastCall)
            ++callsWithoutEvent;
        eventsAtLastCall = events.count;
        done = false;
        if (callsWithoutEvent == 20)
            loop.end();
    };
    app().OnIdle.set<&Handler::onIdle>(&handler);
    EXPECT_TRUE(loop.run()) << "after " << handler.calls << " calls the loop waited";
    EXPECT_TRUE(preset);
}

TEST_F(IdleHookTest, DoneLeftTrueWaitsForNewEvents)
{
    // With nothing to do the loop waits: one call before the wait, and the
    // timer that ends it is the only event.
    {
        EventCounter events;
        app().OnIdle.set<&Handler::onIdle>(&handler);
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
        EXPECT_GE(handler.calls, 1);
        EXPECT_LE(handler.calls, events.count + 1) << "calls with no event to wake the loop";
    }

    // Each event brings a call: the next event is posted only once the call
    // after the last one has come.
    UserEventReceiver receiver;
    int callsAfterAnEvent = 0;
    int seen = 0;
    handler.body = [&](Handler&, bool&) {
        if (receiver.handled == seen)
            return;
        seen = receiver.handled;
        ++callsAfterAnEvent;
        if (seen == 3)
            loop.end();
        else
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    };
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    EXPECT_TRUE(loop.run()) << "no call after event " << seen + 1;
    EXPECT_EQ(callsAfterAnEvent, 3);
}

TEST_F(IdleHookTest, EventsArrivingBetweenPassesAreHandledFirst)
{
    UserEventReceiver receiver;
    int postedAtCall = 0;
    bool handledBeforeNextCall = false;
    handler.body = [&](Handler& h, bool& done) {
        done = false;
        if (h.calls == 5) {
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
            postedAtCall = h.calls;
        } else if (postedAtCall && h.calls == postedAtCall + 1) {
            handledBeforeNextCall = receiver.handled == 1;
            loop.end();
        }
    };
    app().OnIdle.set<&Handler::onIdle>(&handler);
    ASSERT_TRUE(loop.run()) << "the hook stopped at call " << handler.calls;
    EXPECT_TRUE(handledBeforeNextCall);
}

TEST_F(IdleHookTest, ClearingStopsTheCalls)
{
    handler.body = [&](Handler& h, bool& done) {
        done = false;
        if (h.calls == 10) {
            app().OnIdle.clear();
            loop.end();
        }
    };
    app().OnIdle.set<&Handler::onIdle>(&handler);
    EXPECT_EQ(app().OnIdle.object(), &handler);
    ASSERT_TRUE(loop.run()) << "the hook stopped at call " << handler.calls;
    // A hook still set would be called at each of these waits.
    runThroughWaits(10);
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
    QObject::connect(&app(), &platform::Application::errorShown, loop.context(), [&] {
        ++shownSignals;
        loop.end();
    });
    app().OnIdle.set<&Handler::onIdle>(&handler);
    ASSERT_TRUE(loop.run()) << "no box was shown";
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("wdgkeeper"));
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Access violation at address 0."));
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.boxes[0].buttons, 1);

    // The hook was left set, so the loop calls it again.
    const int callsAfterBox = handler.calls;
    LoopUntil goesOn;
    handler.body = [&](Handler& h, bool& done) {
        done = false;
        if (h.calls == callsAfterBox + 10)
            goesOn.end();
    };
    EXPECT_TRUE(goesOn.run()) << "the hook was not called again after the box";
    EXPECT_EQ(shownSignals, 1);
    EXPECT_EQ(answerer.boxes.size(), 1u);
}

class PassExceptionTest : public CardTest {};

TEST_F(PassExceptionTest, ExceptionInAPassEndsPollingButNotTheCard)
{
    auto form = makeForm();
    form->show();
    spinFor(30);
    ASSERT_TRUE(app().OnIdle.isSet());
    BoxAnswerer answerer;
    LoopUntil shown;
    QObject::connect(&app(), &platform::Application::errorShown, shown.context(), [&] { shown.end(); });
    fakeclock::throwOnNextRead("Clock failure");
    ASSERT_TRUE(shown.run()) << "no box was shown";
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Clock failure."));
    EXPECT_FALSE(app().OnIdle.isSet());

    // Polling is over: nothing changes any more, and the card is not stopped.
    const auto callsAfterBox = calls();
    const std::uint64_t readsAfterBox = wdgsim_temp_reads();
    const QStringList list = form->LogList->lines();
    const QStringList memo = memoLines(*form);
    fakeclock::setCount(fakeclock::count() + 20 * Frequency);
    runThroughWaits(10);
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
