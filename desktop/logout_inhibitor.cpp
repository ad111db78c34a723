// The session manager's part, which Qt offers on every platform.
#include "logout_inhibitor.h"

#include <QGuiApplication>
#include <QSessionManager>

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
    take_portal(why);
}

void LogoutInhibitor::release()
{
    if (!held_)
        return;
    held_ = false;
    release_portal();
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
