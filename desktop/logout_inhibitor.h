// Keeps the desktop from ending the session while the lens is being
// written: a logout kills the program, and the lens is left half-written.
// Two best-effort locks, taken and let go together:
//  - the session manager's save request is answered with a cancel;
//  - where a desktop portal runs, its Inhibit call with the logout flag,
//    which also names why to a user who tries to log out.
// Where neither exists, the update goes on without them and nothing is shown.
// Neither waits on the desktop: the portal's answer is taken whenever it
// comes, and a lock it grants after the release is let go at once.
//
// The portal call lives in one source file per platform
// (logout_inhibitor_*.cpp); the build picks the one for the target.
#pragma once

#include <QObject>
#include <QString>

class QSessionManager;

class LogoutInhibitor : public QObject
{
    Q_OBJECT

public:
    LogoutInhibitor();
    ~LogoutInhibitor() override { release(); }

    // Takes the locks, unless they are held already.
    void take(const QString &why);
    void release();
    bool held() const { return held_; }
    // Whether the desktop portal granted its lock.
    bool portal_held() const { return !portal_request_.isEmpty(); }

private:
    void refuse_logout(QSessionManager &manager);
    void take_portal(const QString &why);
    void release_portal();

    bool held_ = false;
    // The portal's request object for the lock; empty when none is held.
    QString portal_request_;
    // The portal call of the present hold while its answer is awaited, null
    // otherwise. It is not a child of this object: an answer that comes
    // after this object has gone still has its lock let go.
    QObject *portal_call_ = nullptr;
};
