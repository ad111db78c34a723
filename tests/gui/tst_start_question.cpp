// The start-up question as a desktop lays it out: GNOME's style puts No
// before Yes, KDE's Yes before No. Return must answer Yes under each. The
// program runs in a child process on the xcb platform (under xvfb-run, as
// ctest starts this test) with the desktop named, and Return is a real key
// press sent through the X server.
#include "gui_helpers.h"
#include "program.h"
#include "single_copy.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

const char *const CHILD_MODE = "BRIMLOCK_QUESTION_CHILD";
constexpr int CHILD_TIMEOUT_MS = 30000;

// Says when the question shows and which button has the focus, then when
// the window shows, and ends the program there.
int run_child(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTimer watch;
    bool question_told = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box != nullptr && box->isActiveWindow() && !question_told && QApplication::focusWidget() != nullptr) {
            question_told = true;
            print_line(QStringLiteral("question focus %1").arg(QApplication::focusWidget()->property("text").toString()));
        }
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<Widget *>(top) != nullptr && top->isVisible()) {
                print_line(QStringLiteral("window shown"));
                app.quit();
            }
        }
    });
    watch.start(20);
    // A one-copy lock of the test's own: tests run side by side.
    SingleCopyLock::keep_in(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    return run_brimlock(app);
}

} // namespace

class TestStartQuestion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "no X server: run under xvfb-run, as ctest does");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing (tools/install-deps.sh test installs it)");
    }

    void return_answers_yes_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("GNOME") << "GNOME";
        QTest::newRow("KDE") << "KDE";
    }

    void return_answers_yes()
    {
        QFETCH(QString, desktop);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD_MODE), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY2(QTest::qWaitFor([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; },
                                 CHILD_TIMEOUT_MS),
                 "the question never had the keyboard focus");
        const QString question = QString::fromUtf8(child.readLine()).trimmed();
        QVERIFY2(question.startsWith(QLatin1String("question focus")), qPrintable(question));
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}), 0);
        QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
        const QString rest = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(rest.contains(QLatin1String("window shown\n")), qPrintable(question + QLatin1Char('\n') + rest));
        QCOMPARE(question, QStringLiteral("question focus &Yes"));
    }

private:
    QTemporaryDir runtime_;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(CHILD_MODE))
        return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestStartQuestion test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_start_question.moc"
