// The program at home on Plasma: the window as a Wayland client of kwin
// (its virtual output, at scales 1, 1.5 and 2), with KDE's platform theme
// and the Breeze style loaded as on a Plasma desktop, Plasma's default font
// and its light and dark colour schemes; and, under the same compositor,
// GNOME's dark style as Qt's GTK theme passes it on. Each case runs the
// program in a child process of this test against the simulated lens bus;
// the child answers the start-up question, measures what it shows and
// reports in lines that this side checks. The keys are Qt Test's, sent inside the
// child: kwin offers an outside client no way to type.
#include "gui_helpers.h"
#include "contrast.h"
#include "dialog.h"
#include "program.h"
#include "single_copy.h"
#include "texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace {

const char *const CHILD_MODE = "BRIMLOCK_PLASMA_CHILD";
constexpr int CHILD_TIMEOUT_MS = 60000;

// ---- the child: the program, answered and measured ---------------------

QMessageBox *active_box()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box != nullptr && box->isVisible() ? box : nullptr;
}

// The width of a plain label's widest line, to the pixel's last fraction.
int needed_width(const QLabel &l)
{
    const QFontMetricsF metrics(l.font());
    qreal widest = 0;
    for (const QString &line : l.text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return int(std::ceil(widest));
}

// Every visible label's lines against its room, and its text's contrast.
void report_labels(QWidget &top, const QString &where)
{
    const QColor window = top.palette().color(QPalette::Window);
    print_line(QStringLiteral("background %1 %2").arg(where, window.lightnessF() < 0.5 ? QStringLiteral("dark")
                                                                                     : QStringLiteral("light")));
    for (QLabel *l : top.findChildren<QLabel *>()) {
        if (!l->isVisible() || l->text().isEmpty())
            continue;
        const QString name = where + QLatin1Char('/') + l->objectName();
        const QRegularExpressionMatch link = QRegularExpression(QStringLiteral("color:(#[0-9a-f]{6});")).match(l->text());
        if (link.hasMatch()) {
            const QString shown = QTextDocumentFragment::fromHtml(l->text()).toPlainText();
            print_line(QStringLiteral("fit %1 %2 %3").arg(name).arg(std::ceil(QFontMetricsF(l->font()).horizontalAdvance(shown)))
                           .arg(l->contentsRect().width()));
            print_line(QStringLiteral("contrast %1 %2").arg(name).arg(contrast(QColor(link.captured(1)), window), 0, 'f', 2));
            continue;
        }
        if (l->textFormat() == Qt::PlainText || !Qt::mightBeRichText(l->text())) {
            if (!l->wordWrap())
                print_line(QStringLiteral("fit %1 %2 %3").arg(name).arg(needed_width(*l)).arg(l->contentsRect().width()));
            print_line(QStringLiteral("contrast %1 %2").arg(name)
                           .arg(contrast(l->palette().color(l->foregroundRole()), window), 0, 'f', 2));
        }
    }
}

// The steps of one start, driven from a timer as a user would go: the
// question (answered by Return, Escape or a click on No); then, after Yes,
// the window and About measured, Alt+A and Alt+U tried, and the window
// closed.
class ChildScript : public QObject
{
public:
    ChildScript(const QString &answer, int lens)
        : answer_(answer), lens_(lens)
    {
        connect(&timer_, &QTimer::timeout, this, &ChildScript::step);
        timer_.start(50);
    }

private:
    Widget *window() const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *w = qobject_cast<Widget *>(top); w != nullptr && w->isVisible())
                return w;
        }
        return nullptr;
    }

    void answer_question(QMessageBox &box)
    {
        print_line(QStringLiteral("style %1 font %2 %3").arg(QApplication::style()->name(), QApplication::font().family())
                       .arg(QApplication::font().pointSizeF()));
        print_line(QStringLiteral("buttons %1 %2").arg(box.button(QMessageBox::Yes)->text(),
                                                       box.button(QMessageBox::No)->text()));
        if (answer_ == QLatin1String("No"))
            QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
        else // Return, and Forced
            QTest::keyClick(&box, answer_ == QLatin1String("Escape") ? Qt::Key_Escape : Qt::Key_Return);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            ++state_changes_;
        return false;
    }

    // Under a kwin whose rule forces full screen: how often the window's
    // state changed in two seconds, and what it ended as.
    void watch_forced(Widget &w)
    {
        if (waited_ == 0)
            w.installEventFilter(this);
        if (++waited_ < 40)
            return;
        print_line(QStringLiteral("state changes %1, %2").arg(state_changes_)
                       .arg(w.windowState() & Qt::WindowFullScreen ? QStringLiteral("full screen")
                                                                    : QStringLiteral("normal")));
        w.close();
        stage_ = 4;
    }

    void step()
    {
        QMessageBox *box = active_box();
        Widget *w = window();
        if (stage_ == 1 && answer_ == QLatin1String("Forced")) {
            if (w != nullptr)
                watch_forced(*w);
            return;
        }
        switch (stage_) {
        case 0:
            if (box != nullptr && box->isActiveWindow() && box->button(QMessageBox::No) != nullptr) {
                answer_question(*box);
                stage_ = 1;
            }
            break;
        case 1:
            // The access keys are the window's: it must have the keyboard.
            if (w != nullptr && QGuiApplication::focusWindow() == w->windowHandle() && w->isActiveWindow()
                && w->findChild<QLabel *>(QStringLiteral("label_5"))->text().startsWith(QLatin1String("Halvex"))) {
                print_line(QStringLiteral("window shown"));
                report_labels(*w, QStringLiteral("window"));
                QTest::keyClick(w, Qt::Key_A, Qt::AltModifier);
                stage_ = 2;
            }
            break;
        case 2:
            if (w->about_dlg != nullptr && w->about_dlg->isVisible()) {
                print_line(QStringLiteral("about shown"));
                report_labels(*w->about_dlg, QStringLiteral("about"));
                w->about_dlg->reject();
            } else if (++waited_ < (system_language_is_english() ? 10 : 200)) {
                break; // English texts promise no key: a short look is enough
            }
            waited_ = 0;
            stage_ = 5;
            break;
        case 5: {
            // Alt+U once the window has the keyboard back and offers the update.
            QPushButton *update = w->findChild<QPushButton *>(QStringLiteral("pushButtonLoad"));
            const bool ready = QGuiApplication::focusWindow() == w->windowHandle() && update->isEnabled();
            if (!ready && ++waited_ < 200)
                break;
            if (!ready)
                print_line(QStringLiteral("update not offered"));
            // The update fails at its third packet: enough to see it begin.
            simhid::fail_write_at(lens_, 3);
            simhid::clear_calls();
            QTest::keyClick(w, Qt::Key_U, Qt::AltModifier);
            waited_ = 0;
            stage_ = 3;
            break;
        }
        case 3:
            if (box != nullptr) {
                box->button(QMessageBox::Ok)->click();
            } else if (!w->transferring && ++waited_ > 20) {
                if (simhid::calls_of("hid_write").size() >= 3)
                    print_line(QStringLiteral("update started"));
                w->close();
                stage_ = 4;
            }
            break;
        default:
            break;
        }
    }

    QString answer_;
    int lens_;
    QTimer timer_;
    int stage_ = 0;
    int state_changes_ = 0;
    int waited_ = 0;
};

int run_child(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int lens = simhid::plug(older_r_lens());
    ChildScript script(qEnvironmentVariable(CHILD_MODE), lens);
    // A one-copy lock of the test's own: tests run side by side.
    SingleCopyLock::keep_in(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    return run_brimlock(app);
}

// ---- this side ----------------------------------------------------------

bool have_plugin(const char *kind, const char *file)
{
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QLatin1Char('/') + QLatin1String(kind)
                         + QLatin1Char('/') + QLatin1String(file));
}

// What one start reported.
struct Report {
    int status = -1;
    QStringList lines;
    QString all;
    bool has(const QString &line) const { return lines.contains(line); }
};

} // namespace

class TestPlasma : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kwin_ = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
        if (kwin_.isEmpty() || !have_plugin("platformthemes", "KDEPlasmaPlatformTheme6.so")
            || !have_plugin("styles", "breeze6.so") || !have_plugin("platformthemes", "libqgtk3.so"))
            QSKIP("Plasma 6 is not installed (kwin_wayland, plasma-integration, breeze, qt6-gtk-platformtheme): "
                  "the Debian 13 lane runs this test");
        QVERIFY(runtime_.isValid());
        QVERIFY(light_.isValid());
        QVERIFY(dark_.isValid());
        // Breeze Dark as Plasma applies it: the scheme's colours in kdeglobals.
        QVERIFY(QFile::copy(QStringLiteral("/usr/share/color-schemes/BreezeDark.colors"),
                            dark_.filePath(QStringLiteral("kdeglobals"))));
        // A larger desktop font, as Plasma's settings write it.
        QFile large(large_.filePath(QStringLiteral("kdeglobals")));
        QVERIFY(large.open(QIODevice::WriteOnly));
        large.write("[General]\nfont=Noto Sans,12,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\n");
        large.close();
        QFile rules(forced_.filePath(QStringLiteral("kwinrulesrc")));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("[General]\ncount=1\nrules=1\n\n[1]\nDescription=Brimlock full screen\n"
                    "wmclass=com.vordane.brimlock\nwmclassmatch=1\nfullscreen=true\nfullscreenrule=2\n");
        rules.close();
    }

    void cleanupTestCase()
    {
        for (auto &[scale, kwin] : kwins_) {
            kwin->terminate();
            kwin->waitForFinished(5000);
        }
    }

    // Return answers Yes: the window, its texts whole and readable, About,
    // the Chinese access keys; the program ends with 0 when it is closed.
    void window_fits_and_reads_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("look");
        for (const char *scale : {"1", "1.5", "2"}) {
            for (const char *locale : {"en_US.UTF-8", "zh_CN.UTF-8"})
                QTest::addRow("Breeze, scale %s, %s", scale, locale) << scale << locale << "Breeze";
        }
        for (const char *locale : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
            QTest::addRow("Breeze, Noto Sans 12, %s", locale) << "1" << locale << "Breeze 12 pt";
            QTest::addRow("Breeze Dark, scale 1, %s", locale) << "1" << locale << "Breeze Dark";
            QTest::addRow("GNOME dark, scale 1, %s", locale) << "1" << locale << "GNOME dark";
        }
    }

    void window_fits_and_reads()
    {
        QFETCH(QString, scale);
        QFETCH(QString, locale);
        QFETCH(QString, look);
        const Report r = start(QStringLiteral("Return"), scale, locale, look);
        QVERIFY2(r.status == 0 && r.has(QStringLiteral("window shown")), qPrintable(r.all));
        const bool chinese = locale.startsWith(QLatin1String("zh"));
        QVERIFY2(r.has(chinese ? QStringLiteral("buttons 是(&Y) 否(&N)") : QStringLiteral("buttons &Yes &No")),
                 qPrintable(r.all));
        const bool kde = look.startsWith(QLatin1String("Breeze"));
        const QString font = look.endsWith(QLatin1String("12 pt")) ? QStringLiteral("12") : QStringLiteral("10");
        QVERIFY2(r.lines.first().startsWith(kde ? QStringLiteral("style breeze font Noto Sans ") + font
                                                 : QStringLiteral("style fusion font Cantarell 11")),
                 qPrintable(r.all));
        int measured = 0;
        for (const QString &line : r.lines) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f[0] == QLatin1String("fit"))
                QVERIFY2(f[2].toInt() <= f[3].toInt(), qPrintable(line));
            else if (f[0] == QLatin1String("contrast"))
                QVERIFY2(f[2].toDouble() >= 4.5, qPrintable(line));
            else
                continue;
            ++measured;
        }
        QVERIFY2(measured > 10, qPrintable(r.all));
        const QString background = look.endsWith(QLatin1String("dark"), Qt::CaseInsensitive) ? QStringLiteral("dark")
                                                                                               : QStringLiteral("light");
        for (const char *where : {"window", "about"}) {
            if (chinese || QLatin1String(where) == QLatin1String("window"))
                QVERIFY2(r.has(QStringLiteral("background %1 %2").arg(QLatin1String(where), background)), qPrintable(r.all));
        }
        // The keys the Chinese buttons show; English texts promise none.
        QVERIFY2(r.has(QStringLiteral("about shown")) == chinese, qPrintable(r.all));
        QVERIFY2(r.has(QStringLiteral("update started")) == chinese, qPrintable(r.all));
    }

    // Escape and a click on No end the program at once, cleanly, with the
    // style's and the theme's objects gone while Qt still stood.
    void no_ends_cleanly_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("locale");
        for (const char *answer : {"Escape", "No"}) {
            for (const char *locale : {"en_US.UTF-8", "zh_CN.UTF-8"})
                QTest::addRow("%s, %s", answer, locale) << answer << locale;
        }
    }

    void no_ends_cleanly()
    {
        QFETCH(QString, answer);
        QFETCH(QString, locale);
        const Report r = start(answer, QStringLiteral("1"), locale, QStringLiteral("Breeze"));
        QVERIFY2(r.status == 0, qPrintable(r.all));
        QVERIFY2(!r.has(QStringLiteral("window shown")), qPrintable(r.all));
    }

    // A kwin rule that forces the window full screen: the window declines
    // a few times, then keeps what kwin gives, with no loop between the two
    // (which ran thousands of rounds a second).
    void forced_full_screen_is_kept()
    {
        const Report r = start(QStringLiteral("Forced"), QStringLiteral("forced"), QStringLiteral("en_US.UTF-8"),
                               QStringLiteral("Breeze"));
        QVERIFY2(r.status == 0, qPrintable(r.all));
        const QString changes = r.lines.filter(QRegularExpression(QStringLiteral("^state changes "))).value(0);
        QVERIFY2(changes.endsWith(QLatin1String(", full screen")), qPrintable(r.all));
        QVERIFY2(changes.section(QLatin1Char(' '), 2, 2).remove(QLatin1Char(',')).toInt() <= 10, qPrintable(r.all));
    }

private:
    // A kwin of its own for each scale, started at the first use; "forced"
    // is scale 1 with a window rule that forces Brimlock's window full screen.
    
    QString kwin_socket(const QString &scale)
    {
        const QString socket = QStringLiteral("brimlock-plasma-%1-%2").arg(QCoreApplication::applicationPid()).arg(scale);
        if (kwins_.count(scale) != 0)
            return socket;
        auto kwin = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), scale == QLatin1String("forced") ? forced_.path() : light_.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        kwin->setProcessEnvironment(env);
        kwin->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kwin->start(kwin_, {QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"),
                            QStringLiteral("--no-global-shortcuts"), QStringLiteral("--socket"), socket,
                            QStringLiteral("--scale"), scale == QLatin1String("forced") ? QStringLiteral("1") : scale,
                            QStringLiteral("--width"), QStringLiteral("1600"),
                            QStringLiteral("--height"), QStringLiteral("1200")});
        const QString path = runtime_.filePath(socket);
        if (!kwin->waitForStarted() || !QTest::qWaitFor([&] { return QFile::exists(path); }, 20000))
            qWarning("kwin did not open %s", qPrintable(path));
        kwins_[scale] = std::move(kwin);
        return socket;
    }

    // look: "Breeze", "Breeze Dark" (KDE's theme), or "GNOME dark" (Qt's
    // GTK theme with Adwaita dark).
    Report start(const QString &answer, const QString &scale, const QString &locale, const QString &look)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD_MODE), answer);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), kwin_socket(scale));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        const QString config = look == QLatin1String("Breeze Dark")    ? dark_.path()
                               : look == QLatin1String("Breeze 12 pt") ? large_.path()
                                                                        : light_.path();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        if (look.startsWith(QLatin1String("Breeze"))) {
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
            env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
            env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("kde"));
        } else {
            // Qt's GTK theme, as GNOME users install it for Qt programs to
            // take GNOME's colours: Adwaita's dark variant.
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
            env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
            env.insert(QStringLiteral("GTK_THEME"), QStringLiteral("Adwaita:dark"));
        }
        env.insert(QStringLiteral("LANG"), locale);
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_STYLE_OVERRIDE"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        Report r;
        if (!child.waitForStarted() || !child.waitForFinished(CHILD_TIMEOUT_MS)) {
            child.kill();
            child.waitForFinished();
        }
        r.all = QString::fromUtf8(child.readAllStandardOutput());
        r.lines = r.all.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // -1 for a crash or a child that never ended.
        r.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        r.all += QStringLiteral("\nexit %1").arg(r.status);
        if (r.lines.isEmpty())
            r.lines << QString();
        return r;
    }

    QString kwin_;
    QTemporaryDir runtime_;
    QTemporaryDir light_;
    QTemporaryDir dark_;
    QTemporaryDir forced_;
    QTemporaryDir large_;
    std::map<QString, std::unique_ptr<QProcess>> kwins_;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(CHILD_MODE))
        return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestPlasma test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plasma.moc"
