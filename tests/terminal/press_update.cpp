// In a window: answers every box as a user would (Yes to the start-up
// question) and presses Update once it is offered, so that a test meets
// the program's own main in the middle of a transfer. Each box's text goes
// to stderr as it is answered; a box that answers the press (nothing was
// written) ends the program, as the user who read it would close it.
#include "gui_helpers.h"

#include <QApplication>
#include <cstdio>

namespace {

BoxAnswerer *answerer = nullptr;
qsizetype boxes_told = 0;
qsizetype boxes_before_press = -1;

void tell_boxes()
{
    for (; boxes_told < answerer->seen.size(); ++boxes_told)
        std::fprintf(stderr, "box: %s\n", answerer->seen.at(boxes_told).text.toUtf8().constData());
    if (boxes_before_press >= 0 && boxes_told > boxes_before_press)
        QCoreApplication::quit();
}

void press_when_offered(QTimer *timer)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *w = qobject_cast<Widget *>(top);
        if (w == nullptr || !w->isVisible() || !w->dev_connected || !button(*w, "pushButtonLoad")->isEnabled())
            continue;
        timer->stop();
        boxes_before_press = answerer->seen.size();
        button(*w, "pushButtonLoad")->click();
        return;
    }
}

void press_update_when_offered()
{
    answerer = new BoxAnswerer(QMessageBox::Yes);
    answerer->setParent(QCoreApplication::instance());
    auto *told = new QTimer(answerer);
    QObject::connect(told, &QTimer::timeout, tell_boxes);
    told->start(20);
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] { press_when_offered(timer); });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(press_update_when_offered)
