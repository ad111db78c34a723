// Platforms without a desktop portal that this program knows how to call:
// only the session manager's part applies.
#include "logout_inhibitor.h"

void LogoutInhibitor::take_portal(const QString &why)
{
    Q_UNUSED(why);
}

void LogoutInhibitor::release_portal()
{
}

bool LogoutInhibitor::portal_held() const
{
    return false;
}
