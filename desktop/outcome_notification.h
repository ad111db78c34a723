// Tells the desktop how an update ended, for an owner who is not looking at
// the window (another window is active, or the window closed itself after
// the update): a notification through the desktop's notification service.
// Best effort and never waited for: where no service runs, nothing shows.
//
// One source file per platform implements it (outcome_notification_*.cpp);
// the build picks the one for the target.
#pragma once

#include <QString>

namespace outcome_notification {

// summary is the outcome's own words; body says which lens and, after a
// failure, what it means. A failure is marked urgent.
void show(const QString &summary, const QString &body, bool failed);

} // namespace outcome_notification
