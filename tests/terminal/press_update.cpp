// In a window: answers every box as a user would (Yes to the start-up
// question) and presses Update once it is offered, so that a test meets
// the program's own main in the middle of a transfer.
#include "gui_helpers.h"

#include <QApplication>

namespace {

void press_update_when_offered()
{
    auto *answerer = new BoxAnswerer(QMessageBox::Yes);
    answerer->setParent(QCoreApplication::instance());
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<Widget *>(top);
            if (w == nullptr || !w->isVisible() || !w->dev_connected || !button(*w, "pushButtonLoad")->isEnabled())
                continue;
            timer->stop();
            button(*w, "pushButtonLoad")->click();
            return;
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(press_update_when_offered)
