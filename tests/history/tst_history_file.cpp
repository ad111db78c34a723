// The update history file on its own: what the reader makes of each kind of
// line, and how the writer keeps the file to the newest jobs.
#include "history_reader.h"
#include "update_history.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray line_of(const QByteArray &kind, const QByteArray &job, const QByteArray &more = {})
{
    return "{\"event\":\"" + kind + "\",\"job\":\"" + job + "\",\"time\":\"2026-12-17T09:00:00.000Z\""
           + (more.isEmpty() ? QByteArray() : "," + more) + "}\n";
}

QByteArray finished_job(const QByteArray &job)
{
    return line_of("started", job, "\"lens_serial\":\"0001\"") + line_of("ended", job, "\"word\":\"ok\"");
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
        QTest::newRow("not an object, no id, unknown event")
            << "[1]\nnull\n{\"event\":\"started\"}\n" + line_of("exploded", "x") + "\xff\xfe\n" + a << 500
            << QStringList{"a"} << QStringList{"ok"} << 5 << 0;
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

    // A file past the newest jobs is written anew with them only, the new
    // job last, keeping its private mode.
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
        const HistoryRead read = history::read_file(path);
        QCOMPARE(read.jobs.size(), history::MAX_JOBS);
        QCOMPARE(read.dropped, 0);
        QCOMPARE(read.jobs.first().id, QStringLiteral("old-1"));
        QCOMPARE(read.jobs.last().lens_serial, QStringLiteral("0002"));
        QVERIFY(!read.jobs.last().has_ended);
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser);
        QCOMPARE(history.unfinished()->lens_serial, QStringLiteral("0002"));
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
