#include "linuxwdg/Watchdog.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/watchdog.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxwdg {

namespace {

constexpr unsigned kMiscMajor = 10;
constexpr unsigned kWatchdogMinor = 130;  // /dev/watchdog

class SystemDevice : public DeviceLayer {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    ssize_t write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
    int close(int fd) override { return ::close(fd); }
    bool exists(const char* path) override { return ::access(path, F_OK) == 0; }
    std::string sysfsEntry(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
            return {};
        const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
        const std::string entry = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(min);
        if (exists((entry + "/identity").c_str()))
            return entry;
        // /dev/watchdog is the common layer's watchdog0 when there is one; a
        // driver outside the layer that holds it keeps the layer off id 0.
        if (maj == kMiscMajor && min == kWatchdogMinor && exists("/sys/class/watchdog/watchdog0/identity"))
            return "/sys/class/watchdog/watchdog0";
        return {};
    }
    std::string attribute(const std::string& entry, const char* name) override
    {
        std::ifstream in(entry + "/" + name);
        std::string word;
        in >> word;
        return word;
    }
    void complain(const std::string& message) override { std::fprintf(stderr, "QUBWDG: %s\n", message.c_str()); }
};

// The remedy for a device kept from this user: the package gives the
// watchdog devices to one group, and joining it takes a new login.
std::string joinGroup()
{
    const passwd* pw = ::getpwuid(::getuid());
    const std::string user = pw && pw->pw_name && *pw->pw_name ? pw->pw_name : "USER";
    return "; the watchdog devices are for the group " WDG_GROUP ": sudo adduser " + user
        + " " WDG_GROUP ", then log out and in again";
}

bool unsupported(int err)
{
    return err == ENOTTY || err == EOPNOTSUPP || err == EINVAL;
}

}  // namespace

DeviceLayer& systemDevice()
{
    static SystemDevice device;
    return device;
}

std::string devicePath(const char* configured, DeviceLayer& device)
{
    if (configured && *configured)
        return configured;
    return device.exists("/dev/watchdog0") || !device.exists("/dev/watchdog") ? "/dev/watchdog0" : "/dev/watchdog";
}

std::uint32_t Watchdog::opened(std::uint32_t card) const
{
    if (card != 0)
        return kNoSuchCard;
    return fd_ < 0 ? kNotOpened : kOk;
}

std::uint32_t Watchdog::check(std::uint32_t card, const void* out) const
{
    const std::uint32_t rc = opened(card);
    return rc != kOk ? rc : out ? kOk : kBadArgument;
}

std::uint32_t Watchdog::openDevice()
{
    const int fd = device_.open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY) {
            device_.complain(
                path_
                + " is held by another program (another copy of wdgkeeper, a watchdog daemon or the init system?)");
            return kDeviceBusy;
        }
        std::string message = "cannot open " + path_ + ": " + std::string(std::strerror(err));
        if (err == EACCES || err == EPERM)
            message += joinGroup();
        device_.complain(message);
        return kCannotOpen;
    }
    fd_ = fd;
    seconds_ = 0;
    noTemperature_ = false;
    // Known before anything can fail: the stop depends on it.
    entry_ = device_.sysfsEntry(fd_);
    // Opening arms most watchdogs.
    running_ = true;
    watchdog_info info{};
    if (device_.ioctl(fd_, WDIOC_GETSUPPORT, &info) != 0) {
        const int err = errno;
        if (unsupported(err)) {
            // Not a watchdog: nothing to stop, and no magic character into
            // whatever device this is.
            device_.complain(path_ + " is not a watchdog device: " + std::string(std::strerror(err)));
            device_.close(fd_);
            fd_ = -1;
            return kNotAWatchdog;
        }
        return failSetUp(kIdentityFailed);
    }
    // Disable at once where the driver allows, so the card does not run
    // before WDGStart.
    int disable = WDIOS_DISABLECARD;
    disabledAtOpen_ = device_.ioctl(fd_, WDIOC_SETOPTIONS, &disable) == 0;
    running_ = !disabledAtOpen_;
    return kOk;
}

std::uint32_t Watchdog::setTimeout(std::uint32_t card, double* timeoutMs)
{
    if (card != 0)
        return kNoSuchCard;
    if (!timeoutMs || !std::isfinite(*timeoutMs) || *timeoutMs <= 0 || *timeoutMs > 1e12)
        return kBadArgument;
    if (fd_ < 0) {
        if (const auto rc = openDevice())
            return rc;
    }
    // Whole seconds, rounded up so the timeout is never shorter than asked.
    int seconds = static_cast<int>(std::ceil(*timeoutMs / 1000.0));
    if (device_.ioctl(fd_, WDIOC_SETTIMEOUT, &seconds) != 0) {
        // A driver with a fixed timeout still reports the one in force.
        if (device_.ioctl(fd_, WDIOC_GETTIMEOUT, &seconds) != 0)
            return failSetUp(kTimeoutRefused);
    }
    if (seconds <= 0)
        return failSetUp(kTimeoutRefused);
    if (disabledAtOpen_ && !running_) {
        // Some drivers restart the card with the new timeout (ib700wdt does).
        int disable = WDIOS_DISABLECARD;
        device_.ioctl(fd_, WDIOC_SETOPTIONS, &disable);
    }
    seconds_ = seconds;
    *timeoutMs = seconds * 1000.0;
    return kOk;
}

std::uint32_t Watchdog::failSetUp(std::uint32_t code)
{
    // An open watchdog is an armed one on most drivers: nobody would pet it.
    device_.complain("cannot set up " + path_ + " (code " + std::to_string(code) + "); closing it");
    stopAndClose();
    return code;
}

std::uint32_t Watchdog::readStatus(std::uint32_t card, std::uint32_t* status)
{
    if (const auto rc = check(card, status))
        return rc;
    // Why the machine last started (WDIOF_CARDRESET: the watchdog reset it),
    // not the current flags, which only tell of our own open and keepalive.
    int value = 0;
    if (device_.ioctl(fd_, WDIOC_GETBOOTSTATUS, &value) != 0)
        return kStatusFailed;
    *status = static_cast<std::uint32_t>(value);
    return kOk;
}

std::uint32_t Watchdog::setResetDuration(std::uint32_t card, double* durationMs)
{
    if (const auto rc = check(card, durationMs))
        return rc;
    return kNoResetDuration;
}

std::uint32_t Watchdog::queryCardId(std::uint32_t card, std::uint32_t* id)
{
    if (const auto rc = check(card, id))
        return rc;
    watchdog_info info{};
    if (device_.ioctl(fd_, WDIOC_GETSUPPORT, &info) != 0)
        return kIdentityFailed;
    *id = info.firmware_version;
    return kOk;
}

std::uint32_t Watchdog::start(std::uint32_t card)
{
    if (const auto rc = opened(card))
        return rc;
    int enable = WDIOS_ENABLECARD;
    if (device_.ioctl(fd_, WDIOC_SETOPTIONS, &enable) != 0) {
        const int err = errno;
        // A driver that could not disable the card runs it since the open.
        if (disabledAtOpen_ || !unsupported(err))
            return kStartFailed;
    }
    running_ = true;
    int unused = 0;
    device_.ioctl(fd_, WDIOC_KEEPALIVE, &unused);
    return kOk;
}

std::uint32_t Watchdog::pet(std::uint32_t card)
{
    if (const auto rc = opened(card))
        return rc;
    int unused = 0;
    return device_.ioctl(fd_, WDIOC_KEEPALIVE, &unused) == 0 ? kOk : kKeepaliveFailed;
}

std::uint32_t Watchdog::readTemp(std::uint32_t card, double* celsius)
{
    if (const auto rc = check(card, celsius))
        return rc;
    // The program reads at every pass: a driver without a sensor is asked
    // once per open, not half a million times a second.
    if (noTemperature_)
        return kNoTemperature;
    int fahrenheit = 0;
    if (device_.ioctl(fd_, WDIOC_GETTEMP, &fahrenheit) != 0) {
        if (!unsupported(errno))
            return kTemperatureFailed;
        noTemperature_ = true;
        return kNoTemperature;
    }
    *celsius = (fahrenheit - 32) * 5.0 / 9.0;
    return kOk;
}

std::uint32_t Watchdog::stop(std::uint32_t card)
{
    if (const auto rc = opened(card))
        return rc;
    return stopAndClose();
}

std::string Watchdog::resetsIn() const
{
    return seconds_ > 0 ? "the machine resets in " + std::to_string(seconds_) + " s"
                        : "the machine resets when the driver's timeout runs out";
}

// Context: the device open. Closes it whatever happens. Returns 0 only when
// the card is known stopped; otherwise says why on standard error.
// Why a card in the common layer and one outside it are stopped differently:
// docs/linux-watchdog.md, "How a driver stops its card".
std::uint32_t Watchdog::stopAndClose()
{
    const bool common = !entry_.empty();
    if (!common || device_.attribute(entry_, "state") != "inactive") {
        int disable = WDIOS_DISABLECARD;
        device_.ioctl(fd_, WDIOC_SETOPTIONS, &disable);
    }
    int writeErrno = 0;
    bool written = false;
    if (!common || device_.attribute(entry_, "state") == "active") {
        for (int attempt = 0; attempt < 10 && !written; ++attempt) {
            written = device_.write(fd_, "V", 1) == 1;
            writeErrno = written ? 0 : errno;
            if (!written && writeErrno != EINTR)
                break;
        }
    }
    const bool closed = device_.close(fd_) == 0;
    const int closeErrno = closed ? 0 : errno;
    fd_ = -1;
    running_ = false;
    if (common) {
        const std::string state = device_.attribute(entry_, "state");
        if (state == "inactive")
            return kOk;
        if (state != "active") {
            device_.complain(path_ + ": the card's state cannot be read after the close; it may run on: " + resetsIn());
            return kStopUnconfirmed;
        }
        if (device_.attribute(entry_, "nowayout") == "1") {
            device_.complain(path_ + ": the card will not stop (nowayout): " + resetsIn());
            return kNoWayOut;
        }
        device_.complain(path_ + ": the card did not stop: " + resetsIn());
        return kStopFailed;
    }
    if (!written) {
        device_.complain(path_ + ": the card did not stop (magic character not written: " + std::strerror(writeErrno)
                         + "): " + resetsIn());
        return kStopFailed;
    }
    if (!closed) {
        device_.complain(path_ + ": the close failed (" + std::strerror(closeErrno)
                         + "); the card may run on: " + resetsIn());
        return kStopUnconfirmed;
    }
    return kOk;
}

}  // namespace linuxwdg
