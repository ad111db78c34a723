// Keeps the desktop from ending the session while the lens is being
// written: a logout kills the program, and the lens is left half-written.
// Two best-effort locks, taken and let go together:
//  - the session manager's save request is answered with a cancel;
//  - where a desktop portal runs, its Inhibit call with the logout flag,
//    which also names why to a user who tries to log out.
// Where neither exists, the update goes on without them and nothing is shown.
// Neither waits on the desktop: the portal's answer is taken whenever it
// comes, and a lock it grants after the release is let go at once. A lock
// the portal refuses is not held: nothing is closed for it, and stderr says
// that logout is not blocked.
//
// The portal call lives in one source file per platform
// (logout_inhibitor_*.cpp); the build picks the one for the target.
#pragma once

#include <QObject>
#include <QString>

class PortalRequest;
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
    // Whether the desktop portal granted the present hold's lock.
    bool portal_held() const;

private:
    void refuse_logout(QSessionManager &manager);
    void take_portal(const QString &why);
    void release_portal();

    bool held_ = false;
    // The portal's request of the present hold, null when none is taken. It
    // is not a child of this object: an answer that comes after the release,
    // or after this object has gone, still has its lock let go.
    PortalRequest *portal_request_ = nullptr;
};
