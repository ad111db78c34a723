// Start-up, the texts of both languages and the About dialog. Registered
// once with a Chinese and once with a German locale; BRIMLOCK_TEST_LANGUAGE
// says which texts the run expects.
#include "dialog.h"
#include "gui_helpers.h"
#include "usbhid.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <QWindow>
#include <QTextBrowser>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds the real window against the simulated HID library and checks what a user first sees: the
// start-up question, the idle window, the About dialog and the hint for a lens that cannot be
// opened. A BoxAnswerer answers and records the message boxes, and tr2() picks the expected text
// for the language of the run. The program has two roles. main() runs the tests, unless
// BRIMLOCK_STARTUP_NO_CHILD is set: then it builds the window, answers No and reports from an exit
// handler, and the test that started it reads that report from its output.
bool chinese()
{
    return qEnvironmentVariable("BRIMLOCK_TEST_LANGUAGE") == QLatin1String("zh");
}

QString tr2(const char *en, const char *zh)
{
    // Both literals are UTF-8 bytes in the source, so the Chinese one must be decoded as such and
    // not as Latin-1.
    return QString::fromUtf8(chinese() ? zh : en);
}

QString app_name()
{
    return tr2("VORDANE Fimrware Update Tool  Version: 1.2", "VORDANE 固件更新工具 版本: 1.2");
}

// QTextDocument keeps a CR LF line end as a paragraph break after a CR.
QString plain(QString s)
{
    // Both sides of a comparison go through this, since the expected texts hold CR LF as well:
    // "a\r\nb" becomes "a\nb". A CR without an LF after it stays and still shows as a difference.
    return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// An atexit handler takes no argument, so the answerer reaches report_child_exit() through this
// pointer. It is set before the handler is registered.
BoxAnswerer *child_answerer = nullptr;

void report_child_exit()
{
    // The parent looks for these lines word for word, line ends included, so the format and
    // answer_no_exits_before_any_hid_call() must change together.
    std::printf("boxes %lld\nhid-calls %zu\n", qlonglong(child_answerer->seen.size()), simhid::calls().size());
    std::fflush(stdout);
}

// Child mode: construct the window and answer No.
int run_startup_no_child(int argc, char **argv)
{
    QApplication app(argc, argv);
    simhid::reset();
    child_answerer = new BoxAnswerer(QMessageBox::No);
    std::atexit(report_child_exit);
    Widget w;
    // As the program's own start does: the window ends it through main.
    if (w.start_refused >= 0)
        return w.start_refused;
    std::printf("constructed\n");
    return 3;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so a plugged lens or a forced
    // failure does not reach the next one.
    void init() { simhid::reset(); }

    void answer_yes_builds_the_idle_window()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);

        QCOMPARE(answerer.seen.size(), 1);
        const SeenBox question = answerer.seen.first();
        const QString title = tr2("Halvex-40 FM Updater ", "Halvex-40 更新程序");
        QCOMPARE(question.title, title);
        QCOMPARE(question.text,
                 tr2("Ensure the lens is removed from the camera before updating.\r\n"
                     "Please follow Steps 1-8 as below for Lens Firmware Update.",
                     "请确保镜头已经从相机上拆下，再连接USB线\r\n\r\n"
                     "更新完成后，请务必断开USB线与镜头的连接，然后重新装入"));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        // Before the window exists, a box stands alone.
        QCOMPARE(question.parent, nullptr);

        QCOMPARE(w->is_english, chinese() ? 0 : 1);
        QCOMPARE(w->windowTitle(), title);
        QCOMPARE(label(*w, "label")->text(), tr2("Device Infor:", "设备信息"));
        QCOMPARE(label(*w, "label_2")->text(), tr2("Firmware Infor:", "固件信息"));
        QCOMPARE(label(*w, "label_5")->text(), tr2("Not connnect", "未连接"));
        QCOMPARE(label(*w, "label_3")->text(), tr2("Not specified", "未指定"));
        QCOMPARE(label(*w, "label_6")->text(), tr2("Please Get latest updates at:", "请从VORDANE官网获取最新固件:"));
        QCOMPARE(label(*w, "label_result")->text(), tr2("Connect LENS First", "请先连接镜头"));
        QCOMPARE(button(*w, "pushButtonLoad")->text(), tr2("Update", "更新(U)"));
        QCOMPARE(button(*w, "pushButton_3")->text(), tr2("About", "关于(A)"));
        QCOMPARE(w->text_update, tr2("Update", "更新(U)"));
        QCOMPARE(w->text_noneed, tr2("NoNeed", "无须更新"));
        // The fixed widths, or the texts' own where the font needs more.
        const int caption_width = chinese() ? 60 : 90;
        QVERIFY(label(*w, "label")->maximumWidth() >= caption_width);
        QCOMPARE(label(*w, "label_2")->maximumWidth(), label(*w, "label")->maximumWidth());

        const QString guide = chinese()
            ? QString::fromUtf8("1、关闭相机电源，并从相机上取下镜头;\r\n2、打开更新软件;\r\n"
                                "3、通过USB线将镜头连接到电脑;\r\n4、点击\"更新(U)\"开始固件更新;\r\n"
                                "5、更新过程中，升级界面将提示更新进度，请等待更新完成;\r\n"
                                "6、断开镜头与USB线的连接;\r\n")
            : QStringLiteral("1. Turn off the camera, remove the battery.\r\n2. Detach the lens from camera.\r\n"
                             "3. Open the update software.\r\n"
                             "4. Connect the lens to the computer with USB cable.\r\n"
                             "5. Click [Start] to update the firmware.\r\n"
                             "6. Please waiting for upgrading finished.\r\n"
                             "7. Disconnect the lens and USB cable.\r\n8. Attached Lens to camera.\r\n");
        QCOMPARE(plain(w->findChild<QTextBrowser *>("textBrowser_uiguide")->toPlainText()), plain(guide));

        // Idle controls, fixed size, no maximise button.
        QCOMPARE(progress(*w)->value(), 0);
        QVERIFY(!progress(*w)->isTextVisible());
        QVERIFY(button(*w, "pushButtonLoad")->isEnabled());
        QVERIFY(button(*w, "pushButton_3")->isEnabled());
        QCOMPARE(w->minimumSize(), QSize(400, 330));
        QCOMPARE(w->maximumSize(), QSize(400, 330));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!w->windowIcon().isNull());
        QVERIFY(label(*w, "label_Url")->text().contains(QLatin1String("href=")));

        // Engine in its running thread, HID up, polling on, catalogue loaded.
        QVERIFY(w->thread.isRunning());
        QCOMPARE(w->usb_hid->thread(), &w->thread);
        QVERIFY(simhid::initialised());
        QVERIFY(w->monitor_timer->isActive());
        QCOMPARE(w->monitor_timer->interval(), 200);
        QVERIFY(w->fm_loaded);
        QCOMPARE(w->fm_count, 2);

        // Teardown destroys the engine: the HID library is released.
        w.reset();
        QVERIFY(!simhid::initialised());
        QCOMPARE(simhid::open_handles(), 0);
    }

    void answer_no_exits_before_any_hid_call()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIMLOCK_STARTUP_NO_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        const QByteArray out = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(out.contains("boxes 1\n"), out.constData());
        QVERIFY2(out.contains("hid-calls 0\n"), out.constData());
        QVERIFY(!out.contains("constructed"));
    }

    // A desktop's larger font (Plasma's Noto Sans 10, GNOME's Cantarell 11)
    // widens the captions rather than cutting them; the link moves over.
    void captions_fit_the_font_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("the default font") << 0;
        QTest::newRow("10 pt") << 10;
        QTest::newRow("11 pt") << 11;
        // A larger desktop font: the window widens for the link.
        QTest::newRow("12 pt") << 12;
        QTest::newRow("14 pt") << 14;
    }

    void captions_fit_the_font()
    {
        QFETCH(int, points);
        const QFont before = QApplication::font();
        QFont font = before;
        if (points > 0)
            font.setPointSize(points);
        QApplication::setFont(font);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QApplication::setFont(before);
        for (const char *name : {"label", "label_2", "label_6", "label_Url"}) {
            QLabel *caption = label(*w, name);
            const int needed = caption->fontMetrics().horizontalAdvance(name == QByteArray("label_Url")
                                                                            ? QStringLiteral("www.vordane.com")
                                                                            : caption->text());
            QVERIFY2(needed <= caption->contentsRect().width(),
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(name).arg(needed).arg(caption->contentsRect().width())));
        }
        QVERIFY(label(*w, "label_6")->geometry().right() < label(*w, "label_Url")->geometry().left());
        QVERIFY2(label(*w, "label_Url")->geometry().right() < w->width(),
                 qPrintable(QStringLiteral("%1 in %2").arg(label(*w, "label_Url")->geometry().right()).arg(w->width())));
        if (points <= 11)
            QCOMPARE(w->size(), QSize(400, 330));
    }

    // The link reads on a dark colour scheme too (Breeze Dark's window
    // and link colours), in the window and in About.
    void link_colour_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");
        QTest::newRow("light") << "#efefef" << "#2980b9" << "#0000ff";
        QTest::newRow("dark") << "#202326" << "#1d99f3" << "#1d99f3";
        QTest::newRow("dark with a dark link") << "#202326" << "#0000ff" << "#6fa8ff";
    }

    void link_colour()
    {
        QFETCH(QString, window);
        QFETCH(QString, link);
        QFETCH(QString, shown);
        const QPalette before = QApplication::palette();
        QPalette scheme = before;
        scheme.setColor(QPalette::Window, QColor(window));
        scheme.setColor(QPalette::Link, QColor(link));
        QApplication::setPalette(scheme);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        button(*w, "pushButton_3")->click();
        QTRY_VERIFY(w->about_dlg != nullptr);
        const QString colour = QStringLiteral("color:%1;").arg(shown);
        QLabel *about_link = w->about_dlg->findChild<QLabel *>(QStringLiteral("label"));
        QVERIFY2(label(*w, "label_Url")->text().contains(colour), qPrintable(label(*w, "label_Url")->text()));
        QVERIFY(about_link->text().contains(colour));
        // The desktop's scheme switched while the program runs: the link
        // follows, in the window and in About.
        QApplication::setPalette(before);
        const QString light = QStringLiteral("color:#0000ff;");
        QTRY_VERIFY2(label(*w, "label_Url")->text().contains(light), qPrintable(label(*w, "label_Url")->text()));
        QTRY_VERIFY(about_link->text().contains(light));
    }

    // Fixed-size windows: a maximize or full-screen request (a title bar's
    // button) leaves them as they are.
    void larger_states_are_declined()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        button(*w, "pushButton_3")->click();
        QTRY_VERIFY(w->about_dlg != nullptr && w->about_dlg->isVisible());
        for (QWidget *window : {static_cast<QWidget *>(w.get()), static_cast<QWidget *>(w->about_dlg)}) {
            const QSize size = window->size();
            for (Qt::WindowState larger : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
                // As a title bar's button asks it, through the platform.
                window->windowHandle()->setWindowStates(larger);
                QTRY_COMPARE(window->windowState(), Qt::WindowNoState);
                // The platform's own echo of the request comes after.
                QTest::qWait(200);
                QCOMPARE(window->windowState(), Qt::WindowNoState);
                QCOMPARE(window->size(), size);
                QTest::qWait(1000);
            }
        }
        // A compositor that insists (a rule forcing full screen) asks
        // again at each decline: the window gives in after a few, with no
        // loop between the two.
        int asked = 0;
        QElapsedTimer insisting;
        insisting.start();
        while (insisting.elapsed() < 500) {
            if (w->windowState() == Qt::WindowNoState) {
                w->windowHandle()->setWindowStates(Qt::WindowFullScreen);
                ++asked;
            }
            QTest::qWait(5);
        }
        QVERIFY2(asked <= 4, qPrintable(QString::number(asked)));
        QCOMPARE(w->windowState(), Qt::WindowFullScreen);
        // Back to normal, then one that insists slowly, 400 ms after each
        // decline: it has its way too, rather than trading states for ever.
        w->setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(w->windowState(), Qt::WindowNoState);
        QTest::qWait(1100);
        asked = 0;
        insisting.restart();
        while (insisting.elapsed() < 4000 && asked < 10) {
            if (w->windowState() == Qt::WindowNoState) {
                QTest::qWait(400);
                w->windowHandle()->setWindowStates(Qt::WindowFullScreen);
                ++asked;
            }
            QTest::qWait(5);
        }
        QVERIFY2(asked <= 4, qPrintable(QString::number(asked)));
        QCOMPARE(w->windowState(), Qt::WindowFullScreen);
    }

    void hid_library_failure_warns_and_starts()
    {
        // Must come before start_window(), as the library is initialised while the window starts.
        // The second box seen is then the warning, after the start-up question.
        simhid::set_init_fails(true);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen[1].title, QStringLiteral("Err"));
        QCOMPARE(answerer.seen[1].text, QStringLiteral("USB ERR!"));
        QCOMPARE(answerer.seen[1].icon, QMessageBox::Warning);
        QCOMPARE(label(*w, "label_5")->text(), tr2("Not connnect", "未连接"));
        QVERIFY(w->monitor_timer->isActive());
    }

    void about_dialog_shows_name_maker_and_package_log()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        button(*w, "pushButton_3")->click();

        Dialog *first = w->about_dlg;
        QVERIFY(first != nullptr);
        QVERIFY(first->isVisible());
        QVERIFY(first->isModal());
        QCOMPARE(first->parent(), w.get());
        QCOMPARE(first->windowTitle(), tr2("About", "关于"));
        QCOMPARE(first->findChild<QLabel *>("label_app_name")->text(), app_name());
        QVERIFY(first->findChild<QLabel *>("label_company")->text() != QLatin1String("TextLabel"));
        QVERIFY(!first->findChild<QLabel *>("label_image")->pixmap().isNull());
        QVERIFY(first->findChild<QLabel *>("label")->text().contains(QLatin1String("href=")));
        QCOMPARE(first->minimumSize(), QSize(390, 360));
        QCOMPARE(first->maximumSize(), QSize(390, 360));
        QVERIFY(!(first->windowFlags() & Qt::WindowContextHelpButtonHint));
        // Packages in table order: the larger s package first.
        QCOMPARE(plain(first->findChild<QTextBrowser *>("textBrowser")->toPlainText()),
                 QStringLiteral("FW log\n\nHalvex-40s  V11  202603231558\t\nHalvex-40R  V110  202307241440\t"));

        // Accepting hides the dialog but does not delete it. The second click builds a new one,
        // and the first stays a child of the window, so the pointer is still valid below and the
        // window has two dialogs.
        first->accept();
        QVERIFY(!first->isVisible());
        button(*w, "pushButton_3")->click();
        QVERIFY(w->about_dlg != first);
        const QList<Dialog *> dialogs = w->findChildren<Dialog *>();
        QCOMPARE(dialogs.size(), 2);
        QVERIFY(!first->isVisible());
        QVERIFY(w->about_dlg->isVisible());
    }

    // The hint for a lens that cannot be opened shows whole on the result
    // line, which is as wide as the progress bar above it: a reason too long
    // for it gives way in its middle, and the advice stays.
    void open_hint_shows_whole_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short reason") << "Permission denied" << true;
        QTest::newRow("long reason") << "Remote I/O error while the lens's USB link was being reset by the hub" << false;
    }

    void open_hint_shows_whole()
    {
        QFETCH(QString, reason);
        QFETCH(bool, whole);
        // Without a Chinese font the measured size would be that of substitute glyphs and say
        // nothing about the real text.
        if (chinese() && QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            QSKIP("No font for Chinese is installed (fonts-noto-cjk): the Chinese hint cannot be measured.");
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The lens is plugged in while the window is already polling, so the hint comes later;
        // QTRY_VERIFY below runs the event loop until it does.
        simhid::set_open_fails(simhid::plug(older_r_lens()), true, reason.toStdWString());

        QLabel *result = label(*w, "label_result");
        const QString start = tr2("Lens found, can't open: ", "镜头已连接但无法打开: ");
        const QString advice = tr2(" (man brimlock)", " (见 man brimlock)");
        QTRY_VERIFY(result->text().startsWith(start));
        // Read once, so that the checks below all judge the same text even if the label changes
        // meanwhile.
        const QString hint = result->text();
        QVERIFY2(hint.endsWith(advice), qPrintable(hint));
        // What stands between the two fixed parts. In English these have 24 and 15 characters, so
        // a hint of 56 leaves 17, the length of "Permission denied".
        const QString shown = hint.mid(start.size(), hint.size() - start.size() - advice.size());
        if (whole) {
            QCOMPARE(shown, reason);
        } else {
            QVERIFY2(shown.contains(QChar(0x2026)) && shown.size() < reason.size(), qPrintable(shown));
            // The part before the ellipsis (U+2026) must begin the reason and the part after it
            // must end it: "Remote…hub" would pass with "Remote" and "hub".
            QVERIFY2(reason.startsWith(shown.section(QChar(0x2026), 0, 0)), qPrintable(shown));
            QVERIFY(reason.endsWith(shown.section(QChar(0x2026), 1)));
        }
        QCOMPARE(result->geometry(), QRect(20, 135, 361, 21));
        const QRect room = result->contentsRect();
        // Only the alignment is passed, no word wrap, so the hint is measured as one line. A text
        // too wide or too high gives a rectangle that reaches out of the label.
        const QRect needed = result->fontMetrics().boundingRect(room, int(result->alignment()), hint);
        QVERIFY2(room.contains(needed),
                 qPrintable(QStringLiteral("the hint in %1 pt %2 needs %3 x %4, the label has %5 x %6")
                                .arg(QString::number(result->font().pointSizeF()), result->fontInfo().family())
                                .arg(needed.width()).arg(needed.height()).arg(room.width()).arg(room.height())));
    }

    // The name line carries the version, the one fact a user opens About
    // for: in the platform's default font it must show whole, wrapped as the
    // label wraps, and leave the controls around it clear.
    void about_name_line_shows_whole()
    {
        if (chinese() && QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            QSKIP("No font for Chinese is installed (fonts-noto-cjk): the Chinese name line cannot be measured.");
        // Built without a main window, so no start-up question appears and no BoxAnswerer is
        // needed.
        Dialog about(nullptr);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));

        const QLabel *name = about.findChild<QLabel *>("label_app_name");
        QCOMPARE(name->text(), app_name());
        const QRect room = name->contentsRect();
        // The wrap flag follows the label's own setting, so that the text is measured with the
        // line breaks it is drawn with.
        const int flags = int(name->alignment()) | (name->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed = name->fontMetrics().boundingRect(room, flags, name->text());
        QVERIFY2(room.contains(needed),
                 qPrintable(QStringLiteral("\"%1\" in %2 pt %3 needs %4 x %5, the label has %6 x %7")
                                .arg(name->text(), QString::number(name->font().pointSizeF()), name->fontInfo().family())
                                .arg(needed.width()).arg(needed.height()).arg(room.width()).arg(room.height())));

        for (const char *other : {"label_company", "label", "label_image", "horizontalLayoutWidget", "textBrowser"}) {
            const QWidget *w = about.findChild<QWidget *>(QLatin1String(other));
            // geometry() is relative to the parent, so the comparison holds only for widgets that
            // share one. On failure the message names the widget that is overlapped.
            QVERIFY2(!name->geometry().intersects(w->geometry()), other);
        }
        // The name line must not have gained its room by making the dialog larger.
        QCOMPARE(about.size(), QSize(390, 360));
    }
};

int main(int argc, char **argv)
{
    // Decided before an application object exists, since the child builds its own and a process
    // may have only one.
    if (qEnvironmentVariableIsSet("BRIMLOCK_STARTUP_NO_CHILD"))
        return run_startup_no_child(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
