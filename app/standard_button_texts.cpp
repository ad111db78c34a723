#include "standard_button_texts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

namespace {

struct ButtonText {
    QMessageBox::StandardButton button;
    const char *source; // Qt's own source text, as its translations hold it
};

// The buttons the program's boxes use.
constexpr ButtonText QT_TEXTS[] = {
    {QMessageBox::Yes, "&Yes"},
    {QMessageBox::No, "&No"},
    {QMessageBox::Ok, "OK"},
};

} // namespace

void StandardButtonTexts::install()
{
    QCoreApplication::instance()->installEventFilter(this);
}

// Before a box shows, so that its size is laid out for the texts it shows.
bool StandardButtonTexts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (box == nullptr)
        return false;
    for (const ButtonText &t : QT_TEXTS) {
        if (QAbstractButton *b = box->button(t.button))
            b->setText(QCoreApplication::translate("QPlatformTheme", t.source));
    }
    return false;
}
