// The window as a screen reader and a keyboard user meet it: the
// accessibility tree's roles and names (in the language of the run's
// locale), what is announced, the bar's pace, and a whole update done with
// the keyboard alone.
#include "dialog.h"
#include "gui_helpers.h"
#include "packet.h"
#include "usbhid.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

bool english_run()
{
    return qEnvironmentVariable("BRIMLOCK_TEST_LANGUAGE") != QLatin1String("zh");
}

QString en_zh(const char *en, const char *zh)
{
    return QString::fromUtf8(english_run() ? en : zh);
}

// Role and name of every visible element under iface, by object name.
void walk(QAccessibleInterface *iface, QHash<QString, QPair<QAccessible::Role, QString>> &seen)
{
    if (iface == nullptr || iface->state().invisible)
        return;
    if (iface->object() != nullptr && !iface->object()->objectName().isEmpty())
        seen.insert(iface->object()->objectName(), {iface->role(), iface->text(QAccessible::Name)});
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), seen);
}

// Every widget that takes keyboard focus has a named role for a reader.
void every_focusable_widget_is_named(QWidget &top)
{
    for (QWidget *widget : top.findChildren<QWidget *>()) {
        if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(iface != nullptr && iface->role() != QAccessible::NoRole, qPrintable(widget->objectName()));
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
    }
}

// The accessibility events the window sends, as a reader would get them.
struct Sent {
    QAccessible::Event type;
    QString object;
    QAccessible::Role role;
    QString name;
    bool operator==(const Sent &o) const
    {
        return type == o.type && object == o.object && role == o.role && name == o.name;
    }
};
QList<Sent> *sent = nullptr;

void record(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (sent == nullptr || iface == nullptr || event->object() == nullptr)
        return;
    QString name = iface->text(QAccessible::Name);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement)
        name = static_cast<QAccessibleAnnouncementEvent *>(event)->message();
#endif
    sent->append({event->type(), event->object()->objectName(), iface->role(), name});
}

// What a reader speaks without focus: a notification that shows, or (from
// Qt 6.8) an announcement.
bool spoken_without_focus(const Sent &e)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (e.type == QAccessible::Announcement)
        return true;
#endif
    return e.type == QAccessible::ObjectShow && e.role == QAccessible::Notification;
}

// The lines spoken without focus, as object name and text.
QList<QPair<QString, QString>> spoken(const QList<Sent> &events)
{
    QList<QPair<QString, QString>> said;
    for (const Sent &e : events) {
        if (spoken_without_focus(e))
            said.append({e.object, e.name});
    }
    return said;
}

// The result line's part of those.
QList<QPair<QString, QString>> result_line(const QList<QPair<QString, QString>> &said)
{
    QList<QPair<QString, QString>> line;
    for (const auto &entry : said) {
        if (entry.first == QLatin1String("label_result"))
            line.append(entry);
    }
    return line;
}

// Opened links, instead of a browser.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Answers each message box with Alt and the key given, as a keyboard user.
class KeyAnswerer : public QObject
{
public:
    explicit KeyAnswerer(Qt::Key key) : key_(key)
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible())
                QTest::keyClick(box, key_, Qt::AltModifier);
        });
        timer_.start(20);
    }

private:
    Qt::Key key_;
    QTimer timer_;
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void init() { simhid::reset(); }

    // Every control and every line that changes has a role and a name; the
    // two value lines say which caption they belong to.
    void main_window_tree()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(plug_lens_offered_update(*w) > 0);
        // Readers get the lens line's new name with its announcement.
        QTRY_COMPARE(QAccessible::queryAccessibleInterface(label(*w, "label_5"))->text(QAccessible::Name),
                     QStringLiteral("Halvex-40R 202203150930"));
        QHash<QString, QPair<QAccessible::Role, QString>> seen;
        walk(QAccessible::queryAccessibleInterface(w.get()), seen);

        const QList<std::tuple<QString, QAccessible::Role, QString>> expected{
            {"pushButtonLoad", QAccessible::Button, en_zh("Update", "更新(U)")},
            {"pushButton_3", QAccessible::Button, en_zh("About", "关于(A)")},
            {"progressBar", QAccessible::ProgressBar, en_zh("Update progress", "更新进度")},
            {"label_5", QAccessible::Notification, QStringLiteral("Halvex-40R 202203150930")},
            {"label_3", QAccessible::StaticText, QStringLiteral("Halvex-40R  V110  202307241440")},
            {"label_Url", QAccessible::Link, QStringLiteral("www.vordane.com")},
        };
        for (const auto &[name, role, text] : expected) {
            QVERIFY2(seen.contains(name), qPrintable(name));
            QCOMPARE(seen[name].first, role);
            QCOMPARE(seen[name].second, text);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(label(*w, "label_5"))->text(QAccessible::Description),
                 en_zh("Device Infor:", "设备信息"));
        QCOMPARE(QAccessible::queryAccessibleInterface(label(*w, "label_3"))->text(QAccessible::Description),
                 en_zh("Firmware Infor:", "固件信息"));
        // An announced line has no label relation: a reader would say the
        // caption in place of the line's own text.
        QVERIFY(QAccessible::queryAccessibleInterface(label(*w, "label_5"))->relations(QAccessible::Label).isEmpty());
        const auto labelled = QAccessible::queryAccessibleInterface(label(*w, "label_3"))
                                  ->relations(QAccessible::Label);
        QCOMPARE(labelled.size(), 1);
        QCOMPARE(labelled.first().first->object(), label(*w, "label_2"));
        QCOMPARE(seen.value(QStringLiteral("textBrowser_uiguide")).second, en_zh("Update steps", "升级步骤"));
        every_focusable_widget_is_named(*w);
    }

    // The lens's arrival, "Updating" and the job's outcome are each said
    // once without focus, none of them bare; a fast failure still lets
    // "Updating" be read before the outcome replaces it.
    void changes_are_announced_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("success") << false << en_zh("Updated successfully", "升级完成");
        QTest::newRow("failure") << true << en_zh("Updated failed", "升级失败");
    }

    void changes_are_announced()
    {
        // Events flow only where the platform runs accessibility: the xcb
        // one, which ctest's gui_accessibility_events gives this test. Its
        // bridge waits for the accessibility bus, which a desktop starts
        // and a bare session only on request.
        QDBusConnection session = QDBusConnection::sessionBus();
        if (session.isConnected())
            session.interface()->startService(QStringLiteral("org.a11y.Bus"));
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
            QSKIP("accessibility is not active on this platform (see gui_accessibility_events)");
        QFETCH(bool, fails);
        QFETCH(QString, outcome);
        QList<Sent> events;
        sent = &events;
        const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(record);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        if (fails)
            simhid::lens(id)->faults.bad_ack_block = 3;
        QTRY_VERIFY(spoken(events).contains({"label_5", "Halvex-40R 202203150930"}));
        const qsizetype before_job = events.size();
        button(*w, "pushButtonLoad")->click();
        QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_result")->text(), outcome, 20000);
        const QList<QPair<QString, QString>> expected{{"label_result", en_zh("Updating", "升级中")},
                                                      {"label_result", outcome}};
        QTRY_COMPARE(result_line(spoken(events.mid(before_job))), expected);
        // A failure's explanation is said after the failure, on its own.
        if (fails) {
            QTRY_VERIFY(!label(*w, "label_explain")->text().isEmpty());
            const auto said = spoken(events.mid(before_job));
            const QPair<QString, QString> explained{"label_explain", label(*w, "label_explain")->text()};
            QCOMPARE(said.count(explained), 1);
            QVERIFY(said.indexOf(explained) > said.indexOf(expected.last()));
        }
        QAccessible::installUpdateHandler(previous);
        sent = nullptr;

        for (const auto &[object, text] : spoken(events))
            QVERIFY2(!text.isEmpty(), qPrintable(object));
    }

    // Under a failure, a line says what happened to the lens and what to
    // do next, in the window's language: whole, in the window, above the
    // guide that makes room for it, and as a notification that a reader
    // gets by its own text. The longest texts have three-digit blocks.
    void failure_is_explained_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("explained");
        QTest::addColumn<int>("failed_before");   // failures in a row on this lens before the job
        const QString keep = en_zh("Keep the lens connected and press Update again.",
                                   "请保持镜头连接，然后再次点击「更新(U)」。");
        const QString connect = en_zh("Connect the lens again, then press Update again.",
                                      "请重新连接镜头，然后再次点击「更新(U)」。");
        QTest::newRow("no answer to the connect")
            << "silent connect" << 0
            << en_zh("The lens stopped answering at the start of the transfer.", "镜头在传输开始时停止响应。") + '\n'
                   + keep << 0;
        QTest::newRow("no answer at block 3")
            << "no ack" << 2
            << en_zh("The lens stopped answering at block 3 of 111.", "镜头在第 3 块（共 111 块）时停止响应。") + '\n'
                   + keep << 0;
        QTest::newRow("no answer at block 111")
            << "no ack" << 110
            << en_zh("The lens stopped answering at block 111 of 111.", "镜头在第 111 块（共 111 块）时停止响应。")
                   + '\n' + keep << 0;
        QTest::newRow("refused block 111")
            << "bad ack" << 110
            << en_zh("The lens refused block 111 of 111.", "镜头拒收第 111 块（共 111 块）。") + '\n' + keep << 0;
        QTest::newRow("no confirmation at the end")
            << "no confirmation" << 0
            << en_zh("The lens did not confirm the new firmware.", "镜头在结束时未确认新固件。") + '\n' + keep << 0;
        QTest::newRow("unplugged at block 100")
            << "unplugged" << 99
            << en_zh("The connection to the lens was lost at block 100 of 111.",
                     "与镜头的连接在第 100 块（共 111 块）时中断。")
                   + '\n' + connect << 0;
        // The second failure in a row on the lens, and the third.
        const QString at_block_3 = en_zh("The lens stopped answering at block 3 of 111.",
                                          "镜头在第 3 块（共 111 块）时停止响应。") + '\n' + keep + '\n';
        QTest::newRow("no answer at block 3, the second in a row")
            << "no ack" << 2
            << at_block_3 + en_zh("Failed twice in a row: try another USB port or cable.",
                                  "已连续失败两次：\n请换一个 USB 接口或另一根 USB 线再试。") << 1;
        QTest::newRow("no answer at block 3, the third in a row")
            << "no ack" << 2
            << at_block_3 + en_zh("Failed 3 times in a row: send VORDANE support what\nbrimlock --history shows "
                                  "for this lens (in a terminal).",
                                  "已连续失败 3 次：\n请将此镜头的更新记录发送给 VORDANE 客服\n（在终端中运行 brimlock "
                                  "--history 查看）。") << 2;
    }

    void failure_is_explained()
    {
        QFETCH(QString, fault);
        QFETCH(int, block);
        QFETCH(QString, explained);
        QFETCH(int, failed_before);
        QFile::remove(UpdateHistory::default_path());
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        for (int i = 0; i < failed_before; ++i) {
            w->job.history.started({w->usb_hid->dev_product, w->usb_hid->dev_serial, {}, {}, {}, {}, "x"});
            w->job.history.ended(QStringLiteral("usb device no ack!"));
        }
        vlens::Faults &faults = simhid::lens(id)->faults;
        if (fault == QLatin1String("silent connect"))
            faults.silent_command = CMD_CONNECT;
        else if (fault == QLatin1String("no ack"))
            faults.no_ack_block = block;
        else if (fault == QLatin1String("bad ack"))
            faults.bad_ack_block = block;
        else if (fault == QLatin1String("no confirmation"))
            faults.disconnect_refuses = true;
        else
            simhid::unplug_after_writes(id, 1 + 19 * block + 1);   // connect, the blocks before, one packet
        QLabel *explanation = label(*w, "label_explain");
        QVERIFY(!explanation->isVisible());
        const QRect guide_before = w->findChild<QWidget *>(QStringLiteral("textBrowser_uiguide"))->geometry();

        button(*w, "pushButtonLoad")->click();
        QTRY_COMPARE_WITH_TIMEOUT(explanation->text(), explained, 20000);
        QCOMPARE(label(*w, "label_result")->text(), en_zh("Updated failed", "升级失败"));
        QVERIFY(explanation->isVisible());
        QVERIFY2(shows_whole(explanation), qPrintable(explanation->text()));
        const QRect line = explanation->geometry();
        QVERIFY(w->rect().contains(line));
        QVERIFY(line.top() > label(*w, "label_result")->geometry().bottom());
        const QRect guide = w->findChild<QWidget *>(QStringLiteral("textBrowser_uiguide"))->geometry();
        QVERIFY(guide.top() > line.bottom());
        QCOMPARE(guide.bottom(), guide_before.bottom());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(explanation);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->text(QAccessible::Name), explained);
        // The README's pictures, when asked for.
        const QString pictures = qEnvironmentVariable("BRIMLOCK_SCREENSHOT_DIR");
        if (!pictures.isEmpty() && QTest::currentDataTag() == QLatin1String("no answer at block 3"))
            QVERIFY(w->grab().save(pictures + en_zh("/failure-en.png", "/failure-zh.png")));
    }

    // Each step draws at once; readers get the first of a burst at once
    // and the rest as one value later, never a change per step.
    void progress_steps_are_paced()
    {
        PacedProgressBar bar;
        bar.setRange(0, 100);
        QSignalSpy changes(&bar, &QProgressBar::valueChanged);
        for (int percent = 1; percent <= 100; ++percent) {
            bar.show_progress(percent);
            QCOMPARE(bar.shown(), percent);
        }
        QCOMPARE(changes.size(), 1);
        QCOMPARE(bar.value(), 1);
        QTRY_COMPARE(bar.value(), 100);
        QCOMPARE(changes.size(), 2);

        bar.show_progress(40);
        bar.show_progress(41);
        bar.settle();
        QCOMPARE(bar.value(), 41);
        QCOMPARE(bar.text(), QStringLiteral("41%"));
    }

    // A user who switches to another window during the job finds the focus
    // on About when coming back, not on the bar that no longer takes it;
    // the failed job's line, once cleared by the unplug, names nothing.
    void after_a_job_in_the_background()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        simhid::lens(id)->faults.bad_ack_block = 3;
        QTest::keyClick(button(*w, "pushButtonLoad"), Qt::Key_Space);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_result")->text(), en_zh("Updated failed", "升级失败"), 20000);
        other.hide();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(QApplication::focusWidget(), button(*w, "pushButton_3"));

        QTRY_VERIFY(w->outcome_seen_again);
        simhid::unplug(id);
        QVERIFY(wait_for_lens_line(*w, en_zh("Not connnect", "未连接")));
        QCOMPARE(label(*w, "label_result")->text(), QString());
        QTRY_COMPARE(QAccessible::queryAccessibleInterface(label(*w, "label_result"))->text(QAccessible::Name),
                     QString());
    }

    // A reader may read and measure the update steps up to their end: no
    // warning, no endless loop, the lines as they show.
    void guide_text_reads_to_its_end()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QTextCursor")));
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QAccessibleTextInterface *guide =
            QAccessible::queryAccessibleInterface(w->findChild<QWidget *>(QStringLiteral("textBrowser_uiguide")))
                ->textInterface();
        QVERIFY(guide != nullptr);
        const int count = guide->characterCount();
        QVERIFY(count > 0);
        int start = 0;
        int end = 0;
        for (int kind = QAccessible::CharBoundary; kind <= QAccessible::NoBoundary; ++kind) {
            const auto boundary = QAccessible::TextBoundaryType(kind);
            for (int offset : {-2, -1, 0, count - 1, count, count + 1}) {
                guide->textAtOffset(offset, boundary, &start, &end);
                QVERIFY(start <= end && end <= count);
                guide->textBeforeOffset(offset, boundary, &start, &end);
                guide->textAfterOffset(offset, boundary, &start, &end);
                QVERIFY(start <= end && end <= count);
            }
        }
        // Qt's own text interface warns here.
        guide->characterRect(count);
        guide->attributes(count, &start, &end);
        QVERIFY(guide->characterRect(count + 1).isNull() && guide->characterRect(-1).isNull());
        QCOMPARE(guide->text(5, 2), QString());
        QCOMPARE(guide->offsetAtPoint(guide->characterRect(1).center()), 1);
        const QString first_line = guide->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(first_line.trimmed(), guide->text(0, count).section(QLatin1Char('\n'), 0, 0));
        QCOMPARE(guide->textAtOffset(count - 1, QAccessible::LineBoundary, &start, &end).isEmpty(), false);
        // The end of the text is a place too: a reader there is at an empty
        // line of its own, and reads the last line back from it.
        guide->textAtOffset(count, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, count);
        QCOMPARE(end, count);
        const QString last_line = guide->textBeforeOffset(count, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(last_line.trimmed(), guide->text(0, count).trimmed().section(QLatin1Char('\n'), -1).trimmed());
        QCOMPARE(end, count);
    }

    void about_dialog_tree()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        button(*w, "pushButton_3")->click();
        QVERIFY(w->about_dlg != nullptr && w->about_dlg->isVisible());
        QHash<QString, QPair<QAccessible::Role, QString>> seen;
        walk(QAccessible::queryAccessibleInterface(w->about_dlg), seen);
        QCOMPARE(seen.value(QStringLiteral("label_app_name")).second,
                 en_zh("VORDANE Fimrware Update Tool  Version: 1.2", "VORDANE 固件更新工具 版本: 1.2"));
        QCOMPARE(seen.value(QStringLiteral("textBrowser")).second, QStringLiteral("FW log"));
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value().first != QAccessible::NoRole, qPrintable(it.key()));
        every_focusable_widget_is_named(*w->about_dlg);
    }

    // The question with Alt+Y, the first focus on Update, Tab from Update to
    // About to the link and Shift+Tab back, Space on Update and on About,
    // Escape out of About, Enter on the link.
    // The Chinese buttons' keys, Alt+A and Alt+U, act as their texts say;
    // English texts promise none, and the keys do nothing there.
    void access_keys()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        const bool keys = !english_run();
        QTest::keyClick(w.get(), Qt::Key_A, Qt::AltModifier);
        QTest::qWait(300);
        QCOMPARE(w->about_dlg != nullptr && w->about_dlg->isVisible(), keys);
        if (keys) {
            QTest::keyClick(w->about_dlg, Qt::Key_Escape);
            QTRY_VERIFY(!w->about_dlg->isVisible());
        }
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_U, Qt::AltModifier);
        QTest::qWait(300);
        QCOMPARE(w->transferring, keys);
        if (keys)
            QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_result")->text(), en_zh("", "升级完成"), 20000);
    }

    void keyboard_alone()
    {
        LinkCatcher links;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
        std::unique_ptr<Widget> w;
        {
            KeyAnswerer answerer(Qt::Key_Y);
            w = std::make_unique<Widget>();
        }
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // With no lens at the start, Update is on and has the first focus.
        QPushButton *update = button(*w, "pushButtonLoad");
        QCOMPARE(QApplication::focusWidget(), update);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button(*w, "pushButton_3"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), label(*w, "label_Url"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(links.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.vordane.com"))});
        // Shift+Tab leaves the link backwards as Tab leaves it forwards.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), button(*w, "pushButton_3"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), label(*w, "label_Url"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), update);

        // During the job the focus is on the bar, and Tab from it reaches
        // only what is on; after it, the focus is on About (Update waits
        // for the lens to be read again).
        QTest::keyClick(update, Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), progress(*w));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), label(*w, "label_Url"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), progress(*w));
        QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_result")->text(), en_zh("Updated successfully", "升级完成"), 20000);
        QVERIFY(simhid::lens(id)->updated());
        QPushButton *about = button(*w, "pushButton_3");
        // After the second in which the result is read.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), about, 3000);
        QCOMPARE(progress(*w)->focusPolicy(), Qt::NoFocus);
        // Back with its new firmware: the line says it may be unplugged,
        // whole in the run's language, as a notification readers get.
        QLabel *below = label(*w, "label_explain");
        QTRY_COMPARE_WITH_TIMEOUT(below->text(), en_zh("The lens has its new firmware: you may unplug it now.",
                                                       "镜头已是新固件，现在可以断开连接。"), 3000);
        QVERIFY(shows_whole(below));
        QCOMPARE(QAccessible::queryAccessibleInterface(below)->text(QAccessible::Name), below->text());

        QTest::keyClick(about, Qt::Key_Space);
        QTRY_VERIFY(w->about_dlg != nullptr && w->about_dlg->isVisible());
        QTest::keyClick(w->about_dlg, Qt::Key_Escape);
        QTRY_VERIFY(!w->about_dlg->isVisible());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
