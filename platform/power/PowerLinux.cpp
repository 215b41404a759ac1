// The machine's sleep as systemd-logind announces it: PrepareForSleep(true)
// before, PrepareForSleep(false) after, and a delay lock (Inhibit, mode
// "delay") that makes logind wait, at most InhibitDelayMaxUSec, until the
// lock's descriptor is closed.
//
// Every call is asynchronous: a thread waiting for an answer would be the
// one that pets the card. logind may restart under a new owner of its name (the
// lock is asked of the new one), refuse a lock or not answer (asked again at
// each arming and every 30 s), or leave the bus; the bus itself may go. Each
// change of that situation is said once on standard error.
#include "platform/Power.h"
#include "platform/StandardError.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// Each call's time limit: logind answers in milliseconds, and D-Bus's own
// 25 s would leave a sleep unguarded that long before the lock is asked again.
constexpr int kCallTimeoutMs = 5'000;
// How often a lock logind did not give is asked for again.
constexpr int kRetryMs = 30'000;
}  // namespace

struct PowerWatch::Impl : QObject {
    Q_OBJECT

public:
    // Context: main thread. Subscribes to PrepareForSleep, watches the owner
    // of logind's name and the bus, and asks for InhibitDelayMaxUSec; says
    // why when the bus cannot tell this program of a sleep at all.
    Impl(SleepListener& listener)
        : listener_(listener)
        , bus_(QDBusConnection::systemBus())
    {
        retry_.setInterval(kRetryMs);
        connect(&retry_, &QTimer::timeout, this, &Impl::ask);
        if (!bus_.isConnected()) {
            deafen(QStringLiteral("no system bus: ") + bus_.lastError().message());
            return;
        }
        if (!(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            deafen(QStringLiteral("the system bus passes no file descriptors"));
            return;
        }
        if (!bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool)))) {
            deafen(QStringLiteral("PrepareForSleep cannot be heard: ") + bus_.lastError().message());
            return;
        }
        // Qt's own word that the connection broke, delivered as a signal.
        bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                     QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                     SLOT(busLost()));
        auto* owner = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &Impl::ownerChanged);
        readDelay();
    }

    // Context: main thread. Wants the lock from now on and asks for it unless
    // it is held or asked for already.
    void hold()
    {
        wanted_ = true;
        ask();
    }

    // Context: main thread. Closes the lock (the last copy of its descriptor
    // goes, and logind stops waiting) and asks for none until the next hold.
    void release()
    {
        wanted_ = false;
        retry_.stop();
        lock_ = QDBusUnixFileDescriptor();
        staleLock_ = QDBusUnixFileDescriptor();
    }

    std::int64_t delayUs() const { return delayUs_; }

private slots:
    void prepareForSleep(bool sleeping)
    {
        if (sleeping)
            listener_.MachineSleeping();
        else
            listener_.MachineWoke();
    }

    // Context: main thread, from Qt's Disconnected. Nothing more can be
    // heard: a lock still held would only make logind wait for a stop that
    // this program can no longer be told to make.
    void busLost()
    {
        if (deaf_)
            return;
        deaf_ = true;
        ++generation_;
        retry_.stop();
        lock_ = QDBusUnixFileDescriptor();
        staleLock_ = QDBusUnixFileDescriptor();
        say("wdgkeeper: the system bus was lost; from now on a sleep is found only from the clock, after the wake.");
    }

private:
    enum class Told { Nothing, NotAnnounced, NoLock };

    // Context: main thread. Sends Inhibit to logind's current owner when the
    // lock is wanted, not held and not asked for in this owner's time; the
    // answer comes to inhibitAnswered().
    void ask()
    {
        if (deaf_ || !wanted_ || lock_.isValid() || asking_)
            return;
        asking_ = true;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("wdgkeeper")
             << QStringLiteral("Stops the watchdog card before the machine sleeps") << QStringLiteral("delay");
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, asked = generation_](QDBusPendingCallWatcher* w) { inhibitAnswered(*w, asked); });
    }

    // Context: main thread, Inhibit's answer to a call made in generation
    // `asked`. An answer from an owner that has since gone is dropped, and
    // with its watcher the descriptor it may hold.
    void inhibitAnswered(QDBusPendingCallWatcher& watcher, unsigned asked)
    {
        watcher.deleteLater();
        if (asked != generation_)
            return;
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = watcher;
        if (reply.isError()) {
            if (!gone(reply.error()))
                refused(reply.error());
            return;
        }
        if (!wanted_)
            return;
        lock_ = reply.value();
        staleLock_ = QDBusUnixFileDescriptor();
        retry_.stop();
        if (std::exchange(told_, Told::Nothing) == Told::NoLock)
            say("wdgkeeper: logind gave a sleep lock; a sleep waits again for the watchdog card's stop.");
    }

    // Context: main thread. Handles the errors that say the bus or logind
    // is gone, whatever was asked. Return: true when `error` was one of them.
    bool gone(const QDBusError& error)
    {
        if (error.type() == QDBusError::Disconnected) {
            busLost();
            return true;
        }
        if (error.type() != QDBusError::ServiceUnknown
            && error.name() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return false;
        // The owner watch tells when logind is back.
        retry_.stop();
        notAnnounced(QStringLiteral("logind is not on the system bus: ") + error.message());
        return true;
    }

    // Context: main thread. A logind that is there gave no lock: asked again
    // by the timer while the lock is wanted; said once per change.
    void refused(const QDBusError& error)
    {
        if (!wanted_)
            return;
        const bool unanswered = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
        const QString why = unanswered ? QStringLiteral("no answer within %1 s").arg(kCallTimeoutMs / 1000)
                                       : error.name() + QStringLiteral(": ") + error.message();
        if (!retry_.isActive())
            retry_.start();
        if (std::exchange(told_, Told::NoLock) != Told::NoLock)
            say("wdgkeeper: logind gave no sleep lock (" + why.toUtf8()
                + "); the watchdog card is stopped when a sleep is announced, but the sleep does not wait for the "
                  "stop; asking again every "
                + QByteArray::number(kRetryMs / 1000) + " s.");
    }

    // Context: main thread, from the owner watch. Answers of the owner that
    // went are the past from now on. A new owner is asked for the lock; the
    // old one's descriptor, which a restarted logind may still honour, is
    // kept until the new lock comes.
    void ownerChanged(const QString&, const QString&, const QString& newOwner)
    {
        ++generation_;
        asking_ = false;
        if (newOwner.isEmpty()) {
            retry_.stop();
            notAnnounced(QStringLiteral("logind left the system bus"));
            return;
        }
        told_ = Told::Nothing;
        if (lock_.isValid())
            staleLock_ = std::exchange(lock_, QDBusUnixFileDescriptor());
        say(wanted_ ? "wdgkeeper: logind restarted; sleep is announced again, and a new sleep lock is asked for."
                    : "wdgkeeper: logind restarted; sleep is announced again.");
        readDelay();
        ask();
    }

    // Context: main thread. Reads InhibitDelayMaxUSec from logind's current
    // owner into delayUs_; the default stays where it cannot be read.
    void readDelay()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kManager << QStringLiteral("InhibitDelayMaxUSec");
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, asked = generation_](QDBusPendingCallWatcher* w) {
                    w->deleteLater();
                    if (asked != generation_)
                        return;
                    const QDBusPendingReply<QDBusVariant> reply = *w;
                    const QVariant value = reply.isError() ? QVariant() : reply.value().variant();
                    if (value.typeId() == QMetaType::ULongLong)
                        delayUs_ = static_cast<std::int64_t>(
                            std::min<qulonglong>(value.toULongLong(), std::numeric_limits<std::int64_t>::max()));
                    else
                        delayUs_ = PowerWatch::kDefaultSleepDelayUs;
                    if (reply.isError())
                        gone(reply.error());
                });
    }

    // Context: main thread. Says that sleep is not announced, once until the
    // situation changes.
    void notAnnounced(const QString& why)
    {
        if (std::exchange(told_, Told::NotAnnounced) != Told::NotAnnounced)
            sayNotAnnounced(why);
    }

    // For good: the bus cannot tell this program of a sleep.
    void deafen(const QString& why)
    {
        deaf_ = true;
        sayNotAnnounced(why);
    }

    static void sayNotAnnounced(const QString& why)
    {
        say("wdgkeeper: the system does not announce sleep to this program (" + why.toUtf8()
            + "); the watchdog card is not stopped before the machine sleeps, and is armed again once the program "
              "finds that it slept.");
    }

    static void say(const QByteArray& text)
    {
        const QByteArray line = text + '\n';
        sayLine(line.constData(), static_cast<std::size_t>(line.size()));
    }

    SleepListener& listener_;
    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;       // from logind's current owner
    QDBusUnixFileDescriptor staleLock_;  // from an owner that went, until lock_ comes
    QTimer retry_;                       // asks again while the lock is wanted and not held
    unsigned generation_ = 0;            // which owner of logind's name a request went to
    std::int64_t delayUs_ = PowerWatch::kDefaultSleepDelayUs;
    Told told_ = Told::Nothing;  // what was last said on standard error
    bool wanted_ = false;        // the lock is wanted: a hold came after the last release
    bool asking_ = false;        // an Inhibit of this generation awaits its answer
    bool deaf_ = false;          // no bus, or one that cannot tell this program of a sleep
};

PowerWatch::PowerWatch(SleepListener& listener, QWidget&)
    : impl_(std::make_unique<Impl>(listener))
{
}

PowerWatch::~PowerWatch() = default;

void PowerWatch::holdSleep()
{
    impl_->hold();
}

void PowerWatch::releaseSleep()
{
    impl_->release();
}

std::int64_t PowerWatch::sleepDelayUs() const
{
    return impl_->delayUs();
}

}  // namespace platform

#include "PowerLinux.moc"
