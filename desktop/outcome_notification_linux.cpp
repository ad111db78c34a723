// The freedesktop.org notification service on the session bus, which every
// desktop (and a notification daemon under a bare compositor) offers.
#include "outcome_notification.h"
#include "logout_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace outcome_notification {

namespace {
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
constexpr unsigned char NORMAL = 1;
constexpr unsigned char CRITICAL = 2;
// The server's own default time on screen.
constexpr int SERVER_TIMEOUT = -1;
// The id the server gave this run's last notification: the next one takes
// its place, so an old failure does not stay beside a later outcome.
uint last_id = 0;
} // namespace

void show(const QString &summary, const QString &body, bool failed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QString app_id = QString::fromLatin1(LogoutInhibitor::APP_ID);
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("Notify"));
    // The desktop entry lets the server show the program's name and icon.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), app_id},
                            {QStringLiteral("urgency"), QVariant::fromValue(failed ? CRITICAL : NORMAL)}};
    // Servers read the body as markup: a lens's serial is text, not markup.
    call << QStringLiteral("Brimlock") << last_id << app_id << summary << body.toHtmlEscaped() << QStringList()
         << hints << SERVER_TIMEOUT;
    // Never waited for: a server that does not answer holds up nothing.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid())
            last_id = reply.value();
        done->deleteLater();
    });
}

} // namespace outcome_notification
