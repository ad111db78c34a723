// The update history file on its own: what the reader makes of each kind of
// line, and how the writer keeps the file to the newest jobs.
#include "history_print.h"
#include "history_reader.h"
#include "update_history.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forked copies of the writer. A test that fails before it has waited for
// them all kills and reaps the rest, and a copy that does not end in time
// fails the test instead of holding it until ctest's timeout.
class ForkedCopies
{
public:
    static constexpr int WAIT_MS = 60000;

    ForkedCopies() { ok_ = pipe(started_) == 0 && pipe(go_) == 0; }
    ~ForkedCopies()
    {
        for (const pid_t child : running_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (int fd : {started_[0], started_[1], go_[0], go_[1]})
            close(fd);
    }
    ForkedCopies(const ForkedCopies &) = delete;
    ForkedCopies &operator=(const ForkedCopies &) = delete;

    bool ok() const { return ok_; }
    // 0 in the copy, which must end with _exit; -1 when none could be made.
    // A copy keeps only its own ends of the pipes, so that one waiting for
    // the go reads the end of the pipe once the test has gone.
    pid_t fork_copy()
    {
        const pid_t child = fork();
        if (child > 0)
            running_.append(child);
        if (child == 0) {
            close(started_[0]);
            close(go_[1]);
        }
        return child;
    }
    // The first copy tells the test that its job has started, then waits for
    // the go.
    bool tell_started() { return write(started_[1], "s", 1) == 1; }
    bool wait_for_go()
    {
        char c = 0;
        return read(go_[0], &c, 1) == 1;
    }
    bool wait_started()
    {
        char c = 0;
        return read(started_[0], &c, 1) == 1;
    }
    bool go() { return write(go_[1], "g", 1) == 1; }
    // Whether every copy ended with status 0 within WAIT_MS.
    bool all_succeed()
    {
        QDeadlineTimer deadline(WAIT_MS);
        while (!running_.isEmpty() && !deadline.hasExpired()) {
            int status = -1;
            const pid_t child = waitpid(-1, &status, WNOHANG);
            if (child > 0 && running_.removeOne(child) && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                return false;
            if (child == 0)
                QThread::msleep(10);
        }
        return running_.isEmpty();
    }

private:
    bool ok_ = false;
    int started_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    QList<pid_t> running_;
};

QByteArray line_of(const QByteArray &kind, const QByteArray &job, const QByteArray &more = {})
{
    return "{\"event\":\"" + kind + "\",\"job\":\"" + job + "\",\"time\":\"2026-12-17T09:00:00.000Z\""
           + (more.isEmpty() ? QByteArray() : "," + more) + "}\n";
}

QByteArray finished_job(const QByteArray &job)
{
    return line_of("started", job, "\"lens_serial\":\"0001\"") + line_of("ended", job, "\"word\":\"ok\"");
}

// The fields a started line records of the run that writes the job.
QByteArray run_fields(const JobOwner &owner)
{
    QJsonObject o;
    owner.add_to(o);
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

qint64 ended_process()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

void write_file(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

void record_jobs(const QString &path, int n)
{
    UpdateHistory history(path);
    for (int i = 0; i < n; ++i) {
        history.started({QStringLiteral("Halvex-40R"), QStringLiteral("0001"), {}, {}, {}, {}, QByteArray("x")});
        history.ended(QStringLiteral("ok"));
    }
}

} // namespace

class TestHistoryFile : public QObject
{
    Q_OBJECT

private slots:
    void reader_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("max_jobs");
        QTest::addColumn<QStringList>("ids");       // jobs kept, oldest first
        QTest::addColumn<QStringList>("words");     // their last words, "-" when none
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("dropped");

        const QByteArray a = finished_job("a");
        QTest::newRow("empty") << QByteArray() << 500 << QStringList() << QStringList() << 0 << 0;
        QTest::newRow("whole job, blank lines, CRLF")
            << "\n" + line_of("started", "a").replace('\n', "\r\n") + "\n" + line_of("ended", "a", "\"word\":\"ok\"")
                   + line_of("confirmed", "a", "\"matches_package\":true")
            << 500 << QStringList{"a"} << QStringList{"ok"} << 0 << 0;
        QTest::newRow("unknown fields and wrong types")
            << line_of("started", "a", "\"colour\":\"red\",\"package_size\":\"big\"")
                   + line_of("ended", "a", "\"word\":7,\"duration_ms\":-3")
            << 500 << QStringList{"a"} << QStringList{""} << 0 << 0;
        QTest::newRow("started left open") << a + line_of("started", "b") << 500 << QStringList{"a", "b"}
                                           << QStringList{"ok", "-"} << 0 << 0;
        QTest::newRow("cut last line") << a + line_of("started", "b").left(30) << 500 << QStringList{"a"}
                                       << QStringList{"ok"} << 1 << 0;
        QTest::newRow("not an object, no id, no event")
            << "[1]\nnull\n{\"event\":\"started\"}\n{\"job\":\"x\"}\n\xff\xfe\n" + a << 500
            << QStringList{"a"} << QStringList{"ok"} << 5 << 0;
        // A newer version's event is not unreadable, and makes no job.
        QTest::newRow("unknown event") << line_of("exploded", "x") + line_of("noted", "a") + a << 500
                                       << QStringList{"a"} << QStringList{"ok"} << 0 << 0;
        QTest::newRow("line too long") << line_of("started", "a", "\"pad\":\"" + QByteArray(history::MAX_LINE, 'x') + "\"")
                                              + finished_job("b")
                                       << 500 << QStringList{"b"} << QStringList{"ok"} << 1 << 0;
        QTest::newRow("end before its start") << line_of("ended", "a", "\"word\":\"ok\"") + line_of("started", "a")
                                              << 500 << QStringList{"a"} << QStringList{"ok"} << 0 << 0;
        QTest::newRow("oldest jobs dropped") << a + finished_job("b") + finished_job("c") << 2
                                             << QStringList{"b", "c"} << QStringList{"ok", "ok"} << 0 << 1;
    }

    void reader()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, max_jobs);
        const HistoryRead read = history::parse(file, max_jobs);
        QStringList ids, words;
        for (const HistoryJob &job : read.jobs) {
            ids << job.id;
            words << (job.has_ended ? job.word : QStringLiteral("-"));
        }
        QTEST(ids, "ids");
        QTEST(words, "words");
        QTEST(read.skipped, "skipped");
        QTEST(read.dropped, "dropped");
    }

    // A file past the most jobs is written anew with fewer, the newest, the
    // new job last, keeping its private mode. A run reads the file whole at
    // its first job, and again only once its own jobs take it past the most.
    void writer_keeps_the_newest_jobs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
        UpdateHistory history(path);
        history.started({QStringLiteral("Halvex-40R"), QStringLiteral("0001"), {}, {}, {}, {}, QByteArray("x")});
        history.ended(QStringLiteral("ok"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        for (int i = 0; i < history::MAX_JOBS; ++i)
            file.write(finished_job("old-" + QByteArray::number(i)));
        file.close();

        history.started({QStringLiteral("Halvex-40R"), QStringLiteral("0002"), {}, {}, {}, {}, QByteArray("y")});
        HistoryRead read = history::read_file(path);
        QCOMPARE(read.jobs.size(), UpdateHistory::KEPT_BY_TRIM);
        QCOMPARE(read.dropped, 0);
        QCOMPARE(read.jobs.first().id, QStringLiteral("old-%1").arg(history::MAX_JOBS + 1 - UpdateHistory::KEPT_BY_TRIM));
        QCOMPARE(read.jobs.last().lens_serial, QStringLiteral("0002"));
        for (int i = UpdateHistory::KEPT_BY_TRIM; i < history::MAX_JOBS; ++i)
            history.started({QStringLiteral("Halvex-40R"), QStringLiteral("0003"), {}, {}, {}, {}, "z"});
        QCOMPARE(history::read_file(path).jobs.size(), history::MAX_JOBS);
        history.started({QStringLiteral("Halvex-40R"), QStringLiteral("0004"), {}, {}, {}, {}, QByteArray("w")});
        read = history::read_file(path);
        QCOMPARE(read.jobs.size(), UpdateHistory::KEPT_BY_TRIM);
        QCOMPARE(read.jobs.last().lens_serial, QStringLiteral("0004"));
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser);
        // The jobs are this process's own, which still runs.
        QCOMPARE(read.jobs.last().owner.pid, QCoreApplication::applicationPid());
        QVERIFY(!history.unfinished());
    }

    // Each job is "serial:word" (word "-": not ended), oldest first.
    void failures_in_a_row_data()
    {
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("failures");
        QTest::newRow("none") << QStringList{} << "0001" << 0;
        QTest::newRow("one ok") << QStringList{"0001:ok"} << "0001" << 0;
        QTest::newRow("one failure") << QStringList{"0001:usb device no ack!"} << "0001" << 1;
        QTest::newRow("failures since the last ok")
            << QStringList{"0001:usb device no ack!", "0001:ok", "0001:firmware updat fail", "0001:interrupted"}
            << "0001" << 2;
        QTest::newRow("other lenses between")
            << QStringList{"0001:usb device no ack!", "0002:ok", "0001:usb driver err, write!", "0003:no ack"}
            << "0001" << 2;
        QTest::newRow("an unfinished job is no outcome")
            << QStringList{"0001:usb device no ack!", "0001:-", "0001:firmware updat fail"} << "0001" << 2;
        QTest::newRow("no serial is a lens of its own")
            << QStringList{":no ack", "0001:ok", ":no ack"} << "" << 2;
    }

    void failures_in_a_row()
    {
        QFETCH(QStringList, jobs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
        QByteArray lines;
        for (int i = 0; i < jobs.size(); ++i) {
            const QStringList job = jobs.at(i).split(QLatin1Char(':'));
            const QByteArray id = "job-" + QByteArray::number(i);
            lines += line_of("started", id,
                             "\"lens_product\":\"Halvex-40R\",\"lens_serial\":\"" + job.at(0).toUtf8() + "\"");
            if (job.at(1) != QLatin1String("-"))
                lines += line_of("ended", id, "\"word\":\"" + job.at(1).toUtf8() + "\"");
        }
        write_file(path, lines);
        QFETCH(QString, serial);
        QTEST(UpdateHistory(path).failures_in_a_row(QStringLiteral("HALVEX-40R"), serial), "failures");
    }

    // A start calls a job interrupted only once the run that wrote it has
    // surely ended; a job that may still be written is left to its run.
    void unfinished_job_by_its_run_data()
    {
        QTest::addColumn<QByteArray>("run");
        QTest::addColumn<bool>("interrupted");
        const JobOwner me = JobOwner::this_run();
        JobOwner other_machine = me, other_boot = me, ended = me, reused = me;
        other_machine.machine = QStringLiteral("0123456789abcdef");
        other_machine.host = QStringLiteral("studio-2");
        other_boot.boot = QStringLiteral("a-boot-before-this-one");
        ended.pid = ended_process();
        reused.pid_start = me.pid_start + 1;
        QTest::newRow("written by an older version") << QByteArray("\"lens_serial\":\"0007\"") << true;
        QTest::newRow("a copy still running") << run_fields(me) << false;
        QTest::newRow("another machine") << run_fields(other_machine) << false;
        QTest::newRow("an earlier boot") << run_fields(other_boot) << true;
        QTest::newRow("a process that has ended") << run_fields(ended) << true;
        QTest::newRow("its number taken by another process") << run_fields(reused) << true;
    }

    void unfinished_job_by_its_run()
    {
        QFETCH(QByteArray, run);
        QFETCH(bool, interrupted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
        write_file(path, finished_job("a") + line_of("started", "b", run));

        UpdateHistory history(path);
        bool recorded = false;
        const QList<HistoryJob> jobs = history.end_interrupted(&recorded);
        QCOMPARE(!jobs.isEmpty(), interrupted);
        QVERIFY(recorded);
        const HistoryJob b = history::read_file(path).jobs.last();
        QCOMPARE(b.has_ended, interrupted);
        QCOMPARE(b.word, interrupted ? QStringLiteral("interrupted") : QString());
        QCOMPARE(b.kind, b.word);
        QVERIFY(!history.unfinished());
    }

    // Copies on one file: one starts while another's job runs, then all
    // record jobs past the newest ones at once, so that each rewrites the
    // file while the others append; with eight, some wait out the lock and
    // write without it. The running job is not ended by another copy, and
    // every kept job keeps all its lines.
    void copies_share_one_file_data()
    {
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("jobs");   // each
        QTest::newRow("two") << 2 << 120;
        QTest::newRow("eight") << 8 << 60;
    }

    void copies_share_one_file()
    {
        QFETCH(int, copies);
        QFETCH(int, jobs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
        QByteArray old;
        for (int i = 0; i < history::MAX_JOBS - 20; ++i)
            old += finished_job("old-" + QByteArray::number(i));
        write_file(path, old);
        ForkedCopies forked;
        QVERIFY(forked.ok());
        for (int copy = 1; copy < copies; ++copy) {
            const pid_t child = forked.fork_copy();
            QVERIFY(child >= 0);
            if (child == 0) {
                bool told = true;
                UpdateHistory history(path);
                if (copy == 1) {
                    history.started({QStringLiteral("Halvex-40S"), QStringLiteral("0009"), {}, {}, {}, {}, "y"});
                    told = forked.tell_started() && forked.wait_for_go();
                    history.ended(QStringLiteral("ok"));
                }
                record_jobs(path, jobs);
                _exit(told ? 0 : 1);
            }
        }
        QVERIFY(forked.wait_started());
        bool recorded = false;
        QVERIFY(UpdateHistory(path).end_interrupted(&recorded).isEmpty());
        QVERIFY(forked.go());
        record_jobs(path, jobs);
        QVERIFY(forked.all_succeed());

        // Each copy counts only its own jobs, so the file may hold a few
        // past the most, or fewer, as the copies' rewrites fall.
        const HistoryRead read = history::read_file(path);
        QCOMPARE(read.skipped, 0);
        QVERIFY(read.jobs.size() >= UpdateHistory::KEPT_BY_TRIM);
        for (const HistoryJob &job : read.jobs)
            QVERIFY2(job.has_started && job.word == QLatin1String("ok"), qPrintable(job.id));
    }

    // A rewrite keeps a newer version's lines of the jobs it keeps.
    void rewrite_keeps_unknown_events()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
        QByteArray old;
        for (int i = 0; i < history::MAX_JOBS - 1; ++i) {
            const QByteArray id = "old-" + QByteArray::number(i);
            old += line_of("planned", id) + finished_job(id) + line_of("rated", id, "\"stars\":5");
        }
        write_file(path, old + line_of("verified", "newer"));
        record_jobs(path, 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        // The newest jobs kept: the new one, "newer", and old ones from old-51.
        const int first = history::MAX_JOBS + 1 - UpdateHistory::KEPT_BY_TRIM;
        QCOMPARE(now.count("\"planned\""), UpdateHistory::KEPT_BY_TRIM - 2);
        QCOMPARE(now.count("\"rated\""), UpdateHistory::KEPT_BY_TRIM - 2);
        QVERIFY(!now.contains("\"old-" + QByteArray::number(first - 1) + "\""));
        const QByteArray id = "old-" + QByteArray::number(first);
        QVERIFY(now.contains(line_of("planned", id) + line_of("started", id, "\"lens_serial\":\"0001\"")));
        QVERIFY(now.contains(line_of("verified", "newer")));
    }

    // A history that the version before failure fields wrote (an update,
    // a failure and an interrupted one, as on a bench) still reads, with its
    // kinds and blocks unknown, beside a failure recorded now.
    void earlier_version_reads()
    {
        QFile fixture(QStringLiteral(HISTORY_FIXTURE));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("brimlock/history.jsonl"));
        write_file(path, fixture.readAll());
        UpdateHistory history(path);
        history.started({QStringLiteral("Halvex-40R"), QStringLiteral("0002"), {}, {}, {}, {}, QByteArray("x")});
        history.ended(QStringLiteral("firmware updat fail"), {QStringLiteral("refused"), 51, 111});

        const HistoryRead read = history::read_file(path);
        QCOMPARE(read.skipped, 0);
        QStringList seen;
        for (const HistoryJob &job : read.jobs)
            seen << QStringLiteral("%1 %2 %3 %4/%5").arg(job.lens_serial, job.word, job.kind.isEmpty() ? "-" : job.kind)
                        .arg(job.block).arg(job.blocks);
        QCOMPARE(seen, (QStringList{"0001 ok - -1/-1", "0002 usb device no ack! - -1/-1", "0002 interrupted - -1/-1",
                                    "0002 firmware updat fail refused 51/111"}));
        QCOMPARE(read.jobs.first().owner.host, QStringLiteral("bench"));
        QVERIFY(read.jobs.first().confirmed_matches);
        // Every field in the JSON; what an earlier version did not record
        // is null.
        const QJsonArray jobs = QJsonDocument::fromJson(history::json(read)).array();
        QCOMPARE(jobs.size(), 4);
        const QJsonObject old_failure = jobs[2].toObject();
        QCOMPARE(old_failure[QLatin1String("result")].toString(), QStringLiteral("usb device no ack!"));
        QVERIFY(old_failure[QLatin1String("kind")].isNull() && old_failure[QLatin1String("block")].isNull());
        QCOMPARE(old_failure[QLatin1String("run")][QLatin1String("pid")].toInt(), 4187);
        QCOMPARE(jobs[0][QLatin1String("kind")].toString(), QStringLiteral("refused"));
        QCOMPARE(jobs[0][QLatin1String("block")].toInt(), 51);
    }

    void state_home_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("path");
        QTest::newRow("set") << QByteArray("/var/state") << "/var/state/brimlock/history.jsonl";
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.local/state/brimlock/history.jsonl";
        QTest::newRow("relative") << QByteArray("state") << QDir::homePath() + "/.local/state/brimlock/history.jsonl";
    }

    void state_home()
    {
        QFETCH(QByteArray, value);
        qputenv("XDG_STATE_HOME", value);
        QTEST(UpdateHistory::default_path(), "path");
    }
};

QTEST_GUILESS_MAIN(TestHistoryFile)
#include "tst_history_file.moc"
