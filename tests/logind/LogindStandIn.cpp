// A stand-in for systemd-logind's sleep on the bus DBUS_SYSTEM_BUS_ADDRESS
// names: org.freedesktop.login1's Manager with Inhibit and PrepareForSleep,
// driven from standard input, one command a line:
//   sleep        PrepareForSleep(true), then wait for the delay locks
//   wake         PrepareForSleep(false)
//   suspend PATH sleep, write "mem" to PATH (the kernel's /sys/power/state),
//                then wake, as logind does
// Each event goes to standard output as "NS EVENT [FIELDS]", NS the
// CLOCK_MONOTONIC time in nanoseconds (the simulated card's journal clock);
// with --kmsg also to the kernel's log. Events: ready, inhibit (what, who,
// mode), released (who), sleeping, locks-released, delay-timeout, suspended
// (the write's result), woke.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// logind's default InhibitDelayMaxSec.
constexpr int kMaxDelayMs = 5000;

bool toKmsg = false;

void say(const std::string& text)
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    std::printf("%lld %s\n", ns, text.c_str());
    std::fflush(stdout);
    if (toKmsg) {
        const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const std::string line = "logind-standin: " + text + "\n";
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
}

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit Manager(QDBusConnection bus)
        : bus_(bus)
    {
        delay_.setSingleShot(true);
        connect(&delay_, &QTimer::timeout, this, [this] { slept("delay-timeout"); });
    }

    void command(const std::string& line)
    {
        if (line == "sleep") {
            sleep();
        } else if (line == "wake") {
            wake();
        } else if (line.rfind("suspend ", 0) == 0) {
            suspendTo_ = line.substr(8);
            sleep();
        } else if (!line.empty()) {
            say("unknown-command " + line);
        }
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        Q_UNUSED(why);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        say("inhibit what=" + what.toStdString() + " who=" + who.toStdString() + " mode=" + mode.toStdString());
        // Ours is the reading end: the holder's last close of the other shows
        // here as the end of the file.
        const bool delay = mode == QLatin1String("delay")
            && what.split(QLatin1Char(':')).contains(QStringLiteral("sleep"));
        if (delay)
            ++delayLocks_;
        auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
        const std::string holder = who.toStdString();
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, holder, delay, fd = fds[0]] {
            char c;
            if (::read(fd, &c, 1) > 0)
                return;
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
            say("released who=" + holder);
            if (delay && --delayLocks_ == 0 && delay_.isActive()) {
                delay_.stop();
                slept("locks-released");
            }
        });
        QDBusUnixFileDescriptor lock(fds[1]);  // a copy of its own
        ::close(fds[1]);
        return lock;
    }

signals:
    void PrepareForSleep(bool start);

private:
    void sleep()
    {
        say("sleeping");
        emit PrepareForSleep(true);
        if (delayLocks_ == 0)
            slept("locks-released");
        else
            delay_.start(kMaxDelayMs);
    }

    void slept(const char* how)
    {
        say(how);
        if (suspendTo_.empty())
            return;
        const std::string path = std::exchange(suspendTo_, {});
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // Returns once the machine has woken.
        const bool done = fd >= 0 && ::write(fd, "mem", 3) == 3;
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        say(std::string("suspended ") + (done ? "ok" : std::strerror(err)));
        wake();
    }

    void wake()
    {
        say("woke");
        emit PrepareForSleep(false);
    }

    QDBusConnection bus_;
    QTimer delay_;
    int delayLocks_ = 0;
    std::string suspendTo_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    toKmsg = app.arguments().contains(QStringLiteral("--kmsg"));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "logind-standin: no system bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Manager manager(bus);
    if (!bus.registerObject(kPath, &manager, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "logind-standin: cannot serve: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            manager.command(line);
        }
    });
    say("ready");
    return app.exec();
}

#include "LogindStandIn.moc"
