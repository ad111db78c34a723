// No notification service is known on this platform.
#include "outcome_notification.h"

namespace outcome_notification {

void show(const QString &, const QString &, bool) {}

} // namespace outcome_notification
