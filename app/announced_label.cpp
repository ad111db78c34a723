#include "announced_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class AnnouncedLabelAccessible : public QAccessibleWidget
{
public:
    explicit AnnouncedLabelAccessible(QWidget *label)
        : QAccessibleWidget(label, QAccessible::Notification)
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

// When the application last announced anything: a reader may be busy with
// one announcement when the next comes, from whichever label.
QElapsedTimer &last_in_application()
{
    static QElapsedTimer last;
    return last;
}

qint64 wait_after(const QElapsedTimer &last, int gap)
{
    return last.isValid() ? qMax<qint64>(gap - last.elapsed(), 0) : 0;
}

} // namespace

AnnouncedLabel::AnnouncedLabel(QWidget *parent)
    : QLabel(parent)
{
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, &AnnouncedLabel::announce);
    forget_.setSingleShot(true);
    forget_.setInterval(FORGET_MS);
    connect(&forget_, &QTimer::timeout, this, &AnnouncedLabel::forget);
}

// A label that comes into view is announced by its showing, which Qt
// sends for a notification; one already in view is announced here. Texts
// set before the window shows wait for that.
void AnnouncedLabel::show_text(const QString &new_text)
{
    if (new_text == text())
        return;
    forget_.stop();
    if (new_text.isEmpty()) {
        setText(new_text);
        setVisible(false);
        forget_when_said();
    } else if (isVisible()) {
        setText(new_text);
        announce_when_due();
    } else {
        // Readers that keep names learn the new one with the text's change,
        // then Qt sends the notification's showing as it shows.
        spoken_ = new_text;
        last_announced_.start();
        last_in_application().start();
        setText(new_text);
        setVisible(true);
    }
}

// A reader may still be coming to the last showing of the label (at
// start it can lag by more than HOLD_MS): it keeps its name a while after
// the last emptying, then none.
void AnnouncedLabel::forget_when_said()
{
    hold_.stop();
    forget_.start();
}

void AnnouncedLabel::forget()
{
    if (!text().isEmpty() || spoken_.isEmpty())
        return;
    spoken_.clear();
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

void AnnouncedLabel::announce_when_due()
{
    if (hold_.isActive())
        return;
    const qint64 wait = qMax(wait_after(last_announced_, HOLD_MS), wait_after(last_in_application(), GAP_MS));
    if (wait == 0)
        announce();
    else
        hold_.start(int(wait));
}

// Says what the label shows now, unless readers have it already.
void AnnouncedLabel::announce()
{
    if (!isVisible() || text().isEmpty() || text() == spoken_)
        return;
    spoken_ = text();
    last_announced_.start();
    last_in_application().start();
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
