// The yardstick of the memory benchmark: a bare Qt Widgets program that asks
// the same start-up question and then shows an empty window of the main
// window's size, with nothing of the updater behind it.
#include "texts.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString title = pick(texts::window_title, true);
    if (QMessageBox::question(nullptr, title, pick(texts::startup_notice, true), QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No)
        return 0;
    QWidget w;
    w.setWindowTitle(title);
    w.setFixedSize(400, 330);
    w.show();
    return app.exec();
}
