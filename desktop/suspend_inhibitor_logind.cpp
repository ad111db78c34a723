// The lock on Linux: a logind inhibitor on the system bus. logind holds the
// inhibition for as long as the file descriptor it hands out stays open.
#include "suspend_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString LOGIN1_SERVICE = QStringLiteral("org.freedesktop.login1");
const QString LOGIN1_PATH = QStringLiteral("/org/freedesktop/login1");
const QString LOGIN1_MANAGER = QStringLiteral("org.freedesktop.login1.Manager");
const QString INHIBIT_WHAT = QStringLiteral("sleep:shutdown:idle");
const QString INHIBIT_WHO = QStringLiteral("Brimlock");
const QString INHIBIT_MODE = QStringLiteral("block");
// logind answers at once; a bus that does not must not hold up the update.
constexpr int REPLY_TIMEOUT_MS = 1000;
} // namespace

void SuspendInhibitor::take(const QString &why)
{
    if (held())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(LOGIN1_SERVICE, LOGIN1_PATH, LOGIN1_MANAGER,
                                                       QStringLiteral("Inhibit"));
    call << INHIBIT_WHAT << INHIBIT_WHO << why << INHIBIT_MODE;
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, REPLY_TIMEOUT_MS);
    if (!reply.isValid() || !reply.value().isValid())
        return;
    // Our own copy: Qt's copies close with the reply, this one when released.
    handle_ = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void SuspendInhibitor::release()
{
    if (handle_ < 0)
        return;
    close(handle_);
    handle_ = -1;
}
