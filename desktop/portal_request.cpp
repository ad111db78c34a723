#include "portal_request.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <limits>

namespace {
const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PORTAL_INHIBIT = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString PORTAL_REQUEST = QStringLiteral("org.freedesktop.portal.Request");
const QString REQUEST_PATH_PREFIX = QStringLiteral("/org/freedesktop/portal/desktop/request/");
const QString RESPONSE = QStringLiteral("Response");
constexpr uint INHIBIT_LOGOUT = 1;
constexpr uint RESPONSE_GRANTED = 0;
// A portal started on demand may take seconds to answer. Nothing waits for
// it, and an answer that comes after the call was given up would hold a
// lock that is never let go, so the call is never given up: libdbus reads
// this largest timeout as none.
constexpr int REPLY_TIMEOUT_MS = std::numeric_limits<int>::max();

// The path the portal gives the request of a call with this handle token:
// the caller's unique bus name without its colon, dots as underscores.
QString request_path(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return REQUEST_PATH_PREFIX + sender + QLatin1Char('/') + token;
}

QString next_handle_token()
{
    static uint calls = 0;
    return QStringLiteral("brimlock%1").arg(++calls);
}

void close_request(const QDBusConnection &bus, const QString &request)
{
    QDBusMessage close = QDBusMessage::createMethodCall(PORTAL_SERVICE, request, PORTAL_REQUEST,
                                                        QStringLiteral("Close"));
    // A portal that has gone took the lock with it: a new one is not started
    // for a request it never made.
    close.setAutoStartService(false);
    // No reply is awaited: the lock goes with the request either way.
    QDBusConnection(bus).send(close);
}
} // namespace

PortalRequest::PortalRequest(const QDBusConnection &bus, const QString &why)
    : QObject(QCoreApplication::instance())
    , bus_(bus)
{
    const QString token = next_handle_token();
    // Listening starts before the call: a portal may answer before its
    // reply to the call has been read.
    path_ = request_path(bus_, token);
    listen(true);
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_INHIBIT,
                                                       QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("reason"), why}, {QStringLiteral("handle_token"), token}};
    call << QString() << INHIBIT_LOGOUT << options;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, REPLY_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::call_returned);
}

void PortalRequest::listen(bool on)
{
    // Only the portal's answer counts, not one that another program on the
    // bus sends on the request's guessable path. The match follows the
    // portal's name to whichever process owns it, also one that the call
    // itself starts.
    if (on)
        bus_.connect(PORTAL_SERVICE, path_, PORTAL_REQUEST, RESPONSE, this, SLOT(answered(uint, QVariantMap)));
    else
        bus_.disconnect(PORTAL_SERVICE, path_, PORTAL_REQUEST, RESPONSE, this, SLOT(answered(uint, QVariantMap)));
}

void PortalRequest::call_returned(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (answer_ != Answer::Awaited)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        // No portal, or none with this interface: no lock, as on a desktop
        // without one.
        listen(false);
        answer_ = Answer::NotHeld;
        if (let_go_)
            deleteLater();
        else
            emit settled(false, QStringLiteral("no desktop portal offers a logout lock (%1)").arg(reply.error().name()));
        return;
    }
    // A portal older than the handle token names its request itself.
    const QString path = reply.value().path();
    if (path != path_) {
        listen(false);
        path_ = path;
        listen(true);
    }
}

void PortalRequest::answered(uint response, const QVariantMap &results)
{
    Q_UNUSED(results);
    if (answer_ != Answer::Awaited)
        return;
    listen(false);
    if (response == RESPONSE_GRANTED) {
        answer_ = Answer::Granted;
        if (let_go_) {
            close_request(bus_, path_);
            deleteLater();
            return;
        }
        emit settled(true, QString());
        return;
    }
    // A refused request holds nothing and is gone: nothing to close.
    answer_ = Answer::NotHeld;
    if (let_go_) {
        deleteLater();
        return;
    }
    emit settled(false, QStringLiteral("the desktop portal refused the logout lock (response %1)").arg(response));
}

void PortalRequest::let_go()
{
    let_go_ = true;
    if (answer_ == Answer::Awaited)
        return;
    if (answer_ == Answer::Granted)
        close_request(bus_, path_);
    deleteLater();
}

