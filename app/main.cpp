/*
 * Decides between a terminal answer and the window before any application object exists, because
 * each path builds its own and Qt allows only one at a time.
 */
#include "command_line.h"
#include "program.h"
#include "standard_streams.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    open_missing_standard_streams();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales for high DPI and deprecates these attributes.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    if (is_command_line(argc, argv))
        return run_command_line(argc, argv);
    QApplication app(argc, argv);
    return run_brimlock(app);
}
