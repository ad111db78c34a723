// A label whose changes a screen reader speaks even while the focus is
// elsewhere: the result line and the lens line. It reads as a
// notification: readers present a notification that shows, and never
// drop its events as noise. Each new text of a label in view is
// announced once: where Qt has announcement events (6.8 on) as one, which
// readers present in speech and braille; before that as the notification
// showing again.
//
// A reader takes its time: it reads the label's name when it comes to the
// event, and drops an older showing of the label once a newer one waits.
// So one label's announcements keep HOLD_MS apart, any two labels' GAP_MS,
// and the name readers get is the text last announced: a text shown for a
// moment ("Updating" before a fast failure) is still said before the next
// one. An empty label is hidden (it draws nothing either way), so that the
// window's own showing never makes a reader say "notification" alone; its
// name goes FORGET_MS later.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

class AnnouncedLabel : public QLabel
{
    Q_OBJECT

public:
    static constexpr int HOLD_MS = 500;
    // Between announcements of any two such labels.
    static constexpr int GAP_MS = 250;
    // How long an emptied label keeps its last text as its name.
    static constexpr int FORGET_MS = 3000;

    explicit AnnouncedLabel(QWidget *parent = nullptr);

    // Shows text; a new, non-empty text is announced as well.
    void show_text(const QString &text);

    // The text readers get as the label's name: the one last announced.
    QString spoken() const { return spoken_; }

    // Makes readers see these labels as they should. Called once the
    // application exists and before any such label is made.
    static void install_accessible_factory();

private:
    void announce_when_due();
    void announce();
    void forget_when_said();
    void forget();

    QString spoken_;
    QElapsedTimer last_announced_;
    QTimer hold_;
    QTimer forget_;
};
