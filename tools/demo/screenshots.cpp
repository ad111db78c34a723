// Takes the README's pictures of the real main window with the demo lens:
// run under an X server (see make-screenshots.sh). It answers the start-up
// question, waits for the lens, presses Update and About like a user, and
// grabs each window from the screen, frame included.
//
//   brimlock-screenshots OUT_DIR TAG [--flow | --about]
// saves OUT_DIR/main-window-TAG.png; with --flow also update-in-progress.png,
// update-result.png, lens-updated.png and about.png; with --about also
// about-TAG.png.
#include "dialog.h"
#include "usbhid.h"
#include "widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

QString out_dir;
int failures = 0;

void save_shot(QWidget *window, const QString &name)
{
    window->repaint();   // the update flow may have blocked painting
    QApplication::processEvents();
    // A Wayland client cannot read the screen: there the window's own
    // contents, without the compositor's frame.
    const QRect frame = window->frameGeometry();
    const QPixmap shot = QGuiApplication::platformName() == QLatin1String("wayland")
                             ? window->grab()
                             : window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = QDir(out_dir).filePath(name);
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void settle(int ms)
{
    wait_until([] { return false; }, ms);
}

// The user's Yes to the start-up question.
void answer_startup_question(QTimer *poll)
{
    QObject::connect(poll, &QTimer::timeout, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && box->button(QMessageBox::Yes) != nullptr)
            box->button(QMessageBox::Yes)->click();
    });
    poll->start(300);
}

bool run_update(Widget &w)
{
    bool progress_taken = false;
    bool finished = false;
    // Queued after the window's own slot: the window has shown the word.
    QObject::connect(w.usb_hid, &UsbHid::hidLoadEndSignal, &w, [&](const QString &word, int percent) {
        if (word == QLatin1String("loading") && percent >= 45 && !progress_taken) {
            progress_taken = true;
            save_shot(&w, QStringLiteral("update-in-progress.png"));
        } else if (word != QLatin1String("start") && word != QLatin1String("loading")) {
            finished = true;
            save_shot(&w, QStringLiteral("update-result.png"));
        }
    });
    w.findChild<QPushButton *>(QStringLiteral("pushButtonLoad"))->click();
    return wait_until([&] { return finished; }, 30000);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR TAG [--flow]\n", argv[0]);
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    const QString tag = QString::fromLocal8Bit(argv[2]);
    const bool flow = argc > 3 && QByteArray(argv[3]) == "--flow";
    const bool about = argc > 3 && QByteArray(argv[3]) == "--about";

    QTimer poll;
    answer_startup_question(&poll);
    Widget w;
    poll.stop();
    w.move(40, 40);
    w.show();

    QLabel *lens_line = w.findChild<QLabel *>(QStringLiteral("label_5"));
    if (!wait_until([&] { return w.dev_connected && lens_line->text().contains(QLatin1String("2022")); }, 10000)) {
        std::fprintf(stderr, "the demo lens did not show\n");
        return 1;
    }
    settle(500);
    save_shot(&w, QStringLiteral("main-window-%1.png").arg(tag));
    if (about) {
        w.findChild<QPushButton *>(QStringLiteral("pushButton_3"))->click();
        settle(700);
        save_shot(w.about_dlg, QStringLiteral("about-%1.png").arg(tag));
    }
    if (!flow)
        return failures == 0 ? 0 : 1;

    if (!run_update(w)) {
        std::fprintf(stderr, "the update did not end\n");
        return 1;
    }
    // The next polling step reads the lens again: it holds the new firmware.
    if (!wait_until([&] { return lens_line->text().contains(QLatin1String("202307241440")); }, 10000)) {
        std::fprintf(stderr, "the lens did not show its new firmware\n");
        return 1;
    }
    settle(300);
    save_shot(&w, QStringLiteral("lens-updated.png"));

    w.findChild<QPushButton *>(QStringLiteral("pushButton_3"))->click();
    settle(700);
    save_shot(w.about_dlg, QStringLiteral("about.png"));
    return failures == 0 ? 0 : 1;
}
