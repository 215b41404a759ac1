// The machine's sleep as logind announces it, with a stand-in for logind on
// a system bus of the test's own: the card is stopped before the lock goes,
// armed again after the wake, and the pets keep their schedule; a logind that
// restarts, refuses or does not answer, and a bus that goes, are each said
// once and leave the card guarded as far as the system lets it be.

#include "DisplayServer.h"
#include "Harness.h"
#include "xwindows/XWindows.h"

#include "cardsim/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;

constexpr std::int64_t kSecondNs = 1'000'000'000;
// At timeout=1000 the program pets every half second.
constexpr std::int64_t kIntervalNs = kSecondNs / 2;
// How late a pet may come here; see ProgramTest's kOnTimeS.
constexpr std::int64_t kOnTimeNs = kSecondNs / 4;
// The program's own time limit on an Inhibit call, and how often it asks
// again for a lock it was not given.
constexpr std::int64_t kInhibitTimeoutNs = 5 * kSecondNs;
constexpr std::int64_t kRetryNs = 30 * kSecondNs;
// How long past logind's delay the program waits, awake, for an announced
// sleep before it arms the card again.
constexpr std::int64_t kSleepMarginNs = 30 * kSecondNs;
// How late the program may act on its own timers here: half of the 3 s by
// which logind's default delay would miss the row's 2 s.
constexpr std::int64_t kTimerLateNs = 2'500'000'000;

// A child with its standard input from a pipe we write to and its output
// to a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& out)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> env = environmentWithout({"DBUS_SYSTEM_BUS_ADDRESS="});
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envPointers = envp(env);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execvpe(args[0], args.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~Child()
    {
        if (input_ >= 0)
            ::close(input_);
        endChild(pid_);
    }
    bool running() const { return pid_ > 0; }
    void send(const std::string& line) const
    {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(input_, text.data(), text.size());
    }
    void signal(int signo) const
    {
        if (pid_ > 0)
            ::kill(pid_, signo);
    }

private:
    int pid_ = -1;
    int input_ = -1;
};

struct StandInEvent {
    std::int64_t ns;
    std::string name;
};

std::vector<StandInEvent> standInEvents(const std::string& path, const std::string& name)
{
    std::vector<StandInEvent> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        StandInEvent e;
        if (words >> e.ns >> e.name && e.name == name)
            events.push_back(e);
    }
    return events;
}

template <class Condition>
bool waitUntil(Condition done, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done())
            return true;
        sleepMs(10);
    }
    return done();
}

// A system bus of the test's own, with or without the stand-in on it.
class SystemBus {
public:
    SystemBus(const TempDir& dir, bool withLogind, const std::vector<std::string>& standInArguments = {})
        : socket_(dir.file("system_bus_socket"))
        , events_(dir.file("logind"))
    {
        const std::string config = dir.file("bus.conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>system</type><listen>unix:path="
                              << socket_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + config}, std::vector<std::string>{},
            dir.file("dbus-daemon.out"));
        struct stat st {};
        if (!waitUntil([&] { return ::stat(socket_.c_str(), &st) == 0; }))
            return;
        if (withLogind) {
            std::vector<std::string> argv{WDG_LOGIND_STANDIN};
            argv.insert(argv.end(), standInArguments.begin(), standInArguments.end());
            logind_ = std::make_unique<Child>(argv, std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address()},
                                              events_);
            if (!waitUntil([&] { return !events("ready").empty(); }))
                return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    std::string address() const { return "unix:path=" + socket_; }
    std::vector<StandInEvent> events(const std::string& name) const { return standInEvents(events_, name); }
    // Those after `ns`.
    std::vector<StandInEvent> eventsAfter(const std::string& name, std::int64_t ns) const
    {
        auto all = events(name);
        all.erase(std::remove_if(all.begin(), all.end(), [&](const StandInEvent& e) { return e.ns <= ns; }), all.end());
        return all;
    }
    std::string eventsText() const
    {
        std::ifstream in(events_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void send(const std::string& command) const { logind_->send(command); }
    // Every command sent before is done, and every lock holder has read
    // every signal sent before; false on give-up.
    bool sync() const
    {
        const std::size_t synced = events("synced").size();
        send("sync");
        return waitUntil([&] { return events("synced").size() > synced; });
    }
    void killDaemon() const { daemon_->signal(SIGKILL); }

private:
    std::string socket_, events_;
    std::unique_ptr<Child> daemon_, logind_;
    bool ready_ = false;
};

enum class Step {
    Sleep,             // an announced sleep that the lock delays until the card's stop
    SleepWithoutLock,  // ... that no lock delays: the card is still stopped at the announcement
    SleepNotRunning,   // ... with the card not running: no stop
    Wake,              // the wake: armed again, a new lock, pets on the new schedule
    NoWake,            // the announced sleep never comes: armed again once logind's delay and a margin have passed
    PetsGoOn,          // four more pets, no expiry
    Restart,           // logind restarts under a new owner: a lock and its delay asked of the new one
    Retried,           // the unanswered lock asked again after the call's timeout, within the retry period
    KillBus,           // the bus's daemon killed: the program says it once
    Close,             // the window closed: status 0
};
enum class Bus { WithLogind, WithoutLogind, None };

// How often each of the program's lines about sleep is said over the run.
struct Said {
    int notAnnounced = 0;
    int noLock = 0;
    int lockAgain = 0;
    int restarted = 0;
    int busLost = 0;
};

const struct {
    const char* start;
    int Said::*count;
} kLines[] = {
    {"wdgkeeper: the system does not announce sleep to this program (", &Said::notAnnounced},
    {"wdgkeeper: logind gave no sleep lock (", &Said::noLock},
    {"wdgkeeper: logind gave a sleep lock; a sleep waits again for the watchdog card's stop.", &Said::lockAgain},
    {"wdgkeeper: logind restarted; sleep is announced again", &Said::restarted},
    {"wdgkeeper: the system bus was lost; from now on a sleep is found only from the clock, after the wake.",
     &Said::busLost},
};

struct SleepCase {
    const char* name;
    std::string scenario = "timeout=1000";
    Bus bus = Bus::WithLogind;
    std::int64_t delayMaxUs = 5'000'000;        // the stand-in's InhibitDelayMaxUSec
    std::vector<std::string> beforeStart = {};  // the stand-in's commands before the program starts
    const char* firstAnswer = "inhibit";        // the stand-in's event for the program's first Inhibit
    std::vector<Step> steps = {};
    int stops = 0;                  // WDGStop over the whole run
    std::uint32_t stopCode = 0;     // what each WDGStop returns
    std::optional<int> locks = {};  // locks given over the whole run
    Said said = {};
};

void PrintTo(const SleepCase& c, std::ostream* os)
{
    *os << c.name;
}

const SleepCase kCases[] = {
    {.name = "SleepAndWake", .steps = {Step::Sleep, Step::Wake, Step::Close}, .stops = 2, .locks = 2},
    {.name = "TwoSleeps",
     .steps = {Step::Sleep, Step::Wake, Step::Sleep, Step::Wake, Step::Close},
     .stops = 3,
     .locks = 3},
    // The set-up after the wake opened the card: the close stops it.
    {.name = "CardRefusesToStartAfterTheWake",
     .scenario = "timeout=1000;restart=9",
     .steps = {Step::Sleep, Step::Wake, Step::Close},
     .stops = 2,
     .locks = 1},
    {.name = "ClosedWhileAsleep", .steps = {Step::Sleep, Step::Close}, .stops = 1, .locks = 1},
    {.name = "NoLogind", .bus = Bus::WithoutLogind, .steps = {Step::Close}, .stops = 1, .said = {.notAnnounced = 1}},
    {.name = "NoSystemBus", .bus = Bus::None, .steps = {Step::Close}, .stops = 1, .said = {.notAnnounced = 1}},
    // The name has no owner for a moment, then a new one.
    {.name = "LogindRestarts",
     .steps = {Step::Restart, Step::Sleep, Step::Wake, Step::Close},
     .stops = 2,
     .locks = 3,
     .said = {.notAnnounced = 1, .restarted = 1}},
    {.name = "LockRefusedAtStart",
     .beforeStart = {"refuse 1"},
     .firstAnswer = "inhibit-refused",
     .steps = {Step::SleepWithoutLock, Step::Wake, Step::Sleep, Step::Wake, Step::Close},
     .stops = 3,
     .locks = 2,
     .said = {.noLock = 1, .lockAgain = 1}},
    {.name = "LockUnanswered",
     .beforeStart = {"ignore 1"},
     .firstAnswer = "inhibit-ignored",
     .steps = {Step::Retried, Step::Sleep, Step::Wake, Step::Close},
     .stops = 2,
     .locks = 2,
     .said = {.noLock = 1, .lockAgain = 1}},
    {.name = "SystemBusLost",
     .steps = {Step::KillBus, Step::PetsGoOn, Step::Close},
     .stops = 1,
     .locks = 1,
     .said = {.busLost = 1}},
    {.name = "AnnouncedSleepNeverComes",
     .delayMaxUs = 2'000'000,
     .steps = {Step::Sleep, Step::NoWake, Step::Close},
     .stops = 2,
     .locks = 2},
    // The card runs on: the program keeps petting it.
    {.name = "StopFailsAtTheAnnouncement",
     .scenario = "timeout=1000;stop=7",
     .steps = {Step::Sleep, Step::PetsGoOn, Step::Close},
     .stops = 2,
     .stopCode = 7},
    {.name = "SleepAfterAStartRefused",
     .scenario = "timeout=1000;restart=9",
     .steps = {Step::Sleep, Step::Wake, Step::SleepNotRunning, Step::Close},
     .stops = 2,
     .locks = 1},
};

class SleepTest : public ::testing::TestWithParam<SleepCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x_.running()) << "Xvfb did not start";
        runtime_ = dir_.file("runtime");
        ::mkdir(runtime_.c_str(), 0700);
    }

    std::vector<Entry> journal() const { return readJournal(dir_.file("journal")); }
    std::vector<Entry> calls(const std::string& name) const { return only(journal(), name); }
    // The first such call after `ns`.
    std::optional<Entry> callAfter(const std::string& name, std::int64_t ns) const
    {
        for (const Entry& e : calls(name))
            if (e.ns > ns)
                return e;
        return std::nullopt;
    }
    std::string err() const { return p_->stderrText(); }

    // Pets after the start at `start`, on their schedule from it: the pets
    // the sleep skipped are not made up.
    void expectPetsOnScheduleAfter(const Entry& setTimeout, const Entry& start)
    {
        std::vector<Entry> pets;
        ASSERT_TRUE(waitUntil([&] {
            pets.clear();
            for (const Entry& p : calls("WDGPet"))
                if (p.ns > start.ns)
                    pets.push_back(p);
            return pets.size() >= 2;
        })) << "no pets after the start";
        for (std::size_t k = 0; k < 2; ++k) {
            const std::int64_t due = kIntervalNs * static_cast<std::int64_t>(k + 1);
            EXPECT_GE(pets[k].ns, setTimeout.ns + due) << "pet " << k + 1 << " after the wake is early";
            EXPECT_LE(pets[k].ns, start.ns + due + kOnTimeNs) << "pet " << k + 1 << " after the wake is late";
        }
    }

    void run(Step step);

    XServer x_;
    TempDir dir_;
    std::string runtime_;
    std::unique_ptr<SystemBus> bus_;
    std::unique_ptr<Program> p_;
    unsigned long window_ = 0;
    std::size_t arms_ = 0;  // WDGStart after the start-up's
};

void SleepTest::run(Step step)
{
    const SleepCase& c = GetParam();
    const SystemBus& bus = *bus_;
    switch (step) {
    case Step::Sleep: {
        const std::size_t stops = calls("WDGStop").size();
        const std::size_t slept = bus.events("locks-released").size();
        const std::size_t timedOut = bus.events("delay-timeout").size();
        bus.send("sleep");
        ASSERT_TRUE(waitUntil([&] {
            return bus.events("locks-released").size() > slept || bus.events("delay-timeout").size() > timedOut;
        })) << bus.eventsText();
        ASSERT_EQ(bus.events("delay-timeout").size(), timedOut)
            << "logind waited for the lock until its delay ran out\n"
            << bus.eventsText();
        const auto stop = calls("WDGStop");
        ASSERT_EQ(stop.size(), stops + 1) << "no stop before the sleep";
        EXPECT_EQ(stop.back().code, c.stopCode);
        const std::int64_t announced = bus.events("sleeping").back().ns;
        EXPECT_GT(stop.back().ns, announced);
        const auto released = bus.eventsAfter("released", announced);
        ASSERT_FALSE(released.empty()) << "no lock was held for the sleep\n" << bus.eventsText();
        EXPECT_LT(stop.back().ns, released.front().ns) << "the lock went before the stop";
        break;
    }
    case Step::SleepWithoutLock: {
        const std::size_t stops = calls("WDGStop").size();
        bus.send("sleep");
        ASSERT_TRUE(waitUntil([&] { return calls("WDGStop").size() > stops; })) << "not stopped at the announcement";
        EXPECT_EQ(calls("WDGStop").back().code, c.stopCode);
        EXPECT_GT(calls("WDGStop").back().ns, bus.events("sleeping").back().ns);
        break;
    }
    case Step::SleepNotRunning: {
        const std::size_t stops = calls("WDGStop").size();
        bus.send("sleep");
        ASSERT_TRUE(bus.sync()) << bus.eventsText();
        EXPECT_EQ(calls("WDGStop").size(), stops) << "stopped a card that was not running";
        break;
    }
    case Step::Wake: {
        const std::size_t starts = calls("WDGStart").size();
        const std::size_t locks = bus.events("inhibit").size();
        bus.send("wake");
        ASSERT_TRUE(waitUntil([&] { return calls("WDGStart").size() > starts; })) << "not armed after the wake";
        ++arms_;
        const Entry start = calls("WDGStart").back();
        if (start.code == 0u) {
            EXPECT_TRUE(waitUntil([&] { return bus.events("inhibit").size() > locks; })) << "no new lock";
        }
        expectPetsOnScheduleAfter(calls("WDGSetTimeout").back(), start);
        break;
    }
    case Step::NoWake: {
        ASSERT_FALSE(bus.events("sleeping").empty()) << "no sleep announced";
        const std::int64_t announced = bus.events("sleeping").back().ns;
        const std::int64_t due = c.delayMaxUs * 1000 + kSleepMarginNs;
        const int giveUpMs = static_cast<int>((due + kTimerLateNs) / 1'000'000) + 20000;
        std::optional<Entry> start;
        ASSERT_TRUE(waitUntil([&] { return (start = callAfter("WDGStart", announced)).has_value(); }, giveUpMs))
            << "not armed again after an announced sleep that never came";
        ++arms_;
        const auto setTimeout = callAfter("WDGSetTimeout", announced);
        const auto resetDuration = callAfter("WDGSetResetDuration", announced);
        ASSERT_TRUE(setTimeout && resetDuration) << "armed without the start-up's set-up";
        EXPECT_LT(setTimeout->ns, resetDuration->ns);
        EXPECT_LT(resetDuration->ns, start->ns);
        EXPECT_GE(setTimeout->ns - announced, due) << "armed before logind's delay and the margin had passed";
        EXPECT_LE(start->ns - announced, due + kTimerLateNs) << "armed long after logind's delay and the margin";
        EXPECT_EQ(start->code, 0u);
        expectPetsOnScheduleAfter(*setTimeout, *start);
        break;
    }
    case Step::PetsGoOn: {
        const std::size_t pets = calls("WDGPet").size();
        ASSERT_TRUE(waitUntil([&] { return calls("WDGPet").size() >= pets + 4 || !calls("expired").empty(); }))
            << "the pets stopped";
        EXPECT_TRUE(calls("expired").empty()) << "the card expired while the program ran";
        break;
    }
    case Step::Restart: {
        bus.send("restart");
        ASSERT_TRUE(waitUntil([&] { return !bus.events("restarted").empty(); })) << bus.eventsText();
        const std::int64_t restarted = bus.events("restarted").back().ns;
        EXPECT_TRUE(waitUntil([&] { return !bus.eventsAfter("inhibit", restarted).empty(); }))
            << "no lock asked of the new owner\n"
            << bus.eventsText() << err();
        EXPECT_TRUE(waitUntil([&] { return !bus.eventsAfter("delay-max-read", restarted).empty(); }))
            << "the new owner's InhibitDelayMaxUSec not read\n"
            << bus.eventsText();
        break;
    }
    case Step::Retried: {
        ASSERT_FALSE(bus.events("inhibit-ignored").empty()) << "no lock left unanswered";
        const std::int64_t ignored = bus.events("inhibit-ignored").back().ns;
        const int giveUpMs = static_cast<int>((kInhibitTimeoutNs + kRetryNs) / 1'000'000) + 30000;
        ASSERT_TRUE(waitUntil([&] { return !bus.eventsAfter("inhibit", ignored).empty(); }, giveUpMs))
            << "the lock not asked for again\n"
            << bus.eventsText() << err();
        const std::int64_t again = bus.eventsAfter("inhibit", ignored).front().ns - ignored;
        EXPECT_GE(again, kInhibitTimeoutNs - kOnTimeNs) << "asked again while the first call waited";
        EXPECT_LE(again, kInhibitTimeoutNs + kRetryNs + kTimerLateNs)
            << "not asked again within the retry period after the call's timeout";
        break;
    }
    case Step::KillBus:
        bus.killDaemon();
        ASSERT_TRUE(waitUntil([&] { return err().find("wdgkeeper: the system bus was lost") != std::string::npos; }))
            << err();
        break;
    case Step::Close:
        ASSERT_TRUE(xwin::requestClose(x_.display(), window_));
        EXPECT_EQ(p_->waitExit(20000), 0) << err();
        break;
    }
}

TEST_P(SleepTest, CardStoppedBeforeTheSleepAndArmedAgainAfter)
{
    const SleepCase& c = GetParam();
    const bool logind = c.bus == Bus::WithLogind;
    bus_ = std::make_unique<SystemBus>(dir_, logind,
                                       std::vector<std::string>{"--delay-max-us", std::to_string(c.delayMaxUs)});
    ASSERT_TRUE(bus_->ready()) << "the test's system bus did not come up";
    for (const std::string& command : c.beforeStart)
        bus_->send(command);
    if (!c.beforeStart.empty()) {
        ASSERT_TRUE(bus_->sync()) << bus_->eventsText();
    }
    ProgramOptions o{c.scenario, dir_.file("journal"), dir_.file("card.lock"), runtime_, x_.display()};
    if (c.bus != Bus::None)
        o.systemBus = bus_->address();
    p_ = std::make_unique<Program>(o);
    window_ = xwin::waitForWindow(x_.display(), "MainForm", 20000);
    ASSERT_NE(window_, 0u) << err();
    ASSERT_TRUE(waitUntil([&] { return calls("WDGPet").size() >= 2; })) << err();
    if (logind) {
        ASSERT_TRUE(waitUntil([&] { return bus_->events(c.firstAnswer).size() == 1; })) << bus_->eventsText();
    }

    for (const Step step : c.steps) {
        run(step);
        if (HasFatalFailure())
            return;
    }

    const auto j = journal();
    const auto stops = only(j, "WDGStop");
    EXPECT_EQ(stops.size(), static_cast<std::size_t>(c.stops));
    for (const Entry& e : only(j, "expired")) {
        // A stop that fails leaves the card running after the program.
        EXPECT_TRUE(c.stopCode != 0 && !stops.empty() && std::stoll(e.field("deadline")) > stops.back().ns)
            << "expired while the program ran: " << e.text;
    }
    EXPECT_EQ(only(j, "WDGStart").size(), 1 + arms_);
    if (c.locks) {
        EXPECT_EQ(bus_->events("inhibit").size(), static_cast<std::size_t>(*c.locks)) << bus_->eventsText();
    }
    const auto said = lines(p_->programText());
    for (const auto& line : kLines) {
        const auto n = std::count_if(said.begin(), said.end(),
                                     [&](const std::string& l) { return l.rfind(line.start, 0) == 0; });
        EXPECT_EQ(n, c.said.*line.count) << "said " << n << " times: " << line.start << "\n" << err();
    }
}

INSTANTIATE_TEST_SUITE_P(Sleeps, SleepTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The display goes while the card is stopped for sleep: the line tells of that
// stop, and no second one is made.
TEST(SleepEndingTest, DisplayLostWhileAsleepSaysTheCardWasStopped)
{
    TempDir dir;
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    SystemBus bus(dir, true);
    ASSERT_TRUE(bus.ready()) << "the test's system bus did not come up";
    DisplayServer server(DisplayServer::Kind::X11, runtime);
    ASSERT_TRUE(server.running()) << "X server did not start";
    const std::string journal = dir.file("journal");
    ProgramOptions o{"timeout=1000", journal, dir.file("card.lock"), runtime, ""};
    server.use(o);
    o.systemBus = bus.address();
    // Qt ends the process from inside its loop: what the application holds is still held.
    o.leakCheck = LeakCheck::Off;
    Program p(o);
    ASSERT_NE(xwin::waitForWindow(server.name(), "MainForm", 20000), 0u) << p.stderrText();
    ASSERT_TRUE(waitUntil([&] { return bus.events("inhibit").size() == 1; })) << bus.eventsText();
    bus.send("sleep");
    ASSERT_TRUE(waitUntil([&] { return bus.events("locks-released").size() == 1; })) << bus.eventsText();

    server.signal(SIGKILL);
    const auto status = p.waitExit(10000);
    ASSERT_TRUE(status) << "still running after the display ended";
    EXPECT_EQ(*status, 1) << p.stderrText();
    EXPECT_NE(p.programText().find("wdgkeeper: the display went away; the watchdog card was stopped.\n"),
              std::string::npos)
        << p.stderrText();
    const auto j = readJournal(journal);
    const auto stops = only(j, "WDGStop");
    ASSERT_EQ(stops.size(), 1u) << "stopped again after the stop for sleep";
    EXPECT_EQ(stops[0].code, 0u);
    EXPECT_TRUE(only(j, "expired").empty());
}

}  // namespace
