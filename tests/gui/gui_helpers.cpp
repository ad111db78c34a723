/*
 * Drives the real window in tests against a simulated lens. A static object redirects the state
 * folder before main runs, so it is in place for every window built later. Message boxes are
 * answered by a polling timer that fires inside their own modal event loops, so it has to be
 * running before the window is built. The waiting functions keep the event loop turning until a
 * label or button reaches the awaited state, whereas the hold function blocks the window's thread
 * while the load signals come from another.
 */
#include "gui_helpers.h"
#include "package_header.h"
#include "usbhid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <QThread>
#include <atomic>

namespace {

// Each test process keeps its update history in a new folder of its own,
// which the child processes it starts share; no run sees another's.
struct PrivateStateHome {
    PrivateStateHome()
    {
        // A child process inherits this marker and so keeps its parent's folder instead of
        // switching to its own.
        if (qEnvironmentVariableIsSet("BRIMLOCK_TEST_STATE_HOME"))
            return;
        qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
        qputenv("BRIMLOCK_TEST_STATE_HOME", dir.path().toLocal8Bit());
    }
    QTemporaryDir dir;
};
const PrivateStateHome private_state_home;

} // namespace

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer)
    : answer_(answer)
{
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer_.start(10);
}

void BoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
        return;
    QStringList texts;
    for (const QAbstractButton *b : box->buttons())
        texts << b->text();
    // Copied before the click below, since the box may be gone once it has closed.
    seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), texts, box->textFormat(),
                    box->parent()});
    QAbstractButton *b = box->button(answer_);
    if (b == nullptr)
        b = box->button(QMessageBox::Ok);
    if (b != nullptr)
        b->click();
}

// The stamps carry decimal digits as hex digits: 0x20220315 and 0x09300000 give the 202203150930
// that plug_lens_offered_update waits for.
simhid::DeviceConfig older_r_lens()
{
    simhid::DeviceConfig config;
    config.product = L"Halvex-40R";
    config.lens.date = 0x20220315;
    config.lens.time = 0x09300000;
    return config;
}

std::unique_ptr<Widget> start_window(BoxAnswerer &answerer)
{
    Q_UNUSED(answerer);   // must be alive while the constructor asks
    return std::make_unique<Widget>();
}

QLabel *label(Widget &w, const char *name)
{
    return w.findChild<QLabel *>(QLatin1String(name));
}

QPushButton *button(Widget &w, const char *name)
{
    return w.findChild<QPushButton *>(QLatin1String(name));
}

PacedProgressBar *progress(Widget &w)
{
    return w.findChild<PacedProgressBar *>(QStringLiteral("progressBar"));
}

QByteArray payload_for(Widget &w, const QString &product)
{
    const fm_typedef *fm = w.get_fm_ptr(product);
    return QByteArray(reinterpret_cast<const char *>(fm->data) + PKG_HEADER_SIZE, int(fm->size) - PKG_HEADER_SIZE);
}

QByteArray r_payload(Widget &w)
{
    return payload_for(w, QStringLiteral("Halvex-40R"));
}

QByteArray to_bytes(const std::vector<uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

bool shows_whole(const QLabel *line)
{
    const QFontMetrics metrics(line->font());
    const QRect room = line->contentsRect();
    const QStringList lines = line->text().split(QLatin1Char('\n'));
    for (const QString &text : lines) {
        if (metrics.horizontalAdvance(text) > room.width())
            return false;
    }
    // Explicit lines are counted first, so three lines at a spacing of 15 need a height of 45; the
    // second test measures the height with word wrap.
    return lines.size() * metrics.lineSpacing() <= room.height()
           && metrics.boundingRect(room, Qt::TextWordWrap, line->text()).height() <= room.height();
}

void print_line(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool wait_for_lens_line(Widget &w, const QString &line, int timeout_ms)
{
    return QTest::qWaitFor([&] { return label(w, "label_5")->text() == line; }, timeout_ms);
}

bool is_last_word(const QString &word)
{
    return word != QLatin1String("start") && word != QLatin1String("loading");
}

int plug_lens_offered_update(Widget &w)
{
    const int id = simhid::plug(older_r_lens());
    if (!wait_for_lens_line(w, QStringLiteral("Halvex-40R 202203150930"))
        || !QTest::qWaitFor([&] { return button(w, "pushButtonLoad")->isEnabled(); }, 5000))
        return -1;
    return id;
}

void hold_window_at_block(Widget &w, int block, int at_least_ms)
{
    auto *context = new QObject(&w);
    // Shared by both lambdas, which outlive this call, and atomic because one thread sets it while
    // another reads it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Told in the worker's thread, as the word is sent.
    QObject::connect(
        w.usb_hid, &UsbHid::hidLoadEndSignal, context,
        [ended](const QString &word) {
            if (is_last_word(word))
                *ended = true;
        },
        Qt::DirectConnection);
    // Without a direct connection this slot runs in the window's thread, so sleeping in it stops
    // the event loop; a queued end word could not arrive meanwhile.
    auto loading = std::make_shared<int>(0);
    QObject::connect(w.usb_hid, &UsbHid::hidLoadEndSignal, context, [=](const QString &word) {
        if (word != QLatin1String("loading") || ++*loading != block)
            return;
        QElapsedTimer held;
        held.start();
        // With at_least_ms at 500, an end after 200 ms releases the window at about 500, and an
        // end after 1200 ms at about 1200. If no end comes, 20 seconds is the limit.
        while ((!*ended || held.elapsed() < at_least_ms) && held.elapsed() < 20000)
            QThread::msleep(5);
    });
}
