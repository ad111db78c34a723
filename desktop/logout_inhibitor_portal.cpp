// The desktop portal's lock on Linux: org.freedesktop.portal.Inhibit on the
// session bus. The call returns a request object at once; the portal's
// answer comes later as that request's Response signal (0: granted; 1 or 2:
// refused). A granted lock is held until its request object is closed, or
// until this program leaves the bus.
#include "logout_inhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <cstdio>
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

// One Inhibit call and its request, from the call until the answer is known
// and the hold has been let go. Nothing waits for the answer, and a lock
// granted after the hold was let go is closed as the grant comes.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    PortalRequest(const QDBusConnection &bus, const QString &why);

    bool granted() const { return answer_ == Answer::Granted; }
    void let_go();

private slots:
    void answered(uint response, const QVariantMap &results);

private:
    enum class Answer { Awaited, Granted, NotHeld };

    void call_returned(QDBusPendingCallWatcher *watcher);
    void listen(bool on);

    QDBusConnection bus_;
    QString path_;
    Answer answer_ = Answer::Awaited;
    bool let_go_ = false;
};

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
        }
        return;
    }
    // A refused request holds nothing and is gone: nothing to close.
    answer_ = Answer::NotHeld;
    if (let_go_) {
        deleteLater();
        return;
    }
    std::fprintf(stderr, "brimlock: the desktop portal refused the logout lock (response %u); "
                         "logout is not blocked during this update\n", response);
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

void LogoutInhibitor::take_portal(const QString &why)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    portal_request_ = new PortalRequest(bus, why);
}

void LogoutInhibitor::release_portal()
{
    if (portal_request_ == nullptr)
        return;
    portal_request_->let_go();
    portal_request_ = nullptr;
}

bool LogoutInhibitor::portal_held() const
{
    return portal_request_ != nullptr && portal_request_->granted();
}

#include "logout_inhibitor_portal.moc"
