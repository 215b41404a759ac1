// The card library for Linux watchdog devices, against a fake device layer
// that behaves as the kernel's drivers do at open, write and close.

#include "linuxwdg/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <linux/watchdog.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace linuxwdg;

// The ids the fake's group and user database give.
constexpr gid_t kRoot = 0;
constexpr gid_t kGroup = 999;  // the package's group
constexpr gid_t kMembersOwn = 1000, kStrangersOwn = 1001;
constexpr mode_t kPackagesMode = S_IFCHR | 0660, kKernelsMode = S_IFCHR | 0600;

// A watchdog driver as the library sees it, scripted per test. commonLayer:
// the kernel's watchdog core (sysfs entry, a 'V' kept across the close of a
// stopped card, whatever options the driver announces); otherwise an older
// driver that forgets the 'V' at every close and, when it needs one
// (needsMagic, whatever it announces), re-arms the card on a close without
// it. A failed close leaves the card as it was.
struct FakeDevice : DeviceLayer {
    bool commonLayer = true;
    bool needsMagic = true;  // outside the common layer
    bool noWayOut = false;
    int openErrno = 0;
    std::map<unsigned long, int> failWith;  // ioctl request -> errno
    int disableErrno = 0;                   // WDIOS_DISABLECARD
    int enableErrno = 0;                    // WDIOS_ENABLECARD
    int grantedSeconds = 0;                 // 0: grants what is asked
    int fahrenheit = 104;
    std::uint32_t firmware = 0x2D0;
    std::uint32_t options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING | WDIOF_MAGICCLOSE;
    int interruptedWrites = 0;
    int writeErrno = 0;
    int closeErrno = 0;
    bool stateHidden = false;  // sysfs shows no state
    bool hasDevWatchdog0 = true;
    int bootStatus = WDIOF_CARDRESET;
    std::string identity = "fake watchdog";
    // Who may open the node: as the package's rule leaves it, this user a
    // member of the group since before the login.
    std::optional<Node> nodeOwner = Node{kGroup, kPackagesMode};
    std::optional<Group> database = Group{kGroup, {"member"}};
    User me{"member", kMembersOwn, {kMembersOwn, kGroup}};
    // The card as the kernel holds it.
    bool active = false;
    bool releaseAllowed = false;  // a 'V' seen and not yet consumed
    std::vector<std::string> log;
    std::vector<std::string> complaints;

    int open(const char* path, int) override
    {
        log.push_back(std::string("open ") + path);
        if (openErrno) {
            errno = openErrno;
            return -1;
        }
        active = true;
        if (!commonLayer)
            releaseAllowed = false;
        return 7;
    }
    int ioctl(int, unsigned long request, void* arg) override
    {
        int* value = static_cast<int*>(arg);
        auto fail = [&](int err) {
            errno = err;
            return -1;
        };
        switch (request) {
        case WDIOC_SETOPTIONS:
            log.push_back(*value == WDIOS_DISABLECARD ? "disable" : "enable");
            if (*value == WDIOS_DISABLECARD) {
                if (disableErrno)
                    return fail(disableErrno);
                if (noWayOut && commonLayer)
                    return fail(EBUSY);
                active = false;
                return 0;
            }
            if (enableErrno)
                return fail(enableErrno);
            active = true;
            return 0;
        case WDIOC_SETTIMEOUT:
            log.push_back("settimeout " + std::to_string(*value));
            if (failWith.count(request))
                return fail(failWith[request]);
            if (grantedSeconds)
                *value = grantedSeconds;
            if (!commonLayer)
                // Outside the common layer the new timeout restarts the card.
                active = true;
            return 0;
        default:
            break;
        }
        const std::map<unsigned long, const char*> names = {{WDIOC_GETTIMEOUT, "gettimeout"},
                                                            {WDIOC_GETBOOTSTATUS, "getbootstatus"},
                                                            {WDIOC_GETSUPPORT, "getsupport"},
                                                            {WDIOC_KEEPALIVE, "keepalive"},
                                                            {WDIOC_GETTEMP, "gettemp"}};
        log.push_back(names.at(request));
        if (failWith.count(request))
            return fail(failWith[request]);
        if (request == WDIOC_GETTIMEOUT)
            *value = grantedSeconds ? grantedSeconds : 60;
        else if (request == WDIOC_GETBOOTSTATUS)
            *value = bootStatus;
        else if (request == WDIOC_GETTEMP)
            *value = fahrenheit;
        else if (request == WDIOC_GETSUPPORT) {
            auto* info = static_cast<watchdog_info*>(arg);
            info->options = options;
            info->firmware_version = firmware;
            std::memcpy(info->identity, identity.data(), std::min(identity.size(), sizeof info->identity));
        }
        return 0;
    }
    ssize_t write(int, const void* data, std::size_t size) override
    {
        log.push_back("write " + std::string(static_cast<const char*>(data), size));
        if (interruptedWrites > 0) {
            --interruptedWrites;
            errno = EINTR;
            return -1;
        }
        if (writeErrno) {
            errno = writeErrno;
            return -1;
        }
        if (commonLayer || !noWayOut)
            releaseAllowed = std::string(static_cast<const char*>(data), size).find('V') != std::string::npos;
        if (!commonLayer)
            // Outside the common layer a write is a keepalive, which restarts the card.
            active = true;
        return static_cast<ssize_t>(size);
    }
    int close(int) override
    {
        log.push_back("close");
        if (closeErrno) {
            errno = closeErrno;
            return -1;
        }
        if (commonLayer) {
            if (active) {
                const bool allowed = releaseAllowed;
                releaseAllowed = false;
                if ((allowed || !(options & WDIOF_MAGICCLOSE)) && !noWayOut)
                    active = false;
            }
        } else {
            active = !(releaseAllowed || !needsMagic);
            releaseAllowed = false;
        }
        return 0;
    }
    bool exists(const char* path) override
    {
        return std::string(path) == "/dev/watchdog" || (hasDevWatchdog0 && std::string(path) == "/dev/watchdog0");
    }
    std::string sysfsEntry(int) override { return commonLayer ? "/sys/class/watchdog/watchdog0" : ""; }
    std::string attribute(const std::string& entry, const char* name) override
    {
        EXPECT_EQ(entry, "/sys/class/watchdog/watchdog0");
        const std::string n = name;
        if (n == "state")
            return stateHidden ? "" : active ? "active" : "inactive";
        return n == "nowayout" ? (noWayOut ? "1" : "0") : "";
    }
    void complain(const std::string& message) override { complaints.push_back(message); }
    std::optional<Node> node(const char* path) override
    {
        EXPECT_STREQ(path, "/dev/watchdog0");
        return nodeOwner;
    }
    std::optional<Group> group(const char* name) override
    {
        EXPECT_STREQ(name, WDG_GROUP);
        return database;
    }
    std::string groupName(gid_t id) override { return id == kRoot ? "root" : id == kGroup ? WDG_GROUP : "?"; }
    User user() override { return me; }
};

using Log = std::vector<std::string>;

// What the library has for WDGExplain, oldest first.
Log explained(Watchdog& wd)
{
    Log lines;
    char buffer[4096];
    while (wd.explain(buffer, sizeof buffer) != 0)
        lines.emplace_back(buffer);
    return lines;
}

// Lines as WDGExplain gives them, from the messages on standard error.
Log spoken(const Log& messages)
{
    Log lines;
    for (const std::string& m : messages)
        lines.push_back(kSpeaker + m);
    return lines;
}

class LinuxWatchdogTest : public ::testing::Test {
protected:
    FakeDevice device;
    Watchdog wd{device, "/dev/watchdog0"};
    double timeout = 8000.0;
};

TEST_F(LinuxWatchdogTest, ARunAsTheProgramMakesIt)
{
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_FALSE(device.active) << "disabled until WDGStart";
    EXPECT_EQ(timeout, 8000.0);
    std::uint32_t status = 0, id = 0;
    EXPECT_EQ(wd.readStatus(0, &status), kOk);
    EXPECT_EQ(status, static_cast<std::uint32_t>(WDIOF_CARDRESET)) << "the boot status";
    double duration = 1000.0;
    EXPECT_EQ(wd.setResetDuration(0, &duration), kNoResetDuration) << "no kernel counterpart: never a success";
    EXPECT_EQ(wd.queryCardId(0, &id), kOk);
    EXPECT_EQ(id, 0x2D0u);
    EXPECT_EQ(wd.start(0), kOk);
    EXPECT_TRUE(device.active);
    EXPECT_EQ(wd.pet(0), kOk);
    double celsius = 0;
    EXPECT_EQ(wd.readTemp(0, &celsius), kOk);
    EXPECT_DOUBLE_EQ(celsius, 40.0) << "104 F";
    EXPECT_EQ(wd.stop(0), kOk);
    EXPECT_EQ(device.log,
              (Log{"open /dev/watchdog0", "getsupport", "disable", "settimeout 8", "disable", "getbootstatus",
                   "getsupport", "enable", "keepalive", "keepalive", "gettemp", "disable", "close"}));
    EXPECT_FALSE(device.active);
    EXPECT_TRUE(device.complaints.empty());
    EXPECT_EQ(explained(wd),
              Log{"QUBWDG: the watchdog reset the machine at its last start (boot status 0x20: WDIOF_CARDRESET)"});
}

// The driver kinds users have, each with each step of a stop that can fail
// (or none), stopped after a run and after a set-up refused once the device
// was open (the card never started). Whatever the kind and whatever fails: 0
// only for a card that stopped, a line on standard error with any other code,
// nothing left open, no 'V' left on the common layer that would let the next
// program's unexpected close stop its card, and no card enabled that nobody
// started.
TEST_F(LinuxWatchdogTest, EachFailingStepOnEachKindOfDriver)
{
    struct Kind {
        const char* name;
        void (*arrange)(FakeDevice&);
    };
    const Kind kinds[] = {
        {"common layer, magic close", [](FakeDevice&) {}},
        {"common layer without magic close", [](FakeDevice& d) { d.options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING; }},
        {"outside the layer, magic close (ib700wdt)", [](FakeDevice& d) { d.commonLayer = false; }},
        {"outside the layer, announcing nothing, needing a 'V' (ipmi_watchdog)",
         [](FakeDevice& d) {
             d.commonLayer = false;
             d.options = 0;
         }},
        {"nowayout", [](FakeDevice& d) { d.noWayOut = true; }},
    };
    struct Step {
        const char* name;
        void (*fail)(FakeDevice&);
    };
    const Step steps[] = {
        {"nothing", [](FakeDevice&) {}},
        {"the enable", [](FakeDevice& d) { d.enableErrno = EIO; }},
        {"the disable", [](FakeDevice& d) { d.disableErrno = EIO; }},
        {"the 'V'", [](FakeDevice& d) { d.writeErrno = EIO; }},
        {"the close", [](FakeDevice& d) { d.closeErrno = EIO; }},
        {"the state in sysfs", [](FakeDevice& d) { d.stateHidden = true; }},
    };
    struct Outcome {
        std::uint32_t code;  // WDGStop's after a run
        bool stopped;        // the card at the end, on either path
        Log stop;            // from WDGStop on, after a run
    };
    // The 'V' only where the disable may not have stopped the card.
    const Log disable{"disable", "close"}, asItIs{"close"}, magic{"disable", "write V", "close"};
    // Each kind's outcomes: the steps, in the order above.
    using Row = std::array<Outcome, std::size(steps)>;
    const Row common = {{{kOk, true, disable},
                         {kOk, true, asItIs},
                         {kOk, true, magic},
                         {kOk, true, disable},
                         {kOk, true, disable},
                         {kStopUnconfirmed, true, disable}}};
    const Row outside = {{{kOk, true, magic},
                          {kOk, true, magic},
                          {kOk, true, magic},
                          {kStopFailed, false, magic},
                          {kStopUnconfirmed, false, magic},
                          {kOk, true, magic}}};
    const Row noWayOut = {{{kNoWayOut, false, magic},
                           {kNoWayOut, false, magic},
                           {kNoWayOut, false, magic},
                           {kNoWayOut, false, magic},
                           {kNoWayOut, false, magic},
                           {kStopUnconfirmed, false, disable}}};
    const Row outcomes[] = {common, common, outside, outside, noWayOut};
    static_assert(std::size(outcomes) == std::size(kinds));
    // The common layer keeps a 'V' across a failed close; under nowayout it
    // cannot stop the card, so the next program's close would not either.
    const auto vLeft = [](const FakeDevice& d) {
        return d.commonLayer && d.releaseAllowed && !(d.noWayOut && d.closeErrno);
    };
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        for (std::size_t s = 0; s < std::size(steps); ++s) {
            SCOPED_TRACE(std::string(kinds[k].name) + ", failing: " + steps[s].name);
            const Outcome& want = outcomes[k][s];
            {
                FakeDevice device;
                Watchdog wd(device, "/dev/watchdog0");
                kinds[k].arrange(device);
                steps[s].fail(device);
                double t = 8000.0;
                ASSERT_EQ(wd.setTimeout(0, &t), kOk);
                EXPECT_EQ(device.active, device.disableErrno != 0 || device.noWayOut) << "disabled until WDGStart";
                EXPECT_EQ(wd.start(0), device.enableErrno ? kStartFailed : kOk);
                EXPECT_EQ(wd.pet(0), kOk);
                const std::size_t before = device.log.size();
                const std::uint32_t code = wd.stop(0);
                EXPECT_EQ(code, want.code);
                EXPECT_EQ(Log(device.log.begin() + before, device.log.end()), want.stop);
                EXPECT_EQ(!device.active, want.stopped);
                EXPECT_FALSE(code == kOk && device.active) << "0 for a card left armed";
                EXPECT_FALSE(vLeft(device)) << "a 'V' left for the next program";
                EXPECT_EQ(device.complaints.size(), code == kOk ? 0u : 1u);
                Log said = spoken(device.complaints);
                if (device.enableErrno)
                    said.insert(said.begin(),
                                "QUBWDG: /dev/watchdog0: the driver refused to start the card "
                                "(WDIOS_ENABLECARD: Input/output error)");
                EXPECT_EQ(explained(wd), said) << "each line on standard error for the window too";
                EXPECT_EQ(wd.pet(0), kNotOpened) << "closed after the stop";
            }
            {
                FakeDevice device;
                Watchdog wd(device, "/dev/watchdog0");
                kinds[k].arrange(device);
                steps[s].fail(device);
                device.failWith[WDIOC_SETTIMEOUT] = EINVAL;
                device.failWith[WDIOC_GETTIMEOUT] = EINVAL;
                double t = 8000.0;
                EXPECT_EQ(wd.setTimeout(0, &t), kTimeoutRefused);
                EXPECT_EQ(device.log.back(), "close");
                EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "enable"), 0) << "a card nobody started";
                EXPECT_EQ(!device.active, want.stopped);
                EXPECT_FALSE(vLeft(device)) << "a 'V' left for the next program";
                EXPECT_EQ(device.complaints.size(), want.code == kOk ? 1u : 2u) << "the set-up's line, and the stop's";
                EXPECT_EQ(explained(wd), spoken(device.complaints)) << "each line on standard error for the window too";
                EXPECT_EQ(wd.pet(0), kNotOpened) << "nothing left open";
                EXPECT_EQ(wd.stop(0), kNotOpened);
            }
        }
    }
}

TEST_F(LinuxWatchdogTest, FailedSetUpClosesADisabledCardAsItIs)
{
    // Common layer: a 'V' on the disabled card would outlive the close, and
    // enabling it for the 'V' would arm a card nobody started.
    device.failWith[WDIOC_SETTIMEOUT] = EINVAL;
    device.failWith[WDIOC_GETTIMEOUT] = EINVAL;
    EXPECT_EQ(wd.setTimeout(0, &timeout), kTimeoutRefused);
    EXPECT_EQ(device.log, (Log{"open /dev/watchdog0", "getsupport", "disable", "settimeout 8", "gettimeout", "close"}));
    EXPECT_FALSE(device.active);
    EXPECT_FALSE(device.releaseAllowed);
    EXPECT_EQ(device.complaints,
              Log{"cannot set up /dev/watchdog0 (code 6: the driver neither set nor reported a timeout: Invalid "
                  "argument); closing it"});
}

TEST_F(LinuxWatchdogTest, NoWayOutIsExplainedWithTheTimeoutInForce)
{
    device.noWayOut = true;
    device.grantedSeconds = 9;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    ASSERT_EQ(wd.start(0), kOk);
    EXPECT_EQ(wd.stop(0), kNoWayOut);
    ASSERT_EQ(device.complaints.size(), 1u);
    EXPECT_EQ(device.complaints[0], "/dev/watchdog0: the card will not stop (nowayout): the machine resets in 9 s");
}

TEST_F(LinuxWatchdogTest, DeviceThatIsNotAWatchdogIsClosedUntouched)
{
    device.failWith[WDIOC_GETSUPPORT] = ENOTTY;
    EXPECT_EQ(wd.setTimeout(0, &timeout), kNotAWatchdog);
    EXPECT_EQ(device.log, (Log{"open /dev/watchdog0", "getsupport", "close"})) << "no 'V' into another device";
    EXPECT_EQ(wd.pet(0), kNotOpened);
}

TEST_F(LinuxWatchdogTest, DeviceLookup)
{
    struct Case {
        const char* configured;
        bool hasDevWatchdog0;
        const char* path;
    };
    const Case cases[] = {
        {"/dev/watchdog1", true, "/dev/watchdog1"},
        {nullptr, true, "/dev/watchdog0"},
        {"", true, "/dev/watchdog0"},
        {nullptr, false, "/dev/watchdog"},  // a driver outside the common layer
    };
    for (const Case& c : cases) {
        FakeDevice device;
        device.hasDevWatchdog0 = c.hasDevWatchdog0;
        EXPECT_EQ(devicePath(c.configured, device), c.path) << (c.configured ? c.configured : "unset");
    }
}

TEST_F(LinuxWatchdogTest, TimeoutIsWholeSecondsRoundedUpAndTheDriversWordIsKept)
{
    timeout = 7200.0;
    device.grantedSeconds = 10;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_EQ(device.log.at(3), "settimeout 8");
    EXPECT_EQ(timeout, 10000.0) << "the schedule is built on the timeout really in force";
}

TEST_F(LinuxWatchdogTest, FixedTimeoutDriverReportsItsOwn)
{
    device.failWith[WDIOC_SETTIMEOUT] = EOPNOTSUPP;
    device.grantedSeconds = 30;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_EQ(timeout, 30000.0);
    device.failWith[WDIOC_GETTIMEOUT] = EOPNOTSUPP;
    EXPECT_EQ(wd.setTimeout(0, &timeout), kTimeoutRefused);
    EXPECT_EQ(wd.pet(0), kNotOpened) << "a failed second call closes the device too";
    EXPECT_FALSE(device.active);
}

// Each refusal's code and what the library says of it: on standard error
// as before, and for the window through WDGExplain; what only the window
// needs goes there alone.
TEST_F(LinuxWatchdogTest, Refusals)
{
    struct Case {
        const char* name;
        void (*arrange)(FakeDevice&);
        std::optional<double> timeoutMs;   // WDGSetTimeout's, called first; none: not called
        std::uint32_t (*then)(Watchdog&);  // after a set-up that worked; null: the set-up is refused
        std::uint32_t code;
        Log explained;           // WDGExplain's lines
        bool onStandardError;    // the same lines there, without "QUBWDG: "
        std::uint32_t card = 0;  // WDGSetTimeout's
    };
    const auto readTemp = [](Watchdog& w) {
        double c;
        return w.readTemp(0, &c);
    };
    const std::string driver =
        "; no watchdog driver has made it (those Linux has are in /sys/class/watchdog): load the driver of the "
        "machine's watchdog (the kernel's own: sudo modprobe softdog), or name another device in WDGKEEPER_WATCHDOG";
    const Case cases[] = {
        {"held by another program",
         [](FakeDevice& d) { d.openErrno = EBUSY; },
         8000,
         nullptr,
         kDeviceBusy,
         {"QUBWDG: /dev/watchdog0 is held by another program (another copy of wdgkeeper, a watchdog daemon or the "
          "init system?)"},
         true},
        {"no device",
         [](FakeDevice& d) { d.openErrno = ENOENT; },
         8000,
         nullptr,
         kCannotOpen,
         {"QUBWDG: cannot open /dev/watchdog0: No such file or directory" + driver},
         true},
        {"no driver behind the node",
         [](FakeDevice& d) { d.openErrno = ENODEV; },
         8000,
         nullptr,
         kCannotOpen,
         {"QUBWDG: cannot open /dev/watchdog0: No such device" + driver},
         true},
        {"not a watchdog",
         [](FakeDevice& d) { d.failWith[WDIOC_GETSUPPORT] = ENOTTY; },
         8000,
         nullptr,
         kNotAWatchdog,
         {"QUBWDG: /dev/watchdog0 is not a watchdog device: Inappropriate ioctl for device; name the watchdog in "
          "WDGKEEPER_WATCHDOG (those Linux has are in /sys/class/watchdog)"},
         true},
        {"card 1", [](FakeDevice&) {}, 8000, nullptr, kNoSuchCard, {}, false, 1},
        {"timeout not a number", [](FakeDevice&) {}, -1, nullptr, kBadArgument, {}, false},
        {"identity fails at the open",
         [](FakeDevice& d) { d.failWith[WDIOC_GETSUPPORT] = EIO; },
         8000,
         nullptr,
         kIdentityFailed,
         {"QUBWDG: cannot set up /dev/watchdog0 (code 8: the driver did not answer WDIOC_GETSUPPORT: Input/output "
          "error); closing it"},
         true},
        {"pet before open",
         [](FakeDevice&) {},
         std::nullopt,
         [](Watchdog& w) { return w.pet(0); },
         kNotOpened,
         {},
         false},
        {"stop before open",
         [](FakeDevice&) {},
         std::nullopt,
         [](Watchdog& w) { return w.stop(0); },
         kNotOpened,
         {},
         false},
        {"no temperature sensor",
         [](FakeDevice& d) { d.failWith[WDIOC_GETTEMP] = ENOTTY; },
         8000,
         readTemp,
         kNoTemperature,
         {"QUBWDG: this driver (fake watchdog) has no temperature sensor: every WDGReadTemp ends with code 9"},
         false},
        {"temperature read fails",
         [](FakeDevice& d) { d.failWith[WDIOC_GETTEMP] = EIO; },
         8000,
         readTemp,
         kTemperatureFailed,
         {},
         false},
        {"boot status fails",
         [](FakeDevice& d) { d.failWith[WDIOC_GETBOOTSTATUS] = EIO; },
         8000,
         [](Watchdog& w) {
             std::uint32_t s;
             return w.readStatus(0, &s);
         },
         kStatusFailed,
         {"QUBWDG: this driver (fake watchdog) does not say whether the watchdog reset the machine at its last "
          "start: it does not answer WDIOC_GETBOOTSTATUS (Input/output error); the status byte is not the driver's"},
         false},
        {"keepalive fails",
         [](FakeDevice& d) { d.failWith[WDIOC_KEEPALIVE] = EIO; },
         8000,
         [](Watchdog& w) { return w.pet(0); },
         kKeepaliveFailed,
         {},
         false},
        {"enable refused after a disable worked",
         [](FakeDevice& d) { d.enableErrno = EIO; },
         8000,
         [](Watchdog& w) { return w.start(0); },
         kStartFailed,
         {"QUBWDG: /dev/watchdog0: the driver refused to start the card (WDIOS_ENABLECARD: Input/output error)"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        Watchdog wd(device, "/dev/watchdog0");
        c.arrange(device);
        std::uint32_t rc = kOk;
        if (c.timeoutMs) {
            double t = *c.timeoutMs;
            rc = wd.setTimeout(c.card, &t);
        }
        if (c.then) {
            ASSERT_EQ(rc, kOk) << "the set-up";
            rc = c.then(wd);
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(explained(wd), c.explained);
        EXPECT_EQ(spoken(device.complaints), c.onStandardError ? c.explained : Log{});
    }
}

TEST_F(LinuxWatchdogTest, BusyDeviceIsExplainedOnStandardError)
{
    device.openErrno = EBUSY;
    EXPECT_EQ(wd.setTimeout(0, &timeout), kDeviceBusy);
    ASSERT_EQ(device.complaints.size(), 1u);
    EXPECT_NE(device.complaints[0].find("/dev/watchdog0 is held by another program"), std::string::npos);
}

// The program reads the temperature at every pass; a driver without a
// sensor is asked once per open, one that failed otherwise at every read.
TEST_F(LinuxWatchdogTest, DriverWithoutASensorIsAskedOncePerOpen)
{
    const auto reads = [&] { return std::count(device.log.begin(), device.log.end(), "gettemp"); };
    device.failWith[WDIOC_GETTEMP] = ENOTTY;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    ASSERT_EQ(wd.start(0), kOk);
    double celsius = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wd.readTemp(0, &celsius), kNoTemperature);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(wd.stop(0), kOk);
    EXPECT_EQ(wd.readTemp(0, &celsius), kNotOpened);
    // A new open asks again.
    device.failWith[WDIOC_GETTEMP] = EIO;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(wd.readTemp(0, &celsius), kTemperatureFailed);
    EXPECT_EQ(reads(), 3);
    EXPECT_EQ(wd.stop(0), kOk);
}

TEST_F(LinuxWatchdogTest, DriverThatCannotDisableRunsFromTheOpen)
{
    device.disableErrno = EINVAL;
    device.enableErrno = EINVAL;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_TRUE(device.active);
    EXPECT_EQ(wd.start(0), kOk) << "already running since the open";
    EXPECT_EQ(wd.stop(0), kOk) << "magic close still stops it";
    EXPECT_FALSE(device.active);
}

TEST_F(LinuxWatchdogTest, MagicCharacterIsRetriedWhenInterrupted)
{
    device.commonLayer = false;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    ASSERT_EQ(wd.start(0), kOk);
    device.interruptedWrites = 2;
    EXPECT_EQ(wd.stop(0), kOk);
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "write V"), 3);
    EXPECT_EQ(device.log.back(), "close");
    EXPECT_FALSE(device.active);
}

// A device the user may not open: the one line, on standard error and for
// the window, says what mends each way the group's access is missing, each
// only when it is the case: the node not yet the group's, the user not in
// the group, or in it only since the login began. Nothing is done to the
// device.
TEST_F(LinuxWatchdogTest, RefusedPermissionSaysWhatMendsIt)
{
    const std::string udev = "; /dev/watchdog0 is not open to the group " WDG_GROUP " yet (group root, mode 0600): the "
                             "package's udev rule gives it to the group when the device is added: sudo udevadm "
                             "trigger --subsystem-match=misc --subsystem-match=watchdog --sysname-match='watchdog*' "
                             "(or reboot)";
    const auto join = [](const std::string& user) {
        return "; the watchdog devices are for the group " WDG_GROUP ": sudo adduser " + user
            + " " WDG_GROUP ", then log out and in again";
    };
    const auto relogin = [](const std::string& user) {
        return "; " + user
            + " is in the group " WDG_GROUP
              ", which opens the watchdog devices, but this login began before that: log out and in again";
    };
    const auto stranger = [](FakeDevice& d) { d.me = {"stranger", kStrangersOwn, {kStrangersOwn}}; };
    const auto kernels = [](FakeDevice& d) { d.nodeOwner = DeviceLayer::Node{kRoot, kKernelsMode}; };
    struct Case {
        const char* name;
        int err;
        void (*arrange)(FakeDevice&);
        std::string remedy;  // after "cannot open /dev/watchdog0: " and the reason
    };
    const Case cases[] = {
        {"the node not the group's", EACCES, kernels, udev},
        {"the node the group's but not open to it", EACCES,
         [](FakeDevice& d) {
             d.nodeOwner = DeviceLayer::Node{kGroup, kKernelsMode};
         },
         "; /dev/watchdog0 is not open to the group " WDG_GROUP " yet (group " WDG_GROUP ", mode 0600)"
             + udev.substr(udev.find("): ") + 1)},
        {"the user not in the group", EACCES, stranger, join("stranger")},
        {"the user not in the group, told so", EPERM, stranger, join("stranger")},
        {"the user in the group since the login began", EACCES,
         [](FakeDevice& d) {
             d.me = {"stranger", kStrangersOwn, {kStrangersOwn}};
             d.database->members = {"member", "stranger"};
         },
         relogin("stranger")},
        {"the group the user's own since the login began", EACCES,
         [](FakeDevice& d) {
             d.me = {"stranger", kGroup, {kStrangersOwn}};
         },
         relogin("stranger")},
        {"the node not the group's, the user not in it", EACCES,
         [](FakeDevice& d) {
             d.nodeOwner = DeviceLayer::Node{kRoot, kKernelsMode};
             d.me = {"stranger", kStrangersOwn, {kStrangersOwn}};
         },
         udev + join("stranger")},
        {"a user the database does not name", EACCES,
         [](FakeDevice& d) {
             d.me = {"", std::nullopt, {4242}};
         },
         join("USER")},
        {"a node that cannot be read", EACCES,
         [](FakeDevice& d) {
             d.nodeOwner.reset();
             d.me = {"stranger", kStrangersOwn, {kStrangersOwn}};
         },
         join("stranger")},
        {"no such group", EACCES, [](FakeDevice& d) { d.database.reset(); },
         "; there is no group " WDG_GROUP
         " on this system: installing the wdgkeeper package makes it and gives it the watchdog devices"},
        // The group lets this user in: something else refuses (a security module, a nodev mount).
        {"the group's access all there", EACCES, [](FakeDevice&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        Watchdog wd(device, "/dev/watchdog0");
        device.openErrno = c.err;
        c.arrange(device);
        double t = 8000.0;
        EXPECT_EQ(wd.setTimeout(0, &t), kCannotOpen);
        EXPECT_EQ(device.log, Log{"open /dev/watchdog0"});
        const std::string line = "cannot open /dev/watchdog0: " + std::string(std::strerror(c.err)) + c.remedy;
        EXPECT_EQ(device.complaints, Log{line});
        EXPECT_EQ(explained(wd), Log{kSpeaker + line});
    }
}

// What the status byte means on this driver, for the window alone: a reset
// by the watchdog where WDIOF_CARDRESET is set, none only where the driver
// announces that it reports it, and otherwise that the driver does not say.
TEST_F(LinuxWatchdogTest, BootStatusIsExplained)
{
    struct Case {
        const char* name;
        int bootStatus;
        std::uint32_t moreOptions;  // besides WDIOF_SETTIMEOUT, _KEEPALIVEPING, _MAGICCLOSE
        int statusErrno;            // WDIOC_GETBOOTSTATUS fails with it
        const char* identity;
        std::string explained;
    };
    const std::string doesNotSay = "QUBWDG: this driver (fake watchdog) does not say whether the watchdog reset the "
                                   "machine at its last start: ";
    const Case cases[] = {
        {"reset, the flag not announced (i6300esb)", WDIOF_CARDRESET, 0, 0, "fake watchdog",
         "QUBWDG: the watchdog reset the machine at its last start (boot status 0x20: WDIOF_CARDRESET)"},
        {"reset, the flag announced", WDIOF_CARDRESET, WDIOF_CARDRESET, 0, "fake watchdog",
         "QUBWDG: the watchdog reset the machine at its last start (boot status 0x20: WDIOF_CARDRESET)"},
        {"no reset, the flag announced", 0, WDIOF_CARDRESET, 0, "fake watchdog",
         "QUBWDG: the watchdog did not reset the machine at its last start (boot status 0x0)"},
        {"a driver that does not say", 0, 0, 0, "fake watchdog",
         doesNotSay + "WDIOF_CARDRESET is not among its options (boot status 0x0)"},
        {"the other flags named", WDIOF_CARDRESET | WDIOF_OVERHEAT, 0, 0, "fake watchdog",
         "QUBWDG: the watchdog reset the machine at its last start (boot status 0x21: WDIOF_OVERHEAT, "
         "WDIOF_CARDRESET)"},
        {"a bit the kernel does not name", WDIOF_KEEPALIVEPING, WDIOF_CARDRESET, 0, "fake watchdog",
         "QUBWDG: the watchdog did not reset the machine at its last start (boot status 0x8000)"},
        {"a driver without a name", 0, 0, 0, "",
         "QUBWDG: this driver does not say whether the watchdog reset the machine at its last start: WDIOF_CARDRESET "
         "is not among its options (boot status 0x0)"},
        {"a name that fills the field, without a NUL", 0, 0, 0, "0123456789abcdef0123456789ABCDEF-cut",
         "QUBWDG: this driver (0123456789abcdef0123456789ABCDEF) does not say whether the watchdog reset the machine "
         "at its last start: WDIOF_CARDRESET is not among its options (boot status 0x0)"},
        {"no answer (ipmi_watchdog)", 0, 0, ENOTTY, "fake watchdog",
         doesNotSay
             + "it does not answer WDIOC_GETBOOTSTATUS (Inappropriate ioctl for device); the status byte is "
               "not the driver's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        Watchdog wd(device, "/dev/watchdog0");
        device.bootStatus = c.bootStatus;
        device.options |= c.moreOptions;
        device.identity = c.identity;
        if (c.statusErrno)
            device.failWith[WDIOC_GETBOOTSTATUS] = c.statusErrno;
        ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
        std::uint32_t status = 0;
        EXPECT_EQ(wd.readStatus(0, &status), c.statusErrno ? kStatusFailed : kOk);
        EXPECT_EQ(explained(wd), Log{c.explained});
        EXPECT_TRUE(device.complaints.empty()) << "standard error keeps its lines";
    }
}

// A driver without a temperature sensor says so once, however often it is
// read; a read that fails otherwise says nothing.
TEST_F(LinuxWatchdogTest, NoTemperatureIsSaidOnce)
{
    struct Case {
        int err;
        std::size_t lines;
    };
    for (const Case c : {Case{ENOTTY, 1}, Case{EOPNOTSUPP, 1}, Case{EIO, 0}}) {
        SCOPED_TRACE(std::strerror(c.err));
        FakeDevice device;
        Watchdog wd(device, "/dev/watchdog0");
        device.failWith[WDIOC_GETTEMP] = c.err;
        ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
        double celsius = 0;
        for (int read = 0; read < 3; ++read)
            wd.readTemp(0, &celsius);
        EXPECT_EQ(explained(wd).size(), c.lines);
    }
}

}  // namespace
