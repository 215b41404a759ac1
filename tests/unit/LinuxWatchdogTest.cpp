// The card library for Linux watchdog devices, against a fake device layer.

#include "linuxwdg/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <linux/watchdog.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace linuxwdg;

// A watchdog driver as the library sees it, scripted per test.
struct FakeDevice : DeviceLayer {
    int openErrno = 0;
    std::map<unsigned long, int> failWith;  // ioctl request -> errno
    int disableErrno = 0;                    // WDIOS_DISABLECARD
    int enableErrno = 0;                     // WDIOS_ENABLECARD
    int grantedSeconds = 0;                  // 0: grants what is asked
    int fahrenheit = 104;
    std::uint32_t firmware = 0x2D0;
    std::uint32_t options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING | WDIOF_MAGICCLOSE;
    int interruptedWrites = 0;
    bool noWayOut = false;
    std::vector<std::string> log;
    std::vector<std::string> complaints;

    int open(const char* path, int) override
    {
        log.push_back(std::string("open ") + path);
        if (openErrno) {
            errno = openErrno;
            return -1;
        }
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
            if (*value == WDIOS_DISABLECARD && disableErrno)
                return fail(disableErrno);
            if (*value == WDIOS_ENABLECARD && enableErrno)
                return fail(enableErrno);
            return 0;
        case WDIOC_SETTIMEOUT:
            log.push_back("settimeout " + std::to_string(*value));
            if (failWith.count(request))
                return fail(failWith[request]);
            if (grantedSeconds)
                *value = grantedSeconds;
            return 0;
        default:
            break;
        }
        const std::map<unsigned long, const char*> names = {
            {WDIOC_GETTIMEOUT, "gettimeout"}, {WDIOC_GETSTATUS, "getstatus"}, {WDIOC_GETSUPPORT, "getsupport"},
            {WDIOC_KEEPALIVE, "keepalive"},   {WDIOC_GETTEMP, "gettemp"}};
        log.push_back(names.at(request));
        if (failWith.count(request))
            return fail(failWith[request]);
        if (request == WDIOC_GETTIMEOUT)
            *value = grantedSeconds ? grantedSeconds : 60;
        else if (request == WDIOC_GETSTATUS)
            *value = WDIOF_KEEPALIVEPING;
        else if (request == WDIOC_GETTEMP)
            *value = fahrenheit;
        else if (request == WDIOC_GETSUPPORT) {
            auto* info = static_cast<watchdog_info*>(arg);
            info->options = options;
            info->firmware_version = firmware;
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
        return static_cast<ssize_t>(size);
    }
    int close(int) override
    {
        log.push_back("close");
        return 0;
    }
    bool nowayout(const std::string&) override { return noWayOut; }
    void complain(const std::string& message) override { complaints.push_back(message); }
};

class LinuxWatchdogTest : public ::testing::Test {
protected:
    FakeDevice device;
    Watchdog wd{device, "/dev/watchdog0"};
    double timeout = 8000.0;
};

TEST_F(LinuxWatchdogTest, ARunAsTheProgramMakesIt)
{
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_EQ(timeout, 8000.0);
    std::uint32_t status = 0, id = 0;
    EXPECT_EQ(wd.readStatus(0, &status), kOk);
    EXPECT_EQ(status, static_cast<std::uint32_t>(WDIOF_KEEPALIVEPING));
    double duration = 1000.0;
    EXPECT_EQ(wd.setResetDuration(0, &duration), kNoResetDuration) << "no kernel counterpart: never a success";
    EXPECT_EQ(wd.queryCardId(0, &id), kOk);
    EXPECT_EQ(id, 0x2D0u);
    EXPECT_EQ(wd.start(0), kOk);
    EXPECT_EQ(wd.pet(0), kOk);
    double celsius = 0;
    EXPECT_EQ(wd.readTemp(0, &celsius), kOk);
    EXPECT_DOUBLE_EQ(celsius, 40.0) << "104 F";
    EXPECT_EQ(wd.stop(0), kOk);
    EXPECT_EQ(device.log, (std::vector<std::string>{"open /dev/watchdog0", "disable", "settimeout 8", "getstatus",
                                                    "getsupport", "enable", "keepalive", "keepalive", "gettemp",
                                                    "disable", "close"}))
        << "a stop that disabled the card writes no magic character";
}

TEST_F(LinuxWatchdogTest, TimeoutIsWholeSecondsRoundedUpAndTheDriversWordIsKept)
{
    timeout = 7200.0;
    device.grantedSeconds = 10;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_EQ(device.log.at(2), "settimeout 8");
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
}

TEST_F(LinuxWatchdogTest, Refusals)
{
    struct Case {
        const char* name;
        void (*arrange)(FakeDevice&);
        std::uint32_t (*act)(Watchdog&);
        std::uint32_t code;
    };
    const Case cases[] = {
        {"held by another program", [](FakeDevice& d) { d.openErrno = EBUSY; },
         [](Watchdog& w) { double t = 8000; return w.setTimeout(0, &t); }, kDeviceBusy},
        {"no device", [](FakeDevice& d) { d.openErrno = ENOENT; },
         [](Watchdog& w) { double t = 8000; return w.setTimeout(0, &t); }, kCannotOpen},
        {"card 1", [](FakeDevice&) {}, [](Watchdog& w) { double t = 8000; return w.setTimeout(1, &t); },
         kNoSuchCard},
        {"timeout not a number", [](FakeDevice&) {},
         [](Watchdog& w) { double t = -1; return w.setTimeout(0, &t); }, kBadArgument},
        {"pet before open", [](FakeDevice&) {}, [](Watchdog& w) { return w.pet(0); }, kNotOpened},
        {"stop before open", [](FakeDevice&) {}, [](Watchdog& w) { return w.stop(0); }, kNotOpened},
        {"no temperature sensor", [](FakeDevice& d) { d.failWith[WDIOC_GETTEMP] = ENOTTY; },
         [](Watchdog& w) { double t = 8000, c; w.setTimeout(0, &t); return w.readTemp(0, &c); }, kNoTemperature},
        {"temperature read fails", [](FakeDevice& d) { d.failWith[WDIOC_GETTEMP] = EIO; },
         [](Watchdog& w) { double t = 8000, c; w.setTimeout(0, &t); return w.readTemp(0, &c); },
         kTemperatureFailed},
        {"status fails", [](FakeDevice& d) { d.failWith[WDIOC_GETSTATUS] = EIO; },
         [](Watchdog& w) { double t = 8000; std::uint32_t s; w.setTimeout(0, &t); return w.readStatus(0, &s); },
         kStatusFailed},
        {"keepalive fails", [](FakeDevice& d) { d.failWith[WDIOC_KEEPALIVE] = EIO; },
         [](Watchdog& w) { double t = 8000; w.setTimeout(0, &t); return w.pet(0); }, kKeepaliveFailed},
        {"enable refused after a disable worked", [](FakeDevice& d) { d.enableErrno = EIO; },
         [](Watchdog& w) { double t = 8000; w.setTimeout(0, &t); return w.start(0); }, kStartFailed},
        {"nowayout", [](FakeDevice& d) { d.noWayOut = true; },
         [](Watchdog& w) { double t = 8000; w.setTimeout(0, &t); w.start(0); return w.stop(0); }, kStopRefused},
        {"neither disable nor magic close", [](FakeDevice& d) { d.disableErrno = EINVAL; d.options = 0; },
         [](Watchdog& w) { double t = 8000; w.setTimeout(0, &t); w.start(0); return w.stop(0); }, kStopRefused},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        Watchdog wd(device, "/dev/watchdog0");
        c.arrange(device);
        EXPECT_EQ(c.act(wd), c.code) << c.name;
    }
}

TEST_F(LinuxWatchdogTest, BusyDeviceIsExplainedOnStandardError)
{
    device.openErrno = EBUSY;
    EXPECT_EQ(wd.setTimeout(0, &timeout), kDeviceBusy);
    ASSERT_EQ(device.complaints.size(), 1u);
    EXPECT_NE(device.complaints[0].find("/dev/watchdog0 is held by another program"), std::string::npos);
}

TEST_F(LinuxWatchdogTest, DriverThatCannotDisableRunsFromTheOpen)
{
    device.disableErrno = EINVAL;
    device.enableErrno = EINVAL;
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    EXPECT_EQ(wd.start(0), kOk) << "already running since the open";
    // Magic close still stops it.
    EXPECT_EQ(wd.stop(0), kOk);
}

TEST_F(LinuxWatchdogTest, MagicCharacterIsRetriedWhenInterrupted)
{
    ASSERT_EQ(wd.setTimeout(0, &timeout), kOk);
    device.disableErrno = EINVAL;
    device.interruptedWrites = 2;
    EXPECT_EQ(wd.stop(0), kOk);
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "write V"), 3);
    EXPECT_EQ(device.log.back(), "close");
    EXPECT_EQ(wd.pet(0), kNotOpened) << "closed after the stop";
}

}  // namespace
