#include "linuxwdg/Watchdog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iomanip>
#include <linux/watchdog.h>
#include <pwd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxwdg {

namespace {

constexpr unsigned kMiscMajor = 10;
constexpr unsigned kWatchdogMinor = 130;  // /dev/watchdog

// The device layer of the running system: its system calls, sysfs, and its
// user and group databases.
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
    void complain(const std::string& message) override { std::fprintf(stderr, "%s%s\n", kSpeaker, message.c_str()); }
    std::optional<Node> node(const char* path) override
    {
        struct stat st {};
        if (::stat(path, &st) != 0)
            return std::nullopt;
        return Node{st.st_gid, st.st_mode};
    }
    std::optional<Group> group(const char* name) override
    {
        const ::group* g = ::getgrnam(name);
        if (!g)
            return std::nullopt;
        Group found{g->gr_gid, {}};
        for (char** m = g->gr_mem; m && *m; ++m)
            found.members.emplace_back(*m);
        return found;
    }
    std::string groupName(gid_t id) override
    {
        const ::group* g = ::getgrgid(id);
        return g && g->gr_name ? g->gr_name : std::to_string(id);
    }
    User user() override
    {
        User me;
        if (const passwd* pw = ::getpwuid(::getuid())) {
            me.name = pw->pw_name ? pw->pw_name : "";
            me.primaryGroup = pw->pw_gid;
        }
        me.loginGroups.push_back(::getegid());
        const int n = ::getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> more(static_cast<std::size_t>(n));
            const int got = ::getgroups(n, more.data());
            more.resize(static_cast<std::size_t>(std::max(got, 0)));
            me.loginGroups.insert(me.loginGroups.end(), more.begin(), more.end());
        }
        return me;
    }
};

// Whether an ioctl's errno says the driver lacks the request, rather than
// that it failed at it.
bool unsupported(int err)
{
    return err == ENOTTY || err == EOPNOTSUPP || err == EINVAL;
}

// What the package's udev rule gives the group (app/linux/60-wdgkeeper.rules.in).
constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
constexpr mode_t kPermissionBits = 07777;

// "0600", as ls and chmod write a mode.
std::string octal(mode_t mode)
{
    constexpr int kModeDigits = 4;
    std::ostringstream text;
    text << std::oct << std::setw(kModeDigits) << std::setfill('0') << (mode & kPermissionBits);
    return text.str();
}

// The kernel's boot status flags (linux/watchdog.h), by name.
struct Flag {
    std::uint32_t bit;
    const char* name;
};
constexpr Flag kBootFlags[] = {
    {WDIOF_OVERHEAT, "WDIOF_OVERHEAT"},   {WDIOF_FANFAULT, "WDIOF_FANFAULT"},     {WDIOF_EXTERN1, "WDIOF_EXTERN1"},
    {WDIOF_EXTERN2, "WDIOF_EXTERN2"},     {WDIOF_POWERUNDER, "WDIOF_POWERUNDER"}, {WDIOF_CARDRESET, "WDIOF_CARDRESET"},
    {WDIOF_POWEROVER, "WDIOF_POWEROVER"},
};

// "boot status 0x20: WDIOF_CARDRESET", or "boot status 0x0".
std::string bootStatus(std::uint32_t status)
{
    std::ostringstream hex;
    hex << "0x" << std::uppercase << std::hex << status;
    std::string names;
    for (const Flag& f : kBootFlags) {
        if (status & f.bit)
            names += (names.empty() ? "" : ", ") + std::string(f.name);
    }
    return "boot status " + hex.str() + (names.empty() ? "" : ": " + names);
}

// Why a set-up failed, after its code.
const char* setUpFailure(std::uint32_t code)
{
    switch (code) {
    case kIdentityFailed:
        return "the driver did not answer WDIOC_GETSUPPORT";
    case kTimeoutRefused:
        return "the driver neither set nor reported a timeout";
    default:
        return "";
    }
}

// A missing device's remedy: the node comes with its driver.
constexpr char kLoadDriver[] =
    "; no watchdog driver has made it (those Linux has are in /sys/class/watchdog): load the "
    "driver of the machine's watchdog (the kernel's own: sudo modprobe softdog), or name "
    "another device in WDGKEEPER_WATCHDOG";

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
            complain(
                path_
                + " is held by another program (another copy of wdgkeeper, a watchdog daemon or the init system?)");
            return kDeviceBusy;
        }
        std::string message = "cannot open " + path_ + ": " + std::string(std::strerror(err));
        if (err == EACCES || err == EPERM)
            message += permissionRemedy();
        else if (err == ENOENT || err == ENODEV || err == ENXIO)
            message += kLoadDriver;
        complain(message);
        return kCannotOpen;
    }
    fd_ = fd;
    seconds_ = 0;
    noTemperature_ = false;
    // The sysfs folder is known before anything can fail: the stop depends
    // on it.
    entry_ = device_.sysfsEntry(fd_);
    // Opening arms most watchdogs.
    running_ = true;
    watchdog_info info{};
    if (device_.ioctl(fd_, WDIOC_GETSUPPORT, &info) != 0) {
        const int err = errno;
        if (unsupported(err)) {
            // Not a watchdog: nothing to stop, and no magic character into
            // whatever device this is.
            complain(path_ + " is not a watchdog device: " + std::string(std::strerror(err))
                     + "; name the watchdog in WDGKEEPER_WATCHDOG (those Linux has are in /sys/class/watchdog)");
            device_.close(fd_);
            fd_ = -1;
            return kNotAWatchdog;
        }
        return failSetUp(kIdentityFailed, err);
    }
    options_ = info.options;
    const auto* identity = reinterpret_cast<const char*>(info.identity);
    identity_.assign(identity, ::strnlen(identity, sizeof info.identity));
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
            return failSetUp(kTimeoutRefused, errno);
    }
    if (seconds <= 0)
        return failSetUp(kTimeoutRefused, 0);
    if (disabledAtOpen_ && !running_) {
        // Some drivers restart the card with the new timeout (ib700wdt does).
        int disable = WDIOS_DISABLECARD;
        device_.ioctl(fd_, WDIOC_SETOPTIONS, &disable);
    }
    seconds_ = seconds;
    *timeoutMs = seconds * 1000.0;
    return kOk;
}

// Context: the device open, err the failing call's errno (0: none). Says
// why, then stops and closes the card. Return: code.
std::uint32_t Watchdog::failSetUp(std::uint32_t code, int err)
{
    // An open watchdog is an armed one on most drivers: nobody would pet it.
    std::string why = setUpFailure(code);
    if (err != 0)
        why += std::string(why.empty() ? "" : ": ") + std::strerror(err);
    complain("cannot set up " + path_ + " (code " + std::to_string(code) + (why.empty() ? "" : ": " + why)
             + "); closing it");
    stopAndClose();
    return code;
}

void Watchdog::complain(const std::string& message)
{
    device_.complain(message);
    explanations_.add(kSpeaker + message);
}

std::string Watchdog::driverName() const
{
    return identity_.empty() ? "this driver" : "this driver (" + identity_ + ")";
}

// Context: the open refused for permission. What mends each way this user
// lacks the group's access, each said only when it is the case: the node
// not yet the group's (the package's udev rule not applied to it), the user
// not in the group, or in it since after this login began. Empty when the
// group should let this user in, and something else refuses (a security
// module, a file system mounted nodev). Return: the remedies, each starting
// with "; ", for the end of the refusal's line; empty as above.
std::string Watchdog::permissionRemedy() const
{
    const std::optional<DeviceLayer::Group> group = device_.group(WDG_GROUP);
    if (!group)
        return "; there is no group " WDG_GROUP
               " on this system: installing the wdgkeeper package makes it and gives it the watchdog devices";
    std::string remedy;
    const std::optional<DeviceLayer::Node> node = device_.node(path_.c_str());
    if (node && (node->group != group->id || (node->mode & kGroupReadWrite) != kGroupReadWrite)) {
        // The postinst's own command, for the nodes its rule has not reached.
        remedy += "; " + path_ + " is not open to the group " WDG_GROUP " yet (group " + device_.groupName(node->group)
            + ", mode " + octal(node->mode)
            + "): the package's udev rule gives it to the group when the device is added: sudo udevadm trigger "
              "--subsystem-match=misc --subsystem-match=watchdog --sysname-match='watchdog*' (or reboot)";
    }
    const DeviceLayer::User me = device_.user();
    const std::string name = me.name.empty() ? "USER" : me.name;
    const bool member = me.primaryGroup == group->id
        || std::find(group->members.begin(), group->members.end(), me.name) != group->members.end();
    const bool inLogin = std::find(me.loginGroups.begin(), me.loginGroups.end(), group->id) != me.loginGroups.end();
    if (!member && !inLogin) {
        remedy += "; the watchdog devices are for the group " WDG_GROUP ": sudo adduser " + name
            + " " WDG_GROUP ", then log out and in again";
    } else if (!inLogin) {
        remedy += "; " + name
            + " is in the group " WDG_GROUP ", which opens the watchdog devices, but this login "
              "began before that: log out and in again";
    }
    return remedy;
}

std::uint32_t Watchdog::readStatus(std::uint32_t card, std::uint32_t* status)
{
    if (const auto rc = check(card, status))
        return rc;
    // Why the machine last started (WDIOF_CARDRESET: the watchdog reset it),
    // not the current flags, which only tell of our own open and keepalive.
    int value = 0;
    if (device_.ioctl(fd_, WDIOC_GETBOOTSTATUS, &value) != 0) {
        const int err = errno;
        note(driverName()
             + " does not say whether the watchdog reset the machine at its last start: "
               "it does not answer WDIOC_GETBOOTSTATUS ("
             + std::strerror(err) + "); the status byte is not the driver's");
        return kStatusFailed;
    }
    *status = static_cast<std::uint32_t>(value);
    explainBootStatus(*status);
    return kOk;
}

// What the status byte means on this driver: a watchdog reset only where
// WDIOF_CARDRESET is set; no reset only where the driver announces that it
// reports one (the flag among its options), since the others leave it clear
// either way.
void Watchdog::explainBootStatus(std::uint32_t status)
{
    if (status & WDIOF_CARDRESET)
        note("the watchdog reset the machine at its last start (" + bootStatus(status) + ")");
    else if (options_ & WDIOF_CARDRESET)
        note("the watchdog did not reset the machine at its last start (" + bootStatus(status) + ")");
    else
        note(driverName()
             + " does not say whether the watchdog reset the machine at its last start: "
               "WDIOF_CARDRESET is not among its options ("
             + bootStatus(status) + ")");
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
        if (disabledAtOpen_ || !unsupported(err)) {
            note(path_ + ": the driver refused to start the card (WDIOS_ENABLECARD: " + std::strerror(err) + ")");
            return kStartFailed;
        }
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
        if (!toldNoTemperature_) {
            toldNoTemperature_ = true;
            note(driverName() + " has no temperature sensor: every WDGReadTemp ends with code "
                 + std::to_string(kNoTemperature));
        }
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

// Context: the device open. Closes it whatever happens. Return: kOk only
// when the card is known stopped; otherwise kStopFailed, kNoWayOut or
// kStopUnconfirmed, with why on standard error.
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
            complain(path_ + ": the card's state cannot be read after the close; it may run on: " + resetsIn());
            return kStopUnconfirmed;
        }
        if (device_.attribute(entry_, "nowayout") == "1") {
            complain(path_ + ": the card will not stop (nowayout): " + resetsIn());
            return kNoWayOut;
        }
        complain(path_ + ": the card did not stop: " + resetsIn());
        return kStopFailed;
    }
    if (!written) {
        complain(path_ + ": the card did not stop (magic character not written: " + std::strerror(writeErrno)
                 + "): " + resetsIn());
        return kStopFailed;
    }
    if (!closed) {
        complain(path_ + ": the close failed (" + std::strerror(closeErrno) + "); the card may run on: " + resetsIn());
        return kStopUnconfirmed;
    }
    return kOk;
}

}  // namespace linuxwdg
