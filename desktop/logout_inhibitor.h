// Keeps the desktop from ending the session while the lens is being
// written: a logout kills the program, and the lens is left half-written.
// Two best-effort locks, taken and let go together:
//  - the session manager's save request (XSMP) is answered with a cancel;
//  - the session's own lock on the bus: where the session's manager serves
//    one (GNOME's and others of its kind), it is asked directly with the
//    program's application id and window, as GNOME's toolkit does for a
//    program that is not sandboxed; in a sandbox, or where no such manager
//    runs, the desktop portal is asked instead.
// A portal's grant is not taken on trust: its back-end may answer "granted"
// for a lock the session never took (GNOME's refuses one without an
// application id, Plasma's ignores the logout flag). Outside a sandbox a
// grant counts only when a session manager shows it; in one, the manager
// is asked, where it can be reached, whether the session is now inhibited.
//
// Nothing waits on the desktop: every answer is taken whenever it comes,
// and a lock granted after the release is let go at once. Once per hold,
// when it is known that logout is not blocked, not_blocked() is told (the
// window says so) and stderr says so, unless there is no session bus at
// all (a terminal run without a desktop).
//
// The bus part lives in one source file per platform
// (logout_inhibitor_*.cpp); the build picks the one for the target.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class PortalRequest;
class QSessionManager;
class SessionManagerRequest;

class LogoutInhibitor : public QObject
{
    Q_OBJECT

public:
    // The id that the session shows in its list of busy programs: the
    // installed menu entry's name, as Qt gives it to the desktop.
    static constexpr const char *APP_ID = "com.vordane.brimlock";

    LogoutInhibitor();
    // A lock that goes with its owner tells nobody: the owner is going.
    ~LogoutInhibitor() override
    {
        blockSignals(true);
        release();
    }

    // The window that the session may name with the lock (its X11 window;
    // none on Wayland).
    void set_window(const QWidget *window) { window_ = window; }
    // Takes the locks, unless they are held already.
    void take(const QString &why);
    void release();
    bool held() const { return held_; }
    // Whether a lock that the session shows is held for the present hold.
    bool blocks_logout() const;
    // Whether the desktop portal granted the present hold's lock (which the
    // session may still not hold).
    bool portal_held() const;

signals:
    // Once per hold, told from the event loop: no lock holds the session.
    void not_blocked();
    void released();

private:
    enum class Verdict { Awaited, Blocked, NotBlocked };

    void refuse_logout(QSessionManager &manager);
    uint window_id() const;
    void take_bus_lock(const QString &why);
    void take_portal(const QString &why, bool confirm_with_manager);
    void portal_settled(bool granted, const QString &detail, bool confirm_with_manager);
    void confirm_portal_grant();
    void release_bus_lock();
    void judge(bool blocked, const QString &detail);

    bool held_ = false;
    // Counts the holds, so that an answer of an earlier one is not taken
    // for the present one.
    uint hold_ = 0;
    Verdict verdict_ = Verdict::Awaited;
    QPointer<const QWidget> window_;
    // The requests of the present hold, null when none is made. They are
    // not children of this object: an answer that comes after the release,
    // or after this object has gone, still has its lock let go.
    SessionManagerRequest *manager_request_ = nullptr;
    PortalRequest *portal_request_ = nullptr;
};
