// The program as a process: one running copy at a time, and a window closed
// during a transfer that stays until the lens is written. Each case runs
// the program in a child process of this test, against the simulated lens
// bus, with its own runtime directory.
#include "announced_label.h"
#include "gui_helpers.h"
#include "program.h"
#include "short_memory.h"
#include "single_copy.h"
#include "update_history.h"
#include "usbhid.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const CHILD_MODE = "BRIMLOCK_PROGRAM_CHILD";
// The copies of a test lock in a folder of the test's, never the user's.
const char *const LOCK_DIR = "BRIMLOCK_TEST_LOCK_DIR";
constexpr int CHILD_TIMEOUT_MS = 60000;

BoxAnswerer *child_answerer = nullptr;

// The boxes a copy showed before it ended. A lens is plugged, so any look
// for it would show in the log.
bool report_buttons = false;

void report_boxes()
{
    for (const SeenBox &box : child_answerer->seen) {
        print_line(QStringLiteral("box %1 | %2").arg(box.title, box.text));
        if (report_buttons)
            print_line(QStringLiteral("buttons %1").arg(box.button_texts.join(QLatin1Char(' '))));
    }
    print_line(QStringLiteral("hid-calls %1").arg(simhid::calls().size()));
}

int run_second_copy(QApplication &app)
{
    simhid::plug(older_r_lens());
    child_answerer = new BoxAnswerer(QMessageBox::Yes);
    std::atexit(report_boxes);
    return run_brimlock(app);
}

// A copy that takes the lock and waits to be killed, as a crash leaves it.
int run_lock_holder()
{
    SingleCopyLock lock;
    print_line(lock.acquire(CopyRole::Window) ? QStringLiteral("locked") : QStringLiteral("refused"));
    QThread::sleep(CHILD_TIMEOUT_MS / 1000);
    return 0;
}

// Whether a label's text shows whole.
bool fits(QLabel *line)
{
    return QFontMetrics(line->font()).horizontalAdvance(line->text()) <= line->contentsRect().width();
}

// Presses Update once it is offered, asks to close the window after the
// third word of the job, and notes whether the window still shows while the
// rest of the job's words arrive. A second after the close, notes what the
// line under the bar shows and says, and saves a picture of the window to
// BRIMLOCK_SCREENSHOT if set. After a failure word, notes what the window
// shows once a close after an outcome would have come, then closes it again.
class CloseDuringTransfer : public QObject
{
public:
    // by_signal: the close is a SIGTERM sent to the process, as a kill or a
    // session being stopped sends it; the window is then left to end by
    // itself after a failure too.
    explicit CloseDuringTransfer(int lens_id, bool by_signal)
        : lens_id_(lens_id)
        , by_signal_(by_signal)
    {
        connect(&timer_, &QTimer::timeout, this, &CloseDuringTransfer::poll);
        timer_.start(20);
    }

    void report() const
    {
        print_line(QStringLiteral("close-refused %1").arg(close_refused_));
        print_line(QStringLiteral("words-after-close %1").arg(words_after_close_));
        print_line(QStringLiteral("hidden-before-last-word %1").arg(hidden_before_last_));
        print_line(QStringLiteral("last-word %1").arg(last_word_));
        for (const QString &line : after_close_)
            print_line(line);
        print_line(QStringLiteral("after-failure %1").arg(after_failure_));
        vlens::VirtualLens *lens = simhid::lens(lens_id_);
        print_line(QStringLiteral("lens-updated %1").arg(lens->updated()));
        print_line(QStringLiteral("payload-bytes %1").arg(lens->payload().size()));
    }

private:
    void poll()
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<Widget *>(top);
            if (w == nullptr || !w->isVisible() || !button(*w, "pushButtonLoad")->isEnabled()
                || !w->dev_connected)
                continue;
            timer_.stop();
            window_ = w;
            connect(w->usb_hid, &UsbHid::hidLoadEndSignal, this, &CloseDuringTransfer::word);
            button(*w, "pushButtonLoad")->click();
            return;
        }
    }

    // Runs after the window has handled the word.
    void word(const QString &word)
    {
        ++words_;
        const bool last = is_last_word(word);
        if (words_ == 3) {
            if (by_signal_)
                close_refused_ = ::kill(getpid(), SIGTERM) == 0 && window_->isVisible();
            else
                close_refused_ = !window_->close() && window_->isVisible();
            QTimer::singleShot(1000, this, &CloseDuringTransfer::second_after_close);
            return;
        }
        if (words_ < 3)
            return;
        ++words_after_close_;
        if (!last) {
            if (!window_->isVisible())
                hidden_before_last_ = true;
            return;
        }
        last_word_ = word;
        if (word != QLatin1String("ok"))
            QTimer::singleShot(CLOSE_AFTER_OUTCOME_MS + 1000, this, &CloseDuringTransfer::close_after_failure);
    }

    void close_after_failure()
    {
        auto *line = label(*window_, "label_result");
        after_failure_ = QStringLiteral("visible %1 result %2").arg(window_->isVisible()).arg(line->text());
        after_close_.append(QStringLiteral("fits-after-failure %1").arg(fits(line)));
        // The line under it says what happened, for the user to read.
        auto *explanation = qobject_cast<AnnouncedLabel *>(label(*window_, "label_explain"));
        after_close_.append(QStringLiteral("explained-after-failure %1")
                                .arg(explanation->text().replace(QLatin1Char('\n'), QLatin1String(" / "))));
        after_close_.append(QStringLiteral("explanation-spoken %1").arg(explanation->spoken() == explanation->text()));
        after_close_.append(QStringLiteral("explanation-shows-whole %1").arg(shows_whole(explanation)));
        if (!by_signal_)
            window_->close();
    }

    void second_after_close()
    {
        auto *line = qobject_cast<AnnouncedLabel *>(label(*window_, "label_result"));
        after_close_.append(QStringLiteral("transferring-1s-after-close %1").arg(window_->transferring));
        after_close_.append(QStringLiteral("shown-1s-after-close %1").arg(line->text()));
        after_close_.append(QStringLiteral("spoken-1s-after-close %1").arg(line->spoken()));
        after_close_.append(QStringLiteral("fits-1s-after-close %1").arg(fits(line)));
        const QString shot = qEnvironmentVariable("BRIMLOCK_SCREENSHOT");
        if (!shot.isEmpty())
            after_close_.append(QStringLiteral("screenshot-saved %1").arg(window_->grab().save(shot)));
    }

    int lens_id_;
    bool by_signal_;
    QTimer timer_;
    Widget *window_ = nullptr;
    int words_ = 0;
    int words_after_close_ = 0;
    bool close_refused_ = false;
    bool hidden_before_last_ = false;
    QString last_word_;
    QString after_failure_ = QStringLiteral("none");
    QStringList after_close_;
};

int run_close_during_transfer(QApplication &app, bool failing, bool by_signal = false)
{
    const int id = simhid::plug(older_r_lens());
    if (failing)
        simhid::lens(id)->faults.bad_ack_block = 20;
    BoxAnswerer answerer;
    CloseDuringTransfer user(id, by_signal);
    const int status = run_brimlock(app);
    user.report();
    print_line(QStringLiteral("exit %1").arg(status));
    return status;
}

// The engine's storage cannot be had: the program says so and ends.
int run_short_of_memory(QApplication &app)
{
    simhid::plug(older_r_lens());
    child_answerer = new BoxAnswerer(QMessageBox::Yes);
    std::atexit(report_boxes);
    short_memory::fail_callocs_from(FM_BUF_SIZE);
    return run_brimlock(app);
}

// Presses Update and, a few words into the transfer, says so and stops
// answering, to be killed as a crash would end it.
int run_killed_mid_write(QApplication &app)
{
    simhid::plug(older_r_lens());
    BoxAnswerer answerer;
    QTimer driver;
    int words = 0;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *w = qobject_cast<Widget *>(top);
            if (w == nullptr || !button(*w, "pushButtonLoad")->isEnabled() || !w->dev_connected)
                continue;
            driver.stop();
            QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, w, [&words] {
                if (++words < 5)
                    return;
                print_line(QStringLiteral("writing"));
                QThread::sleep(CHILD_TIMEOUT_MS / 1000);
            });
            button(*w, "pushButtonLoad")->click();
            return;
        }
    });
    driver.start(20);
    return run_brimlock(app);
}

// Starts, answers every box, and ends a little later, telling the boxes
// and their buttons.
int run_start_and_report(QApplication &app)
{
    child_answerer = new BoxAnswerer(QMessageBox::Yes);
    report_buttons = true;
    std::atexit(report_boxes);
    QTimer::singleShot(1500, &app, &QCoreApplication::quit);
    return run_brimlock(app);
}

// The environment for a while; "-" unsets a variable.
class EnvironmentFor
{
public:
    EnvironmentFor(const QList<QPair<const char *, QByteArray>> &values)
    {
        for (const auto &[name, value] : values) {
            saved_.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray("-")});
            set(name, value);
        }
    }
    ~EnvironmentFor()
    {
        for (const auto &[name, value] : saved_)
            set(name, value);
    }

private:
    static void set(const char *name, const QByteArray &value)
    {
        if (value == "-")
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QList<QPair<const char *, QByteArray>> saved_;
};

// Worked out here from the system's own records, not from the program's:
// the home the password database gives and the machine id.
QString lock_path_of_this_user()
{
    const struct passwd *me = getpwuid(geteuid());
    QByteArray machine;
    for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile id(QString::fromLatin1(file));
        if (machine.isEmpty() && id.open(QIODevice::ReadOnly))
            machine = id.readAll().trimmed();
    }
    const QString name = machine.isEmpty() ? QStringLiteral("single-copy.lock")
                                            : QStringLiteral("single-copy-%1.lock").arg(QString::fromLatin1(machine));
    return QFile::decodeName(me->pw_dir) + QStringLiteral("/.local/state/brimlock/") + name;
}

// A real folder of this user that nobody else can write into.
bool private_folder(const QString &folder)
{
    struct stat st {};
    return lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
           && (st.st_mode & 022) == 0;
}

int run_child(int argc, char **argv)
{
    QApplication app(argc, argv);
    simhid::reset();
    SingleCopyLock::keep_in(qEnvironmentVariable(LOCK_DIR));
    const QByteArray mode = qgetenv(CHILD_MODE);
    if (mode == "second-copy")
        return run_second_copy(app);
    if (mode == "short-of-memory")
        return run_short_of_memory(app);
    if (mode == "killed-mid-write")
        return run_killed_mid_write(app);
    if (mode == "start-and-report")
        return run_start_and_report(app);
    if (mode == "lock-holder")
        return run_lock_holder();
    if (mode == "close-during-transfer")
        return run_close_during_transfer(app, false);
    if (mode == "close-during-failing-transfer")
        return run_close_during_transfer(app, true);
    if (mode == "signal-during-transfer")
        return run_close_during_transfer(app, false, true);
    if (mode == "signal-during-failing-transfer")
        return run_close_during_transfer(app, true, true);
    return 99;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        qputenv(LOCK_DIR, runtime_.filePath(QStringLiteral("lock")).toLocal8Bit());
        SingleCopyLock::keep_in(runtime_.filePath(QStringLiteral("lock")));
    }

    void init() { simhid::reset(); }

    // A copy that crashed leaves its lock behind: the next copy takes it
    // over. That copy runs; a second one shows why it does not start, before
    // the start-up question and without a look at USB, however long the
    // running copy has held its lock (an update takes minutes): the lock's
    // time alone must not free it. The lock is the user's own, one per
    // machine, wherever the environment points (cron leaves XDG_RUNTIME_DIR
    // unset, su may keep another user's HOME): in the home the password
    // database gives, never in a folder others can write into such as /tmp.
    void one_copy_at_a_time_data()
    {
        QTest::addColumn<int>("held_s");
        QTest::addColumn<QByteArray>("runtime");   // XDG_RUNTIME_DIR, "-" for unset
        QTest::addColumn<QByteArray>("home");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray home = qgetenv("HOME");
        QTest::newRow("lock just taken") << 0 << runtime << home;
        QTest::newRow("lock held a minute") << 60 << runtime << home;
        QTest::newRow("from cron: no runtime folder") << 0 << QByteArray("-") << home;
        QTest::newRow("runtime folder relative, HOME elsewhere") << 0 << QByteArray("run") << QByteArray("/nonexistent");
        QTest::newRow("runtime folder shared") << 0 << QByteArray("/tmp") << QByteArray("/tmp");
    }

    void one_copy_at_a_time()
    {
        QFETCH(int, held_s);
        QFETCH(QByteArray, runtime);
        QFETCH(QByteArray, home);
        QString in_that_environment;
        {
            const EnvironmentFor row({{"XDG_RUNTIME_DIR", runtime}, {"HOME", home}});
            in_that_environment = SingleCopyLock::default_path();
        }
        QCOMPARE(in_that_environment, lock_path_of_this_user());

        QProcess crashed;
        start_child(crashed, "lock-holder");
        QVERIFY(crashed.waitForReadyRead(CHILD_TIMEOUT_MS));
        QCOMPARE(crashed.readAllStandardOutput().trimmed(), QByteArray("locked"));
        crashed.kill();
        QVERIFY(crashed.waitForFinished(CHILD_TIMEOUT_MS));
        QVERIFY(QFile::exists(SingleCopyLock::lock_path()));

        SingleCopyLock first;
        QVERIFY(first.acquire(CopyRole::Window));
        QVERIFY2(private_folder(QFileInfo(SingleCopyLock::lock_path()).path()), qPrintable(SingleCopyLock::lock_path()));
        QFile lock_file(SingleCopyLock::lock_path());
        QVERIFY(lock_file.open(QIODevice::ReadWrite));
        QVERIFY(lock_file.setFileTime(QDateTime::currentDateTime().addSecs(-held_s),
                                      QFileDevice::FileModificationTime));
        lock_file.close();

        QProcess second;
        start_child(second, "second-copy");
        QVERIFY(second.waitForFinished(CHILD_TIMEOUT_MS));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        const QStringList out = QString::fromUtf8(second.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(out, QStringList({QStringLiteral("box Halvex-40 FM Updater  | Brimlock is already running. "
                                                  "Please use the window that is open."),
                                   QStringLiteral("hid-calls 0")}));
    }

    // A copy refused says what runs: the window, or a command in a terminal
    // by its process id, and what to do, in the program's language. A lock
    // with no note to read (a copy caught as it takes it) is some copy, and
    // so is one whose folder a user deleted (clearing ~/.local/state): it is
    // still refused.
    void refusal_says_what_runs_data()
    {
        QTest::addColumn<int>("role");   // of the copy that runs; -1: its note is gone, -2: its folder
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");   // %1: its process id
        const QString en = QStringLiteral("en_US.UTF-8");
        const QString zh = QStringLiteral("zh_CN.UTF-8");
        QTest::newRow("window") << int(CopyRole::Window) << en
                                << "Brimlock is already running. Please use the window that is open.";
        QTest::newRow("window, Chinese") << int(CopyRole::Window) << zh << "Brimlock 已在运行，请使用已打开的窗口。";
        QTest::newRow("terminal update")
            << int(CopyRole::Update) << en
            << "Brimlock is updating a lens in a terminal (process %1). Please start Brimlock again when the update "
               "has finished.";
        QTest::newRow("terminal update, Chinese")
            << int(CopyRole::Update) << zh << "Brimlock 正在终端中更新镜头（进程 %1）。请在更新结束后再启动 Brimlock。";
        QTest::newRow("terminal list")
            << int(CopyRole::List) << en
            << "Brimlock is listing the lenses in a terminal (process %1). Please start Brimlock again when it has "
               "finished.";
        QTest::newRow("no note") << -1 << en
                                 << "Another copy of Brimlock is running. Please start Brimlock again when it has ended.";
        QTest::newRow("no note, Chinese") << -1 << zh << "另一个 Brimlock 正在运行。请在其结束后再启动 Brimlock。";
        QTest::newRow("folder deleted")
            << -2 << en << "Another copy of Brimlock is running. Please start Brimlock again when it has ended.";
    }

    void refusal_says_what_runs()
    {
        QFETCH(int, role);
        SingleCopyLock running;
        QVERIFY(running.acquire(role < 0 ? CopyRole::Window : CopyRole(role)));
        if (role == -1)
            QVERIFY(QFile::resize(SingleCopyLock::lock_path(), 0));
        if (role == -2)
            QVERIFY(QDir(QFileInfo(SingleCopyLock::lock_path()).path()).removeRecursively());

        QFETCH(QString, locale);
        QProcess second;
        start_child(second, "second-copy", locale);
        QVERIFY(second.waitForFinished(CHILD_TIMEOUT_MS));
        QCOMPARE(second.exitCode(), 1);
        const QStringList out = QString::fromUtf8(second.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(out.size(), 2);
        QFETCH(QString, text);
        text.replace(QStringLiteral("%1"), QString::number(QCoreApplication::applicationPid()));
        QCOMPARE(out[0].section(QStringLiteral(" | "), 1), text);
        QCOMPARE(out[1], QStringLiteral("hid-calls 0"));
    }

    // Without memory for the engine the program says so, after the start-up
    // question, and ends with status 1 before it looks for a lens.
    void short_of_memory()
    {
        if (!short_memory::available())
            QSKIP("the sanitizers' runtimes own calloc in this build");
        QProcess child;
        start_child(child, "short-of-memory");
        QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(out.startsWith(QStringLiteral("box Halvex-40 FM Updater  | Ensure the lens is removed")), qPrintable(out));
        QVERIFY2(out.endsWith(QStringLiteral("\nbox Halvex-40 FM Updater  | Not enough memory to start. "
                                             "Close other programs and try again.\nhid-calls 0\n")),
                 qPrintable(out));
        QCOMPARE(out.count(QStringLiteral("box ")), 2);
    }

    // A program killed mid-write leaves its job open in the history: the
    // next start tells the user, once, naming the lens, and ends the job as
    // "interrupted"; the start after that says nothing.
    void killed_update_is_told_once()
    {
        QProcess killed;
        start_child(killed, "killed-mid-write");
        QVERIFY(killed.waitForReadyRead(CHILD_TIMEOUT_MS));
        QCOMPARE(killed.readAllStandardOutput(), QByteArray("writing\n"));
        killed.kill();
        QVERIFY(killed.waitForFinished(CHILD_TIMEOUT_MS));
        const std::optional<HistoryJob> open = UpdateHistory().unfinished();
        QVERIFY(open.has_value());
        const QString started = open->started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));

        const QString box = QStringLiteral("box Halvex-40 FM Updater  | The last update did not finish (Halvex-40R, "
                                           "serial 0001, %1). The lens may not work until it is updated. "
                                           "Connect it and press Update.\n").arg(started);
        for (int start = 1; start <= 2; ++start) {
            QProcess next;
            start_child(next, "start-and-report");
            QVERIFY(next.waitForFinished(CHILD_TIMEOUT_MS));
            QCOMPARE(next.exitCode(), 0);
            const QString out = QString::fromUtf8(next.readAllStandardOutput());
            QVERIFY2(out.contains(box) == (start == 1), qPrintable(out));
            QCOMPARE(out.count(QStringLiteral("box ")), start == 1 ? 2 : 1);
        }
        const HistoryRead read = history::read_file(UpdateHistory::default_path());
        QCOMPARE(read.jobs.last().id, open->id);
        QCOMPARE(read.jobs.last().word, QStringLiteral("interrupted"));
    }

    // Lenses written at once from a terminal and killed together leave a
    // job each: one box at the start names them all, once.
    void several_killed_updates_are_told_in_one_box()
    {
        const QString path = UpdateHistory::default_path();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile history(path);
        QVERIFY(history.open(QIODevice::Append));
        history.write("{\"event\":\"started\",\"job\":\"k1\",\"time\":\"2026-12-17T09:00:00.000Z\","
                      "\"lens_product\":\"Halvex-40R\",\"lens_serial\":\"0001\"}\n"
                      "{\"event\":\"started\",\"job\":\"k2\",\"time\":\"2026-12-17T09:00:01.000Z\","
                      "\"lens_product\":\"Halvex-40s\",\"lens_serial\":\"0002\"}\n");
        history.close();
        QProcess next;
        start_child(next, "start-and-report");
        QVERIFY(next.waitForFinished(CHILD_TIMEOUT_MS));
        const QString out = QString::fromUtf8(next.readAllStandardOutput());
        const QString at = QDateTime::fromString(QStringLiteral("2026-12-17T09:00:00.000Z"), Qt::ISODateWithMs)
                               .toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QVERIFY2(out.contains(QStringLiteral("The last updates of these lenses did not finish:\nHalvex-40R, serial 0001, %1\n"
                                             "Halvex-40s, serial 0002, %1\n").arg(at)),
                 qPrintable(out));
        QCOMPARE(out.count(QStringLiteral("box ")), 2);
    }

    // The message boxes' own buttons speak the program's language, with
    // the same Alt keys.
    void qt_texts_follow_the_language_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("buttons");
        QTest::newRow("English") << "en_US.UTF-8" << "buttons &Yes &No\n";
        QTest::newRow("Chinese") << "zh_CN.UTF-8" << "buttons 是(&Y) 否(&N)\n";
        QTest::newRow("German: English texts") << "de_DE.UTF-8" << "buttons &Yes &No\n";
    }

    void qt_texts_follow_the_language()
    {
        QFETCH(QString, locale);
        QProcess child;
        start_child(child, "start-and-report", locale);
        QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QFETCH(QString, buttons);
        QVERIFY2(out.contains(buttons), qPrintable(out));
    }

    // Closing the window mid-transfer: the window stays and shows the
    // progress until the job's last word. After "ok" it closes by itself and
    // the process ends with the lens updated; after a failure it stays,
    // showing the failure, until the user closes it again.
    void closing_during_transfer_waits_for_the_lens_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("update succeeds") << "close-during-transfer"
            << QStringList{"close-refused 1", "words-after-close 110", "hidden-before-last-word 0", "last-word ok",
                           "after-failure none", "lens-updated 1", "payload-bytes 113136", "exit 0"};
        QTest::newRow("update fails") << "close-during-failing-transfer"
            << QStringList{"close-refused 1", "words-after-close 19", "hidden-before-last-word 0",
                           "last-word firmware updat fail", "after-failure visible 1 result Updated failed – the window stays open for you to read",
                           "lens-updated 0", "exit 0"};
        QTest::newRow("SIGTERM, update succeeds") << "signal-during-transfer"
            << QStringList{"close-refused 1", "words-after-close 110", "hidden-before-last-word 0", "last-word ok",
                           "lens-updated 1", "payload-bytes 113136", "exit 0"};
        QTest::newRow("SIGTERM, update fails: ends too") << "signal-during-failing-transfer"
            << QStringList{"close-refused 1", "last-word firmware updat fail", "after-failure none",
                           "lens-updated 0", "exit 0"};
    }

    void closing_during_transfer_waits_for_the_lens()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, lines);
        QProcess child;
        start_child(child, qPrintable(mode));
        QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        for (const QString &line : lines)
            QVERIFY2(out.contains(line + QLatin1Char('\n')), qPrintable(out));
    }

    // The close put off during a transfer is told on the line under the
    // bar, where a screen reader hears it too, in the window's language;
    // after a failure, that the window stays for the user to read it. The
    // picture a second after the close goes to BRIMLOCK_SCREENSHOT_DIR, or
    // to this test's own folder.
    void deferred_close_is_told_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("English, update succeeds")
            << "en_US.UTF-8" << "close-during-transfer" << "deferred_close_en.png"
            << QStringList{"transferring-1s-after-close 1",
                           "shown-1s-after-close Updating – closes when the update has finished",
                           "spoken-1s-after-close Updating – closes when the update has finished",
                           "fits-1s-after-close 1", "screenshot-saved 1", "last-word ok", "exit 0"};
        QTest::newRow("Chinese, update succeeds")
            << "zh_CN.UTF-8" << "close-during-transfer" << "deferred_close_zh.png"
            << QStringList{"transferring-1s-after-close 1", "shown-1s-after-close 升级中，更新结束后关闭",
                           "spoken-1s-after-close 升级中，更新结束后关闭", "fits-1s-after-close 1",
                           "screenshot-saved 1", "last-word ok", "exit 0"};
        QTest::newRow("English, update fails")
            << "en_US.UTF-8" << "close-during-failing-transfer" << ""
            << QStringList{"after-failure visible 1 result Updated failed – the window stays open for you to read",
                           "fits-after-failure 1",
                           "explained-after-failure The lens refused block 21 of 111. / Keep the lens connected and "
                           "press Update again.",
                           "explanation-spoken 1", "explanation-shows-whole 1"};
        QTest::newRow("English, SIGTERM")
            << "en_US.UTF-8" << "signal-during-transfer" << ""
            << QStringList{"transferring-1s-after-close 1",
                           "shown-1s-after-close Updating – closes when the update has finished",
                           "spoken-1s-after-close Updating – closes when the update has finished", "exit 0"};
        QTest::newRow("Chinese, update fails")
            << "zh_CN.UTF-8" << "close-during-failing-transfer" << ""
            << QStringList{"after-failure visible 1 result 升级失败，窗口保留以便查看", "fits-after-failure 1",
                           "explained-after-failure 镜头拒收第 21 块（共 111 块）。 / 请保持镜头连接，然后再次点击「更新(U)」。",
                           "explanation-spoken 1", "explanation-shows-whole 1"};
    }

    void deferred_close_is_told()
    {
        QFETCH(QString, locale);
        QFETCH(QString, mode);
        QFETCH(QString, screenshot);
        QFETCH(QStringList, lines);
        QString shot;
        if (!screenshot.isEmpty()) {
            const QString dir = qEnvironmentVariable("BRIMLOCK_SCREENSHOT_DIR", runtime_.path());
            shot = dir + QLatin1Char('/') + screenshot;
            QFile::remove(shot);
        }
        QProcess child;
        start_child(child, qPrintable(mode), locale, shot);
        QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), 0);
        for (const QString &line : lines)
            QVERIFY2(out.contains(line + QLatin1Char('\n')), qPrintable(out));
        if (!shot.isEmpty())
            QVERIFY(!QImage(shot).isNull());
    }

private:
    void start_child(QProcess &child, const char *mode, const QString &locale = QString(),
                     const QString &screenshot = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!screenshot.isEmpty())
            env.insert(QStringLiteral("BRIMLOCK_SCREENSHOT"), screenshot);
        if (!locale.isEmpty()) {
            env.insert(QStringLiteral("LANG"), locale);
            env.insert(QStringLiteral("LC_ALL"), locale);
        }
        env.insert(QString::fromLatin1(CHILD_MODE), QString::fromLatin1(mode));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
    }

    QTemporaryDir runtime_;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(CHILD_MODE))
        return run_child(argc, argv);
    QApplication app(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program.moc"
