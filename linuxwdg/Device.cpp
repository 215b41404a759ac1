/*
 * Maps the card's calls onto a Linux watchdog device through ioctls. All of them share one file
 * descriptor: setTimeout opens the device, the other operations answer kNotOpened until it has,
 * and stop closes it again. Whether the driver could disable the card at the open is remembered,
 * because start needs it to judge a refused enable. System calls go through a DeviceLayer, so the
 * Watchdog logic never touches the kernel directly. Results come back as codes, and the caller's
 * output is written only on success.
 */
#include "Device.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace linuxwdg {

namespace {

// The leading :: in each forwarder matters: without it the name would find the member itself and
// not the system call.
class SystemDevice : public DeviceLayer {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    ssize_t write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
    int close(int fd) override { return ::close(fd); }
    bool nowayout(const std::string& devicePath) override
    {
        // /dev/watchdogN -> /sys/class/watchdog/watchdogN/nowayout
        const auto slash = devicePath.rfind('/');
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path serves as the
        // name. A file that is missing or holds no number reads as false.
        std::ifstream in("/sys/class/watchdog/" + devicePath.substr(slash + 1) + "/nowayout");
        int value = 0;
        return (in >> value) && value != 0;
    }
    void complain(const std::string& message) override { std::fprintf(stderr, "QUBWDG: %s\n", message.c_str()); }
};

// True when errno means that the driver lacks the request, as opposed to having tried it and
// failed.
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

std::string devicePath()
{
    const char* p = std::getenv("WDGKEEPER_WATCHDOG");
    return p && *p ? p : "/dev/watchdog0";
}

std::uint32_t Watchdog::opened(std::uint32_t card) const
{
    // The card number is judged before the descriptor, so a wrong card gets kNoSuchCard even while
    // nothing is open.
    if (card != 0)
        return kNoSuchCard;
    return fd_ < 0 ? kNotOpened : kOk;
}

std::uint32_t Watchdog::check(std::uint32_t card, const void* out) const
{
    const std::uint32_t rc = opened(card);
    return rc != kOk ? rc : out ? kOk : kBadArgument;
}

std::uint32_t Watchdog::setTimeout(std::uint32_t card, double* timeoutMs)
{
    if (card != 0)
        return kNoSuchCard;
    // The upper bound keeps the later cast to int defined: 1e12 ms is 1e9 s, below the 32-bit
    // limit of 2147483647.
    if (!timeoutMs || !std::isfinite(*timeoutMs) || *timeoutMs <= 0 || *timeoutMs > 1e12)
        return kBadArgument;
    if (fd_ < 0) {
        // Opening arms most watchdogs: disable at once where the driver allows,
        // so the card does not run before WDGStart.
        const int fd = device_.open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, since building the message may overwrite errno.
            const int err = errno;
            if (err == EBUSY) {
                device_.complain(path_ + " is held by another program (a watchdog daemon or the init system?)");
                return kDeviceBusy;
            }
            device_.complain("cannot open " + path_ + ": " + std::string(std::strerror(err)));
            return kCannotOpen;
        }
        fd_ = fd;
        int disable = WDIOS_DISABLECARD;
        disabledBeforeStart_ = device_.ioctl(fd_, WDIOC_SETOPTIONS, &disable) == 0;
    }
    // Whole seconds, rounded up so the timeout is never shorter than asked.
    int seconds = static_cast<int>(std::ceil(*timeoutMs / 1000.0));
    // The driver writes the timeout it really set back into seconds, and the caller gets that one:
    // 1500 ms is asked as 2 s and, if accepted as is, returned as 2000 ms.
    if (device_.ioctl(fd_, WDIOC_SETTIMEOUT, &seconds) != 0) {
        // A driver with a fixed timeout still reports the one in force.
        if (device_.ioctl(fd_, WDIOC_GETTIMEOUT, &seconds) != 0)
            return kTimeoutRefused;
    }
    if (seconds <= 0)
        return kTimeoutRefused;
    *timeoutMs = seconds * 1000.0;
    return kOk;
}

std::uint32_t Watchdog::readStatus(std::uint32_t card, std::uint32_t* status)
{
    if (const auto rc = check(card, status))
        return rc;
    int value = 0;
    if (device_.ioctl(fd_, WDIOC_GETSTATUS, &value) != 0)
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
    // After a failed disable at the open, ENOTTY here counts as success, as the card is already
    // running. After a successful disable the same ENOTTY means it stays stopped, hence
    // kStartFailed.
    if (device_.ioctl(fd_, WDIOC_SETOPTIONS, &enable) != 0) {
        const int err = errno;
        // A driver that could not disable the card runs it since the open.
        if (disabledBeforeStart_ || !unsupported(err))
            return kStartFailed;
    }
    // Restarts the countdown, so the time since the open or the last setTimeout is not charged to
    // the first interval. Its result does not change the return code.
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
    // The kernel reports whole degrees Fahrenheit: 212 becomes 100.0, and 5.0 keeps the division
    // in floating point.
    int fahrenheit = 0;
    if (device_.ioctl(fd_, WDIOC_GETTEMP, &fahrenheit) != 0)
        return unsupported(errno) ? kNoTemperature : kTemperatureFailed;
    *celsius = (fahrenheit - 32) * 5.0 / 9.0;
    return kOk;
}

// The descriptor is given up whatever the outcome, so after kStopRefused a second stop answers
// kNotOpened.
std::uint32_t Watchdog::stop(std::uint32_t card)
{
    if (const auto rc = opened(card))
        return rc;
    int disable = WDIOS_DISABLECARD;
    const bool disabled = device_.ioctl(fd_, WDIOC_SETOPTIONS, &disable) == 0;
    // The magic character only where the disable did not do it: the kernel
    // keeps a magic character seen on a stopped watchdog, and the next
    // program's unexpected close would then stop the card as if deliberate.
    bool magicClose = false;
    ssize_t written = -1;
    if (!disabled) {
        watchdog_info info{};
        magicClose = device_.ioctl(fd_, WDIOC_GETSUPPORT, &info) == 0 && (info.options & WDIOF_MAGICCLOSE);
        // Only an interrupted or empty write is tried again, ten times at most; another error ends
        // the loop with written still not 1.
        for (int attempt = 0; attempt < 10 && written != 1; ++attempt) {
            written = device_.write(fd_, "V", 1);
            if (written < 0 && errno != EINTR)
                break;
        }
    }
    device_.close(fd_);
    fd_ = -1;
    // Success needs a driver without nowayout and one proven way to stop: the disable ioctl, or a
    // written magic character on a driver that announces WDIOF_MAGICCLOSE.
    if (device_.nowayout(path_) || (!disabled && (!magicClose || written != 1)))
        return kStopRefused;
    return kOk;
}

}  // namespace linuxwdg
