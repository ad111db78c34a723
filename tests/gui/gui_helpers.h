// Shared pieces of the window tests: answering message boxes the way a user
// would, and building the real main window against the simulated lens bus.
#pragma once

#include "paced_progress_bar.h"
#include "simhid.h"
#include "widget.h"

#include <QLabel>
#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QStringList button_texts;    // in the box's order
    Qt::TextFormat format = Qt::AutoText;
    const QObject *parent = nullptr;
};

// Watches for the application's active modal message box and answers it:
// `answer` where the box offers it (the start-up question), otherwise OK.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Yes);

    QList<SeenBox> seen;

private:
    void poll();

    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

// The lens plugged by most tests: a Halvex-40R holding firmware older than
// the carried package.
simhid::DeviceConfig older_r_lens();

// The window, with the start-up question answered Yes.
std::unique_ptr<Widget> start_window(BoxAnswerer &answerer);

// Named controls of the window.
QLabel *label(Widget &w, const char *name);
QPushButton *button(Widget &w, const char *name);
PacedProgressBar *progress(Widget &w);

// The payload of a carried package, as the lens must receive it.
QByteArray payload_for(Widget &w, const QString &product);
QByteArray r_payload(Widget &w);
QByteArray to_bytes(const std::vector<uint8_t> &v);

// Each line of a plain-text label shows whole: no line wider than the
// label, and no more lines than its height holds.
bool shows_whole(const QLabel *line);

// A line on stdout, at once: a test's child process reports to its parent.
void print_line(const QString &line);

// Polls until the identification of a plugged lens shows in the window.
bool wait_for_lens_line(Widget &w, const QString &line, int timeout_ms = 5000);
// True for the job's last word: "ok" or a failure word.
bool is_last_word(const QString &word);

// Plugs the older Halvex-40R lens and waits until the window shows it and
// offers the update. Returns the device id, or -1 when that never happens.
int plug_lens_offered_update(Widget &w);

// Holds the window's event loop at the job's block-th "loading" word (the
// window has handled it) until the worker has sent its last word and at
// least at_least_ms have passed: the words sent meanwhile then reach the
// window together, the last word among them.
void hold_window_at_block(Widget &w, int block, int at_least_ms);
