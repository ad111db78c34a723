// The program's run once the application object exists.
#pragma once

class QApplication;
class QTranslator;

// Installs Qt's own translation for the program's language, when it is not
// English; translator must outlive its use.
void install_qt_translation(QApplication &app, QTranslator &translator);

// Refuses to start beside another running copy (a message box, status 1,
// nothing touched on USB); otherwise runs the main window until the event
// loop ends and returns its status.
int run_brimlock(QApplication &app);
