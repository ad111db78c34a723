// The session's lock on Linux, on the session bus: the session manager's
// own where one runs and the program is not sandboxed, else the desktop
// portal's, whose grant is then checked against the session.
#include "logout_inhibitor.h"
#include "portal_request.h"
#include "session_manager_request.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>

namespace {
const QString MANAGER_SERVICE = QStringLiteral("org.gnome.SessionManager");
const QString MANAGER_PATH = QStringLiteral("/org/gnome/SessionManager");
const QString MANAGER_INTERFACE = QStringLiteral("org.gnome.SessionManager");
constexpr uint INHIBITED_LOGOUT = 1;
// Asking whether the session is inhibited takes the manager milliseconds;
// an answer that never comes leaves the portal's grant unconfirmed.
constexpr int CONFIRM_TIMEOUT_MS = 1000;

// A sandbox's bus is filtered: its programs reach the session only through
// the portal, which names the sandbox's application itself.
bool sandboxed()
{
    return QFile::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP");
}
} // namespace

void LogoutInhibitor::take_bus_lock(const QString &why)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // No session bus: no desktop to ask or to tell on stderr.
    if (!bus.isConnected()) {
        judge(false, QString());
        return;
    }
    if (sandboxed()) {
        take_portal(why, true);
        return;
    }
    manager_request_ = new SessionManagerRequest(bus, QString::fromLatin1(APP_ID), window_id(), why);
    connect(manager_request_, &SessionManagerRequest::settled, this,
            [this, why](SessionManagerRequest::Outcome outcome, const QString &detail) {
                if (outcome == SessionManagerRequest::Outcome::Absent)
                    take_portal(why, false);
                else
                    judge(outcome == SessionManagerRequest::Outcome::Held, detail);
            });
}

// Outside a sandbox the portal is asked only where no session manager
// runs, so none can show its grant: the grant is not taken as a lock.
void LogoutInhibitor::take_portal(const QString &why, bool confirm_with_manager)
{
    portal_request_ = new PortalRequest(QDBusConnection::sessionBus(), why);
    connect(portal_request_, &PortalRequest::settled, this,
            [this, confirm_with_manager](bool granted, const QString &detail) {
                portal_settled(granted, detail, confirm_with_manager);
            });
}

void LogoutInhibitor::portal_settled(bool granted, const QString &detail, bool confirm_with_manager)
{
    if (!granted)
        judge(false, detail);
    else if (confirm_with_manager)
        confirm_portal_grant();
    else
        judge(false, QStringLiteral("the desktop portal granted the logout lock, but no session manager holds it"));
}

// A manager that the sandbox cannot reach, or that is not there, cannot
// say: the portal's grant stands then.
void LogoutInhibitor::confirm_portal_grant()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(MANAGER_SERVICE, MANAGER_PATH, MANAGER_INTERFACE,
                                                       QStringLiteral("IsInhibited"));
    call.setAutoStartService(false);
    call << INHIBITED_LOGOUT;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CONFIRM_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, hold = hold_] {
        watcher->deleteLater();
        if (hold != hold_)
            return;
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isError() || reply.value())
            judge(true, QString());
        else
            judge(false, QStringLiteral("the desktop portal granted the logout lock, but the session does not hold it"));
    });
}

void LogoutInhibitor::release_bus_lock()
{
    if (manager_request_ != nullptr) {
        disconnect(manager_request_, nullptr, this, nullptr);
        manager_request_->let_go();
        manager_request_ = nullptr;
    }
    if (portal_request_ != nullptr) {
        disconnect(portal_request_, nullptr, this, nullptr);
        portal_request_->let_go();
        portal_request_ = nullptr;
    }
}

bool LogoutInhibitor::blocks_logout() const
{
    if (!held_)
        return false;
    return verdict_ == Verdict::Blocked || (manager_request_ != nullptr && manager_request_->held());
}

bool LogoutInhibitor::portal_held() const
{
    return portal_request_ != nullptr && portal_request_->granted();
}
