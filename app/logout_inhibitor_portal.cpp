// The desktop portal's lock on Linux: org.freedesktop.portal.Inhibit on the
// session bus. The portal holds it until its request object is closed.
#include "logout_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QVariantMap>

namespace {
const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PORTAL_INHIBIT = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString PORTAL_REQUEST = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint INHIBIT_LOGOUT = 1;
// A portal answers at once; a bus that does not must not hold up the update.
constexpr int REPLY_TIMEOUT_MS = 1000;
} // namespace

void LogoutInhibitor::take_portal(const QString &why)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_INHIBIT,
                                                       QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("reason"), why}};
    call << QString() << INHIBIT_LOGOUT << options;
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, REPLY_TIMEOUT_MS);
    if (reply.isValid())
        portal_request_ = reply.value().path();
}

void LogoutInhibitor::release_portal()
{
    if (portal_request_.isEmpty())
        return;
    const QDBusMessage close = QDBusMessage::createMethodCall(PORTAL_SERVICE, portal_request_, PORTAL_REQUEST,
                                                              QStringLiteral("Close"));
    // No reply is awaited: the lock goes with the request either way.
    QDBusConnection::sessionBus().send(close);
    portal_request_.clear();
}
