// A label whose changes a screen reader speaks even while the focus is
// elsewhere: the result line and the lens line. Readers speak a name
// change only for the focused object, but they speak a notification that
// shows; so such a label reads as a notification, and each new text is
// sent as the notification showing. What it shows does not change.
#pragma once

#include <QLabel>

class AnnouncedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Shows text; a new, non-empty text is announced as well.
    void show_text(const QString &text);

    // Makes readers see these labels as notifications. Called once the
    // application exists and before any such label is made.
    static void install_accessible_factory();
};
