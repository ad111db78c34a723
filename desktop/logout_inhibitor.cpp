// The session manager's part, which Qt offers on every platform, and what
// the locks tell once their answers are in.
#include "logout_inhibitor.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>

LogoutInhibitor::LogoutInhibitor()
{
    // The manager is handed over by reference and only for the duration of
    // the call, so the answer must be given inside it. A terminal update runs
    // without a window system, and so without a session manager.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app != nullptr)
        connect(app, &QGuiApplication::commitDataRequest, this, &LogoutInhibitor::refuse_logout,
                Qt::DirectConnection);
}

void LogoutInhibitor::take(const QString &why)
{
    if (held_)
        return;
    held_ = true;
    ++hold_;
    verdict_ = Verdict::Awaited;
    take_bus_lock(why);
}

void LogoutInhibitor::release()
{
    if (!held_)
        return;
    held_ = false;
    release_bus_lock();
    emit released();
}

// The X11 window, which GNOME's session names in its logout dialog; none
// on Wayland, where windows have no id that another program could use.
uint LogoutInhibitor::window_id() const
{
    if (window_.isNull() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    return uint(window_->window()->winId());
}

// An X session manager that the program has joined (Qt gives the session
// an id then) takes the cancel below: logout is blocked through it,
// whatever the bus says.
static bool joined_x_session()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app != nullptr && QGuiApplication::platformName() == QLatin1String("xcb") && !app->sessionId().isEmpty();
}

// The first answer of a hold decides what it tells. A "not blocked" is
// told from the event loop: the caller of take() may still be readying
// what shows it.
void LogoutInhibitor::judge(bool blocked, const QString &detail)
{
    if (!held_ || verdict_ != Verdict::Awaited)
        return;
    blocked = blocked || joined_x_session();
    verdict_ = blocked ? Verdict::Blocked : Verdict::NotBlocked;
    if (blocked)
        return;
    if (!detail.isEmpty())
        std::fprintf(stderr, "brimlock: %s; logout is not blocked during this update\n", qPrintable(detail));
    QTimer::singleShot(0, this, [this, hold = hold_] {
        if (held_ && hold_ == hold)
            emit not_blocked();
    });
}

// A session that ends asks every program to save first; while the lens is
// written, the answer is to cancel the logout. A session manager takes a
// cancel only within an interaction, so one is asked for; Qt ends it with
// the cancel once this handler returns (release() would end it without).
// The manager may grant the interaction only after the job has ended (it
// lets one program interact at a time): the logout then goes on.
void LogoutInhibitor::refuse_logout(QSessionManager &manager)
{
    if (!held_)
        return;
    manager.allowsInteraction();
    if (held_)
        manager.cancel();
}
