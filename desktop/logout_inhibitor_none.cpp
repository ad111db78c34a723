// Platforms without a session bus that this program knows how to call:
// only the session manager's part applies, and nothing is told.
#include "logout_inhibitor.h"

void LogoutInhibitor::take_bus_lock(const QString &why)
{
    Q_UNUSED(why);
}

void LogoutInhibitor::release_bus_lock()
{
}

bool LogoutInhibitor::blocks_logout() const
{
    return false;
}

bool LogoutInhibitor::portal_held() const
{
    return false;
}
