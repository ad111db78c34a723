#include "announced_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QShowEvent>

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
constexpr bool has_announcements = true;
constexpr QAccessible::Role announced_role = QAccessible::StaticText;
#else
constexpr bool has_announcements = false;
constexpr QAccessible::Role announced_role = QAccessible::Notification;
#endif

class AnnouncedLabelAccessible : public QAccessibleWidget
{
public:
    explicit AnnouncedLabelAccessible(QWidget *label)
        : QAccessibleWidget(label, announced_role)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const AnnouncedLabel *>(widget())->spoken();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *announced_label_accessible(const QString &class_name, QObject *object)
{
    if (class_name == QLatin1String("AnnouncedLabel") && object != nullptr && object->isWidgetType())
        return new AnnouncedLabelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

AnnouncedLabel::AnnouncedLabel(QWidget *parent)
    : QLabel(parent)
{
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, &AnnouncedLabel::announce);
}

// A label that comes into view is announced by its showing (Qt's own
// event for a notification, showEvent below for announcements); one
// already in view is announced here. Texts set before the window shows
// wait for that.
void AnnouncedLabel::show_text(const QString &new_text)
{
    if (new_text == text())
        return;
    const bool in_view = isVisible();
    setText(new_text);
    if (new_text.isEmpty()) {
        setVisible(false);
        forget_when_said();
    } else if (!in_view) {
        spoken_ = new_text;
        last_announced_.start();
        setVisible(true);
    } else {
        announce_when_due();
    }
}

// A reader may still be coming to the last showing of the label: it keeps
// its name until then, and none after.
void AnnouncedLabel::forget_when_said()
{
    hold_.stop();
    QTimer::singleShot(HOLD_MS, this, [this] {
        if (text().isEmpty())
            spoken_.clear();
    });
}

void AnnouncedLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    // A window brought back from the task bar shows again spontaneously:
    // nothing new to say then.
    if (has_announcements && !event->spontaneous() && !text().isEmpty())
        send();
}

void AnnouncedLabel::announce_when_due()
{
    if (hold_.isActive())
        return;
    const qint64 since = last_announced_.isValid() ? last_announced_.elapsed() : HOLD_MS;
    if (since >= HOLD_MS)
        announce();
    else
        hold_.start(int(HOLD_MS - since));
}

// Says what the label shows now, unless readers have it already.
void AnnouncedLabel::announce()
{
    if (isVisible() && !text().isEmpty() && text() != spoken_)
        send();
}

void AnnouncedLabel::send()
{
    spoken_ = text();
    last_announced_.start();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(this, spoken_);
#else
    QAccessibleEvent event(this, QAccessible::ObjectShow);
#endif
    QAccessible::updateAccessibility(&event);
}

// Qt asks the newest factory first, and its own widgets' factory comes with
// the application object: this one must come after it.
void AnnouncedLabel::install_accessible_factory()
{
    QAccessible::installFactory(announced_label_accessible);
}
