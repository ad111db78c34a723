// The window as a screen reader and a keyboard user meet it: the
// accessibility tree's roles and names (in the language of the run's
// locale), and a whole update done with the keyboard alone.
#include "dialog.h"
#include "gui_helpers.h"
#include "usbhid.h"

#include <QAccessible>
#include <QApplication>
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
            {"label_5", QAccessible::StaticText, QStringLiteral("Halvex-40R 202203150930")},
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
        QApplication::setActiveWindow(w.get());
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
