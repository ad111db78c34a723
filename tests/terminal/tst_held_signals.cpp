// The program as the system meets it while the lens is written: a signal
// that would end it, in the window and on the terminal; a file-size limit;
// output that nobody reads; standard streams that are closed. The
// program's own main with a scripted lens, started as a terminal, a
// session or a service manager would start it.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int CMD_DATA = 0x5a;
// Connect, data, finish, disconnect: the reports of an update.
const QList<int> UPDATE_COMMANDS{0x55, CMD_DATA, 0x04, 0x02};
constexpr int DATA_PACKETS = 111 * 19;
constexpr int WAIT_MS = 30000;

enum class FrontEnd { Window, Terminal };
// Where a file-size limit is met.
enum class Limit { Output, HistoryEnd, HistoryAtStart, NoRoom };

struct Child {
    pid_t pid = -1;
    int status = -1;   // exit status, or -signal
};

// How the child's standard streams and limits are set up.
struct Start {
    int out = -1;            // stdout and stderr; -1: closed
    bool close_stdin = true;
    rlim_t file_limit = RLIM_INFINITY;
};

class HeldSignals : public QObject
{
    Q_OBJECT

    QTemporaryDir *home_ = nullptr;

    QString path(const char *name) const { return home_->filePath(QLatin1String(name)); }
    QString history_path() const { return path("state/brimlock/history.jsonl"); }

    QStringList environment(bool traffic, const QString &lens_faults) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
        env.insert(QStringLiteral("BRIMLOCK_TEST_STATE_HOME"), path("state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        // A one-copy lock of the test's own: tests run side by side.
        env.insert(QStringLiteral("BRIMLOCK_TEST_LOCK_DIR"), path("lock"));
        env.insert(QStringLiteral("BRIMLOCK_TEST_LENSES"), QStringLiteral("Halvex-40R,0001,20220315,0930") + lens_faults);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The traffic file is written at the end, past any file-size limit.
        if (traffic)
            env.insert(QStringLiteral("BRIMLOCK_TEST_TRAFFIC"), path("traffic"));
        else
            env.remove(QStringLiteral("BRIMLOCK_TEST_TRAFFIC"));
        return env.toStringList();
    }

    // Starts the program with every signal at its default and none blocked,
    // as a terminal or a session starts it.
    Child start(FrontEnd front_end, const QStringList &args, const Start &how, bool traffic = true,
                const QString &lens_faults = QString())
    {
        const QByteArray program = front_end == FrontEnd::Window ? PRESSING_BIN : SCRIPTED_BIN;
        QList<QByteArray> argv_bytes{program};
        for (const QString &a : args)
            argv_bytes << a.toLocal8Bit();
        QList<QByteArray> env_bytes;
        for (const QString &e : environment(traffic, lens_faults))
            env_bytes << e.toLocal8Bit();
        std::vector<char *> argv, envp;
        for (QByteArray &a : argv_bytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray &e : env_bytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        Child child;
        child.pid = fork();
        if (child.pid == 0) {
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            for (int s = 1; s < NSIG; ++s)
                sigaction(s, &plain, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (how.close_stdin)
                close(STDIN_FILENO);
            else
                dup2(null_fd, STDIN_FILENO);
            if (how.out < 0) {
                close(STDOUT_FILENO);
                close(STDERR_FILENO);
            } else {
                dup2(how.out, STDOUT_FILENO);
                dup2(how.out, STDERR_FILENO);
            }
            const struct rlimit limit{how.file_limit, how.file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(null_fd);
        return child;
    }

    // Whether the child ended by itself within ms; it is killed otherwise.
    static bool wait_for(Child *child, int ms = WAIT_MS)
    {
        QDeadlineTimer deadline(ms);
        int status = 0;
        bool ended = true;
        while (waitpid(child->pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                kill(child->pid, SIGKILL);
                waitpid(child->pid, &status, 0);
                ended = false;
                break;
            }
            QThread::msleep(10);
        }
        child->status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return ended;
    }

    QByteArray history() const
    {
        QFile file(history_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The history's events, in order ("started", "ended ok", ...); a line
    // that is not JSON shows as "cut".
    QStringList events() const
    {
        QStringList events;
        for (const QByteArray &line : history().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            QString text = e.isEmpty() ? QStringLiteral("cut") : e[QLatin1String("event")].toString();
            if (text == QLatin1String("ended"))
                text += QLatin1Char(' ') + e[QLatin1String("word")].toString();
            events << text;
        }
        return events;
    }

    bool history_has(const char *event, int ms = WAIT_MS) const
    {
        const QByteArray needle = QByteArray("\"event\":\"") + event + '"';
        QDeadlineTimer deadline(ms);
        while (!history().contains(needle)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    // The reports with one of these commands that reached any lens.
    int packets_of(const QList<int> &commands) const
    {
        QFile traffic(path("traffic"));
        if (!traffic.open(QIODevice::ReadOnly))
            return -1;
        int n = 0;
        for (const QByteArray &line : traffic.readAll().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() >= 2 && commands.contains(f[1].toInt(nullptr, 16)))
                ++n;
        }
        return n;
    }

    int output_file() const { return open(QFile::encodeName(path("out")).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

    QByteArray read(const char *name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        home_ = new QTemporaryDir;
        QVERIFY(home_->isValid());
        QVERIFY(QDir().mkdir(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    void cleanup()
    {
        delete home_;
        home_ = nullptr;
    }

    // A signal mid-transfer: every data packet still goes and the history
    // says "ended ok". One that would end the program ends it then (the
    // terminal with the outcome's status, the window two seconds after the
    // outcome); SIGPIPE and a terminal's stop are ignored, and the window
    // stays.
    void signal_mid_transfer_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("ends");
        const QList<QPair<const char *, int>> signals_sent{
            {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},     {"SIGQUIT", SIGQUIT},
            {"SIGUSR1", SIGUSR1}, {"SIGRTMIN", SIGRTMIN}, {"SIGPIPE", SIGPIPE}, {"SIGTSTP", SIGTSTP}};
        for (const auto &[name, number] : signals_sent) {
            const bool ending = number != SIGPIPE && number != SIGTSTP;
            QTest::addRow("window, %s", name) << true << number << ending;
            QTest::addRow("terminal, %s", name) << false << number << true;
        }
    }
    void signal_mid_transfer()
    {
        QFETCH(bool, window);
        QFETCH(int, signal);
        QFETCH(bool, ends);
        const FrontEnd front_end = window ? FrontEnd::Window : FrontEnd::Terminal;
        const int out = output_file();
        const QStringList args = window ? QStringList{} : QStringList{"--update", "--yes"};
        Child child = start(front_end, args, {out, true, RLIM_INFINITY});
        close(out);
        QVERIFY(history_has("started"));
        QThread::msleep(200);
        kill(child.pid, signal);
        const bool mid_transfer = !history().contains("\"ended\"");
        if (!ends) {
            QVERIFY(history_has("ended"));
            // Well past the outcome's two seconds: still running, and not
            // stopped.
            QThread::msleep(3500);
            int status = 0;
            QCOMPARE(waitpid(child.pid, &status, WNOHANG | WUNTRACED), 0);
            kill(child.pid, SIGTERM);
        }
        QVERIFY2(wait_for(&child), read("out").constData());
        QVERIFY(mid_transfer);
        QVERIFY2(child.status == (ends ? 0 : -SIGTERM),
                 qPrintable(QStringLiteral("status %1\n").arg(child.status) + read("out")));
        if (ends)
            QCOMPARE(packets_of({CMD_DATA}), DATA_PACKETS);
        QCOMPARE(events().mid(0, 2), (QStringList{"started", "ended ok"}));
    }

    // A file-size limit, as `ulimit -f` sets it: on the output (4 KiB, with
    // --json into a file), met by the history's "ended" line, or already
    // passed by a history that holds an unfinished job, which every start
    // records as interrupted; or no room for any file at all (the one-copy
    // lock's note of its holder). A write fails instead of ending the program,
    // and no cut line is left. The window, with nothing to end it, stays.
    void file_size_limit_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<int>("limit");
        QTest::newRow("terminal, output") << false << int(Limit::Output);
        QTest::newRow("terminal, history") << false << int(Limit::HistoryEnd);
        QTest::newRow("window, history") << true << int(Limit::HistoryEnd);
        QTest::newRow("terminal, history at start") << false << int(Limit::HistoryAtStart);
        QTest::newRow("window, history at start") << true << int(Limit::HistoryAtStart);
        QTest::newRow("terminal, no room") << false << int(Limit::NoRoom);
    }
    void file_size_limit()
    {
        QFETCH(bool, window);
        QFETCH(int, limit);
        const bool on_history = Limit(limit) != Limit::Output;
        const bool at_start = Limit(limit) == Limit::HistoryAtStart;
        if (at_start) {
            QVERIFY(QDir().mkpath(QFileInfo(history_path()).absolutePath()));
            QFile file(history_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"event\":\"started\",\"job\":\"old\",\"time\":\"2026-12-17T09:00:00.000Z\","
                       "\"lens_product\":\"Halvex-40R\",\"lens_serial\":\"0001\"}\n");
        }
        // The limit holds for every file: the history's cases write their
        // output where no limit applies.
        const int out = on_history ? open("/dev/null", O_WRONLY | O_CLOEXEC) : output_file();
        const rlim_t rlimit = Limit(limit) == Limit::NoRoom ? 0
                              : at_start                  ? rlim_t(history().size())
                              : on_history                ? RLIM_INFINITY
                                                          : 4096;
        const QStringList args = window ? QStringList{} : QStringList{"--update", "--yes", "--json"};
        // The window's lens does not come back: its confirmation, written
        // after the job, would meet the limit unheld.
        Child child = start(window ? FrontEnd::Window : FrontEnd::Terminal, args, {out, true, rlimit}, false,
                            window ? QStringLiteral(",silent_after_update") : QString());
        close(out);
        if (Limit(limit) == Limit::HistoryEnd) {
            QVERIFY(history_has("started"));
            // The next line, "ended", is cut off 40 bytes in.
            const struct rlimit at{rlim_t(history().size() + 40), rlim_t(history().size() + 40)};
            QCOMPARE(prlimit(child.pid, RLIMIT_FSIZE, &at, nullptr), 0);
        }
        if (window) {
            // Past the transfer and the outcome's pause: still there.
            QVERIFY(!wait_for(&child, 5000));
            QCOMPARE(child.status, -SIGKILL);
        } else {
            QVERIFY(wait_for(&child));
            QVERIFY2(child.status == 0, qPrintable(QStringLiteral("status %1\n").arg(child.status) + read("out")));
        }
        if (Limit(limit) == Limit::NoRoom) {
            QVERIFY(history().isEmpty());
            return;
        }
        QVERIFY(history().endsWith('\n'));
        if (on_history) {
            QCOMPARE(events(), QStringList{"started"});
        } else {
            QCOMPARE(read("out").size(), 4096);
            QCOMPARE(events(), (QStringList{"started", "ended ok", "confirmed"}));
        }
    }

    // Another lens comes in where the chosen one was, just as it is opened
    // (Linux gives the new lens the hidraw node the old one freed): nothing
    // at all is written, no job is recorded, and the output names the lens
    // that is there. The open that meets it: the window has identified the
    // lens once before Update is pressed, --serial has looked once, --all
    // twice (its plan, then the lens's turn); at the first open the look
    // itself meets it, and does not take that lens for the one listed there.
    void lens_swapped_at_open_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("open");
        QTest::addColumn<QString>("other");   // the lens that comes in
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("told");
        const QString x = QStringLiteral("Halvex-40R,0009,20220315,0930");
        const QStringList serial{"--update", "--yes", "--serial", "0001"};
        QTest::newRow("window") << true << QStringList{} << 2 << x << 0
                                << "box: Another lens is connected now (Halvex-40R, serial 0009). Nothing was written.";
        QTest::newRow("--update --serial") << false << serial << 2 << x << 3
                                           << "another lens (Halvex-40R, serial 0009) was found where lens 0001 was; "
                                              "nothing was written";
        QTest::newRow("--update --all") << false << QStringList{"--update", "--yes", "--all"} << 3 << x << 3
                                        << "not written: another lens was found in its place";
        QTest::newRow("--update --all --json")
            << false << QStringList{"--update", "--yes", "--all", "--json"} << 3 << x << 3
            << R"({"chosen_serial":"0001","event":"other_lens","found_product":"Halvex-40R","found_serial":"0009",)";
        QTest::newRow("its serial, another product's case")
            << false << serial << 2 << QStringLiteral("HALVEX-40R,0001,20220315,0930") << 3
            << "another lens (HALVEX-40R, serial 0001) was found where lens 0001 was";
        QTest::newRow("at the look") << false << serial << 1 << x << 3 << "no lens is attached";
    }
    void lens_swapped_at_open()
    {
        QFETCH(bool, window);
        QFETCH(QStringList, args);
        QFETCH(int, open);
        QFETCH(QString, other);
        QFETCH(int, status);
        QFETCH(QString, told);
        const int out = output_file();
        Child child = start(window ? FrontEnd::Window : FrontEnd::Terminal, args, {out, true, RLIM_INFINITY}, true,
                            QStringLiteral(",replaced_at_open=%1;").arg(open) + other);
        close(out);
        QVERIFY2(wait_for(&child), read("out").constData());
        QVERIFY2(child.status == status, qPrintable(QStringLiteral("status %1\n").arg(child.status) + read("out")));
        QVERIFY2(read("out").contains(told.toUtf8()), read("out").constData());
        // Identification sends only its queries.
        QCOMPARE(packets_of(UPDATE_COMMANDS), 0);
        QCOMPARE(events(), QStringList{});
    }

    // --update --all whose output stops once its plan is out (a pipe with
    // just that much room), or at its summary: its headings, lines and
    // summary wait on the output thread, so the lens is still written and
    // confirmed, and a signal held meanwhile ends the run a moment after
    // its last job, as it ends a single update.
    void all_lenses_output_stalls_data()
    {
        QTest::addColumn<QByteArray>("stalls_at");
        QTest::newRow("at the plan's end") << QByteArray("\n[0001] Lens:");
        QTest::newRow("at the summary") << QByteArray("\nSummary:");
    }
    void all_lenses_output_stalls()
    {
        QFETCH(QByteArray, stalls_at);
        const QStringList args{"--update", "--all", "--yes"};
        // The output up to there, as a run into a file writes it.
        const int file = output_file();
        Child measured = start(FrontEnd::Terminal, args, {file, true, RLIM_INFINITY});
        close(file);
        QVERIFY(wait_for(&measured));
        const qsizetype room = read("out").indexOf(stalls_at);
        QVERIFY2(room > 0, read("out").constData());
        QVERIFY(QFile::remove(history_path()));

        int ends[2];
        QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
        QVERIFY(fcntl(ends[1], F_SETPIPE_SZ, 4096) >= 0);
        const QByteArray fill(4096 - room, 'x');
        QCOMPARE(::write(ends[1], fill.constData(), size_t(fill.size())), ssize_t(fill.size()));
        Child child = start(FrontEnd::Terminal, args, {ends[1], true, RLIM_INFINITY});
        close(ends[1]);
        QVERIFY(history_has("started"));
        kill(child.pid, SIGTERM);
        QVERIFY(history_has("confirmed"));
        QElapsedTimer since_confirmed;
        since_confirmed.start();
        const bool ended = wait_for(&child, 8000);
        qInfo("run ended %lld ms after the lens was confirmed", since_confirmed.elapsed());
        close(ends[0]);
        QVERIFY(ended);
        QCOMPARE(child.status, -SIGTERM);
        QCOMPARE(events(), (QStringList{"started", "ended ok", "confirmed"}));
    }

    // Started with standard input, output and error closed: they are open
    // on /dev/null while the lens is written, not on the files the program
    // opens, and the update goes as always.
    void standard_streams_closed()
    {
        Child child = start(FrontEnd::Terminal, {"--update", "--yes", "--json"}, {-1, true, RLIM_INFINITY});
        QVERIFY(history_has("started"));
        QStringList targets;
        for (int fd = 0; fd <= 2; ++fd)
            targets << QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(child.pid).arg(fd));
        QVERIFY(wait_for(&child));
        QCOMPARE(targets, (QStringList{"/dev/null", "/dev/null", "/dev/null"}));
        QCOMPARE(child.status, 0);
        QCOMPARE(events(), (QStringList{"started", "ended ok", "confirmed"}));
    }
};

} // namespace

QTEST_GUILESS_MAIN(HeldSignals)
#include "tst_held_signals.moc"
