// A stand-in for systemd-logind's sleep on the bus DBUS_SYSTEM_BUS_ADDRESS
// names: org.freedesktop.login1's Manager with Inhibit, PrepareForSleep and
// the property InhibitDelayMaxUSec (--delay-max-us N, default 5000000: how
// long it waits for the delay locks), driven from standard input, one
// command a line:
//   sleep        PrepareForSleep(true), then wait for the delay locks; without
//                a wake it stands for an announced sleep that never comes
//   wake         PrepareForSleep(false)
//   suspend PATH sleep, write "mem" to PATH (the kernel's /sys/power/state),
//                then wake, as logind does
//   restart      logind restarted under a new owner: every lock forgotten
//                (no "released"), the name and the object given up, then
//                served again from a new connection, under a new unique name
//   refuse N     answer the next N Inhibit calls with AccessDenied
//   ignore N     never answer the next N Inhibit calls
//   sync         ping each connection that called Inhibit: once all have
//                answered, each has read every signal sent before, and every
//                command before this one is done
// Each event goes to standard output as "NS EVENT [FIELDS]", NS the
// CLOCK_MONOTONIC time in nanoseconds (the simulated card's journal clock);
// with --kmsg also to the kernel's log. Events: ready, inhibit (what, who,
// mode), inhibit-refused (who), inhibit-ignored (who), released (who),
// delay-max-read, sleeping, locks-released, delay-timeout, suspended (the
// write's result), woke, restarted (the new unique name), synced,
// unknown-command (the line).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// logind's default InhibitDelayMaxSec.
constexpr qulonglong kDefaultDelayMaxUs = 5'000'000;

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

// A whole decimal number, nothing around it.
std::optional<unsigned long long> number(const std::string& text)
{
    unsigned long long n = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || at != end)
        return std::nullopt;
    return n;
}

class Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
    Q_PROPERTY(qulonglong InhibitDelayMaxUSec READ inhibitDelayMaxUSec)

public:
    explicit Manager(qulonglong delayMaxUs)
        : delayMaxUs_(delayMaxUs)
    {
        delay_.setSingleShot(true);
        connect(&delay_, &QTimer::timeout, this, [this] { slept("delay-timeout"); });
    }

    // Opens a connection of its own to the system bus and serves the Manager
    // there; false, with the reason on standard error, when it cannot.
    bool serve()
    {
        const QString name = QStringLiteral("logind-standin-%1").arg(++connections_);
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        if (!bus_.isConnected()) {
            std::fprintf(stderr, "logind-standin: no system bus: %s\n", qPrintable(bus_.lastError().message()));
            return false;
        }
        if (!bus_.registerObject(kPath, this,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                     | QDBusConnection::ExportAllProperties)
            || !bus_.registerService(kService)) {
            std::fprintf(stderr, "logind-standin: cannot serve: %s\n", qPrintable(bus_.lastError().message()));
            return false;
        }
        return true;
    }

    void command(const std::string& line)
    {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        const std::optional<unsigned long long> n = number(rest);
        if (line == "sleep") {
            sleep();
        } else if (line == "wake") {
            wake();
        } else if (verb == "suspend" && !rest.empty()) {
            suspendTo_ = rest;
            sleep();
        } else if (line == "restart") {
            restart();
        } else if (verb == "refuse" && n) {
            toRefuse_ = *n;
        } else if (verb == "ignore" && n) {
            toIgnore_ = *n;
        } else if (line == "sync") {
            sync();
        } else if (!line.empty()) {
            say("unknown-command " + line);
        }
    }

    qulonglong inhibitDelayMaxUSec() const
    {
        say("delay-max-read");
        return delayMaxUs_;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        Q_UNUSED(why);
        holders_.insert(message().service());
        if (toRefuse_ > 0) {
            --toRefuse_;
            say("inhibit-refused who=" + who.toStdString());
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
            return {};
        }
        if (toIgnore_ > 0) {
            --toIgnore_;
            say("inhibit-ignored who=" + who.toStdString());
            // No reply is kept: the caller waits until its own timeout.
            setDelayedReply(true);
            return {};
        }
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
        locks_[fds[0]] = notifier;
        const std::string holder = who.toStdString();
        connect(notifier, &QSocketNotifier::activated, this, [this, holder, delay, fd = fds[0]] {
            char c;
            if (::read(fd, &c, 1) > 0)
                return;
            forget(fd);
            say("released who=" + holder);
            if (delay && --delayLocks_ == 0 && delay_.isActive()) {
                delay_.stop();
                slept("locks-released");
            }
        });
        // QDBusUnixFileDescriptor keeps a copy of the descriptor of its own,
        // so this one is closed.
        QDBusUnixFileDescriptor lock(fds[1]);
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
            delay_.start(static_cast<int>(std::min<qulonglong>(delayMaxUs_ / 1000, INT_MAX)));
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

    // A logind that died and came back knows nothing of the locks it gave:
    // their reading ends go as the dead one's would, and so does its
    // connection, so that the name's new owner is a new unique name.
    void restart()
    {
        while (!locks_.empty())
            forget(locks_.begin()->first);
        delayLocks_ = 0;
        delay_.stop();
        bus_.unregisterService(kService);
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(bus_.name());
        if (!serve()) {
            QCoreApplication::exit(1);
            return;
        }
        say("restarted owner=" + bus_.baseService().toStdString());
    }

    void forget(int fd)
    {
        const auto it = locks_.find(fd);
        it->second->setEnabled(false);
        it->second->deleteLater();
        ::close(fd);
        locks_.erase(it);
    }

    // Peer.Ping is answered by each peer's D-Bus library as it reads its
    // messages in order; "synced" once every answer (or error) is in.
    void sync()
    {
        auto left = std::make_shared<std::size_t>(holders_.size());
        if (*left == 0) {
            say("synced");
            return;
        }
        for (const QString& holder : holders_) {
            const QDBusMessage ping = QDBusMessage::createMethodCall(
                holder, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ping), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [left](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (--*left == 0)
                    say("synced");
            });
        }
    }

    const qulonglong delayMaxUs_;
    QDBusConnection bus_{QString()};
    int connections_ = 0;
    QTimer delay_;
    std::map<int, QSocketNotifier*> locks_;  // by our reading end
    int delayLocks_ = 0;
    unsigned long long toRefuse_ = 0, toIgnore_ = 0;
    std::set<QString> holders_;  // unique names that called Inhibit
    std::string suspendTo_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    toKmsg = args.contains(QStringLiteral("--kmsg"));
    qulonglong delayMaxUs = kDefaultDelayMaxUs;
    if (const qsizetype at = args.indexOf(QStringLiteral("--delay-max-us")); at >= 0) {
        const std::optional<unsigned long long> n = at + 1 < args.size() ? number(args[at + 1].toStdString())
                                                                         : std::nullopt;
        if (!n || *n == 0) {
            std::fprintf(stderr, "logind-standin: --delay-max-us takes a number of microseconds above 0\n");
            return 2;
        }
        delayMaxUs = *n;
    }
    Manager manager(delayMaxUs);
    if (!manager.serve())
        return 1;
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
