// The machine's sleep as systemd-logind announces it: PrepareForSleep(true)
// before, PrepareForSleep(false) after, and a delay lock (Inhibit, mode
// "delay") that makes logind wait, at most InhibitDelayMaxSec, until the
// lock's descriptor is closed.
#include "platform/Power.h"
#include "platform/StandardError.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

struct PowerWatch::Impl : QObject {
    Q_OBJECT

public:
    Impl(SleepListener& listener)
        : listener_(listener)
        , bus_(QDBusConnection::systemBus())
    {
        if (!bus_.isConnected()) {
            cannotHear(QStringLiteral("no system bus: ") + bus_.lastError().message());
            return;
        }
        if (!(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            cannotHear(QStringLiteral("the system bus passes no file descriptors"));
            return;
        }
        if (!bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool))))
            cannotHear(QStringLiteral("PrepareForSleep cannot be heard: ") + bus_.lastError().message());
    }

    void hold()
    {
        wanted_ = true;
        if (!listening() || lock_.isValid() || asked_)
            return;
        asked_ = true;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("wdgkeeper")
             << QStringLiteral("Stops the watchdog card before the machine sleeps") << QStringLiteral("delay");
        // Asynchronous: a bus that is slow to answer must not hold up the pets.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &Impl::locked);
    }

    void release()
    {
        wanted_ = false;
        // The last copy of the descriptor closes, and logind stops waiting.
        lock_ = QDBusUnixFileDescriptor();
    }

private slots:
    void prepareForSleep(bool sleeping)
    {
        if (sleeping)
            listener_.MachineSleeping();
        else
            listener_.MachineWoke();
    }

private:
    bool listening() const { return !said_; }

    void locked(QDBusPendingCallWatcher* watcher)
    {
        asked_ = false;
        {
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
            if (reply.isError())
                cannotHear(QStringLiteral("no sleep lock: ") + reply.error().message());
            else if (wanted_)
                lock_ = reply.value();
        }
        // The reply holds a copy of the descriptor until the watcher goes.
        watcher->deleteLater();
    }

    void cannotHear(const QString& why)
    {
        if (said_)
            return;
        said_ = true;
        const QByteArray line = "wdgkeeper: the system does not announce sleep to this program (" + why.toUtf8()
            + "); the watchdog card is not stopped before the machine sleeps, and is armed again once the program "
              "finds that it slept.\n";
        sayLine(line.constData(), static_cast<std::size_t>(line.size()));
    }

    SleepListener& listener_;
    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;
    bool wanted_ = false;
    bool asked_ = false;
    bool said_ = false;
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
    return kDefaultSleepDelayUs;
}

}  // namespace platform

#include "PowerLinux.moc"
