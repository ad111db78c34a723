// Update after update through the real window and its worker thread against
// the simulated lens. Every update must reach the lens byte for byte, end
// with "ok" and be followed by the identification of the new firmware; the
// lens is then put back to its older firmware and offered the update again.
// Between updates no hidapi handle may stay open, and the process must keep
// its descriptors and threads. BRIMLOCK_SOAK_UPDATES sets the count; a run
// of more than a hundred also prints its figures after each hundred, so that
// a one-time cost in the first hundred shows apart from a steady growth.
#include "gui_helpers.h"
#include "usbhid.h"

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int DEFAULT_UPDATES = 100;
constexpr int PHASE_UPDATES = 100;
constexpr int UPDATE_TIMEOUT_MS = 30000;
constexpr uint32_t OLD_DATE = 0x20220315;
constexpr uint32_t OLD_TIME = 0x09300000;
const QString old_line = QStringLiteral("Halvex-40R 202203150930");
const QString new_line = QStringLiteral("Halvex-40R 202307241440");

int entries_of(const char *dir)
{
    DIR *d = opendir(dir);
    if (d == nullptr)
        return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}

long rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// What the main thread's heap holds in blocks in use: unlike the resident
// size, it does not count freed memory the allocator keeps, so a growth of
// rss alone is fragmentation or a high-water mark, not a leak.
long heap_kib()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
#else
    return 0;
#endif
}

// What the process holds at one moment. The directory listing of
// /proc/self/fd counts its own descriptor, the same at every moment.
struct Usage {
    int fds = 0;
    int threads = 0;
    long rss = 0;
    long heap = 0;
};

Usage usage_now()
{
    return {entries_of("/proc/self/fd"), entries_of("/proc/self/task"), rss_kib(), heap_kib()};
}

// The figures since the first update; after the first hundred also the
// growth since the previous line.
Usage print_usage(int done, int handles, const Usage &first, const Usage &previous, int previous_done)
{
    const Usage now = usage_now();
    std::printf("soak: %d updates, handles %d, fds %+d, threads %+d, rss %+ld KiB, heap in use %+ld KiB", done,
                handles, now.fds - first.fds, now.threads - first.threads, now.rss - first.rss, now.heap - first.heap);
    if (previous_done > 0)
        std::printf(" (updates %d to %d: rss %+ld KiB, heap %+ld KiB)", previous_done + 1, done, now.rss - previous.rss,
                    now.heap - previous.heap);
    std::printf("\n");
    std::fflush(stdout);
    return now;
}

int soak_updates()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("BRIMLOCK_SOAK_UPDATES", &ok);
    return ok && n > 0 ? n : DEFAULT_UPDATES;
}

bool update_offered(Widget &w)
{
    QPushButton *load = button(w, "pushButtonLoad");
    return label(w, "label_5")->text() == old_line && load->isEnabled() && load->text() == w.text_update;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void updatesInARow();

private:
    bool update_once(Widget &w, int lens_id, const QByteArray &payload);
    bool put_back_old_firmware(Widget &w, int lens_id);

    QString last_word_;
};

// Clicks Update and waits for the job's last word, then for the polling
// step that identifies the lens with its new firmware.
bool TestSoak::update_once(Widget &w, int lens_id, const QByteArray &payload)
{
    last_word_.clear();
    button(w, "pushButtonLoad")->click();
    const bool ended = QTest::qWaitFor([this] { return !last_word_.isEmpty(); }, UPDATE_TIMEOUT_MS);
    QByteArray received;
    bool updated = false;
    size_t violations = 0;
    simhid::with_lens(lens_id, [&](vlens::VirtualLens &l) {
        received = to_bytes(l.payload());
        updated = l.updated();
        violations = l.violations().size();
    });
    if (!ended || last_word_ != QLatin1String("ok") || received != payload || !updated || violations != 0) {
        qWarning("update ended with \"%s\": %d of %d bytes %s, lens %s, %d violations", qPrintable(last_word_),
                 int(received.size()), int(payload.size()), received == payload ? "exact" : "differ",
                 updated ? "updated" : "not updated", int(violations));
        return false;
    }
    return wait_for_lens_line(w, new_line, UPDATE_TIMEOUT_MS);
}

// The lens gets its older firmware back while it is unplugged, as after a
// visit to the maker, and is offered the update when it comes back.
bool TestSoak::put_back_old_firmware(Widget &w, int lens_id)
{
    simhid::unplug(lens_id);
    if (!QTest::qWaitFor([&w] { return !w.dev_connected; }, UPDATE_TIMEOUT_MS))
        return false;
    simhid::with_lens(lens_id, [](vlens::VirtualLens &l) { l.set_firmware(OLD_DATE, OLD_TIME); });
    simhid::replug(lens_id);
    return QTest::qWaitFor([&w] { return update_offered(w); }, UPDATE_TIMEOUT_MS);
}

void TestSoak::updatesInARow()
{
    const int updates = soak_updates();
    BoxAnswerer answerer;
    auto w = start_window(answerer);
    const int id = plug_lens_offered_update(*w);
    QVERIFY(id > 0);
    const QByteArray payload = r_payload(*w);
    QObject words;
    connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &words, [this](const QString &word, int) {
        if (word != QLatin1String("start") && word != QLatin1String("loading"))
            last_word_ = word;
    });

    Usage first;
    Usage previous;
    int previous_done = 0;
    int handles = 0;
    for (int i = 0; i < updates; ++i) {
        if (i > 0)
            QVERIFY2(put_back_old_firmware(*w, id), qPrintable(QStringLiteral("lens not offered update %1").arg(i + 1)));
        QVERIFY2(update_once(*w, id, payload), qPrintable(QStringLiteral("update %1 of %2").arg(i + 1).arg(updates)));
        handles = qMax(handles, simhid::open_handles());
        // The bus's log and the lens's record of commands would grow with
        // every update, and count as the program's own growth.
        simhid::clear_calls();
        simhid::with_lens(id, [](vlens::VirtualLens &l) { l.clear_commands(); });
        if (i == 0)
            first = previous = usage_now();
        if ((i + 1) % PHASE_UPDATES == 0 || i + 1 == updates) {
            previous = print_usage(i + 1, handles, first, previous, previous_done);
            previous_done = i + 1;
        }
    }
    const Usage last = usage_now();
    QCOMPARE(handles, 0);
    QCOMPARE(last.fds, first.fds);
    QCOMPARE(last.threads, first.threads);
    QCOMPARE(answerer.seen.size(), 1);  // only the start-up question
}

// Qt Test stops a test function after five minutes; a long run needs more.
int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(soak_updates()) * 3 * UPDATE_TIMEOUT_MS));
    QApplication app(argc, argv);
    TestSoak soak;
    return QTest::qExec(&soak, argc, argv);
}
#include "tst_soak.moc"
