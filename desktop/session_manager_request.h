// One logout lock asked of the session's own manager on the session bus
// (org.gnome.SessionManager, which GNOME's session and others of its kind
// serve): Inhibit(app id, toplevel X11 window or 0, why, flags) answers
// with a cookie, and the lock holds until Uninhibit(cookie) or until this
// program leaves the bus. Nothing waits for the answer.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

class SessionManagerRequest : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Held,      // the manager answered with a cookie
        Absent,    // no manager on the bus: the portal may serve instead
        Refused,   // an error reply
        Silent,    // no answer in time: taken as not held
    };
    Q_ENUM(Outcome)

    SessionManagerRequest(const QDBusConnection &bus, const QString &app_id, uint toplevel, const QString &why);

    bool held() const { return state_ == State::Held; }
    // Ends the request: a held lock is let go now, one granted later is
    // let go as its cookie comes; the object then deletes itself.
    void let_go();

signals:
    // Once per request; detail says why a lock is not held.
    void settled(SessionManagerRequest::Outcome outcome, const QString &detail);

private:
    enum class State { Awaited, Held, Done };

    void call_returned(QDBusPendingCallWatcher *watcher);
    void no_answer();
    void settle(Outcome outcome, const QString &detail);
    void uninhibit();

    QDBusConnection bus_;
    State state_ = State::Awaited;
    uint cookie_ = 0;
    bool told_ = false;
    bool let_go_ = false;
};
