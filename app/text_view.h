// A read-only text browser (the update steps, the About log) whose text a
// screen reader reads as Qt's own text browser offers it, but whose
// character geometry it may ask up to the end of the text: Qt's own
// interface reads one character past the end there, which prints a
// QTextCursor warning each time a reader measures the last line.
#pragma once

#include <QTextBrowser>

class TextView : public QTextBrowser
{
    Q_OBJECT

public:
    using QTextBrowser::QTextBrowser;

    // Makes readers use the interface above. Called once the application
    // exists and before any such view is made.
    static void install_accessible_factory();
};
