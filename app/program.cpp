#include "program.h"

#include "single_copy.h"
#include "texts.h"
#include "widget.h"

#include <QApplication>
#include <QMessageBox>

int run_brimlock(QApplication &app)
{
    SingleCopyLock lock;
    if (!lock.acquire()) {
        const bool english = system_language_is_english();
        QMessageBox::information(nullptr, pick(texts::window_title, english), pick(texts::already_running, english),
                                 QMessageBox::Ok);
        return 1;
    }
    // The window goes before the lock: its teardown finishes a transfer.
    Widget window;
    window.show();
    return app.exec();
}
