#include "session_manager_request.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <limits>

namespace {
const QString MANAGER_SERVICE = QStringLiteral("org.gnome.SessionManager");
const QString MANAGER_PATH = QStringLiteral("/org/gnome/SessionManager");
const QString MANAGER_INTERFACE = QStringLiteral("org.gnome.SessionManager");
// Logout only: suspend (8) is logind's lock, taken apart from this one.
constexpr uint INHIBIT_LOGOUT = 1;
// A session manager answers in milliseconds. One that has not answered by
// then is told as not holding, so that the user learns it during the
// update; the update never waits for it.
constexpr int ANSWER_DUE_MS = 1000;
// The call itself is never given up: a cookie that comes late is still
// let go, instead of holding the session for the program's whole life.
// libdbus reads this largest timeout as none.
constexpr int REPLY_TIMEOUT_MS = std::numeric_limits<int>::max();

bool means_absent(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}
} // namespace

SessionManagerRequest::SessionManagerRequest(const QDBusConnection &bus, const QString &app_id, uint toplevel,
                                             const QString &why)
    : QObject(QCoreApplication::instance())
    , bus_(bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(MANAGER_SERVICE, MANAGER_PATH, MANAGER_INTERFACE,
                                                       QStringLiteral("Inhibit"));
    // The session itself runs its manager: none is started for a call.
    call.setAutoStartService(false);
    call << app_id << toplevel << why << INHIBIT_LOGOUT;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, REPLY_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SessionManagerRequest::call_returned);
    QTimer::singleShot(ANSWER_DUE_MS, this, &SessionManagerRequest::no_answer);
}

void SessionManagerRequest::call_returned(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        state_ = State::Done;
        const QDBusError error = reply.error();
        if (means_absent(error))
            settle(Outcome::Absent, QString());
        else
            settle(Outcome::Refused, QStringLiteral("the session manager refused the logout lock (%1)").arg(error.name()));
        if (let_go_)
            deleteLater();
        return;
    }
    cookie_ = reply.value();
    state_ = State::Held;
    if (let_go_) {
        uninhibit();
        return;
    }
    settle(Outcome::Held, QString());
}

void SessionManagerRequest::no_answer()
{
    if (state_ == State::Awaited)
        settle(Outcome::Silent, QStringLiteral("the session manager did not answer the logout lock in time"));
}

void SessionManagerRequest::settle(Outcome outcome, const QString &detail)
{
    if (told_ || let_go_)
        return;
    told_ = true;
    emit settled(outcome, detail);
}

void SessionManagerRequest::uninhibit()
{
    QDBusMessage call = QDBusMessage::createMethodCall(MANAGER_SERVICE, MANAGER_PATH, MANAGER_INTERFACE,
                                                       QStringLiteral("Uninhibit"));
    call.setAutoStartService(false);
    call << cookie_;
    // No reply is awaited: a manager that has gone took the lock with it.
    bus_.send(call);
    state_ = State::Done;
    deleteLater();
}

void SessionManagerRequest::let_go()
{
    let_go_ = true;
    if (state_ == State::Held)
        uninhibit();
    else if (state_ == State::Done)
        deleteLater();
}
