// Platforms without a lock that this program knows how to take: the update
// runs without one.
#include "suspend_inhibitor.h"

void SuspendInhibitor::take(const QString &why)
{
    Q_UNUSED(why);
}

void SuspendInhibitor::release()
{
}
