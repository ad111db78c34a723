// The update history as the window keeps it and as `brimlock --history`
// prints it: a normal update and a failed one, a history file the window
// cannot read whole, and one it cannot write. Each case has the process's
// own state folder (gui_helpers), emptied before it starts.
#include "gui_helpers.h"
#include "history_reader.h"
#include "update_history.h"
#include "usbhid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int UPDATE_TIMEOUT_MS = 20000;

QString state_home()
{
    return qEnvironmentVariable("XDG_STATE_HOME");
}

// Runs an update to its last word and returns that word.
QString update(Widget &w)
{
    QString last;
    QObject context;
    QObject::connect(w.usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
        if (is_last_word(word))
            last = word;
    });
    button(w, "pushButtonLoad")->click();
    if (!QTest::qWaitFor([&] { return !last.isEmpty(); }, UPDATE_TIMEOUT_MS))
        return QStringLiteral("no last word");
    return last;
}

// The program itself, on the command line, with this process's state folder.
QByteArray run_brimlock(const QStringList &args, int *status)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRIMLOCK_BIN), args);
    if (!p.waitForFinished(30000))
        return {};
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// Everything this process writes to stderr while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    QString lines()
    {
        restore();
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

// n finished jobs, as an earlier version of the program wrote them.
QByteArray job_lines(int n)
{
    const QByteArray started = "{\"event\":\"started\",\"job\":\"%1\",\"time\":\"2025-01-02T03:04:05.000Z\","
                               "\"lens_product\":\"Halvex-40R\",\"lens_serial\":\"0001\","
                               "\"lens_firmware\":\"202203150930\",\"package_stamp\":\"202307241440\"}\n";
    const QByteArray ended = "{\"event\":\"ended\",\"job\":\"%1\",\"time\":\"2025-01-02T03:05:05.000Z\","
                             "\"word\":\"ok\",\"duration_ms\":60000}\n";
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        const QByteArray id = "old-" + QByteArray::number(i);
        out += QByteArray(started).replace("%1", id) + QByteArray(ended).replace("%1", id);
    }
    return out;
}

// A job that an older version left open, for the lens with this serial.
QByteArray open_job(const QByteArray &serial)
{
    return "{\"event\":\"started\",\"job\":\"open\",\"time\":\"2026-12-01T08:00:00.000Z\","
           "\"lens_product\":\"Halvex-40R\",\"lens_serial\":\"" + serial + "\"}\n";
}

void write_history(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

// Files grow no further than they are, as on a full disk.
class FullDisk
{
public:
    explicit FullDisk(qint64 size)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit full = saved_;
        full.rlim_cur = rlim_t(size);
        setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_ {};
};

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        simhid::reset();
        // A row that failed may have left its state folder a file.
        QFile::remove(state_home());
        QDir(state_home()).removeRecursively();
        QDir().mkpath(state_home());
    }

    // The history holds both jobs with their words, the first confirmed by
    // the lens's new stamp; the command line prints them newest first.
    void normal_update_then_failed_one()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QCOMPARE(update(*w), QStringLiteral("ok"));
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202307241440")));
        QTRY_VERIFY(button(*w, "pushButtonLoad")->isEnabled());
        simhid::lens(id)->faults.bad_ack_block = 3;
        QCOMPARE(update(*w), QStringLiteral("firmware updat fail"));

        const QString path = UpdateHistory::default_path();
        QCOMPARE(path, state_home() + QStringLiteral("/brimlock/history.jsonl"));
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        struct stat folder {};
        QCOMPARE(stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 0777, 0700u);

        const HistoryRead read = history::read_file(path);
        QCOMPARE(read.skipped, 0);
        QCOMPARE(read.jobs.size(), 2);
        const HistoryJob &first = read.jobs[0];
        QVERIFY(first.has_started && first.has_ended && first.has_confirmed && first.confirmed_matches);
        QCOMPARE(first.word, QStringLiteral("ok"));
        QCOMPARE(first.lens_product, QStringLiteral("Halvex-40R"));
        QCOMPARE(first.lens_serial, QStringLiteral("0001"));
        QCOMPARE(first.lens_firmware, QStringLiteral("202203150930"));
        QCOMPARE(first.package_stamp, QStringLiteral("202307241440"));
        QCOMPARE(first.package_size, qint64(r_payload(*w).size()));
        QCOMPARE(first.package_sha256.toLatin1(),
                 QCryptographicHash::hash(r_payload(*w), QCryptographicHash::Sha256).toHex());
        QVERIFY(first.duration_ms > 0);
        const HistoryJob &second = read.jobs[1];
        QCOMPARE(second.word, QStringLiteral("firmware updat fail"));
        QCOMPARE(second.lens_firmware, QStringLiteral("202307241440"));
        QVERIFY(!second.has_confirmed);

        int status = -1;
        const QStringList table = QString::fromUtf8(run_brimlock({QStringLiteral("--history")}, &status))
                                      .split('\n', Qt::SkipEmptyParts);
        QCOMPARE(status, 0);
        QCOMPARE(table.size(), 3);
        // Into a pipe each job is one line with every value whole.
        QVERIFY2(table[1].contains(QStringLiteral("Halvex-40R  0001    202307241440 → 202307241440"))
                     && table[1].contains(QStringLiteral("  firmware updat fail  ")),
                 qPrintable(table[1]));
        QVERIFY2(table[2].contains(QStringLiteral("Halvex-40R  0001    202203150930 → 202307241440"))
                     && table[2].contains(QStringLiteral("  ok  ")) && table[2].contains(QStringLiteral(" yes ")),
                 qPrintable(table[2]));
        QVERIFY(!table.join('\n').contains(QChar(0x2026)));

        const QJsonArray jobs = QJsonDocument::fromJson(run_brimlock({"--history", "--json"}, &status)).array();
        QCOMPARE(status, 0);
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs[0][QLatin1String("result")].toString(), QStringLiteral("firmware updat fail"));
        QVERIFY(jobs[0][QLatin1String("confirmed")].isNull());
        QCOMPARE(jobs[1][QLatin1String("result")].toString(), QStringLiteral("ok"));
        QCOMPARE(jobs[1][QLatin1String("confirmed")].toBool(), true);
        QCOMPARE(jobs[1][QLatin1String("package_sha256")].toString(), first.package_sha256);
    }

    // The first identification after "ok" may fail (here a reply with a bad
    // checksum, read as stamp 0): the confirmation waits for a pass that
    // reads the lens's stamp.
    void confirmed_by_a_readable_stamp()
    {
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            if (word == QLatin1String("ok"))
                simhid::with_lens(id, [](vlens::VirtualLens &lens) { lens.faults.info_bad_checksum = true; });
        });
        QCOMPARE(update(*w), QStringLiteral("ok"));
        QTest::qWait(3 * MONITOR_INTERVAL_MS);
        simhid::with_lens(id, [](vlens::VirtualLens &lens) { lens.faults.info_bad_checksum = false; });
        QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202307241440")));

        const HistoryJob job = history::read_file(UpdateHistory::default_path()).jobs.last();
        QVERIFY(job.has_confirmed);
        QVERIFY(job.confirmed_matches);
        QCOMPARE(job.confirmed_firmware, QStringLiteral("202307241440"));
    }

    // A job left open is told at the next start, as plain text whatever the
    // lens's serial holds. When its end cannot be written, stderr says that
    // the notice will come again; a history reached through a link is not
    // the history, for reading as for writing.
    void interrupted_notice_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<int>("notices");        // at the first start, then at the second
        QTest::addColumn<bool>("comes_again");   // stderr says so, at each start
        QTest::newRow("markup in the serial") << "plain" << QByteArray("<h1>0001</h1>") << 10 << false;
        QTest::newRow("history is a link") << "link" << QByteArray("0001") << 0 << false;
        QTest::newRow("disk full") << "full" << QByteArray("0001") << 11 << true;
    }

    void interrupted_notice()
    {
        QFETCH(QString, make);
        QFETCH(QByteArray, serial);
        QFETCH(int, notices);
        QFETCH(bool, comes_again);
        const QString path = UpdateHistory::default_path();
        const QString target = state_home() + QStringLiteral("/elsewhere/history.jsonl");
        // Blank lines, which readers pass over, leave room below the size
        // limit for what the test itself writes.
        const QByteArray contents = open_job(serial) + QByteArray(64 * 1024, '\n');
        write_history(make == QLatin1String("link") ? target : path, contents);
        if (make == QLatin1String("link"))
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::link(target, path));
        std::unique_ptr<FullDisk> full;
        if (make == QLatin1String("full"))
            full = std::make_unique<FullDisk>(QFileInfo(path).size());

        for (int start = 0; start < 2; ++start) {
            StderrCapture capture;
            {
                BoxAnswerer answerer;
                auto w = start_window(answerer);
                const bool told = (start == 0 ? notices / 10 : notices % 10) == 1;
                QCOMPARE(answerer.seen.size(), told ? 2 : 1);
                if (told) {
                    const SeenBox &box = answerer.seen[1];
                    QVERIFY2(box.text.contains(QStringLiteral("(Halvex-40R, serial ") + QString::fromLatin1(serial)),
                             qPrintable(box.text));
                    QCOMPARE(box.format, Qt::PlainText);
                }
            }
            const QString errors = capture.lines();
            QCOMPARE(errors.contains(QStringLiteral("will come again at the next start")), comes_again);
        }
        full.reset();
        if (make == QLatin1String("link")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), contents);
            // A script can tell a history it was not given from an empty one.
            int status = -1;
            run_brimlock({QStringLiteral("--history")}, &status);
            QCOMPARE(status, 1);
        }
    }

    // Mistyped commands end with the usage status and no window; a field
    // with a NUL or a terminal escape neither ends the table nor reaches the
    // terminal as a control.
    void command_line_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("rows");   // what stdout's lines hold, in order
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QStringList();
        QTest::newRow("unknown beside --history") << QStringList{"--history", "--bogus"} << 2 << QStringList();
        QTest::newRow("argument after --history") << QStringList{"--history", "extra"} << 2 << QStringList();
        QTest::newRow("--json alone") << QStringList{"--json"} << 2 << QStringList();
        QTest::newRow("a stray argument") << QStringList{"extra"} << 2 << QStringList();
        QTest::newRow("Qt's option with a value joined") << QStringList{"-platform=offscreen"} << 2 << QStringList();
        QTest::newRow("NUL and escapes in fields")
            << QStringList{"-reverse", "--history"} << 0
            << QStringList{"Started", "\\u001b[2JHalvex  00\\u0000\\u009b1", "202203150930 → 202307241440  ok"};
    }

    void command_line()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, rows);
        write_history(UpdateHistory::default_path(),
                      job_lines(1) + "{\"event\":\"started\",\"job\":\"odd\",\"time\":\"2026-12-01T08:00:00.000Z\","
                                     "\"lens_product\":\"\\u001b[2JHalvex\",\"lens_serial\":\"00\\u0000\\u009b1\"}\n");
        int status = -1;
        const QByteArray out = run_brimlock(args, &status);
        QTEST(status, "status");
        QVERIFY(!out.contains('\0') && !out.contains('\x1b') && !out.contains("\xc2\x9b"));
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            QVERIFY2(lines[i].contains(rows[i]), qPrintable(lines[i]));
    }

    // Whatever the file holds, the window starts without a box, the update
    // works and is recorded, and the command line says what it skipped.
    void unreadable_history_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("jobs_before");
        QTest::addColumn<QString>("note");
        QTest::newRow("cut mid-line") << job_lines(2) + "{\"event\":\"started\",\"job\":\"cut\",\"ti" << 2
                                      << "(1 unreadable line(s) skipped)";
        QTest::newRow("garbage lines") << "\x01\x02garbage\n[1,2]\n{\"event\":\"started\"}\n" + job_lines(1)
                                              + "{\"event\":\"exploded\",\"job\":\"x\"}\nnull\n"
                                       << 1 << "(4 unreadable line(s) skipped)";
        // 10 MB of finished jobs: only the newest are kept, in a new file.
        QTest::newRow("10 MB") << job_lines(34000) << UpdateHistory::KEPT_BY_TRIM - 1 << "";
    }

    void unreadable_history()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, jobs_before);
        QFETCH(QString, note);
        const QString path = UpdateHistory::default_path();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();

        BoxAnswerer answerer;
        auto w = start_window(answerer);
        QCOMPARE(answerer.seen.size(), 1);   // the start-up question only
        QVERIFY(plug_lens_offered_update(*w) > 0);
        QCOMPARE(update(*w), QStringLiteral("ok"));

        const HistoryRead read = history::read_file(path);
        QVERIFY(read.jobs.size() >= jobs_before + 1);
        QCOMPARE(read.jobs.last().word, QStringLiteral("ok"));
        QCOMPARE(read.jobs.last().lens_serial, QStringLiteral("0001"));
        int status = -1;
        const QStringList out = QString::fromUtf8(run_brimlock({QStringLiteral("--history")}, &status))
                                    .split('\n', Qt::SkipEmptyParts);
        QCOMPARE(status, 0);
        QCOMPARE(out.size(), 1 + read.jobs.size() + (note.isEmpty() ? 0 : 1));
        if (!note.isEmpty())
            QCOMPARE(out.last(), note);
        QVERIFY2(out[1].contains(QStringLiteral("Halvex-40R  0001    2022031509")) && out[1].contains(QStringLiteral("  ok  ")),
                 qPrintable(out[1]));
        if (contents.size() > history::MAX_READ)
            QCOMPARE(read.jobs.size(), UpdateHistory::KEPT_BY_TRIM);
    }

    // The update runs as always; one line on stderr says why nothing was
    // recorded, and no box appears. A lock that cannot be taken either (as
    // on a read-only file system) does not take the warning's place.
    void unwritable_history_data()
    {
        QTest::addColumn<QString>("make");
        QTest::newRow("state folder is a file") << "state-file";
        QTest::newRow("brimlock folder is a link") << "folder-link";
        QTest::newRow("history is a link") << "history-link";
        QTest::newRow("history is a folder") << "history-folder";
        QTest::newRow("history and its lock are links") << "lock-link";
    }

    void unwritable_history()
    {
        QFETCH(QString, make);
        const QString path = UpdateHistory::default_path();
        const QString folder = QFileInfo(path).absolutePath();
        const QString elsewhere = state_home() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        if (make == QLatin1String("state-file")) {
            QVERIFY(QDir(state_home()).removeRecursively());
            QFile file(state_home());
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (make == QLatin1String("folder-link")) {
            QVERIFY(QFile::link(elsewhere, folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
            if (make == QLatin1String("history-folder"))
                QVERIFY(QDir().mkpath(path));
            else
                QVERIFY(QFile::link(elsewhere + QStringLiteral("/target"), path));
            if (make == QLatin1String("lock-link"))
                QVERIFY(QFile::link(elsewhere + QStringLiteral("/lock"), folder + QStringLiteral("/history.lock")));
        }

        StderrCapture capture;
        {
            BoxAnswerer answerer;
            auto w = start_window(answerer);
            const int id = plug_lens_offered_update(*w);
            QVERIFY(id > 0);
            QCOMPARE(update(*w), QStringLiteral("ok"));
            QVERIFY(simhid::lens(id)->updated());
            QVERIFY(wait_for_lens_line(*w, QStringLiteral("Halvex-40R 202307241440")));
            QCOMPARE(answerer.seen.size(), 1);
        }
        const QStringList warnings = capture.lines().split('\n').filter(QStringLiteral("brimlock: the update history"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].endsWith(QLatin1String("; updates go on without it")), qPrintable(warnings[0]));
        QVERIFY(!QFile::exists(elsewhere + QStringLiteral("/target")));
        QVERIFY(QDir(elsewhere).isEmpty());
        QDir(state_home()).removeRecursively();
        QFile::remove(state_home());
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
