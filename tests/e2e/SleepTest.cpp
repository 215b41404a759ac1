// The machine's sleep as logind announces it, with a stand-in for logind on
// a system bus of the test's own: the card is stopped before the lock goes,
// armed again after the wake, and the pets keep their schedule.

#include "DisplayServer.h"
#include "Harness.h"
#include "xwindows/XWindows.h"

#include "cardsim/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;

// At timeout=1000 the program pets every half second.
constexpr std::int64_t kIntervalNs = 500'000'000;
// How late a pet may come here; see ProgramTest's kOnTimeS.
constexpr std::int64_t kOnTimeNs = 250'000'000;
const char* const kNotAnnounced = "wdgkeeper: the system does not announce sleep";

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

private:
    int pid_ = -1;
    int input_ = -1;
};

struct StandInEvent {
    std::int64_t ns;
    std::string name;
};

std::vector<StandInEvent> standInEvents(const std::string& path)
{
    std::vector<StandInEvent> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        StandInEvent e;
        if (words >> e.ns >> e.name)
            events.push_back(e);
    }
    return events;
}

std::vector<StandInEvent> standInEvents(const std::string& path, const std::string& name)
{
    auto all = standInEvents(path);
    all.erase(std::remove_if(all.begin(), all.end(), [&](const StandInEvent& e) { return e.name != name; }), all.end());
    return all;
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
    SystemBus(const TempDir& dir, bool withLogind)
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
            logind_ = std::make_unique<Child>(std::vector<std::string>{WDG_LOGIND_STANDIN},
                                              std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address()},
                                              events_);
            if (!waitUntil([&] { return !events("ready").empty(); }))
                return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    std::string address() const { return "unix:path=" + socket_; }
    std::vector<StandInEvent> events(const std::string& name) const { return standInEvents(events_, name); }
    std::string eventsText() const
    {
        std::ifstream in(events_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void send(const std::string& command) const { logind_->send(command); }

private:
    std::string socket_, events_;
    std::unique_ptr<Child> daemon_, logind_;
    bool ready_ = false;
};

enum class Step { Sleep, Wake, Close };
enum class Bus { WithLogind, WithoutLogind, None };

struct SleepCase {
    const char* name;
    std::string scenario;
    Bus bus;
    std::vector<Step> steps;
    int stops;  // WDGStop over the whole run
};

void PrintTo(const SleepCase& c, std::ostream* os)
{
    *os << c.name;
}

const SleepCase kCases[] = {
    {"SleepAndWake", "timeout=1000", Bus::WithLogind, {Step::Sleep, Step::Wake, Step::Close}, 2},
    {"TwoSleeps", "timeout=1000", Bus::WithLogind, {Step::Sleep, Step::Wake, Step::Sleep, Step::Wake, Step::Close}, 3},
    // The set-up after the wake opened the card: the close stops it.
    {"CardRefusesToStartAfterTheWake",
     "timeout=1000;restart=9",
     Bus::WithLogind,
     {Step::Sleep, Step::Wake, Step::Close},
     2},
    {"ClosedWhileAsleep", "timeout=1000", Bus::WithLogind, {Step::Sleep, Step::Close}, 1},
    {"NoLogind", "timeout=1000", Bus::WithoutLogind, {Step::Close}, 1},
    {"NoSystemBus", "timeout=1000", Bus::None, {Step::Close}, 1},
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

    XServer x_;
    TempDir dir_;
    std::string runtime_;
};

TEST_P(SleepTest, CardStoppedBeforeTheSleepAndArmedAgainAfter)
{
    const SleepCase& c = GetParam();
    const bool logind = c.bus == Bus::WithLogind;
    SystemBus bus(dir_, logind);
    ASSERT_TRUE(bus.ready()) << "the test's system bus did not come up";
    ProgramOptions o{c.scenario, dir_.file("journal"), dir_.file("card.lock"), runtime_, x_.display()};
    if (c.bus != Bus::None)
        o.systemBus = bus.address();
    Program p(o);
    const auto w = xwin::waitForWindow(x_.display(), "MainForm", 20000);
    ASSERT_NE(w, 0u) << p.stderrText();
    ASSERT_TRUE(waitUntil([&] { return calls("WDGPet").size() >= 2; })) << p.stderrText();
    if (logind) {
        ASSERT_TRUE(waitUntil([&] { return bus.events("inhibit").size() == 1; })) << bus.eventsText();
    }

    std::size_t wakes = 0, refusedStarts = 0;
    for (const Step step : c.steps) {
        if (step == Step::Sleep) {
            const std::size_t stops = calls("WDGStop").size();
            const std::size_t slept = bus.events("locks-released").size();
            bus.send("sleep");
            ASSERT_TRUE(waitUntil([&] { return bus.events("locks-released").size() > slept; }))
                << "logind waited for the lock until its delay ran out\n"
                << bus.eventsText();
            const auto stop = calls("WDGStop");
            ASSERT_EQ(stop.size(), stops + 1) << "no stop before the sleep";
            EXPECT_EQ(stop.back().code, 0u);
            EXPECT_GT(stop.back().ns, bus.events("sleeping").back().ns);
            EXPECT_LT(stop.back().ns, bus.events("released").back().ns) << "the lock went before the stop";
        } else if (step == Step::Wake) {
            const std::size_t starts = calls("WDGStart").size();
            const std::size_t locks = bus.events("inhibit").size();
            bus.send("wake");
            ASSERT_TRUE(waitUntil([&] { return calls("WDGStart").size() > starts; })) << "not armed after the wake";
            const Entry start = calls("WDGStart").back();
            const Entry setTimeout = calls("WDGSetTimeout").back();
            ++wakes;
            if (start.code == 0u)
                EXPECT_TRUE(waitUntil([&] { return bus.events("inhibit").size() > locks; })) << "no new lock";
            else
                ++refusedStarts;
            expectPetsOnScheduleAfter(setTimeout, start);
        } else {
            ASSERT_TRUE(xwin::requestClose(x_.display(), w));
            EXPECT_EQ(p.waitExit(20000), 0) << p.stderrText();
        }
    }

    const auto j = journal();
    EXPECT_TRUE(only(j, "expired").empty());
    EXPECT_EQ(only(j, "WDGStop").size(), static_cast<std::size_t>(c.stops));
    EXPECT_EQ(only(j, "WDGStart").size(), 1 + wakes);
    if (logind) {
        // One lock at the start and one after each wake that started the card.
        EXPECT_EQ(bus.events("inhibit").size(), 1 + wakes - refusedStarts) << bus.eventsText();
        EXPECT_EQ(p.stderrText().find(kNotAnnounced), std::string::npos) << p.stderrText();
    } else {
        const std::string err = p.stderrText();
        const auto said = err.find(kNotAnnounced);
        EXPECT_NE(said, std::string::npos) << err;
        EXPECT_EQ(err.find(kNotAnnounced, said + 1), std::string::npos) << "said more than once\n" << err;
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
