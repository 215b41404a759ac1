// What only Windows does: card faults caught as exceptions of the pass,
// passes during the system's modal loops, and the end of the session.
#include "Support.h"

#include "cardsim/WdgSim.h"
#include "platform/FaultGuard.h"
#include "platform/MachineToken.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <windows.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace {

TEST(FaultGuardTest, ResultOfACallThatDoesNotFaultPassesThrough)
{
    EXPECT_EQ(platform::guarded("X", [] { return 7u; }), 7u);
}

// A fault inside a call is reported with the call's name, and what the
// guard's caller keeps in registers and on the stack survives the unwind.
TEST(FaultGuardTest, AccessViolationBecomesAnExceptionNamingTheCall)
{
    volatile int before = 1234;
    std::string message;
    try {
        platform::guarded("WDGPet", [] {
            *reinterpret_cast<volatile int*>(std::uintptr_t{0x10}) = 1;
            return 0u;
        });
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(before, 1234);
    EXPECT_EQ(message.rfind("Access violation at address ", 0), 0u) << message;
    EXPECT_NE(message.find(" during WDGPet. Write of address 0000000000000010"), std::string::npos) << message;
    // The guard is set up again at every call.
    EXPECT_EQ(platform::guarded("X", [] { return 3u; }), 3u);
}

TEST(FaultGuardTest, OtherExceptionsPassUntouched)
{
    EXPECT_THROW(platform::guarded("X", []() -> std::uint32_t { throw std::logic_error("ours"); }), std::logic_error);
}

// Who holds the machine's token when this copy asks for it.
enum class Holder {
    None,
    AnotherThread,     // as another copy would: this process's own thread holds it
    GaveItBack,        // another took it and gave it back
    EndedHolding,      // another ended without giving it back
    OtherKindOfObject  // the name is taken by an event
};

struct TokenCase {
    const char* name;
    Holder holder;
    // The line naming the holder, "%1" standing for the program and "%2" for
    // this process's id; empty: the token is taken.
    QString heldElsewhere;
};

const TokenCase kTokenCases[] = {
    {"Free", Holder::None, {}},
    {"HeldInThisSession", Holder::AnotherThread,
     "Another copy, %1.exe (process %2), holds the card in this session: close its window first."},
    {"GivenBack", Holder::GaveItBack, {}},
    {"AbandonedByItsHolder", Holder::EndedHolding, {}},
    {"NameOfAnotherKindOfObject", Holder::OtherKindOfObject,
     "Whether another copy of %1.exe holds the card is unknown (CreateMutexW error 6), so this copy leaves the card "
     "alone."},
};

void PrintTo(const TokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class MachineTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(MachineTokenTest, TakenUnlessAnotherHoldsIt)
{
    const TokenCase& c = GetParam();
    const QString program = QStringLiteral("wdg-unit-test-%1-%2").arg(GetCurrentProcessId()).arg(c.name);
    std::promise<void> taken, done;
    std::thread other;
    HANDLE event = nullptr;
    switch (c.holder) {
    case Holder::None:
        break;
    case Holder::AnotherThread:
        other = std::thread([&] {
            platform::MachineToken token(program);
            taken.set_value();
            done.get_future().wait();
        });
        taken.get_future().wait();
        break;
    case Holder::GaveItBack:
        std::thread([&] { platform::MachineToken token(program); }).join();
        break;
    case Holder::EndedHolding: {
        // The thread ends owning the mutex; its object is closed afterwards.
        platform::MachineToken* left = nullptr;
        std::thread([&] { left = new platform::MachineToken(program); }).join();
        platform::MachineToken token(program);
        EXPECT_EQ(token.heldElsewhere(), std::nullopt);
        delete left;
        return;
    }
    case Holder::OtherKindOfObject:
        event = CreateEventW(nullptr, FALSE, FALSE, (L"Global\\" + program.toStdWString()).c_str());
        ASSERT_NE(event, nullptr);
        break;
    }
    {
        const platform::MachineToken token(program);
        if (c.heldElsewhere.isEmpty())
            EXPECT_EQ(token.heldElsewhere(), std::nullopt);
        else
            EXPECT_EQ(token.heldElsewhere(), c.heldElsewhere.arg(program).arg(GetCurrentProcessId()));
    }
    if (other.joinable()) {
        done.set_value();
        other.join();
        // Given back: the next copy takes it.
        const platform::MachineToken next(program);
        EXPECT_EQ(next.heldElsewhere(), std::nullopt);
    }
    if (event)
        CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Holders, MachineTokenTest, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CardFaultTest : public CardTest, public ::testing::WithParamInterface<const char*> {};

// The simulated card faults inside its own code, as a broken vendor DLL would.
TEST_P(CardFaultTest, FaultInsideTheCardLibraryEndsPollingWithTheErrorBox)
{
    useCard(GetParam());
    auto form = makeForm();
    form->show();
    BoxAnswerer answerer;
    LoopUntil shown;
    QObject::connect(&app(), &platform::Application::errorShown, shown.context(), [&] { shown.end(); });
    // Five seconds on, a pet is due.
    fakeclock::setCount(fakeclock::count() + 5 * Frequency);
    ASSERT_TRUE(shown.run()) << "no box was shown";
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const QString& text = answerer.boxes[0].text;
    const std::string name = std::string(GetParam()).find("pet") != std::string::npos ? "WDGPet" : "WDGReadTemp";
    EXPECT_TRUE(text.startsWith(QStringLiteral("Access violation at address "))) << text.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral(" in module 'QUBWDG.dll' during %1. Write of address ").arg(QString::fromStdString(name))))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QLatin1Char('.')));
    EXPECT_FALSE(app().OnIdle.isSet());

    const auto callsAfterBox = calls();
    const std::uint64_t readsAfterBox = wdgsim_temp_reads();
    fakeclock::setCount(fakeclock::count() + 20 * Frequency);
    runThroughWaits(10);
    EXPECT_EQ(calls(), callsAfterBox);
    EXPECT_EQ(wdgsim_temp_reads(), readsAfterBox);
    EXPECT_EQ(std::count(callsAfterBox.begin(), callsAfterBox.end(), "WDGStop"), 0);
    EXPECT_TRUE(form->isVisible());
    form.reset();
    EXPECT_EQ(calls().back(), "WDGStop");
}

INSTANTIATE_TEST_SUITE_P(Calls, CardFaultTest, ::testing::Values("crash=pet@0", "crash=temp@0"));

class ModalLoopTest : public CardTest {};

// Holding the title bar runs the system's move loop inside the window's
// procedure; the passes and the schedule must go on meanwhile.
TEST_F(ModalLoopTest, PetsStayOnScheduleWhileTheSystemMoveLoopRuns)
{
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(waitExposed(form.get()));
    spinFor(50);
    const HWND hwnd = reinterpret_cast<HWND>(form->winId());
    const int petsBefore = callCount("WDGPet");

    // Inside the loop only timers and sent messages get through. A timer
    // moves the clock on by a second once a pass inside the loop has read
    // the card at the second before, however long the machine takes to run
    // one, and ends the loop once a pass has seen 12 s. Passes that stopped
    // would hold the clock: the loop is then ended when the test gives up.
    bool inLoop = false;
    int seconds = 0;
    int petsInLoop = 0;
    std::uint64_t readsAtStep = wdgsim_temp_reads();
    QElapsedTimer sinceStep;
    bool gaveUp = false;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        if (!inLoop || seconds > 12)
            return;
        if (wdgsim_temp_reads() == readsAtStep) {
            if (sinceStep.hasExpired(kGiveUpMs)) {
                gaveUp = true;
                PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
            }
            return;
        }
        if (seconds == 12) {
            petsInLoop = callCount("WDGPet") - petsBefore;
            ++seconds;
            PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
            return;
        }
        fakeclock::setCount(fakeclock::count() + Frequency);
        ++seconds;
        readsAtStep = wdgsim_temp_reads();
        sinceStep.start();
    });
    clock.start(20);
    inLoop = true;
    sinceStep.start();
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE, 0);
    inLoop = false;
    clock.stop();
    ASSERT_FALSE(gaveUp) << "no pass read the card at " << seconds << " s inside the move loop";
    ASSERT_EQ(seconds, 13) << "the move loop ended early, at " << seconds << " s";
    EXPECT_EQ(petsInLoop, 3) << "pets due at 4, 8 and 12 s";
    EXPECT_EQ(TMainFormProbe::nextPet(*form),
              TMainFormProbe::startCount(*form) + 4 * TMainFormProbe::petInterval(*form));
}

class SessionEndTest : public CardTest {};

TEST_F(SessionEndTest, EndOfSessionStopsTheCardBeforeAnswering)
{
    QTimer::singleShot(100, [&] {
        ASSERT_TRUE(app().OnIdle.isSet());
        // What the system sends to every top-level window at logoff.
        HWND system = FindWindowW(L"wdgkeeperSystem", nullptr);
        ASSERT_NE(system, nullptr);
        EXPECT_TRUE(SendMessageW(system, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
        SendMessageW(system, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        // Answered: by now the card must be stopped, the window gone.
        EXPECT_EQ(calls().back(), "WDGStop");
        EXPECT_FALSE(app().OnIdle.isSet());
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { app().exit(1); });
    giveUp.start(kGiveUpMs);
    EXPECT_EQ((app().Run<TMainForm, &TMainForm::FormDestroy, &TMainForm::CardNow, &TMainForm::CardWords>()), 0);
    EXPECT_EQ(callCount("WDGStop"), 1);
}

}  // namespace
