#include "link_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QUrl>

namespace {

// Role link, named by the text the label shows; its press action opens it.
class LinkLabelAccessible : public QAccessibleWidget
{
public:
    explicit LinkLabelAccessible(QWidget *label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QTextDocumentFragment::fromHtml(label()->text()).toPlainText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }

    void doAction(const QString &name) override
    {
        if (name == pressAction())
            label()->open_link();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    const LinkLabel *label() const { return static_cast<const LinkLabel *>(widget()); }
};

QAccessibleInterface *link_label_accessible(const QString &class_name, QObject *object)
{
    if (class_name == QLatin1String("LinkLabel") && object != nullptr && object->isWidgetType())
        return new LinkLabelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void LinkLabel::show_link(std::function<QString(const QPalette &)> html)
{
    html_ = std::move(html);
    setText(html_(palette()));
}

void LinkLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && html_)
        setText(html_(palette()));
}

void LinkLabel::open_link() const
{
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    const QRegularExpressionMatch match = href.match(text());
    if (match.hasMatch())
        QDesktopServices::openUrl(QUrl(match.captured(1)));
}

void LinkLabel::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // With one link there is always one to select, so focus stays here.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        QLabel::focusNextPrevChild(reason == Qt::TabFocusReason);
}

// The one link is selected whenever the label has the focus, so Tab and
// Shift+Tab both leave it. QLabel's own search backwards from a link at the
// start of the text finds that same link again, and Shift+Tab stayed.
bool LinkLabel::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

// After Qt's own widgets' factory, as the announced labels' factory.
void LinkLabel::install_accessible_factory()
{
    QAccessible::installFactory(link_label_accessible);
}
