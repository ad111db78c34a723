// The desktop portal's lock on Linux: org.freedesktop.portal.Inhibit on the
// session bus. The portal holds it until its request object is closed, or
// until this program leaves the bus.
#include "logout_inhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>
#include <limits>

namespace {
const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PORTAL_INHIBIT = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString PORTAL_REQUEST = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint INHIBIT_LOGOUT = 1;
// A portal started on demand may take seconds to answer. Nothing waits for
// it, and an answer that comes after the call was given up would hold a
// lock that is never let go, so the call is never given up: libdbus reads
// this largest timeout as none.
constexpr int REPLY_TIMEOUT_MS = std::numeric_limits<int>::max();

void close_request(const QString &request)
{
    const QDBusMessage close = QDBusMessage::createMethodCall(PORTAL_SERVICE, request, PORTAL_REQUEST,
                                                              QStringLiteral("Close"));
    // No reply is awaited: the lock goes with the request either way.
    QDBusConnection::sessionBus().send(close);
}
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
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, REPLY_TIMEOUT_MS), QCoreApplication::instance());
    portal_call_ = watcher;
    const QPointer<LogoutInhibitor> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [self, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // Only the call of a hold that is still on keeps its lock; one that
        // was released meanwhile, or whose owner is gone, lets it go.
        const bool wanted = self && self->portal_call_ == watcher;
        if (wanted)
            self->portal_call_ = nullptr;
        if (reply.isError())
            return;
        if (wanted)
            self->portal_request_ = reply.value().path();
        else
            close_request(reply.value().path());
    });
}

void LogoutInhibitor::release_portal()
{
    portal_call_ = nullptr;
    if (portal_request_.isEmpty())
        return;
    close_request(portal_request_);
    portal_request_.clear();
}
