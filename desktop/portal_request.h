// The desktop portal's logout lock: org.freedesktop.portal.Inhibit on the
// session bus. The call returns a request object at once; the portal's
// answer comes later as that request's Response signal (0: granted; 1 or 2:
// refused). A granted lock is held until its request object is closed, or
// until this program leaves the bus.
//
// One Inhibit call and its request, from the call until the answer is known
// and the hold has been let go. Nothing waits for the answer, and a lock
// granted after the hold was let go is closed as the grant comes. The
// request is not a child of the lock that made it: an answer that comes
// after the release, or after the lock has gone, still has its lock let go.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;

class PortalRequest : public QObject
{
    Q_OBJECT

public:
    PortalRequest(const QDBusConnection &bus, const QString &why);

    bool granted() const { return answer_ == Answer::Granted; }
    void let_go();

signals:
    // The portal's answer, once, unless the request was let go before it;
    // detail says why nothing is held.
    void settled(bool granted, const QString &detail);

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
