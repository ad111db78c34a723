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
            return static_cast<const QLabel *>(widget())->text();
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

void AnnouncedLabel::show_text(const QString &new_text)
{
    if (new_text == text())
        return;
    setText(new_text);
    if (new_text.isEmpty())
        return;
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

// Qt asks the newest factory first, and its own widgets' factory comes with
// the application object: this one must come after it.
void AnnouncedLabel::install_accessible_factory()
{
    QAccessible::installFactory(announced_label_accessible);
}
