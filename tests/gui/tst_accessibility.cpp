// The window as a screen reader and a keyboard user meet it: the
// accessibility tree's roles and names (in the language of the run's
// locale), and a whole update done with the keyboard alone.
#include "dialog.h"
#include "gui_helpers.h"
#include "usbhid.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QMessageBox>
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
    if (sent != nullptr && iface != nullptr && event->object() != nullptr)
        sent->append({event->type(), event->object()->objectName(), iface->role(), iface->text(QAccessible::Name)});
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
        QHash<QString, QPair<QAccessible::Role, QString>> seen;
        walk(QAccessible::queryAccessibleInterface(w.get()), seen);

        const QList<std::tuple<QString, QAccessible::Role, QString>> expected{
            {"pushButtonLoad", QAccessible::Button, en_zh("Update", "更新(U)")},
            {"pushButton_3", QAccessible::Button, en_zh("About", "关于(A)")},
            {"progressBar", QAccessible::ProgressBar, en_zh("Update progress", "更新进度")},
            {"label_5", QAccessible::Notification, QStringLiteral("Halvex-40R 202203150930")},
            {"label_3", QAccessible::StaticText, QStringLiteral("Halvex-40R  V110  202307241440")},
            {"label_Url", QAccessible::StaticText, QStringLiteral("www.vordane.com")},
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
        const auto labelled = QAccessible::queryAccessibleInterface(label(*w, "label_5"))
                                  ->relations(QAccessible::Label);
        QCOMPARE(labelled.size(), 1);
        QCOMPARE(labelled.first().first->object(), label(*w, "label"));
        QCOMPARE(seen.value(QStringLiteral("textBrowser_uiguide")).second, en_zh("Update steps", "升级步骤"));
        every_focusable_widget_is_named(*w);
    }

    // The lens's arrival and the job's outcome show as notifications, which
    // a reader speaks without focus; "Updating" once, not at every block.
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
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        if (fails)
            simhid::lens(id)->faults.bad_ack_block = 3;
        button(*w, "pushButtonLoad")->click();
        QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_result")->text(), outcome, 20000);
        QAccessible::installUpdateHandler(previous);
        sent = nullptr;

        QList<Sent> shown;
        for (const Sent &e : events) {
            if (e.type == QAccessible::ObjectShow && e.role == QAccessible::Notification)
                shown.append(e);
        }
        const QList<Sent> expected{
            {QAccessible::ObjectShow, "label_5", QAccessible::Notification, "Halvex-40R 202203150930"},
            {QAccessible::ObjectShow, "label_result", QAccessible::Notification, en_zh("Updating", "升级中")},
            {QAccessible::ObjectShow, "label_result", QAccessible::Notification, outcome}};
        QCOMPARE(shown.mid(shown.size() - 3), expected);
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

    // The question with Alt+Y, Tab from Update to About to the link,
    // Space on Update and on About, Escape out of About, Enter on the link.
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
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);

        QPushButton *update = button(*w, "pushButtonLoad");
        update->setFocus();
        QTRY_VERIFY(update->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button(*w, "pushButton_3"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), label(*w, "label_Url"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(links.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.vordane.com"))});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), update);

        QTest::keyClick(update, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(label(*w, "label_result")->text(), en_zh("Updated successfully", "升级完成"), 20000);
        QVERIFY(simhid::lens(id)->updated());

        QPushButton *about = button(*w, "pushButton_3");
        about->setFocus();
        QTest::keyClick(about, Qt::Key_Space);
        QTRY_VERIFY(w->about_dlg != nullptr && w->about_dlg->isVisible());
        QTest::keyClick(w->about_dlg, Qt::Key_Escape);
        QTRY_VERIFY(!w->about_dlg->isVisible());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
