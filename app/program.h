// The program's run once the application object exists.
#pragma once

class QApplication;

// Refuses to start beside another running copy (a message box, status 1,
// nothing touched on USB); otherwise runs the main window until the event
// loop ends and returns its status.
int run_brimlock(QApplication &app);
