// The card library's mapping onto the kernel's watchdog device interface
// (/dev/watchdogN, WDIOC_* ioctls, magic close), over a device layer that
// tests replace with a fake.
#pragma once

#include "card/Explanations.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace linuxwdg {

// Result codes; 0 is success.
enum Code : std::uint32_t {
    kOk = 0,
    kNoSuchCard = 1,          // card number not 0
    kDeviceBusy = 2,          // the device is held by another program
    kCannotOpen = 3,          // the device cannot be opened (missing, no permission)
    kNotOpened = 4,           // the call needs WDGSetTimeout first
    kBadArgument = 5,         // a null pointer or a timeout that is not a positive number
    kTimeoutRefused = 6,      // the driver neither set nor reported a timeout
    kStatusFailed = 7,        // WDIOC_GETBOOTSTATUS failed
    kIdentityFailed = 8,      // WDIOC_GETSUPPORT failed
    kNoTemperature = 9,       // the driver has no temperature sensor
    kTemperatureFailed = 10,  // WDIOC_GETTEMP failed otherwise
    kNoResetDuration = 11,    // the kernel interface has no reset duration
    kStartFailed = 12,        // the driver refused to enable the card
    kKeepaliveFailed = 13,    // WDIOC_KEEPALIVE failed
    kNoWayOut = 14,           // the driver has nowayout: the card runs on after the close
    kNotAWatchdog = 15,       // the device does not answer WDIOC_GETSUPPORT: not a watchdog
    kStopFailed = 16,         // the card runs on after the close (magic character not written, or still active)
    kStopUnconfirmed = 17,    // the close failed, or the card's state cannot be read after it: it may run on
};

// What the library does to the device; the real one makes the system calls.
struct DeviceLayer {
    virtual ~DeviceLayer() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
    virtual int close(int fd) = 0;
    virtual bool exists(const char* path) = 0;
    // The open device's folder in the kernel's common watchdog layer
    // (/sys/class/watchdog/watchdogN); empty for drivers outside it.
    virtual std::string sysfsEntry(int fd) = 0;
    // An attribute's first word in that folder ("active", "1"); empty when absent.
    virtual std::string attribute(const std::string& entry, const char* name) = 0;
    // Writes message to standard error, after kSpeaker.
    virtual void complain(const std::string& message) = 0;

    // Who may open a device, for the remedy of a refused one.
    struct Node {
        gid_t group;
        mode_t mode;
    };
    // The node's group and mode; none when it cannot be read.
    virtual std::optional<Node> node(const char* path) = 0;
    struct Group {
        gid_t id;
        std::vector<std::string> members;  // named in the group database
    };
    // The group database's entry; none when there is no such group.
    virtual std::optional<Group> group(const char* name) = 0;
    // A group's name, or its number when the database has none.
    virtual std::string groupName(gid_t id) = 0;
    struct User {
        std::string name;                   // empty when the user database has none
        std::optional<gid_t> primaryGroup;  // the user database's
        std::vector<gid_t> loginGroups;     // what this process has: getegid() and getgroups()
    };
    virtual User user() = 0;
};

// How the library's lines begin, on standard error and in WDGExplain's.
inline constexpr char kSpeaker[] = "QUBWDG: ";

DeviceLayer& systemDevice();

// The eight operations, for card 0 on one device.
class Watchdog {
public:
    Watchdog(DeviceLayer& device, std::string path)
        : device_(device)
        , path_(std::move(path))
    {
    }

    std::uint32_t setTimeout(std::uint32_t card, double* timeoutMs);
    std::uint32_t readStatus(std::uint32_t card, std::uint32_t* status);
    std::uint32_t setResetDuration(std::uint32_t card, double* durationMs);
    std::uint32_t queryCardId(std::uint32_t card, std::uint32_t* id);
    std::uint32_t start(std::uint32_t card);
    std::uint32_t pet(std::uint32_t card);
    std::uint32_t readTemp(std::uint32_t card, double* celsius);
    std::uint32_t stop(std::uint32_t card);
    // WDGExplain: what the calls above had to say, oldest first. Return: as
    // WDGExplain's (card/QUBWDG.h).
    std::uint32_t explain(char* buffer, std::uint32_t size) { return explanations_.take(buffer, size); }

private:
    // Return: kOk when `card` is 0 and the device is open; kNoSuchCard or
    // kNotOpened otherwise.
    std::uint32_t opened(std::uint32_t card) const;
    // As opened(), and kBadArgument for a null `out`.
    std::uint32_t check(std::uint32_t card, const void* out) const;
    std::uint32_t openDevice();
    std::uint32_t stopAndClose();
    std::uint32_t failSetUp(std::uint32_t code, int err);
    std::string resetsIn() const;
    std::string driverName() const;
    std::string permissionRemedy() const;
    void explainBootStatus(std::uint32_t status);
    // A refusal: on standard error, as before WDGExplain, and for WDGExplain.
    void complain(const std::string& message);
    // For WDGExplain alone: what a user of the window needs and a terminal's
    // user did without.
    void note(const std::string& message) { explanations_.add(kSpeaker + message); }

    DeviceLayer& device_;
    std::string path_;
    int fd_ = -1;
    std::string entry_;            // sysfs folder, empty outside the common layer
    bool running_ = false;         // the card counts down, as far as the driver told us
    bool disabledAtOpen_ = false;  // WDIOS_DISABLECARD took at the open
    bool noTemperature_ = false;   // the driver said it has no sensor, since the open
    int seconds_ = 0;              // the timeout in force, 0 while unknown
    // What WDIOC_GETSUPPORT announced at the open.
    std::uint32_t options_ = 0;
    std::string identity_;
    bool toldNoTemperature_ = false;  // the missing sensor was noted: once a load
    cardlib::Explanations explanations_;
};

// The device the library opens. Return: `configured` (WDGKEEPER_WATCHDOG)
// when set and not empty, otherwise /dev/watchdog0, or /dev/watchdog where
// there is no /dev/watchdog0 (drivers outside the kernel's common layer have
// only that one).
std::string devicePath(const char* configured, DeviceLayer& device);

}  // namespace linuxwdg
