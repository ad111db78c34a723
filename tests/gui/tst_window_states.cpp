// The window as a lens comes, is identified, is updated, fails and goes,
// and every refusal of the Update flow, against the simulated lens bus.
#include "announced_label.h"
#include "gui_helpers.h"
#include "package_header.h"
#include "packet.h"
#include "usbhid.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace {

const QString r_desc = QStringLiteral("Halvex-40R  V110  202307241440");

// What the window showed right after it handled one word of the worker.
struct Snapshot {
    QString word;
    int percent = 0;
    int value = 0;   // what the bar draws
    int read = 0;    // what a screen reader gets
    bool text_visible = false;
    QString result;
    QString below;   // the line under the result
    bool update_enabled = false;
    bool about_enabled = false;
    bool polling = false;
    qint64 at_ms = 0;   // on the test's clock
};

qint64 now_ms()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

Snapshot snapshot(Widget &w, const QString &word = QString(), int percent = 0)
{
    return {word, percent, progress(w)->shown(), progress(w)->value(), progress(w)->isTextVisible(),
            label(w, "label_result")->text(), label(w, "label_explain")->text(), button(w, "pushButtonLoad")->isEnabled(),
            button(w, "pushButton_3")->isEnabled(), w.monitor_timer->isActive(), now_ms()};
}

// Connected after the window's own slot, so each snapshot sees the window
// once the window has handled the word. The receiver is a child of the
// window: words still queued when the window goes are dropped with it.
QList<Snapshot> *record_words(Widget &w)
{
    auto *context = new QObject(&w);
    auto *log = new QList<Snapshot>;
    QObject::connect(w.usb_hid, &UsbHid::hidLoadEndSignal, context, [&w, log](const QString &word, int percent) {
        log->append(snapshot(w, word, percent));
    });
    QObject::connect(context, &QObject::destroyed, [log] { delete log; });
    return log;
}

// The window as the result line first shows result: looked at on each
// turn of the event loop, before a polling step can change anything.
std::optional<Snapshot> when_shown(Widget &w, const QString &result)
{
    std::optional<Snapshot> seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!seen && label(w, "label_result")->text() == result)
            seen = snapshot(w);
    });
    look.start(0);
    if (!QTest::qWaitFor([&] { return seen.has_value(); }, 20000))
        return std::nullopt;
    return seen;
}

size_t opens()
{
    return simhid::calls_of("hid_open").size() + simhid::calls_of("hid_open_path").size();
}

// From the job's last exchange with the lens (the log starting with the
// job) to the next look for a lens; none before that look.
std::optional<double> looked_for_after_job_ms()
{
    const std::vector<simhid::Call> calls = simhid::calls();
    const auto io = [](const simhid::Call &c) { return c.fn == "hid_write" || c.fn == "hid_read"; };
    auto last_io = std::find_if(calls.begin(), calls.end(), io);
    const auto looked =
        std::find_if(last_io, calls.end(), [](const simhid::Call &c) { return c.fn == "hid_enumerate"; });
    if (looked == calls.end())
        return std::nullopt;
    for (auto c = last_io; c != looked; ++c) {
        if (io(*c))
            last_io = c;
    }
    return looked->t_ms - last_io->t_ms;
}

// A job's outcome, with the bar where the job left it, a few polling ticks
// after the lens was identified again; and gone once the lens is unplugged.
void outcome_stays_until_unplugged(Widget &w, int lens_id, const QString &result, int value)
{
    QTest::qWait(5 * MONITOR_INTERVAL_MS);
    QCOMPARE(label(w, "label_result")->text(), result);
    QCOMPARE(progress(w)->value(), value);
    simhid::unplug(lens_id);
    QVERIFY(wait_for_lens_line(w, QStringLiteral("Not connnect")));
    QCOMPARE(label(w, "label_result")->text(), QString());
    QCOMPARE(progress(w)->value(), 0);
}

} // namespace

class TestWindowStates : public QObject
{
    Q_OBJECT

private slots:
    void init() { simhid::reset(); }

    void lens_states_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<uint>("date");
        QTest::addColumn<uint>("time");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("lens_line");
        QTest::addColumn<QString>("firmware_line");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("connected");

        QTest::newRow("update offered") << "Halvex-40R" << 0x20220315u << 0x09300000u << false
                                        << "Halvex-40R 202203150930" << r_desc << "Update" << true << true;
        QTest::newRow("same firmware") << "Halvex-40R" << 0x20230724u << 0x14400000u << false
                                       << "Halvex-40R 202307241440" << r_desc << "NoNeed" << true << true;
        QTest::newRow("newer firmware") << "Halvex-40R" << 0x20240101u << 0x08000000u << false
                                        << "Halvex-40R 202401010800" << r_desc << "NoNeed" << false << true;
        QTest::newRow("name in other case") << "HALVEX-40S" << 0x20220315u << 0x09300000u << false
                                            << "HALVEX-40S 202203150930" << "Halvex-40s  V11  202603231558"
                                            << "Update" << true << true;
        QTest::newRow("no package") << "Halvex-40X" << 0x20220315u << 0x09300000u << false
                                    << "Halvex-40X 202203150930" << "Not specified" << "Update" << false << false;
        // No stamp read: the product, the separating blank, then 0 in two places.
        QTest::newRow("lens does not answer") << "Halvex-40R" << 0x20220315u << 0x09300000u << true
                                              << "Halvex-40R  0" << r_desc << "Update" << true << true;
    }

    void lens_states()
    {
        QFETCH(QString, product);
        QFETCH(uint, date);
        QFETCH(uint, time);
        QFETCH(bool, silent);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        simhid::DeviceConfig config = older_r_lens();
        config.product = product.toStdWString();
        config.lens.date = date;
        config.lens.time = time;
        const int id = simhid::plug(config);
        simhid::lens(id)->faults.silent_all = silent;

        QFETCH(QString, lens_line);
        QVERIFY2(wait_for_lens_line(*w, lens_line), qPrintable(label(*w, "label_5")->text()));
        QTest::qWait(250);   // one more tick: the state holds
        QTEST(label(*w, "label_3")->text(), "firmware_line");
        QTEST(button(*w, "pushButtonLoad")->text(), "caption");
        QTEST(button(*w, "pushButtonLoad")->isEnabled(), "enabled");
        QTEST(w->dev_connected, "connected");
        QCOMPARE(label(*w, "label_result")->text(), QString());
        QCOMPARE(progress(*w)->value(), 0);
        QCOMPARE(label(*w, "label_5")->textFormat(), Qt::PlainText);
        QCOMPARE(label(*w, "label_3")->textFormat(), Qt::PlainText);
    }

    // A lens attached at start shows before the packages are loaded, so
    // without a package until the first tick.
    void lens_attached_at_start_is_matched_on_first_tick()
    {
        simhid::plug(older_r_lens());
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QCOMPARE(label(*w, "label_5")->text(), QStringLiteral("Halvex-40R 202203150930"));
        QVERIFY(!button(*w, "pushButtonLoad")->isEnabled());
        QVERIFY(!w->dev_connected);
        QTRY_VERIFY_WITH_TIMEOUT(w->dev_connected, 3000);
        QVERIFY(button(*w, "pushButtonLoad")->isEnabled());
        QCOMPARE(label(*w, "label_3")->text(), r_desc);
    }

    void lens_comes_and_goes()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QTest::qWait(250);
        QCOMPARE(label(*w, "label_5")->text(), QStringLiteral("Not connnect"));
        QCOMPARE(label(*w, "label_result")->text(), QStringLiteral("Connect LENS First"));
        QVERIFY(!w->dev_connected);

        const int id = simhid::plug(older_r_lens());
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202203150930")));
        QVERIFY(!w->usb_hid->dev_path.isEmpty());
        // A recorded lens is only looked for, never opened again.
        simhid::clear_calls();
        QTest::qWait(450);
        QCOMPARE(opens(), size_t(0));

        simhid::unplug(id);
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Not connnect")));
        QVERIFY(!w->dev_connected);
        QVERIFY(w->usb_hid->dev_path.isEmpty());
        QCOMPARE(button(*w, "pushButtonLoad")->text(), QStringLiteral("Update"));
        QCOMPARE(label(*w, "label_3")->text(), r_desc);

        simhid::plug(older_r_lens());
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202203150930")));
        QVERIFY(w->dev_connected);
    }

    // A lens that is listed but refuses to be opened is explained on the
    // result line until it opens or goes; then the line is what it would
    // have been without the hint.
    void open_hint_data()
    {
        QTest::addColumn<bool>("at_start");
        QTest::addColumn<bool>("then_unplug");
        QTest::addColumn<QString>("result_after");
        QTest::newRow("lens opens later") << false << false << "";
        QTest::newRow("lens unplugged") << false << true << "Connect LENS First";
        QTest::newRow("refused from the start, unplugged") << true << true << "Connect LENS First";
    }

    void open_hint()
    {
        QFETCH(bool, at_start);
        int id = -1;
        if (at_start) {
            id = simhid::plug(older_r_lens());
            simhid::set_open_fails(id, true);
        }
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        if (!at_start) {
            QTRY_COMPARE(label(*w, "label_result")->text(), QStringLiteral("Connect LENS First"));
            id = simhid::plug(older_r_lens());
            simhid::set_open_fails(id, true);
        }

        QTRY_COMPARE(label(*w, "label_result")->text(),
                     QStringLiteral("Lens found, can't open: Permission denied (man brimlock)"));
        QCOMPARE(label(*w, "label_5")->text(), QStringLiteral("Not connnect"));
        QVERIFY(!w->dev_connected);

        QFETCH(bool, then_unplug);
        if (then_unplug) {
            simhid::unplug(id);
            QTRY_COMPARE(label(*w, "label_result")->text(), QStringLiteral("Connect LENS First"));
        } else {
            simhid::set_open_fails(id, false);
            QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202203150930")));
        }
        QTest::qWait(250);   // one more tick: the hint stays away
        QTEST(label(*w, "label_result")->text(), "result_after");
        QVERIFY(w->open_hint.isEmpty());
    }

    // A product string is shown as text, never as markup or a link.
    void lens_texts_are_plain()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        simhid::DeviceConfig config = older_r_lens();
        config.product = L"<a href=\"http://x\">Halvex</a>";
        simhid::plug(config);
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("<a href=\"http://x\">Halvex</a> 202203150930")));
        QLabel *lens_line = label(*w, "label_5");
        QCOMPARE(lens_line->textFormat(), Qt::PlainText);
        QVERIFY(!lens_line->openExternalLinks());
    }

    void update_refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("no lens") << "no lens" << "Warning" << "DEVICE NOT FOUND!" << "Update" << true;
        QTest::newRow("no lens, no firmware")
            << "no lens, no firmware" << "Warning" << "DEVICE NOT FOUND!" << "Update" << true;
        QTest::newRow("no firmware") << "no firmware" << "Warning" << "No firmware selected!" << "Update" << true;
        QTest::newRow("lens newer") << "lens newer" << "" << "" << "NoNeed" << false;
        QTest::newRow("product mismatch") << "product mismatch" << "" << "" << "Update" << false;
        QTest::newRow("format refused") << "format refused" << "err" << "File is not supported!" << "Update" << true;
        QTest::newRow("too large") << "too large" << "err" << "File is too large!" << "Update" << true;
        // The engine holds no package yet: the refusal is told all the same.
        QTest::newRow("format refused, nothing loaded before")
            << "format refused, nothing loaded before" << "err" << "File is not supported!" << "Update" << true;
        QTest::newRow("too large, nothing loaded before")
            << "too large, nothing loaded before" << "err" << "File is too large!" << "Update" << true;
        QTest::newRow("open fails") << "open fails" << "err" << "Check USB connect!" << "Update" << true;
    }

    void update_refusals()
    {
        QFETCH(QString, setup);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        fm_typedef *r = &w->fm_table[1];
        QCOMPARE(r->product_name, QStringLiteral("Halvex-40R"));
        uint8_t *const r_data = r->data;
        const uint32_t r_size = r->size;
        QByteArray swapped;

        simhid::DeviceConfig config = older_r_lens();
        if (setup == QLatin1String("lens newer"))
            config.lens.date = 0x20990101;
        if (setup == QLatin1String("product mismatch")) {
            // The catalogue entry answers to the lens's name, but the
            // package inside names another product.
            config.product = L"Halvex-40Q";
            r->product_name = QStringLiteral("Halvex-40Q");
        }
        int id = -1;
        if (!setup.startsWith(QLatin1String("no lens"))) {
            id = simhid::plug(config);
            QTRY_VERIFY_WITH_TIMEOUT(label(*w, "label_5")->text().startsWith(QString::fromStdWString(config.product)),
                                     5000);
        }
        if (setup.endsWith(QLatin1String("no firmware")))
            w->fm_loaded = false;
        if (setup.startsWith(QLatin1String("format refused")) || setup.startsWith(QLatin1String("too large"))) {
            // Unless told otherwise, the engine holds the lens's package
            // from an earlier load.
            if (!setup.endsWith(QLatin1String("nothing loaded before")))
                QCOMPARE(w->usb_hid->file_load(r_data, r_size, ""), 0);
            if (setup.startsWith(QLatin1String("format refused"))) {
                swapped = QByteArray(reinterpret_cast<const char *>(r_data), int(r_size));
                std::memcpy(swapped.data() + 4, "0.3", 4);
            } else {
                swapped = QByteArray(0x200001, '\0');
                std::memcpy(swapped.data(), r_data, PKG_HEADER_SIZE);
            }
            r->data = reinterpret_cast<uint8_t *>(swapped.data());
            r->size = uint32_t(swapped.size());
        }
        if (setup == QLatin1String("open fails"))
            simhid::set_open_fails(id, true);

        const int boxes_before = answerer.seen.size();
        simhid::clear_calls();
        // The button may be disabled by the polling; the flow is what a
        // click on an enabled button runs.
        QMetaObject::invokeMethod(w.get(), "on_pushButtonLoad_clicked");
        const QList<SeenBox> boxes = answerer.seen.mid(boxes_before);
        r->data = r_data;
        r->size = r_size;

        QFETCH(QString, title);
        if (title.isEmpty()) {
            QCOMPARE(boxes.size(), 0);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].title, title);
            QTEST(boxes[0].text, "text");
            QCOMPARE(boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            // Over the open window, a box is its child.
            QCOMPARE(boxes[0].parent, w.get());
        }
        QTEST(button(*w, "pushButtonLoad")->text(), "caption");
        QTEST(button(*w, "pushButtonLoad")->isEnabled(), "enabled");
        // Nothing reached the lens, no transfer started, polling goes on.
        QVERIFY(simhid::calls_of("hid_write").empty());
        QVERIFY(button(*w, "pushButton_3")->isEnabled());
        QVERIFY(!progress(*w)->isTextVisible());
        QVERIFY(w->monitor_timer->isActive());
    }

    void update_succeeds_and_window_shows_new_firmware()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<Snapshot> *words = record_words(*w);

        button(*w, "pushButtonLoad")->click();
        // Update starting: polling stopped, buttons off, percentage shown.
        QVERIFY(!w->monitor_timer->isActive());
        QVERIFY(!button(*w, "pushButtonLoad")->isEnabled());
        QVERIFY(!button(*w, "pushButton_3")->isEnabled());
        QVERIFY(progress(*w)->isTextVisible());

        QTRY_VERIFY_WITH_TIMEOUT(!words->isEmpty() && words->last().word == QLatin1String("ok"), 20000);
        QCOMPARE(label(*w, "label_result")->text(), QStringLiteral("Updated successfully"));

        const Snapshot start = words->first();
        QCOMPARE(start.word, QStringLiteral("start"));
        QCOMPARE(start.value, 0);
        QVERIFY(!start.update_enabled && !start.about_enabled && !start.polling);
        const QList<Snapshot> loading = words->mid(1, words->size() - 2);
        QCOMPARE(loading.size(), 111);   // one word per 1024-byte block
        for (const Snapshot &s : loading) {
            QCOMPARE(s.word, QStringLiteral("loading"));
            QCOMPARE(s.value, s.percent);
            QCOMPARE(s.result, QStringLiteral("Updating"));
            QVERIFY(!s.update_enabled && !s.about_enabled && !s.polling && s.text_visible);
        }
        // From the last block on, the line under the result says that the
        // lens is finishing; the result line keeps "Updating".
        const QString finishing = QStringLiteral("The lens is finishing; keep it connected.");
        for (const Snapshot &s : loading.mid(0, 110))
            QVERIFY(!s.below.contains(finishing));
        QVERIFY2(loading.last().below.startsWith(finishing), qPrintable(loading.last().below));
        const Snapshot ok = words->last();
        QCOMPARE(ok.value, 100);
        QCOMPARE(ok.read, 100);
        QVERIFY(!ok.text_visible);
        QCOMPARE(ok.result, QStringLiteral("Updated successfully"));
        QCOMPARE(ok.below, QString());
        // The result is read for a second with the buttons off and no
        // polling, the window answering all the while; then About comes
        // back and the polling with it, and Update waits for the lens to be
        // identified again.
        QVERIFY(!ok.update_enabled && !ok.about_enabled && !ok.polling);
        QVERIFY(!w->monitor_timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(w->monitor_timer->isActive(), 3000);
        QVERIFY(button(*w, "pushButton_3")->isEnabled());

        vlens::VirtualLens *lens = simhid::lens(id);
        QVERIFY(lens->updated());
        QCOMPARE(to_bytes(lens->payload()), r_payload(*w));
        QVERIFY(lens->violations().empty());

        // The next tick identifies the lens afresh and reads its new stamp;
        // the outcome stays while that lens does, and goes with it.
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202307241440")));
        QCOMPARE(button(*w, "pushButtonLoad")->text(), QStringLiteral("NoNeed"));
        QVERIFY(button(*w, "pushButtonLoad")->isEnabled());
        QVERIFY(w->monitor_timer->isActive());
        // Back with the firmware written: it may be unplugged now.
        QCOMPARE(label(*w, "label_explain")->text(),
                 QStringLiteral("The lens has its new firmware: you may unplug it now."));
        QVERIFY(shows_whole(label(*w, "label_explain")));
        outcome_stays_until_unplugged(*w, id, QStringLiteral("Updated successfully"), 100);
        QCOMPARE(label(*w, "label_explain")->text(), QString());
    }

    void update_fails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("lens_line_after");

        QTest::newRow("bad block acknowledgement")
            << "bad ack" << "firmware updat fail" << 100 * 3 / 111 << "Halvex-40R 202203150930";
        QTest::newRow("lens pulled out") << "unplug" << "usb driver err, write!" << 100 * 3 / 111 << "Not connnect";
        // The last blocks and the failure reach the window together, while
        // the bar still gives readers an older step.
        QTest::newRow("words in a burst")
            << "burst" << "usb driver err, write!" << 100 * 43 / 111 << "Halvex-40R 202203150930";
    }

    void update_fails()
    {
        QFETCH(QString, fault);
        const bool unplug = fault == QLatin1String("unplug");
        const bool burst = fault == QLatin1String("burst");
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        if (unplug)
            simhid::unplug_after_writes(id, 1 + 19 * 3 + 1);   // connect, three blocks, one packet
        else if (burst)
            simhid::fail_write_at(id, 1 + 19 * 43 + 1);
        else
            simhid::lens(id)->faults.bad_ack_block = 3;
        QList<Snapshot> *words = record_words(*w);
        if (burst)
            hold_window_at_block(*w, 40, ATTEMPT_SHOWN_MS);

        simhid::clear_calls();
        button(*w, "pushButtonLoad")->click();
        // Shown once "Updating" has had its moment (quick_retry_is_seen).
        const std::optional<Snapshot> shown = when_shown(*w, QStringLiteral("Updated failed"));
        QVERIFY(shown.has_value());
        QVERIFY(!words->isEmpty() && is_last_word(words->last().word));
        QTEST(words->last().word, "word");
        // After a burst the outcome shows with the last word; later looks
        // could find the bar caught up by its own pace.
        const Snapshot last = burst ? words->last() : *shown;
        QCOMPARE(last.result, QStringLiteral("Updated failed"));
        // The bar keeps its value and its percentage text, and a reader
        // gets that value with the outcome, not a step after it.
        QFETCH(int, value);
        QCOMPARE(last.value, value);
        QCOMPARE(last.read, last.value);
        QVERIFY(last.text_visible);
        QVERIFY(!last.update_enabled && last.about_enabled && last.polling);

        // The lens is identified afresh, opened again after the job's own
        // open, or found gone.
        QFETCH(QString, lens_line_after);
        QVERIFY(wait_for_lens_line(*w, lens_line_after));
        QTRY_COMPARE(w->usb_hid->dev_path.isEmpty(), unplug);
        QCOMPARE(opens() > 1, !unplug);
        QCOMPARE(w->dev_connected, !unplug);
        if (unplug) {
            // A lens pulled out half-written keeps its failure on screen
            // while it stays away, and after it comes back.
            QTest::qWait(5 * MONITOR_INTERVAL_MS);
            QCOMPARE(label(*w, "label_result")->text(), QStringLiteral("Updated failed"));
            QCOMPARE(progress(*w)->value(), value);
            simhid::replug(id);
            QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202203150930")));
        }
        outcome_stays_until_unplugged(*w, id, QStringLiteral("Updated failed"), value);
    }

    // A retry that fails at once is seen: the bar starts again from 0, and
    // "Updating" shows for a moment before the failure and its explanation
    // come back, also to a reader, who gets each line as its name.
    void quick_retry_is_seen()
    {
        QFile::remove(UpdateHistory::default_path());
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        simhid::lens(id)->faults.bad_ack_block = 3;
        button(*w, "pushButtonLoad")->click();
        QVERIFY(when_shown(*w, QStringLiteral("Updated failed")).has_value());
        QTRY_VERIFY(button(*w, "pushButtonLoad")->isEnabled());
        QList<Snapshot> *words = record_words(*w);

        QWidget *guide = w->findChild<QWidget *>(QStringLiteral("textBrowser_uiguide"));
        QTRY_VERIFY(!label(*w, "label_explain")->text().isEmpty());
        QVERIFY(guide->geometry() != QRect(20, 160, 361, 141));
        button(*w, "pushButtonLoad")->click();
        // The new attempt starts without the old explanation, and the
        // guide has its place back.
        QCOMPARE(label(*w, "label_explain")->text(), QString());
        QCOMPARE(guide->geometry(), QRect(20, 160, 361, 141));
        QTRY_VERIFY_WITH_TIMEOUT(!words->isEmpty() && is_last_word(words->last().word), 20000);
        QCOMPARE(words->first().word, QStringLiteral("start"));
        QCOMPARE(words->first().value, 0);
        const Snapshot first_block = words->at(1);
        QCOMPARE(first_block.result, QStringLiteral("Updating"));
        QCOMPARE(first_block.value, 0);
        // The word has come; the window still shows the attempt.
        const Snapshot last = words->last();
        QCOMPARE(last.word, QStringLiteral("firmware updat fail"));
        QCOMPARE(last.result, QStringLiteral("Updating"));
        QVERIFY(!last.update_enabled && !last.about_enabled && last.polling);
        auto *result = qobject_cast<AnnouncedLabel *>(label(*w, "label_result"));
        QCOMPARE(result->spoken(), QStringLiteral("Updating"));

        const std::optional<Snapshot> failed = when_shown(*w, QStringLiteral("Updated failed"));
        QVERIFY(failed.has_value());
        QVERIFY2(failed->at_ms - first_block.at_ms >= ATTEMPT_SHOWN_MS,
                 qPrintable(QString::number(failed->at_ms - first_block.at_ms)));
        QVERIFY(!failed->update_enabled && failed->about_enabled && failed->polling);
        QCOMPARE(result->spoken(), QStringLiteral("Updated failed"));
        // The second failure in a row on this lens: another port or cable.
        const QString explained =
            QStringLiteral("The lens refused block 4 of 111.\nKeep the lens connected and press Update again.\n"
                           "Failed twice in a row: try another USB port or cable.");
        QTRY_COMPARE(label(*w, "label_explain")->text(), explained);
        QCOMPARE(QAccessible::queryAccessibleInterface(label(*w, "label_explain"))->text(QAccessible::Name),
                 explained);
    }

    // Where the history cannot be written (a folder in its file's place),
    // the run's own count of failures in a row makes the advice grow.
    void advice_grows_without_a_history()
    {
        const QString history = UpdateHistory::default_path();
        QFile::remove(history);
        QVERIFY(QDir().mkpath(history));
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        simhid::lens(id)->faults.bad_ack_block = 3;
        const QString first = QStringLiteral("The lens refused block 4 of 111.\nKeep the lens connected and press Update again.");
        for (const QString &explained : {first, first + QStringLiteral("\nFailed twice in a row: try another USB port or cable.")}) {
            QTRY_VERIFY(button(*w, "pushButtonLoad")->isEnabled());
            button(*w, "pushButtonLoad")->click();
            QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_explain")->text(), explained, 20000);
        }
        w.reset();
        QVERIFY(QDir(history).removeRecursively());
    }

    // A failure that comes quickly shows once "Updating" has had its
    // moment, but the polling starts again with the word: the lens is looked
    // for from then on, every tick. Until the outcome shows, each step leaves
    // the window as during the job, and a click starts nothing.
    void quick_failure_polls_at_once_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("lens_stays");
        QTest::newRow("no reply at the connect") << "silent connect" << 0 << true;
        QTest::newRow("bad acknowledgement") << "bad ack" << 0 << true;
        QTest::newRow("failed read") << "read fails" << 0 << true;
        QTest::newRow("unplugged in the first blocks") << "unplug" << 100 * 3 / 111 << false;
    }

    void quick_failure_polls_at_once()
    {
        QFETCH(QString, fault);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        if (fault == QLatin1String("silent connect"))
            simhid::lens(id)->faults.silent_command = CMD_CONNECT;
        else if (fault == QLatin1String("bad ack"))
            simhid::lens(id)->faults.bad_ack_block = 0;
        else if (fault == QLatin1String("read fails"))
            simhid::fail_read_at(id, 1);
        else
            simhid::unplug_after_writes(id, 1 + 19 * 3 + 1);   // connect, three blocks, one packet
        QList<Snapshot> *words = record_words(*w);
        // The window after each polling step while the outcome waits.
        QList<Snapshot> waiting;
        QObject::connect(w->monitor_timer, &QTimer::timeout, w.get(), [&] {
            if (!w->transferring)
                return;
            waiting.append(snapshot(*w));
            // The lens found again: the flow would take the click.
            if (w->dev_connected)
                QMetaObject::invokeMethod(w.get(), "on_pushButtonLoad_clicked");
        });

        simhid::clear_calls();
        button(*w, "pushButtonLoad")->click();
        const std::optional<Snapshot> failed = when_shown(*w, QStringLiteral("Updated failed"));
        QVERIFY(failed.has_value());
        QVERIFY(is_last_word(words->last().word));
        // The first identification comes a tick after the failure, not a
        // tick after the outcome.
        QTRY_VERIFY(looked_for_after_job_ms().has_value());
        const double after_ms = *looked_for_after_job_ms();
        QVERIFY2(after_ms >= MONITOR_INTERVAL_MS * 0.95 && after_ms < ATTEMPT_SHOWN_MS,
                 qPrintable(QString::number(after_ms)));

        QVERIFY(!waiting.isEmpty());
        QFETCH(int, value);
        for (const Snapshot &step : waiting) {
            QCOMPARE(step.result, QStringLiteral("Updating"));
            QCOMPARE(step.value, value);
            QVERIFY(!step.update_enabled && !step.about_enabled);
        }
        QVERIFY(!failed->update_enabled && failed->about_enabled && failed->polling);

        // One job only; then the lens is offered again, or shown gone.
        QFETCH(bool, lens_stays);
        QVERIFY(wait_for_lens_line(*w, lens_stays ? QStringLiteral("Halvex-40R 202203150930")
                                                  : QStringLiteral("Not connnect")));
        QTRY_COMPARE(button(*w, "pushButtonLoad")->isEnabled(), lens_stays);
        const auto starts = [](const Snapshot &s) { return s.word == QLatin1String("start"); };
        QCOMPARE(std::count_if(words->begin(), words->end(), starts), 1);
    }

    // A click in a window that closes by itself after "ok" (a close asked
    // for during the transfer) starts nothing, by mouse, key or a reader's
    // action, even once the lens is identified again and NoNeed would be
    // offered; the window then goes as it said.
    void closing_window_starts_no_write()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<Snapshot> *words = record_words(*w);
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(words->size() >= 3, 5000);
        QVERIFY(!w->close());
        QTRY_VERIFY_WITH_TIMEOUT(!words->isEmpty() && is_last_word(words->last().word), 20000);
        QCOMPARE(words->last().word, QStringLiteral("ok"));
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202307241440")));
        QTest::qWait(2 * MONITOR_INTERVAL_MS);
        QVERIFY(w->isVisible());
        QPushButton *update = button(*w, "pushButtonLoad");
        QCOMPARE(update->text(), QStringLiteral("NoNeed"));
        QVERIFY(!update->isEnabled());

        const qsizetype words_before = words->size();
        simhid::clear_calls();
        simhid::lens(id)->clear_commands();
        update->click();
        QTest::keyClick(update, Qt::Key_Space);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(update);
        QVERIFY(iface != nullptr && iface->actionInterface() != nullptr);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 5000);
        QCOMPARE(words->size(), words_before);
        QVERIFY(simhid::calls_of("hid_write").empty());
        QVERIFY(simhid::lens(id)->commands().empty());
    }

    // Two lenses of different variants, one of whose product-info queries
    // fails: the window shows one of them, and Update writes that lens, with
    // its own variant's package, and nothing to the other.
    void two_variants_one_lens_written_data()
    {
        QTest::addColumn<int>("failing");   // 0: the Halvex-40R, listed first; 1: the Halvex-40s
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("lens_line");
        for (const QString &how : {QStringLiteral("no answer"), QStringLiteral("bad checksum"),
                                   QStringLiteral("read failure")}) {
            const bool silent = how == QLatin1String("no answer");
            QTest::newRow(qPrintable("40R fails, " + how)) << 0 << how << 1 << "Halvex-40s 202203150930";
            QTest::newRow(qPrintable("40s fails, " + how))
                << 1 << how << (silent ? 1 : 0) << (silent ? "Halvex-40s  0" : "Halvex-40R 202203150930");
        }
    }

    void two_variants_one_lens_written()
    {
        QFETCH(int, failing);
        QFETCH(QString, how);
        QFETCH(int, shown);
        simhid::DeviceConfig configs[2] = {older_r_lens(), older_r_lens()};
        configs[1].product = L"Halvex-40s";
        configs[1].serial = L"0002";
        const int ids[2] = {simhid::plug(configs[0]), simhid::plug(configs[1])};
        if (how == QLatin1String("no answer"))
            simhid::lens(ids[failing])->faults.silent_command = CMD_PRODUCT_INFO;
        else if (how == QLatin1String("bad checksum"))
            simhid::lens(ids[failing])->faults.info_bad_checksum = true;
        else
            simhid::fail_read_at(ids[failing], 1);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QFETCH(QString, lens_line);
        QVERIFY(wait_for_lens_line(*w, lens_line));
        QTRY_VERIFY(button(*w, "pushButtonLoad")->isEnabled());
        QList<Snapshot> *words = record_words(*w);

        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!words->isEmpty() && is_last_word(words->last().word), 20000);
        QCOMPARE(words->last().word, QStringLiteral("ok"));
        const QString product = QString::fromStdWString(configs[shown].product);
        QCOMPARE(to_bytes(simhid::lens(ids[shown])->payload()), payload_for(*w, product));
        QVERIFY(simhid::lens(ids[1 - shown])->payload().empty());
        QVERIFY(!simhid::lens(ids[1 - shown])->updated());
    }

    // A device with the lens's ids from another maker, listed first, is
    // never opened nor written: not when the lens's identity could not be
    // read, and not by a click that comes right after the job's last word,
    // before the lens has been identified again.
    void look_alike_is_never_touched_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("lens info unreadable") << "info unreadable";
        QTest::newRow("click right after success") << "click after ok";
        QTest::newRow("click right after failure") << "click after failure";
    }

    void look_alike_is_never_touched()
    {
        QFETCH(QString, scenario);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        simhid::DeviceConfig other = older_r_lens();
        other.manufacturer = L"Other Optics";
        const int look_alike = simhid::plug(other);
        const bool unreadable = scenario == QLatin1String("info unreadable");
        const int id = simhid::plug(older_r_lens());
        if (unreadable)
            simhid::lens(id)->faults.info_bad_checksum = true;
        if (scenario == QLatin1String("click after failure"))
            simhid::lens(id)->faults.bad_ack_block = 3;
        // Counted, offered the update; recorded only when its info was read.
        QVERIFY(wait_for_lens_line(*w, unreadable ? QStringLiteral("Halvex-40R  0")
                                                  : QStringLiteral("Halvex-40R 202203150930")));
        QTRY_VERIFY(button(*w, "pushButtonLoad")->isEnabled());
        QCOMPARE(w->usb_hid->dev_path.isEmpty(), unreadable);

        // The user clicks again as soon as the window answers the last word.
        size_t opens_at_last_word = 0;
        size_t opens_after_click = 0;
        QList<QString> words;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            if (word == QLatin1String("start") || word == QLatin1String("loading") || unreadable)
                return;
            opens_at_last_word = opens();
            button(*w, "pushButtonLoad")->click();
            opens_after_click = opens();
        });
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), 20000);
        QCOMPARE(words.last(), scenario == QLatin1String("click after failure") ? QStringLiteral("firmware updat fail")
                                                                                : QStringLiteral("ok"));
        QCOMPARE(opens_after_click, opens_at_last_word);
        // The lens got the package; the look-alike nothing at all.
        if (words.last() == QLatin1String("ok"))
            QCOMPARE(to_bytes(simhid::lens(id)->payload()), r_payload(*w));
        QTRY_VERIFY(button(*w, "pushButtonLoad")->isEnabled());
        for (const simhid::Call &c : simhid::calls())
            QVERIFY2(c.device != look_alike, c.fn.c_str());
        QVERIFY(simhid::lens(look_alike)->commands().empty());
    }

    void negative_loading_percent_keeps_the_bar()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        progress(*w)->setValue(40);
        QMetaObject::invokeMethod(w.get(), "HidLoadEndSlot", Q_ARG(QString, QStringLiteral("loading")),
                                  Q_ARG(uint, uint(-3)));
        QCOMPARE(progress(*w)->value(), 40);
        QCOMPARE(label(*w, "label_result")->text(), QStringLiteral("Updating"));
    }

    // Closing the window mid-transfer: teardown waits for the transfer,
    // then closes the lens and releases the HID library.
    void closing_during_transfer_finishes_it_first()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<Snapshot> *words = record_words(*w);
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(words->size() >= 3, 5000);

        w.reset();
        QVERIFY(simhid::lens(id)->updated());
        QCOMPARE(to_bytes(simhid::lens(id)->payload()).size(), 113136);
        QCOMPARE(simhid::open_handles(), 0);
        QVERIFY(!simhid::initialised());
    }
};

QTEST_MAIN(TestWindowStates)
#include "tst_window_states.moc"
