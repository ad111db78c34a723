// The message boxes' standard buttons (Yes, No, OK) read Qt's own texts in
// the program's language, whatever the desktop's platform theme would put
// there: KDE's theme takes them from its own catalogue, which a Plasma
// system may not have in Chinese.
#pragma once

#include <QObject>

class StandardButtonTexts : public QObject
{
public:
    using QObject::QObject;
    // Watches every message box the application shows from now on.
    void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
