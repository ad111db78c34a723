#include "program.h"

#include "single_copy.h"
#include "standard_button_texts.h"
#include "texts.h"
#include "widget.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

// Qt's own texts (Yes, No, OK of the message boxes) in the language the
// program speaks: Chinese on a Chinese system, else Qt's English.
void install_qt_translation(QApplication &app, QTranslator &translator)
{
    if (system_language_is_english())
        return;
    if (translator.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}

namespace {

// What runs, and what to do.
QString already_running_text(const CopyHolder &holder, bool english)
{
    const QString pid = QString::number(holder.pid);
    switch (holder.role) {
    case CopyRole::Window:
        return pick(texts::already_running, english);
    case CopyRole::Update:
        return pick(texts::update_running, english).arg(pid);
    case CopyRole::List:
        return pick(texts::list_running, english).arg(pid);
    case CopyRole::Unknown:
        break;
    }
    return pick(texts::copy_running, english);
}

} // namespace

int run_brimlock(QApplication &app)
{
    // The installed menu entry's name: a Wayland shell finds the window's
    // icon and launcher by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.vordane.brimlock"));
    QTranslator qt_texts;
    install_qt_translation(app, qt_texts);
    StandardButtonTexts button_texts;
    button_texts.install();
    SingleCopyLock lock;
    if (!lock.acquire(CopyRole::Window)) {
        const bool english = system_language_is_english();
        QMessageBox::information(nullptr, pick(texts::window_title, english),
                                 already_running_text(lock.holder(), english), QMessageBox::Ok);
        return 1;
    }
    // The window goes before the lock: its teardown finishes a transfer.
    Widget window;
    if (window.start_refused >= 0)
        return window.start_refused;
    window.show();
    return app.exec();
}
