// brimlock --list and --update as a script and a person meet them: the
// program's own main with scripted lenses, as a process without a display
// or a bus, its output, exit status, the reports it sent and its history.
#include "single_copy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the scripted program as a child process and judges it from outside, by exit status, output,
// the traffic file of reports sent and the history file. Most tests call run(), which uses pipes,
// or run_on_pty(), which gives the program a terminal of a chosen width; both take their settings
// from environment(). The files live in a temporary folder that init() makes and cleanup()
// removes, so runs within one test share a history and separate tests do not. A run can be
// disturbed half way by a callback that reads its output and then sends a signal or starts other
// copies.
const QString OLD_R = QStringLiteral("Halvex-40R,%1,20220315,0930");
// The fields are product, serial, firmware date and firmware time; faults such as ",fail_block=50"
// are appended to them and ";" separates lenses. Date and time join into the stamp the program
// prints, here 202307241440, which is the stamp the tests expect of the carried package. A new
// package means changing this line and the expected texts together.
const QString CURRENT_R = QStringLiteral("Halvex-40R,%1,20230724,1440");
// The stamp 209901010000 stays later than that of any package carried before 2099, so this lens
// counts as newer whatever firmware the package holds.
const QString NEWER_R = QStringLiteral("Halvex-40R,%1,20990101,0000");
// Written as hexadecimal text in the traffic file. A complete transfer has 111 * 19 = 2109 of
// these reports, 111 being the number of blocks the messages count.
constexpr int CMD_DATA = 0x5a;

// What one run left behind. A status of -1 means that the program did not end by itself: it ran
// out of time, and then the other fields are empty too, or it was ended by a signal.
struct Run {
    int status = -1;
    QString out;
    QString err;
    // The reports each device was sent, by command byte.
    QMap<int, QList<int>> sent;
    QStringList history;

    // Devices are numbered from 1 in the order of the scripted lenses. One that was sent nothing
    // has no entry, and value() then gives an empty list, so the count is 0.
    int sent_of(int device, int command) const { return int(sent.value(device).count(command)); }
    // Adds up the data packets of all devices, for tests that ask whether anything was written at
    // all.
    int data_packets() const
    {
        int n = 0;
        for (const QList<int> &commands : sent)
            n += int(commands.count(CMD_DATA));
        return n;
    }
};

// A run on a pseudo-terminal. The bytes are kept as the terminal gets them, with "\r\n" at line
// ends and a bare "\r" before each redrawn progress line, because the tests look for exactly
// these.
struct PtyRun {
    int status = -1;
    QByteArray seen;
};

// The cells a terminal gives the text: two for a Chinese character and for
// the emoji these tests use.
int columns(const QString &text)
{
    int n = 0;
    for (const char32_t c : text.toUcs4())
        n += (c >= 0x2e80 && c <= 0xffef) || c == 0x231a || c >= 0x1f000 ? 2 : 1;
    return n;
}

// A serial as the lens gives it, from its scripted form.
QString serial_of(const QString &scripted)
{
    QString serial = scripted;
    for (qsizetype at = serial.indexOf(QLatin1String("\\u")); at >= 0; at = serial.indexOf(QLatin1String("\\u")))
        serial.replace(at, 6, QChar(serial.mid(at + 2, 4).toUShort(nullptr, 16)));
    return serial;
}

class Terminal : public QObject
{
    Q_OBJECT

    QTemporaryDir *home_ = nullptr;

    QProcessEnvironment environment(const QString &lenses) const
    {
        // Starting from the test's own environment lets a test reach the program with qputenv(),
        // as chinese() does with the language and another_copy_runs() with the reply delay. Such a
        // variable must be set before the run is started and changed back afterwards, or it
        // reaches later tests as well.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_->filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_->filePath(QStringLiteral("run")));
        // The same folder that init() gives to SingleCopyLock::keep_in(). The two must agree, or
        // the test would look at one lock file while the program takes another.
        env.insert(QStringLiteral("BRIMLOCK_TEST_LOCK_DIR"), home_->filePath(QStringLiteral("lock")));
        env.insert(QStringLiteral("BRIMLOCK_TEST_LENSES"), lenses);
        env.insert(QStringLiteral("BRIMLOCK_TEST_TRAFFIC"), home_->filePath(QStringLiteral("traffic")));
        return env;
    }

    // Follows from XDG_STATE_HOME as environment() sets it. The demo writes to "brimlock-demo"
    // beside this folder, which demo_keeps_apart() relies on.
    QString history_path() const { return home_->filePath(QStringLiteral("state/brimlock/history.jsonl")); }

    // Fills in what the program wrote to disk, and leaves status, out and err alone. It needs no
    // process, so a test on a pseudo-terminal can call it with an empty Run. A file that does not
    // exist leaves its field empty, which is how an untouched lens or a run without a job shows.
    void read_back(Run *run) const
    {
        QFile traffic(home_->filePath(QStringLiteral("traffic")));
        if (traffic.open(QIODevice::ReadOnly)) {
            // A line starts with the device number in decimal and the command byte in hexadecimal:
            // "1 5a" adds 0x5a to the list of device 1. The empty piece after the last newline has
            // fewer than two fields and is passed over.
            for (const QByteArray &line : traffic.readAll().split('\n')) {
                const QList<QByteArray> f = line.split(' ');
                if (f.size() >= 2)
                    run->sent[f[0].toInt()].append(f[1].toInt(nullptr, 16));
            }
        }
        QFile history(history_path());
        // The history is read whole, so after a second run in the same test it holds the first
        // run's events as well.
        if (history.open(QIODevice::ReadOnly))
            run->history = QString::fromUtf8(history.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Runs the program with stdin closed (no terminal), as a script would.
    Run run(const QStringList &args, const QString &lenses, const std::function<void(QProcess &)> &during = {})
    {
        QProcess p;
        p.setProcessEnvironment(environment(lenses));
        // The null device gives end of input at once, and it is no terminal even when the tests
        // are started from one. An update without --yes therefore has nobody to ask.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(SCRIPTED_BIN), args);
        // The callback runs while the program does, and must return before the wait for the end
        // begins. Standard output that it reads is no longer in result.out, which then starts at
        // the point where the callback stopped reading.
        if (during)
            during(p);
        Run result;
        // After 60 seconds the result goes back with status -1 and no output, so a comparison of
        // the status fails first. The QProcess kills the program when it goes out of scope here.
        if (!p.waitForFinished(60000))
            return result;
        // An end by a signal has no exit code of its own and becomes -1; killed_update_is_told()
        // expects just that.
        result.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        result.out = QString::fromUtf8(p.readAllStandardOutput());
        result.err = QString::fromUtf8(p.readAllStandardError());
        read_back(&result);
        return result;
    }

    // As cron runs a job: only HOME (here another one), PATH, LOGNAME and
    // SHELL, besides the test's own settings. Returns the exit status; the
    // lens must not have been sent anything.
    int run_from_cron(const QStringList &args, const QString &lenses) const
    {
        // Only a source of values here: the program gets the second environment, which is built up
        // from nothing. So XDG_RUNTIME_DIR, XDG_STATE_HOME and the bus address are missing, as
        // they are under cron.
        const QProcessEnvironment test = environment(lenses);
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home_->filePath(QStringLiteral("cron-home")));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("LOGNAME"), qEnvironmentVariable("LOGNAME", QStringLiteral("root")));
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        for (const QString &name : test.keys()) {
            // The test's settings must come along, the lock folder above all, or this copy would
            // not meet the one that is running. The SAN_OPTIONS variables, such as ASAN_OPTIONS,
            // keep a sanitizer build behaving as in the other runs.
            if (name.startsWith(QLatin1String("BRIMLOCK_TEST_")) || name.endsWith(QLatin1String("SAN_OPTIONS")))
                env.insert(name, test.value(name));
        }
        // Has to follow the loop, which has just copied the shared traffic path. With a file of
        // its own, a report sent by this copy can be told from those of the transfer that is
        // running meanwhile.
        env.insert(QStringLiteral("BRIMLOCK_TEST_TRAFFIC"), home_->filePath(QStringLiteral("cron-traffic")));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(SCRIPTED_BIN), args);
        if (!p.waitForFinished(60000))
            return -1;
        // -2 tells that the lens was sent something, whatever the exit status was; -1 stands for a
        // timeout or a crash. Neither can be mistaken for the 5 that the caller expects.
        QFile traffic(home_->filePath(QStringLiteral("cron-traffic")));
        if (traffic.open(QIODevice::ReadOnly) && traffic.size() > 0)
            return -2;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Sends the signal once the first lens's progress line shows 50%;
    // *sent tells whether it came to that.
    static std::function<void(QProcess &)> signal_at_half_way(int signal, bool *sent)
    {
        // The flag is captured as a pointer, so the caller's bool must outlive the run. Callers
        // check it before anything else: if the signal was never sent, the rest of the result
        // proves nothing about signals.
        return [signal, sent](QProcess &p) {
            QString seen;
            // Stops once the signal is sent, when the program ends, or after 20 seconds without
            // output. Output is collected over the reads because a progress text may be split
            // between two of them.
            while (!*sent && p.waitForReadyRead(20000)) {
                seen += QString::fromUtf8(p.readAllStandardOutput());
                // The percentage is padded to three places, hence the space in front. With "--all"
                // a second lens would show the same text, but the flag has ended the loop by then.
                if (seen.contains(QLatin1String(" 50% ["))) {
                    ::kill(pid_t(p.processId()), signal);
                    *sent = true;
                }
            }
            // What was read is gone from the process's buffer: keep it.
            p.setProperty("seen", seen);
        };
    }

    // Runs the program on a pseudo-terminal `width` columns wide; answers
    // `answer` once `prompt` has been seen.
    PtyRun run_on_pty(const QStringList &args, const QProcessEnvironment &env, int width,
                      const QByteArray &prompt = {}, const QByteArray &answer = {}) const
    {
        PtyRun r;
        int master = -1;
        // The size is handed over when the terminal is made, so the program finds it from its
        // first line of output on. The width decides how tables are cut.
        winsize size{};
        size.ws_row = 40;
        size.ws_col = (unsigned short)width;
        // The byte arrays own the text that argv points into. They are complete before the first
        // pointer is taken and must not be changed until execv(), or the pointers could be left
        // dangling.
        QList<QByteArray> argv_bytes{QByteArray(SCRIPTED_BIN)};
        for (const QString &arg : args)
            argv_bytes << arg.toUtf8();
        std::vector<char *> argv;
        for (QByteArray &arg : argv_bytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The child gets the new terminal as standard input, output and error and as its
        // controlling terminal, so the program finds a person to ask and redraws its progress
        // line. The parent keeps the master side, where it reads and types.
        const pid_t child = forkpty(&master, nullptr, nullptr, &size);
        if (child < 0)
            return r;
        if (child == 0) {
            // Set in the child only, so the test's own environment stays as it was. execv() passes
            // on the environment of the process, which is why the variables are set here and not
            // given as an argument.
            for (const QString &name : env.keys())
                setenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit().constData(), 1);
            // Without a question, only stdout: Qt may warn of a locale that
            // the system lacks.
            if (prompt.isEmpty())
                dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
            execv(SCRIPTED_BIN, argv.data());
            // Reached only when execv() fails. _exit() ends the copy of the test process without
            // running the exit handlers it shares with its parent, and 127 shows up as the status.
            _exit(127);
        }
        // Without a prompt there is nothing to answer, and the loop below merely collects output.
        bool answered = prompt.isEmpty();
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            // Twenty seconds without a byte, or an error, ends the reading. What was seen up to
            // then is kept for the failure message.
            if (poll(&fd, 1, 20000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            // Once the program has closed its side, Linux reports an error on the master instead
            // of an end of file, so both count as the end.
            if (n <= 0)
                break;
            r.seen.append(buffer, int(n));
            // The whole output is searched, since the prompt can arrive in pieces. The answer is
            // typed once; typing it before the prompt would not show that the program waits for
            // it.
            if (!answered && r.seen.contains(prompt)) {
                if (write(master, answer.constData(), size_t(answer.size())) != answer.size())
                    break;
                answered = true;
            }
        }
        int status = -1;
        // The child is waited for before the master is closed: closing first would hang up the
        // terminal and could end the program with SIGHUP, which would falsify its status.
        waitpid(child, &status, 0);
        close(master);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    // The history's events of its jobs ("started", "ended ok", ...), job by
    // job in the order they started: lenses written at once interleave
    // their lines.
    static QStringList events(const Run &run)
    {
        QStringList jobs;
        QMap<QString, QStringList> events;
        for (const QString &line : run.history) {
            const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
            QString text = e[QLatin1String("event")].toString();
            if (text == QLatin1String("ended"))
                text += QLatin1Char(' ') + e[QLatin1String("word")].toString();
            if (text == QLatin1String("confirmed"))
                text += e[QLatin1String("matches_package")].toBool() ? QStringLiteral(" yes") : QStringLiteral(" no");
            const QString job = e[QLatin1String("job")].toString();
            if (!events.contains(job))
                jobs << job;
            events[job] << text;
        }
        QStringList all;
        for (const QString &job : jobs)
            all << events[job];
        return all;
    }

    // Each job's events on a line of its own, whatever the order the jobs
    // started in; a job begins with "started".
    static QStringList jobs_of(const QStringList &events)
    {
        QStringList jobs;
        for (const QString &event : events) {
            if (event == QLatin1String("started") || jobs.isEmpty())
                jobs << event;
            else
                jobs.last() += QStringLiteral(", ") + event;
        }
        jobs.sort();
        return jobs;
    }

    // What a person needs of each row of --history or --list, from the JSON
    // form: the start time, the serial, the firmware before and after, the
    // result or why a lens cannot be written.
    QList<QStringList> needed_values(const QString &command, const QProcessEnvironment &env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SCRIPTED_BIN), {command, QStringLiteral("--json")});
        p.waitForFinished(60000);
        const QJsonDocument json = QJsonDocument::fromJson(p.readAllStandardOutput());
        const auto or_unknown = [](const QJsonValue &v) { return v.isNull() ? QStringLiteral("-") : v.toString(); };
        QList<QStringList> rows;
        if (command == QLatin1String("--history")) {
            for (const QJsonValue &job : json.array()) {
                const QDateTime started = QDateTime::fromString(job[QLatin1String("started")].toString(), Qt::ISODateWithMs);
                rows.append({started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             job[QLatin1String("lens_serial")].toString(),
                             or_unknown(job[QLatin1String("lens_firmware")]) + QStringLiteral(" → ")
                                 + job[QLatin1String("package_stamp")].toString(),
                             job[QLatin1String("result")].toString()});
            }
        } else {
            for (const QJsonValue &lens : json[QLatin1String("lenses")].toArray()) {
                QStringList row{lens[QLatin1String("serial")].toString(), or_unknown(lens[QLatin1String("firmware")]),
                                lens[QLatin1String("package")][QLatin1String("firmware")].toString()};
                if (!lens[QLatin1String("reason")].isNull() && !env.value(QStringLiteral("LANG")).startsWith("zh"))
                    row << lens[QLatin1String("reason")].toString();
                rows.append(row);
            }
        }
        return rows;
    }

private slots:
    // Qt Test calls this before each test function and before each data row, so one row's history
    // or lock cannot influence the next.
    void init()
    {
        home_ = new QTemporaryDir;
        QVERIFY(home_->isValid());
        // A runtime folder has to belong to its user alone, so it gets mode 0700; programs may
        // refuse one that is open to others.
        QVERIFY(QDir().mkdir(home_->filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                          | QFileDevice::ExeOwner));
        // Points the lock class inside the test process at the folder the programs use, so that
        // lock_path() and acquire() in the tests refer to the same lock.
        SingleCopyLock::keep_in(home_->filePath(QStringLiteral("lock")));
    }
    // Also called after a failed row. Deleting the QTemporaryDir removes the folder with all that
    // the programs wrote into it.
    void cleanup()
    {
        delete home_;
        home_ = nullptr;
    }

    void update_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lenses");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");          // in stdout or stderr
        QTest::addColumn<QList<int>>("written");    // the devices that got data packets
        QTest::addColumn<QStringList>("history");

        const QStringList yes{"--update", "--yes"};
        const QStringList updated{"started", "ended ok", "confirmed yes"};
        QTest::newRow("one lens, --yes") << yes << OLD_R.arg("0001") << 0 << "the lens now holds firmware 202307241440"
                                         << QList<int>{1} << updated;
        QTest::newRow("two lenses, no --serial")
            << yes << OLD_R.arg("0001") + ";" + OLD_R.arg("0002") << 7 << "choose one with --serial: 0001, 0002"
            << QList<int>{} << QStringList{};
        QTest::newRow("--serial picks the second")
            << yes + QStringList{"--serial", "0002"} << OLD_R.arg("0001") + ";" + OLD_R.arg("0002") << 0
            << "The lens is updated." << QList<int>{2} << updated;
        QTest::newRow("--serial of no lens") << yes + QStringList{"--serial=0003"} << OLD_R.arg("0001") << 3
                                             << "no attached lens has serial 0003 (attached: 0001)" << QList<int>{}
                                             << QStringList{};
        QTest::newRow("--serial of two lenses")
            << yes + QStringList{"--serial", "0001"} << OLD_R.arg("0001") + ";" + OLD_R.arg("0001") << 7
            << "2 attached lenses have serial 0001" << QList<int>{} << QStringList{};
        QTest::newRow("newer firmware") << yes << NEWER_R.arg("0001") << 4
                                        << "holds firmware 209901010000, newer than the package's 202307241440"
                                        << QList<int>{} << QStringList{};
        QTest::newRow("equal firmware") << yes << CURRENT_R.arg("0001") << 0 << "nothing to do" << QList<int>{}
                                        << QStringList{};
        QTest::newRow("equal, --reinstall") << yes + QStringList{"--reinstall"} << CURRENT_R.arg("0001") << 0
                                            << "The lens is updated." << QList<int>{1} << updated;
        // A failure is told by where it came: blocks count from 0 in the
        // faults, from 1 for people.
        QTest::newRow("refused mid-transfer")
            << yes << OLD_R.arg("0001") + ",fail_block=50" << 1
            << "Updated failed: firmware updat fail (the lens refused block 51 of 111)" << QList<int>{1}
            << QStringList{"started", "ended firmware updat fail"};
        QTest::newRow("no answer mid-transfer")
            << yes << OLD_R.arg("0001") + ",no_ack_block=2" << 1
            << "Updated failed: usb device no ack! (the lens stopped answering at block 3 of 111)" << QList<int>{1}
            << QStringList{"started", "ended usb device no ack!"};
        QTest::newRow("not confirmed after every block")
            << yes << OLD_R.arg("0001") + ",no_confirm" << 1
            << "Updated failed: firmware updat fail (the lens did not confirm the new firmware)" << QList<int>{1}
            << QStringList{"started", "ended firmware updat fail"};
        // The advice after a failure is a command that writes the same lens.
        QTest::newRow("refused reinstall, the next step")
            << yes + QStringList{"--reinstall"} << CURRENT_R.arg("0001") + ",fail_block=3" << 1
            << "Keep the lens connected and run brimlock --update --reinstall again." << QList<int>{1}
            << QStringList{"started", "ended firmware updat fail"};
        QTest::newRow("refused, chosen by --serial, the next step")
            << yes + QStringList{"--serial", "0002"} << OLD_R.arg("0001") + ";" + OLD_R.arg("0002") + ",fail_block=3"
            << 1 << "Keep the lens connected and run brimlock --update --serial 0002 again." << QList<int>{2}
            << QStringList{"started", "ended firmware updat fail"};
        QTest::newRow("no lens") << yes << QString() << 3 << "no lens is attached" << QList<int>{} << QStringList{};
        QTest::newRow("cannot be opened") << yes << OLD_R.arg("0001") + ",no_open" << 3
                                          << "cannot be opened: Permission denied (see man brimlock)" << QList<int>{}
                                          << QStringList{};
        QTest::newRow("silent lens") << yes << OLD_R.arg("0001") + ",silent" << 3
                                     << "not readable: it did not answer; --reinstall writes the package anyway"
                                     << QList<int>{} << QStringList{};
        // A date that is not decimal digits gives no stamp: as unreadable
        // as a lens that did not answer.
        QTest::newRow("firmware date not valid") << yes << QStringLiteral("Halvex-40R,0001,20220A15,0930") << 3
                                                 << "not readable: it gave no valid firmware stamp; --reinstall"
                                                 << QList<int>{} << QStringList{};
        QTest::newRow("firmware time not valid") << yes << QStringLiteral("Halvex-40R,0001,20220315,09ff") << 3
                                                 << "not readable: it gave no valid firmware stamp; --reinstall"
                                                 << QList<int>{} << QStringList{};
        QTest::newRow("firmware month 13") << yes << QStringLiteral("Halvex-40R,0001,20221315,0930") << 3
                                           << "not readable: it gave no valid firmware stamp; --reinstall"
                                           << QList<int>{} << QStringList{};
        QTest::newRow("firmware date not valid, --reinstall")
            << yes + QStringList{"--reinstall"} << QStringLiteral("Halvex-40R,0001,20220A15,0930") << 0
            << "The lens is updated." << QList<int>{1} << updated;
        QTest::newRow("no package for it") << yes << QStringLiteral("Halvex-40X,0001,20220315,0930") << 3
                                           << "Brimlock carries no package for Halvex-40X" << QList<int>{}
                                           << QStringList{};
        QTest::newRow("no terminal, no --yes") << QStringList{"--update"} << OLD_R.arg("0001") << 2
                                               << "--yes answers that for a script" << QList<int>{} << QStringList{};
        QTest::newRow("--yes without --update") << QStringList{"--list", "--yes"} << OLD_R.arg("0001") << 2
                                                << "--yes goes with --update." << QList<int>{} << QStringList{};
        QTest::newRow("--serial twice") << yes + QStringList{"--serial", "0001", "--serial", "0002"}
                                        << OLD_R.arg("0001") << 2 << "--serial names one lens." << QList<int>{}
                                        << QStringList{};
        QTest::newRow("usage error with --json") << QStringList{"--update", "--json", "--bogus"} << OLD_R.arg("0001")
                                                 << 2 << "\"status\":2}\n" << QList<int>{} << QStringList{};
        QTest::newRow("usage error with -json") << QStringList{"-update", "-json", "--serial"} << OLD_R.arg("0001")
                                                << 2 << "\"status\":2}\n" << QList<int>{} << QStringList{};
        QTest::newRow("--list and --update") << QStringList{"--list", "--update"} << OLD_R.arg("0001") << 2
                                             << "choose one of --history, --list, --check, --update and --watch." << QList<int>{}
                                             << QStringList{};

        // --all: each lens that wants it, all at the same time, and a
        // summary line each.
        const QStringList all{"--update", "--all", "--yes"};
        const QString bench = OLD_R.arg("0001") + ";" + NEWER_R.arg("0002") + ";" + OLD_R.arg("0003") + ",fail_block=3";
        QTest::newRow("--all, a bench")
            << all << bench << 1
            << "0001    202203150930 → 202307241440  updated\n"
               "0002    209901010000 → 209901010000  not written: holds newer firmware\n"
               "0003    202203150930 → 202203150930  failed: the lens refused block 4 of 111\n"
            << QList<int>{1, 3} << updated + QStringList{"started", "ended firmware updat fail"};
        // Tried again on its own, a lens among several needs its serial.
        QTest::newRow("--all, the failed lens's next step")
            << all << NEWER_R.arg("0002") + ";" + OLD_R.arg("0003") + ",fail_block=3" << 1
            << "Keep the lens connected and run brimlock --update --serial 0003 again." << QList<int>{2}
            << QStringList{"started", "ended firmware updat fail"};
        QTest::newRow("--all --reinstall, the failed lens's next step")
            << all + QStringList{"--reinstall"} << NEWER_R.arg("0002") + ";" + CURRENT_R.arg("0003") + ",fail_block=3"
            << 1 << "Keep the lens connected and run brimlock --update --serial 0003 --reinstall again."
            << QList<int>{2} << QStringList{"started", "ended firmware updat fail"};
        QTest::newRow("--all, the next step of a lens without a serial")
            << all << NEWER_R.arg("0002") + ";" + OLD_R.arg("") + ",fail_block=3" << 1
            << "Keep the lens connected and run brimlock --update --all again." << QList<int>{2}
            << QStringList{"started", "ended firmware updat fail"};
        // --all --reinstall would write the other lenses again too.
        QTest::newRow("--all --reinstall, the next step of a lens without a serial")
            << all + QStringList{"--reinstall"} << CURRENT_R.arg("0001") + ";" + CURRENT_R.arg("") + ",fail_block=3"
            << 1 << "Keep the lens connected and unplug the other lenses, then run brimlock --update --reinstall again."
            << QList<int>{1, 2} << updated + QStringList{"started", "ended firmware updat fail"};
        // A serial is the lens's own text: the advice quotes it for the shell.
        QTest::newRow("the next step of a serial a shell would read otherwise")
            << yes + QStringList{"--serial", "a $(id)'b"} << OLD_R.arg("a $(id)'b") + ",fail_block=3;" + OLD_R.arg("0002")
            << 1 << "run brimlock --update --serial 'a $(id)'\\''b' again." << QList<int>{1}
            << QStringList{"started", "ended firmware updat fail"};
        QTest::newRow("--all, the next step of a serial with a terminal's control character")
            << all << NEWER_R.arg("0002") + ";" + OLD_R.arg("E\\u001bX") + ",fail_block=3" << 1
            << "run brimlock --update --serial $'E\\u001bX' again." << QList<int>{2}
            << QStringList{"started", "ended firmware updat fail"};
        // A hidden tag letter lies beyond 16 bits: bash's \U form, which
        // gives the lens's serial back when the advice is typed.
        QTest::newRow("--all, the next step of a serial with a hidden tag letter")
            << all << NEWER_R.arg("0002") + ";" + OLD_R.arg("E\\udb40\\udc41X") + ",fail_block=3" << 1
            << "run brimlock --update --serial $'E\\U000e0041X' again." << QList<int>{2}
            << QStringList{"started", "ended firmware updat fail"};
        // One whose cable goes while both are written: the other is written
        // to its end and confirmed.
        QTest::newRow("--all, one unplugged while another is written")
            << all << OLD_R.arg("0001") + ";" + OLD_R.arg("0002") + ",unplugged_at_block=40" << 1
            << "0002    202203150930 → unknown       failed: the connection to the lens was lost at block 41 of 111"
            << QList<int>{1, 2} << updated + QStringList{"started", "ended usb driver err, read!"};
        // A serial from 0x1070000 on is asked its hardware id too, whose late
        // answer the run's second look must not take for its own.
        QTest::newRow("--all, lenses asked their hardware id")
            << all << OLD_R.arg("A0000001") + ";" + OLD_R.arg("B0000002") << 0
            << "A0000001  202203150930 → 202307241440  updated" << QList<int>{1, 2} << updated + updated;
        // The firmware after is what the lens reports at the end.
        QTest::newRow("--all, one changed before its turn")
            << all << OLD_R.arg("0001") + ",replaced_at_open=2;" + CURRENT_R.arg("0001") << 3
            << "0001    202203150930 → 202307241440  not written: changed before its turn" << QList<int>{}
            << QStringList{};
        QTest::newRow("--all, two give one serial")
            << all << OLD_R.arg("0001") + ";" + OLD_R.arg("0001") + ";" + CURRENT_R.arg("0002") << 3
            << "Serial 0001: not written: 2 attached lenses give this serial" << QList<int>{} << QStringList{};
        QTest::newRow("--all, nothing older") << all << CURRENT_R.arg("0001") + ";" + CURRENT_R.arg("0002") << 0
                                              << "0 of 2 lenses updated." << QList<int>{} << QStringList{};
        QTest::newRow("--all, equal with --reinstall")
            << all + QStringList{"--reinstall"} << CURRENT_R.arg("0001") + ";" + NEWER_R.arg("0002") << 4
            << "0001    202307241440 → 202307241440  updated" << QList<int>{1} << updated;
        QTest::newRow("--all, no lens") << all << QString() << 3 << "no lens is attached" << QList<int>{}
                                        << QStringList{};
        QTest::newRow("--serial and --all") << all + QStringList{"--serial", "0001"} << OLD_R.arg("0001") << 2
                                            << "--serial and --all do not go together." << QList<int>{}
                                            << QStringList{};
        QTest::newRow("--all without --update") << QStringList{"--list", "--all"} << OLD_R.arg("0001") << 2
                                                << "--all goes with --update." << QList<int>{} << QStringList{};
    }

    void update()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, lenses);
        QFETCH(int, status);
        const Run r = run(args, lenses);
        const QString output = r.out + r.err;
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(output)));
        QFETCH(QString, says);
        QVERIFY2(output.contains(says), qPrintable(output));
        QFETCH(QList<int>, written);
        for (int device = 1; device <= 3; ++device)
            QCOMPARE(r.sent_of(device, CMD_DATA) > 0, written.contains(device));
        // A usage error or a missing terminal leaves the lens untouched.
        if (status == 2 && !lenses.contains(QLatin1Char(';')))
            QVERIFY(r.sent.isEmpty());
        QFETCH(QStringList, history);
        QCOMPARE(jobs_of(events(r)), jobs_of(history));
    }

    // --check writes nothing and says by its status whether an update is
    // waiting; with several lenses and no --serial it checks each.
    void check_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lenses");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");

        const QStringList check{"--check"};
        QTest::newRow("older") << check << OLD_R.arg("0001") << 8
                               << "Serial 0001: an update is waiting: firmware 202203150930 → 202307241440\n";
        QTest::newRow("equal") << check << CURRENT_R.arg("0001") << 0 << "nothing to do";
        QTest::newRow("newer") << check << NEWER_R.arg("0001") << 4 << "newer than the package's 202307241440";
        QTest::newRow("unreadable") << check << OLD_R.arg("0001") + ",silent" << 3 << "not readable: it did not answer";
        QTest::newRow("no lens") << check << QString() << 3 << "brimlock: no lens is attached";
        QTest::newRow("several, one waiting")
            << check << CURRENT_R.arg("0001") + ";" + NEWER_R.arg("0002") + ";" + OLD_R.arg("0003") << 8
            << "Serial 0002: the lens holds firmware 209901010000";
        QTest::newRow("several, unreadable before newer")
            << check << NEWER_R.arg("0001") + ";" + OLD_R.arg("0002") + ",silent" << 3 << "Serial 0002: ";
        QTest::newRow("several, none waiting") << check << CURRENT_R.arg("0001") + ";" + CURRENT_R.arg("0002") << 0
                                               << "Serial 0002: the lens already holds";
        QTest::newRow("--serial") << check + QStringList{"--serial", "0002"}
                                  << OLD_R.arg("0001") + ";" + CURRENT_R.arg("0002") << 0 << "Serial 0002: ";
        QTest::newRow("--serial of no lens") << check + QStringList{"--serial", "0009"} << OLD_R.arg("0001") << 3
                                             << "no attached lens has serial 0009";
        QTest::newRow("--serial of two lenses") << check + QStringList{"--serial", "0001"}
                                                << OLD_R.arg("0001") + ";" + OLD_R.arg("0001") << 7
                                                << "2 attached lenses have serial 0001";
        // Neither --update nor --all writes two lenses that give one serial.
        QTest::newRow("several, two giving one serial")
            << check << OLD_R.arg("0001") + ";" + OLD_R.arg("0001") + ";" + CURRENT_R.arg("0002") << 7
            << "Serial 0001: 2 attached lenses have serial 0001; leave only one of them plugged in\n";
        QTest::newRow("several, one without a serial")
            << check << OLD_R.arg("") + ";" + CURRENT_R.arg("0002") << 8
            << "Halvex-40R without a serial number: an update is waiting";
        QTest::newRow("--json, waiting") << check + QStringList{"--json"} << OLD_R.arg("0001") << 8
                                         << "\"update_waiting\": true";
        QTest::newRow("--json, no lens") << check + QStringList{"--json"} << QString() << 3
                                         << "\"message\": \"no lens is attached\"";
        QTest::newRow("--check and --update") << QStringList{"--check", "--update"} << OLD_R.arg("0001") << 2
                                              << "choose one of --history, --list, --check, --update and --watch.";
        QTest::newRow("--yes with --check") << check + QStringList{"--yes"} << OLD_R.arg("0001") << 2
                                            << "--yes goes with --update.";
        QTest::newRow("--serial with --list") << QStringList{"--list", "--serial", "0001"} << OLD_R.arg("0001") << 2
                                              << "--serial goes with --update, --check or --history.";
    }
    void check()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, lenses);
        const Run r = run(args, lenses);
        const QString output = r.out + r.err;
        QFETCH(int, status);
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(output)));
        QFETCH(QString, says);
        QVERIFY2(output.contains(says), qPrintable(output));
        QCOMPARE(r.data_packets(), 0);
        QVERIFY(r.history.isEmpty());
        if (args.contains(QLatin1String("--json")) && status != 2) {
            const QJsonObject answer = QJsonDocument::fromJson(r.out.toUtf8()).object();
            QCOMPARE(answer[QLatin1String("status")].toInt(), status);
            QCOMPARE(answer[QLatin1String("update_waiting")].toBool(), status == 8);
        }
    }

    // What support is given of a failure: the job's id and start once in the
    // text, the kind and the block as fields in the JSON events and in the
    // history, and the first event names the program's version and the job.
    void trail_data()
    {
        QTest::addColumn<QString>("lens");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("block");    // -1: null
        QTest::newRow("refused") << OLD_R.arg("0001") + ",fail_block=5" << "refused" << 6;
        QTest::newRow("no answer") << OLD_R.arg("0001") + ",no_ack_block=2" << "no-answer" << 3;
        QTest::newRow("not confirmed after every block") << OLD_R.arg("0001") + ",no_confirm" << "not-confirmed" << -1;
        QTest::newRow("ok") << OLD_R.arg("0001") << "" << -1;
    }
    void trail()
    {
        QFETCH(QString, lens);
        QFETCH(QString, kind);
        QFETCH(int, block);
        const QJsonValue block_value = block < 0 ? QJsonValue() : QJsonValue(block);
        const Run json = run({"--update", "--yes", "--json"}, lens);
        QCOMPARE(json.status, kind.isEmpty() ? 0 : 1);
        const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
        const QJsonObject first = QJsonDocument::fromJson(lines.value(0).toUtf8()).object();
        const QString id = first[QLatin1String("job")].toString();
        QCOMPARE(first[QLatin1String("brimlock")].toString(), QStringLiteral(BRIMLOCK_VERSION));
        QVERIFY2(!id.isEmpty() && json.history.value(0).contains(QStringLiteral("\"job\":\"%1\"").arg(id)),
                 qPrintable(lines.value(0)));
        QJsonObject result;
        for (const QString &line : lines) {
            const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
            if (e[QLatin1String("event")].toString() == QLatin1String("result"))
                result = e;
        }
        QCOMPARE(result[QLatin1String("job")].toString(), id);
        if (!kind.isEmpty()) {
            QCOMPARE(result[QLatin1String("kind")].toString(), kind);
            QCOMPARE(result[QLatin1String("block")], block_value);
            QCOMPARE(result[QLatin1String("blocks")].toInt(), 111);
        }
        // The history's record and --history --json say the same.
        const QJsonObject ended = QJsonDocument::fromJson(json.history.value(1).toUtf8()).object();
        QCOMPARE(ended[QLatin1String("kind")].toString(), kind);
        QCOMPARE(ended[QLatin1String("block")].toInt(-1), block);
        const Run listed = run({"--history", "--json"}, QString());
        const QJsonObject job = QJsonDocument::fromJson(listed.out.toUtf8()).array().first().toObject();
        QCOMPARE(job[QLatin1String("job")].toString(), id);
        QCOMPARE(job[QLatin1String("kind")], kind.isEmpty() ? QJsonValue() : QJsonValue(kind));
        QCOMPARE(job[QLatin1String("block")], block_value);
        QCOMPARE(job[QLatin1String("blocks")], kind.isEmpty() ? QJsonValue() : QJsonValue(111));
        QCOMPARE(job[QLatin1String("run")][QLatin1String("pid")].isDouble(), true);

        // The text names the job once, with its local start time.
        const Run text = run({"--update", "--yes"}, lens);
        const QJsonObject started = QJsonDocument::fromJson(text.history.value(text.history.size() - (kind.isEmpty() ? 3 : 2)).toUtf8()).object();
        const QString at = QDateTime::fromString(started[QLatin1String("time")].toString(), Qt::ISODateWithMs)
                               .toLocalTime()
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString line = QStringLiteral("Job %1 started %2\n").arg(started[QLatin1String("job")].toString(), at);
        QVERIFY2(text.out.count(line) == 1, qPrintable(line + text.out));
        QVERIFY(text.out.indexOf(line) < text.out.indexOf(QLatin1String("Writing the lens.")));
    }

    // --history --serial, --since and --limit, as JSON, CSV and a table, over
    // a history of three lenses' jobs.
    void history_filters_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");    // the jobs' ids, newest first, or a text of the output

        QTest::newRow("every job") << QStringList{"--json"} << 0 << "d c b a";
        QTest::newRow("--serial") << QStringList{"--json", "--serial", "0002"} << 0 << "c b";
        QTest::newRow("--limit") << QStringList{"--json", "--limit", "2"} << 0 << "d c";
        QTest::newRow("--serial and --limit") << QStringList{"--json", "--serial=0002", "--limit=1"} << 0 << "c";
        // Local time: TZ is UTC in these tests.
        QTest::newRow("--since a date") << QStringList{"--json", "--since", "2026-03-02"} << 0 << "d c";
        QTest::newRow("--since a date and time")
            << QStringList{"--json", "--since", "2026-03-02 09:00:01"} << 0 << "d";
        QTest::newRow("--since with a zone") << QStringList{"--json", "--since", "2026-03-02T10:00:00+01:00"} << 0
                                             << "d c";
        QTest::newRow("nothing matches, JSON") << QStringList{"--json", "--serial", "0009"} << 0 << "";
        QTest::newRow("nothing matches, table") << QStringList{"--serial", "0009"} << 0 << "No recorded update matches.\n";
        QTest::newRow("a table of one lens") << QStringList{"--serial", "0003"} << 0
                                             << "2026-03-03 08:00:00  Halvex-40R  0003";
        // RFC 4180: quotes doubled, a comma or a line break quoted; a cell a
        // spreadsheet would read as a formula kept as text.
        QTest::newRow("CSV")
            << QStringList{"--csv", "--serial", "0002", "--limit", "1"} << 0
            << "job,started,ended,brimlock,lens_product,lens_serial,lens_firmware,package_product,package_description,"
               "package_stamp,package_size,package_sha256,result,kind,block,blocks,duration_ms,confirmed,"
               "confirmed_firmware\r\n"
               "c,2026-03-02T09:00:00.000Z,2026-03-02T09:00:01.000Z,1.2,Halvex-40R,0002,202203150930,Halvex-40R,"
               "\"'=HYPERLINK(\"\"x\"\"), \"\"V110\"\"\",202307241440,113136,,firmware updat fail,refused,6,111,"
               "1000,,\r\n";
        QTest::newRow("CSV, no job") << QStringList{"--csv", "--serial", "0009"} << 0 << "job,started,";
        // Job b's lens named itself with a clipboard write, an 8-bit CSI, a
        // right-to-left override, a hidden tag letter, a filler and a
        // variation selector: escaped as the table escapes them.
        QTest::newRow("CSV, a lens's escapes")
            << QStringList{"--csv", "--serial", "0002"} << 0
            << "Halvex\\u001b]52;c;eA==\\u0007\\u009b2J\\u202eQ\\udb40\\udc41\\u3164\\udb40\\udd00,0002";
        QTest::newRow("JSON, a lens's escapes") << QStringList{"--json", "--serial", "0002"} << 0 << "c b";
        QTest::newRow("--since not a date") << QStringList{"--since", "yesterday"} << 2
                                            << "--since needs a date (2027-01-05)";
        QTest::newRow("--since a bare time") << QStringList{"--since", "10:12"} << 2 << "--since needs a date";
        QTest::newRow("--limit 0") << QStringList{"--limit", "0"} << 2 << "--limit needs a whole number from 1 on";
        QTest::newRow("--limit with a sign") << QStringList{"--limit", "+3"} << 2 << "--limit needs a whole number";
        QTest::newRow("--since a negative year") << QStringList{"--since", "-2026-01-01"} << 2
                                                 << "--since needs a date";
        QTest::newRow("--limit twice") << QStringList{"--limit", "1", "--limit", "2"} << 2 << "--limit is given once.";
        // Berlin's clocks skipped 02:30 on 30 March 2025: a time there is
        // taken from the gap's end (the run's TZ is Berlin's for this row).
        QTest::newRow("--since in Berlin's spring gap") << QStringList{"--json", "--since", "2025-03-30T02:30"} << 0
                                                        << "d c b a";
        QTest::newRow("--csv and --json") << QStringList{"--csv", "--json"} << 2
                                          << "--csv and --json do not go together.";
    }
    void history_filters()
    {
        const auto job = [](const char *id, const char *serial, const char *started, QJsonObject ended,
                            const QString &product = QStringLiteral("Halvex-40R")) {
            const QJsonObject start{{"event", "started"},
                                    {"job", id},
                                    {"time", started},
                                    {"brimlock", "1.2"},
                                    {"lens_product", product},
                                    {"lens_serial", serial},
                                    {"lens_firmware", "202203150930"},
                                    {"package_product", "Halvex-40R"},
                                    {"package_description", "=HYPERLINK(\"x\"), \"V110\""},
                                    {"package_stamp", "202307241440"},
                                    {"package_size", 113136}};
            ended.insert("event", "ended");
            ended.insert("job", id);
            ended.insert("time", QString::fromLatin1(started).replace("00.000Z", "01.000Z"));
            ended.insert("duration_ms", 1000);
            return QJsonDocument(start).toJson(QJsonDocument::Compact) + '\n'
                   + QJsonDocument(ended).toJson(QJsonDocument::Compact) + '\n';
        };
        QDir().mkpath(QFileInfo(history_path()).absolutePath());
        QFile file(history_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QJsonObject ok{{"word", "ok"}};
        file.write(job("a", "0001", "2026-03-01T09:00:00.000Z", ok)
                   + job("b", "0002", "2026-03-01T10:00:00.000Z", ok,
                         QStringLiteral("Halvex\u001b]52;c;eA==\u0007\u009b2J\u202eQ\U000E0041\u3164\U000E0100"))
                   + job("c", "0002", "2026-03-02T09:00:00.000Z",
                         {{"word", "firmware updat fail"}, {"kind", "refused"}, {"block", 6}, {"blocks", 111}})
                   + job("d", "0003", "2026-03-03T08:00:00.000Z", ok));
        file.close();
        QFETCH(QStringList, args);
        const bool berlin = QByteArray(QTest::currentDataTag()).contains("Berlin");
        if (berlin)
            qputenv("TZ", "Europe/Berlin");
        const Run r = run(QStringList{"--history"} + args, QString());
        if (berlin)
            qputenv("TZ", "UTC");
        QFETCH(int, status);
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1\n%2%3").arg(r.status).arg(r.out, r.err)));
        QFETCH(QString, says);
        if (args.contains(QLatin1String("--json")) && status == 0) {
            QStringList ids;
            for (const QJsonValue &j : QJsonDocument::fromJson(r.out.toUtf8()).array())
                ids << j[QLatin1String("job")].toString();
            QCOMPARE(ids.join(QLatin1Char(' ')), says);
        } else {
            QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        }
        // Nothing that acts on a terminal goes out raw, in any form.
        for (const QChar c : r.out) {
            const char16_t u = c.unicode();
            QVERIFY2((u >= 0x20 || u == '\n' || u == '\r') && !(u >= 0x7f && u <= 0x9f) && u != 0x202e && u != 0xdb40 && u != 0x3164,
                     qPrintable(QStringLiteral("U+%1 in %2").arg(uint(u), 4, 16, QLatin1Char('0')).arg(r.out)));
        }
    }

    // One copy at a time, shared with the window: a window that runs (here
    // at its start-up question) keeps a terminal update and --list from
    // touching the lens, and a terminal update keeps the window's lock
    // taken, also from cron's bare environment (no runtime folder, no bus,
    // another HOME).
    void another_copy_runs()
    {
        QProcess window;
        QProcessEnvironment env = environment(OLD_R.arg("0001"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        window.setProcessEnvironment(env);
        window.start(QStringLiteral(SCRIPTED_BIN), {});
        // Only read the lock: taking it, even for a moment, could meet the
        // window's own try and send it to its "already running" box.
        const auto window_holds_lock = [&] {
            QFile lock(SingleCopyLock::lock_path());
            return lock.open(QIODevice::ReadOnly)
                   && lock.readAll() == QByteArray::number(window.processId()) + " window\n";
        };
        QTRY_VERIFY_WITH_TIMEOUT(window_holds_lock(), 20000);
        const QString window_open =
            QStringLiteral("Brimlock's window is open (process %1); close it, then try again").arg(window.processId());
        for (const QStringList &args : {QStringList{"--update", "--yes"}, QStringList{"--list"}}) {
            const Run r = run(args, OLD_R.arg("0001"));
            QCOMPARE(r.status, 5);
            QVERIFY2(r.err.contains(window_open), qPrintable(r.err));
            QVERIFY(r.sent.isEmpty());
        }
        window.kill();
        window.waitForFinished();

        bool locked_during_transfer = false;
        QList<int> from_cron;
        // Slower replies keep the transfer going while cron's copies start.
        qputenv("BRIMLOCK_TEST_DELAY_MS", "20");
        const Run r = run({"--update", "--yes"}, OLD_R.arg("0001"), [&](QProcess &p) {
            QString seen;
            while (!seen.contains(QLatin1String(" 50% [")) && p.waitForReadyRead(20000))
                seen += QString::fromUtf8(p.readAllStandardOutput());
            SingleCopyLock window_lock;
            // Refused, and told that this update holds the lock.
            locked_during_transfer = !window_lock.acquire(CopyRole::Window)
                                     && window_lock.holder().role == CopyRole::Update
                                     && window_lock.holder().pid == p.processId();
            for (const QStringList &args : {QStringList{"--list"}, QStringList{"--update", "--yes"}})
                from_cron << run_from_cron(args, OLD_R.arg("0001"));
        });
        qunsetenv("BRIMLOCK_TEST_DELAY_MS");
        QCOMPARE(r.status, 0);
        QVERIFY(locked_during_transfer);
        QCOMPARE(from_cron, (QList<int>{5, 5}));
    }

    // The demo's simulated jobs stay out of the real history, and its lock
    // out of the real program's way: both live in a state folder of its own.
    void demo_keeps_apart()
    {
        QProcess demo;
        demo.setProcessEnvironment(environment(QString()));
        demo.setStandardInputFile(QProcess::nullDevice());
        demo.start(QStringLiteral(DEMO_BIN), {"--update", "--yes"});
        QVERIFY(demo.waitForFinished(60000));
        QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0, demo.readAllStandardError());
        const QDir state(home_->filePath(QStringLiteral("state")));
        // The folder's whole content is compared, so a "brimlock" folder beside the demo's fails
        // the test even if it is empty.
        QCOMPARE(state.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"brimlock-demo"});
        QFile history(state.filePath(QStringLiteral("brimlock-demo/history.jsonl")));
        QVERIFY(history.open(QIODevice::ReadOnly));
        // One update must leave one job in the demo's own history; without this check the test
        // would also pass if the demo recorded nothing anywhere.
        QCOMPARE(history.readAll().count("\"event\":\"started\""), 1);
        QCOMPARE(QDir(state.filePath(QStringLiteral("brimlock-demo"))).entryList({"single-copy*.lock"}).size(), 1);
        // The environment names a lock folder for the real program, and the demo must not have
        // used it.
        QVERIFY(!QFile::exists(SingleCopyLock::lock_path()));
    }

    // Over SSH with X forwarding, or with a display that hangs: the commands
    // make no connection to the display, not even through D-Bus starting a
    // session bus there. The display here accepts and never answers.
    void no_display_connection()
    {
        QLocalServer display;
        // X clients on Linux also look for the display's socket in the abstract namespace, where
        // the name makes no file in /tmp. X97 is the socket that belongs to DISPLAY=:97 below.
        display.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        QVERIFY(display.listen(QStringLiteral("/tmp/.X11-unix/X97")));
        // Without an address, a D-Bus client may try to start a session bus through the display.
        // That way has to be open here, or the test could not notice it being taken.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DISPLAY", ":97");
        const Run update = run({"--update", "--yes"}, OLD_R.arg("0001"));
        const Run list = run({"--list"}, OLD_R.arg("0001"));
        // Set before the checks, which may return early, so that the tests after this one have an
        // address at which no bus answers.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimlock-test-bus");
        QCOMPARE(update.status, 0);
        QCOMPARE(list.status, 0);
        // Both programs have ended, and a connection made by either would still be waiting in the
        // socket's queue. So asking once, without a wait, is enough.
        QVERIFY(!display.waitForNewConnection(0));
    }

    void list_states()
    {
        const QString lenses = QStringList{OLD_R.arg("0001"), CURRENT_R.arg("0002"), NEWER_R.arg("0003"),
                                           QStringLiteral("Halvex-40X,0004,20220315,0930"),
                                           OLD_R.arg("0005") + ",silent", OLD_R.arg("0006") + ",no_open",
                                           QStringLiteral("Halvex-40R,0007,20220A15,0930")}
                                   .join(';');
        const Run r = run({"--list", "--json"}, lenses);
        QCOMPARE(r.status, 0);
        const QJsonArray list = QJsonDocument::fromJson(r.out.toUtf8())[QLatin1String("lenses")].toArray();
        QStringList states;
        for (const QJsonValue &lens : list)
            states << lens[QLatin1String("serial")].toString() + QLatin1Char(' ')
                          + lens[QLatin1String("state")].toString();
        QCOMPARE(states, (QStringList{"0001 update", "0002 up-to-date", "0003 newer", "0004 no-package",
                                      "0005 unreadable", "0006 cannot-open", "0007 unreadable"}));
        QCOMPARE(list[0][QLatin1String("firmware")].toString(), QStringLiteral("202203150930"));
        QCOMPARE(list[0][QLatin1String("package")][QLatin1String("firmware")].toString(),
                 QStringLiteral("202307241440"));
        QVERIFY(list[3][QLatin1String("package")].isNull());
        QVERIFY(list[4][QLatin1String("firmware")].isNull());
        QVERIFY(list[6][QLatin1String("firmware")].isNull());
        QCOMPARE(list[6][QLatin1String("reason")].toString(),
                 QStringLiteral("not readable: it gave no valid firmware stamp"));
        QCOMPARE(list[5][QLatin1String("reason")].toString(),
                 QStringLiteral("cannot be opened: Permission denied (see man brimlock)"));
        QCOMPARE(r.data_packets(), 0);

        // Half a surrogate pair and an escape sequence from a lens: the JSON
        // stays readable and the table does not act on the terminal.
        const QString hostile = OLD_R.arg(QStringLiteral("\\ud800\\u001b[2J"));
        const Run odd = run({"--list", "--json"}, hostile);
        QCOMPARE(odd.status, 0);
        QVERIFY2(!odd.out.contains(QLatin1String("\\ud800")), qPrintable(odd.out));
        QCOMPARE(QJsonDocument::fromJson(odd.out.toUtf8())[QLatin1String("lenses")][0][QLatin1String("serial")].toString(),
                 QStringLiteral("\uFFFD\x1b[2J"));
        const Run odd_table = run({"--list"}, hostile);
        QVERIFY2(odd_table.out.contains(QStringLiteral("\uFFFD\\u001b[2J")) && !odd_table.out.contains(QChar(0x1b)),
                 qPrintable(odd_table.out));

        const Run table = run({"--list"}, lenses);
        QCOMPARE(table.status, 0);
        const QStringList rows = table.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 8);
        // The package's firmware once: its description repeats it.
        QCOMPARE(rows[0], QStringLiteral("PRODUCT     SERIAL  FIRMWARE      PACKAGE       STATE"));
        QCOMPARE(rows[1], QStringLiteral("Halvex-40R  0001    202203150930  202307241440  update offered"));
        // Into a pipe every value is whole.
        QCOMPARE(rows[7], QStringLiteral("Halvex-40R  0007    -             202307241440  not readable: it gave no valid firmware stamp"));
    }

    // Each line of --update --json is one JSON object, and the events come
    // in their order.
    void json_lines()
    {
        const Run r = run({"--update", "--yes", "--json"}, OLD_R.arg("0001"));
        QCOMPARE(r.status, 0);
        QStringList kinds;
        // Below zero, so that a first step of 0% counts as a rise. From then on each percentage
        // must be greater than the one before, which also rules out repeated steps.
        int last_percent = -1;
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            QJsonParseError error;
            const QJsonObject e = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
            const QString kind = e[QLatin1String("event")].toString();
            if (kind == QLatin1String("progress")) {
                QVERIFY(e[QLatin1String("percent")].toInt() > last_percent);
                last_percent = e[QLatin1String("percent")].toInt();
                // A run of progress events is kept as one, since their number is of no interest.
                // last() needs an entry to look at; the "lens" event that comes first provides it.
                if (kinds.last() == kind)
                    continue;
            }
            kinds << kind;
            if (kind == QLatin1String("end"))
                QCOMPARE(e[QLatin1String("status")].toInt(), 0);
            if (kind == QLatin1String("result"))
                QCOMPARE(e[QLatin1String("word")].toString(), QStringLiteral("ok"));
            if (kind == QLatin1String("confirmation"))
                QCOMPARE(e[QLatin1String("firmware")].toString(), QStringLiteral("202307241440"));
        }
        // Without the folded repeats this is the full sequence of an update. "finishing" stands
        // between the last progress and the result, and "end" must close the output.
        QCOMPARE(kinds, (QStringList{"lens", "progress", "finishing", "result", "confirmation", "end"}));
        QCOMPARE(last_percent, 100);
        // Nothing of the program's own on stderr (Qt may warn there of a
        // locale that the system lacks).
        QVERIFY2(!r.err.contains(QLatin1String("brimlock:")), qPrintable(r.err));
    }

    // --update --all --json: each lens's events carry its serial and end
    // with its own "lens_end"; the summary has every attached lens, and
    // the last line the worst outcome's status. The lenses' events come
    // as they come: they are compared lens by lens.
    void all_lenses_json_data()
    {
        QTest::addColumn<QString>("lenses");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("event_runs");   // runs of progress as one
        QTest::addColumn<QStringList>("summary_lines");   // serial, outcome, status, firmware before, after

        const QStringList written{"lens 0001",   "progress 0001",     "finishing 0001",
                                  "result 0001", "confirmation 0001", "lens_end 0001"};
        QTest::newRow("older, newer, failing")
            << OLD_R.arg("0001") + ";" + NEWER_R.arg("0002") + ";" + OLD_R.arg("0003") + ",fail_block=3" << 1
            << written + QStringList{"lens 0003", "progress 0003", "result 0003", "lens_end 0003", "summary", "end"}
            << QStringList{"0001 updated 0 202203150930 202307241440", "0002 newer 4 209901010000 209901010000",
                           "0003 failed 1 202203150930 202203150930"};
        // The firmware after is what the lens reports at the end: none for
        // one that is gone.
        QTest::newRow("older, one unplugged while written")
            << OLD_R.arg("0001") + ";" + OLD_R.arg("0002") + ",unplugged_at_block=40" << 1
            << written + QStringList{"lens 0002", "progress 0002", "result 0002", "lens_end 0002", "summary", "end"}
            << QStringList{"0001 updated 0 202203150930 202307241440", "0002 failed 1 202203150930 null"};
        QTest::newRow("older, newer") << OLD_R.arg("0001") + ";" + NEWER_R.arg("0002") << 4
                                      << written + QStringList{"summary", "end"}
                                      << QStringList{"0001 updated 0 202203150930 202307241440",
                                                     "0002 newer 4 209901010000 209901010000"};
        QTest::newRow("unreadable, newer") << NEWER_R.arg("0001") + ";" + OLD_R.arg("0002") + ",silent" << 3
                                           << QStringList{"summary", "end"}
                                           << QStringList{"0001 newer 4 209901010000 209901010000",
                                                          "0002 unreadable 3 null null"};
        QTest::newRow("older, current")
            << OLD_R.arg("0001") + ";" + CURRENT_R.arg("0002") << 0 << written + QStringList{"summary", "end"}
            << QStringList{"0001 updated 0 202203150930 202307241440", "0002 up-to-date 0 202307241440 202307241440"};
    }
    void all_lenses_json()
    {
        QFETCH(QString, lenses);
        QFETCH(int, status);
        const Run r = run({"--update", "--all", "--yes", "--json"}, lenses);
        QCOMPARE(r.status, status);
        QMap<QString, QStringList> by_lens;   // the run's own events last
        QStringList summary;
        QJsonObject last;
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            QJsonParseError error;
            last = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
            const QString serial = last[QLatin1String("serial")].toString();
            const QString event = (last[QLatin1String("event")].toString() + QLatin1Char(' ') + serial).trimmed();
            QStringList &events = by_lens[serial.isEmpty() ? QStringLiteral("~") : serial];
            if (events.isEmpty() || events.last() != event)
                events << event;
            for (const QJsonValue &lens : last[QLatin1String("lenses")].toArray()) {
                QStringList fields;
                for (const char *key : {"serial", "outcome", "status", "firmware_before", "firmware_after"}) {
                    const QJsonValue v = lens[QLatin1String(key)];
                    fields << (v.isNull() ? QStringLiteral("null") : v.isDouble() ? QString::number(v.toInt()) : v.toString());
                }
                summary << fields.join(QLatin1Char(' '));
            }
        }
        QStringList events;
        for (const QStringList &of_lens : std::as_const(by_lens))
            events << of_lens;
        QFETCH(QStringList, event_runs);
        QCOMPARE(events, event_runs);
        QFETCH(QStringList, summary_lines);
        QCOMPARE(summary, summary_lines);
        QCOMPARE(last[QLatin1String("status")].toInt(), status);
    }

    // Three lenses written at once, the second refusing block 31: the others
    // take the package byte for byte, each lens gets its own packets and
    // no other's, the history has one job per lens, and the statuses of
    // the lenses, the summary and the run agree.
    void lenses_side_by_side()
    {
        const QString state = home_->filePath(QStringLiteral("lens-state"));
        const QString exits = home_->filePath(QStringLiteral("early-exits"));
        qputenv("BRIMLOCK_TEST_LENS_STATE", state.toLocal8Bit());
        qputenv("BRIMLOCK_TEST_EARLY_EXITS", exits.toLocal8Bit());
        const Run r = run({"--update", "--all", "--yes", "--json"},
                          OLD_R.arg("0001") + ";" + OLD_R.arg("0002") + ",fail_block=30;" + OLD_R.arg("0003"));
        qunsetenv("BRIMLOCK_TEST_LENS_STATE");
        qunsetenv("BRIMLOCK_TEST_EARLY_EXITS");
        QCOMPARE(r.status, 1);
        // The failing lens's engine goes first: the library stays set up
        // for the others' open handles until the last lets it go.
        QFile early(exits);
        QVERIFY(early.open(QIODevice::ReadOnly));
        QCOMPARE(early.readAll().trimmed(), QByteArray("0"));
        // Each lens's status as its lens_end, the summary and the end say it.
        QMap<QString, int> ended;
        QMap<QString, int> summed;
        QJsonObject last;
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            last = QJsonDocument::fromJson(line.toUtf8()).object();
            const QString serial = last[QLatin1String("serial")].toString();
            if (last[QLatin1String("event")] == QLatin1String("lens_end"))
                ended[serial] = last[QLatin1String("status")].toInt();
            if (last[QLatin1String("event")] == QLatin1String("result") && serial == QLatin1String("0002"))
                QVERIFY2(last[QLatin1String("meaning")].toString().contains(QLatin1String("block 31 of 111")),
                         qPrintable(line));
            for (const QJsonValue &lens : last[QLatin1String("lenses")].toArray())
                summed[lens[QLatin1String("serial")].toString()] = lens[QLatin1String("status")].toInt();
        }
        const QMap<QString, int> statuses{{"0001", 0}, {"0002", 1}, {"0003", 0}};
        QCOMPARE(ended, statuses);
        QCOMPARE(summed, statuses);
        QCOMPARE(last[QLatin1String("event")].toString(), QStringLiteral("end"));
        QCOMPARE(last[QLatin1String("status")].toInt(), 1);

        // One job per lens, and the package's checksum that each job records.
        QMap<QString, QString> job_lens;
        QMap<QString, QString> sha256;
        QMap<QString, QStringList> job_events;
        for (const QString &line : r.history) {
            const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
            const QString job = e[QLatin1String("job")].toString();
            if (e[QLatin1String("event")] == QLatin1String("started")) {
                job_lens[job] = e[QLatin1String("lens_serial")].toString();
                sha256[job_lens[job]] = e[QLatin1String("package_sha256")].toString();
            }
            job_events[job_lens.value(job)] << e[QLatin1String("event")].toString() + QLatin1Char(' ')
                                                   + e[QLatin1String("word")].toString();
        }
        QStringList serials = job_lens.values();
        serials.sort();
        QCOMPARE(serials, (QStringList{"0001", "0002", "0003"}));
        QCOMPARE(job_events.value("0001"), (QStringList{"started ", "ended ok", "confirmed "}));
        QCOMPARE(job_events.value("0002"), (QStringList{"started ", "ended firmware updat fail"}));
        QCOMPARE(job_events.value("0003"), (QStringList{"started ", "ended ok", "confirmed "}));

        // What each lens took: the package whole, or the blocks up to the one
        // it refused, with no packet out of its own sequence.
        QFile lenses(state);
        QVERIFY(lenses.open(QIODevice::ReadOnly));
        const QList<QByteArray> took = lenses.readAll().split('\n');
        QCOMPARE(took.value(0), QByteArray("1 ") + sha256["0001"].toLatin1() + " 111 0");
        QCOMPARE(took.value(1).split(' ').mid(2), (QList<QByteArray>{"31", "0"}));
        QCOMPARE(took.value(2), QByteArray("3 ") + sha256["0003"].toLatin1() + " 111 0");
        QCOMPARE(r.sent_of(1, CMD_DATA), 111 * 19);
        QCOMPARE(r.sent_of(2, CMD_DATA), 31 * 19);
        QCOMPARE(r.sent_of(3, CMD_DATA), 111 * 19);
        // At the same time: the first and the third lens's data packets
        // interleave in the order they went out.
        QFile traffic(home_->filePath(QStringLiteral("traffic")));
        QVERIFY(traffic.open(QIODevice::ReadOnly));
        const QByteArray sent = traffic.readAll();
        QVERIFY(sent.indexOf("3 5a ") < sent.lastIndexOf("1 5a ") && sent.indexOf("1 5a ") < sent.lastIndexOf("3 5a "));
    }

    // --watch over a bench: lenses plugged in one after another, one that
    // fails, one that holds newer firmware, and one plugged in again after
    // its update, which is not written again; Ctrl+C while the last is
    // written lets it finish and be confirmed, and the watch ends with its
    // summary and a status that a lens failed.
    void watch_bench()
    {
        QString seen;
        bool sent = false;
        const Run r = run({"--watch", "--yes", "--json"},
                          OLD_R.arg("0001") + ",replugged_after_update;" + OLD_R.arg("0002")
                              + ",fail_block=5,arrives_after_ms=300;" + NEWER_R.arg("0003")
                              + ",arrives_after_ms=600;" + OLD_R.arg("0004") + ",arrives_after_ms=4500",
                          [&](QProcess &p) {
                              while (!sent && p.waitForReadyRead(20000)) {
                                  seen += QString::fromUtf8(p.readAllStandardOutput());
                                  if (seen.contains(QLatin1String("\"percent\":50,\"serial\":\"0004\""))) {
                                      ::kill(pid_t(p.processId()), SIGINT);
                                      sent = true;
                                  }
                              }
                          });
        QVERIFY2(sent, qPrintable(seen + r.err));
        QCOMPARE(r.status, 1);
        QMap<QString, int> ended;
        QStringList unplug;
        QStringList not_written;
        QStringList summary;
        QJsonObject last;
        for (const QString &line : (seen + r.out).split('\n', Qt::SkipEmptyParts)) {
            QJsonParseError error;
            last = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
            const QString event = last[QLatin1String("event")].toString();
            const QString serial = last[QLatin1String("serial")].toString();
            if (event == QLatin1String("lens_end"))
                ended[serial] = last[QLatin1String("status")].toInt();
            if (event == QLatin1String("may_unplug"))
                unplug << serial;
            if (event == QLatin1String("not_written"))
                not_written << serial + QLatin1Char(' ') + last[QLatin1String("outcome")].toString();
            for (const QJsonValue &lens : last[QLatin1String("lenses")].toArray())
                summary << lens[QLatin1String("serial")].toString() + QLatin1Char(' ')
                               + lens[QLatin1String("outcome")].toString();
        }
        QCOMPARE(ended, (QMap<QString, int>{{"0001", 0}, {"0002", 1}, {"0004", 0}}));
        QCOMPARE(unplug, (QStringList{"0001", "0004"}));
        QCOMPARE(not_written, (QStringList{"0003 newer", "0001 already-updated"}));
        QCOMPARE(summary, (QStringList{"0001 updated", "0002 failed", "0003 newer", "0004 updated"}));
        QCOMPARE(last[QLatin1String("event")].toString(), QStringLiteral("end"));
        QCOMPARE(last[QLatin1String("status")].toInt(), 1);
        QCOMPARE(r.sent_of(1, CMD_DATA), 111 * 19);
        QCOMPARE(r.sent_of(2, CMD_DATA), 6 * 19);
        QCOMPARE(r.sent_of(3, CMD_DATA), 0);
        QCOMPARE(r.sent_of(4, CMD_DATA), 111 * 19);
        QCOMPARE(jobs_of(events(r)), jobs_of({"started", "ended ok", "confirmed yes", "started", "ended firmware updat fail",
                                              "started", "ended ok", "confirmed yes"}));
        QCOMPARE(r.err.count(QLatin1String("the lens is being written; the update goes on")), 1);
    }

    // --watch in words, in English and Chinese: each lens's lines name it,
    // the confirmed lens may be unplugged, and Ctrl+C while no lens is
    // written ends the watch at once with its summary.
    void watch_idle_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("English") << "en_US.UTF-8"
                                 << QStringList{"[0001] Lens:    Halvex-40R, serial 0001, firmware 202203150930",
                                                "[0001] The lens is updated.\n[0001] You may unplug it now.\n",
                                                "0001    202203150930 → 202307241440  updated",
                                                "1 of 1 lenses updated."};
        QTest::newRow("Chinese") << "zh_CN.UTF-8"
                                 << QStringList{"[0001] 镜头：  Halvex-40R，序列号 0001，固件 202203150930",
                                                "[0001] 镜头已更新。\n[0001] 现在可以拔下。\n",
                                                "0001    202203150930 → 202307241440  已更新",
                                                "1 个镜头中已更新 1 个。"};
    }
    void watch_idle()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, says);
        const QByteArray lang = qgetenv("LANG");
        const QByteArray before = qgetenv("LC_ALL");
        qputenv("LANG", language.toLatin1());
        qputenv("LC_ALL", language.toLatin1());
        QString seen;
        const Run r = run({"--watch", "--yes"}, OLD_R.arg("0001"), [&](QProcess &p) {
            while (!seen.contains(says[1]) && p.waitForReadyRead(20000))
                seen += QString::fromUtf8(p.readAllStandardOutput());
            ::kill(pid_t(p.processId()), SIGINT);
        });
        qputenv("LANG", lang);
        qputenv("LC_ALL", before);
        const QString out = seen + r.out;
        QCOMPARE(r.status, 0);
        for (const QString &text : says)
            QVERIFY2(out.contains(text), qPrintable(out));
        QCOMPARE(r.sent_of(1, CMD_DATA), 111 * 19);
        QCOMPARE(jobs_of(events(r)), jobs_of({"started", "ended ok", "confirmed yes"}));
        QVERIFY(!r.err.contains(QLatin1String("being written")));
    }

    // The watch's status says whether a write failed: a lens found to be
    // another at the open was not written, and the run ends with 0.
    void watch_status_of_a_lens_not_written()
    {
        QString seen;
        const Run r = run({"--watch", "--yes"}, OLD_R.arg("0001") + ",replaced_at_open=2;" + OLD_R.arg("0009"),
                          [&](QProcess &p) {
                              while (!seen.contains(QLatin1String("[0009] You may unplug it now.")) && p.waitForReadyRead(20000))
                                  seen += QString::fromUtf8(p.readAllStandardOutput());
                              ::kill(pid_t(p.processId()), SIGINT);
                          });
        QVERIFY2(r.status == 0, qPrintable(seen + r.out + r.err));
        QVERIFY2((seen + r.out).contains(QLatin1String("another lens was found in its place")), qPrintable(seen + r.out));
    }

    // The watch's one question names the packages, and only yes goes on.
    void watch_asks()
    {
        const PtyRun r = run_on_pty({"--watch"}, environment(OLD_R.arg("0001")), 80, "Type yes to go on: ", "y\n");
        QVERIFY2(r.status == 6, r.seen.constData());
        QVERIFY2(r.seen.contains("whose firmware is older than its package is written with it, without another "
                                 "question (Halvex-40s  V11  202603231558; Halvex-40R  V110  202307241440)."),
                 r.seen.constData());
        QVERIFY(r.seen.contains("Write every such lens from now on? Type yes to go on: "));
        Run traffic;
        read_back(&traffic);
        QCOMPARE(traffic.data_packets(), 0);
    }

    // A signal while two lenses are written: both are written to their end
    // and confirmed, the notice comes once, and the run ends with their
    // status.
    void signal_stops_the_run()
    {
        bool sent = false;
        const Run r = run({"--update", "--all", "--yes"}, OLD_R.arg("0001") + ";" + OLD_R.arg("0002"),
                          signal_at_half_way(SIGTERM, &sent));
        QVERIFY(sent);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.sent_of(1, CMD_DATA), 111 * 19);
        QCOMPARE(r.sent_of(2, CMD_DATA), 111 * 19);
        QCOMPARE(jobs_of(events(r)), jobs_of({"started", "ended ok", "confirmed yes", "started", "ended ok", "confirmed yes"}));
        QCOMPARE(r.err.count(QLatin1String("the lens is being written; the update goes on")), 1);
        QVERIFY2(r.out.contains(QStringLiteral("0002    202203150930 → 202307241440  updated")), qPrintable(r.out));
    }

    // SIGINT, SIGTERM and SIGHUP at half way: the transfer goes on to its
    // last word and the program ends with the outcome's status.
    void signal_at_half_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signal_at_half()
    {
        QFETCH(int, signal);
        bool sent = false;
        const Run r = run({"--update", "--yes"}, OLD_R.arg("0001"), signal_at_half_way(signal, &sent));
        QVERIFY(sent);
        // The outcome's own status, not one derived from the signal, so a caller sees that the
        // update worked.
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains(QLatin1String("the lens is being written; the update goes on")), qPrintable(r.err));
        // The callback has taken the output up to 50%, and r.out holds what came later. The
        // success line therefore was printed after the signal.
        QVERIFY2(r.out.contains(QLatin1String("Updated successfully: ok")), qPrintable(r.out));
        QCOMPARE(r.sent_of(1, CMD_DATA), 111 * 19);
        // The lens is still read again, briefly.
        QCOMPARE(events(r), (QStringList{"started", "ended ok", "confirmed yes"}));
    }

    // A signal while the lens is read again after "ok" cuts the wait short,
    // and the command still ends with its status and its last JSON line.
    void signal_while_confirming()
    {
        // The lens takes the update and then stays silent, so the program is waiting for it when
        // the result event appears. The signal is sent at that moment and not at a time guessed
        // beforehand.
        const Run r = run({"--update", "--yes", "--json"}, OLD_R.arg("0001") + ",silent_after_update", [](QProcess &p) {
            QString seen;
            while (!seen.contains(QLatin1String("\"event\":\"result\"")) && p.waitForReadyRead(20000))
                seen += QString::fromUtf8(p.readAllStandardOutput());
            ::kill(pid_t(p.processId()), SIGINT);
        });
        // The write itself was ok, but nobody has seen the new firmware on the lens, so the
        // command does not report success.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QLatin1String("the lens is being read again to confirm the update")), qPrintable(r.err + r.out));
        // The result line was read by the callback. What is left in r.out must still finish with
        // the "end" event, even after a signal.
        const QJsonObject end = QJsonDocument::fromJson(r.out.split('\n', Qt::SkipEmptyParts).last().toUtf8()).object();
        QCOMPARE(end[QLatin1String("event")].toString(), QStringLiteral("end"));
        QCOMPARE(end[QLatin1String("status")].toInt(), 1);
        QVERIFY2(end[QLatin1String("message")].toString().contains(QLatin1String("did not come back within 5 s")),
                 qPrintable(r.out));
        // The job keeps its "ended ok" and gets no "confirmed", so the history does not claim more
        // than was seen.
        QCOMPARE(events(r), (QStringList{"started", "ended ok"}));
    }

    // A terminal update killed mid-write is told by the next one, once.
    void killed_update_is_told()
    {
        const Run killed = run({"--update", "--yes"}, OLD_R.arg("0001"), [](QProcess &p) {
            QString seen;
            while (!seen.contains(QLatin1String(" 50% [")) && p.waitForReadyRead(20000))
                seen += QString::fromUtf8(p.readAllStandardOutput());
            p.kill();
        });
        QCOMPARE(killed.status, -1);
        const Run next = run({"--update", "--yes"}, OLD_R.arg("0001"));
        QCOMPARE(next.status, 0);
        QVERIFY2(next.out.contains(QLatin1String("The last update did not finish (Halvex-40R, serial 0001, ")),
                 qPrintable(next.out));
        QCOMPARE(events(next), (QStringList{"started", "ended interrupted", "started", "ended ok", "confirmed yes"}));
        QVERIFY(!run({"--update", "--yes"}, CURRENT_R.arg("0001")).out.contains(QLatin1String("did not finish")));

        // One an older version left, with half a surrogate pair in its
        // product: the JSON event carries U+FFFD instead.
        QFile history(history_path());
        QVERIFY(history.open(QIODevice::Append));
        history.write("{\"event\":\"started\",\"job\":\"old\",\"time\":\"2026-12-17T09:00:00.000Z\","
                      "\"lens_product\":\"P\\ud800x\",\"lens_serial\":\"0001\"}\n");
        // A run that wrote two lenses at once, killed: each job is told.
        history.write("{\"event\":\"started\",\"job\":\"side\",\"time\":\"2026-12-17T09:00:01.000Z\","
                      "\"lens_product\":\"Halvex-40R\",\"lens_serial\":\"0002\"}\n");
        history.close();
        const Run told = run({"--update", "--yes", "--json"}, CURRENT_R.arg("0001"));
        const QString first = told.out.section('\n', 0, 0);
        QVERIFY2(first.contains(QStringLiteral("\"event\":\"interrupted\"")) && first.contains(QStringLiteral("P\uFFFDx"))
                     && !first.contains(QLatin1String("\\ud800")),
                 qPrintable(first));
        // The interrupted event names the job cut off. The lens holds the
        // package's firmware: nothing is written, and the end names no job.
        const auto event_at = [](const Run &r, int i) {
            return QJsonDocument::fromJson(r.out.section('\n', i, i).toUtf8()).object();
        };
        QCOMPARE(event_at(told, 0)[QLatin1String("job")].toString(), QStringLiteral("old"));
        QCOMPARE(event_at(told, 1)[QLatin1String("event")].toString(), QStringLiteral("interrupted"));
        QCOMPARE(event_at(told, 1)[QLatin1String("job")].toString(), QStringLiteral("side"));
        QCOMPARE(event_at(told, 1)[QLatin1String("serial")].toString(), QStringLiteral("0002"));
        const QJsonObject told_end = event_at(told, 2);
        QCOMPARE(told_end[QLatin1String("event")].toString(), QStringLiteral("end"));
        QVERIFY2(told_end[QLatin1String("job")].isNull(), qPrintable(told.out));
        // A run that writes names its job first and last, as recorded.
        const Run written = run({"--update", "--yes", "--json"}, OLD_R.arg("0001"));
        const QJsonObject written_end = event_at(written, int(written.out.count('\n')) - 1);
        QCOMPARE(written_end[QLatin1String("job")].toString(), event_at(written, 0)[QLatin1String("job")].toString());
        QVERIFY(written.history.join(QLatin1Char('\n')).contains(written_end[QLatin1String("job")].toString()));

        // One without product or start time, its id half a surrogate pair:
        // null where nothing is known, as in --history --json, and the id
        // readable there too.
        QVERIFY(history.open(QIODevice::Append));
        history.write("{\"event\":\"started\",\"job\":\"j\\udc00\",\"lens_serial\":\"0001\"}\n");
        history.close();
        const QJsonObject bare =
            QJsonDocument::fromJson(run({"--update", "--yes", "--json"}, CURRENT_R.arg("0001")).out.section('\n', 0, 0).toUtf8())
                .object();
        QCOMPARE(bare[QLatin1String("event")].toString(), QStringLiteral("interrupted"));
        QVERIFY(bare[QLatin1String("product")].isNull());
        QVERIFY(bare[QLatin1String("started")].isNull());
        QCOMPARE(bare[QLatin1String("serial")].toString(), QStringLiteral("0001"));
        const Run listed = run({"--history", "--json"}, QString());
        QCOMPARE(listed.status, 0);
        QJsonParseError error{};
        const QJsonArray jobs = QJsonDocument::fromJson(listed.out.toUtf8(), &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(jobs[0][QLatin1String("job")].toString(), QStringLiteral("j\uFFFD"));
        QVERIFY(!listed.out.contains(QLatin1String("\\udc00")));
    }

    // On a terminal: the question is asked and only yes goes on (or 是 where
    // it is asked in Chinese), anything else ends with a status of its own;
    // the progress is one line redrawn in place, and while the lens finishes
    // after the last block its clock goes on.
    void on_a_terminal_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("all");   // --update --all
        QTest::newRow("yes") << "en_US.UTF-8" << QByteArray(" Yes \n") << true << false;
        QTest::newRow("y") << "en_US.UTF-8" << QByteArray("y\n") << false << false;
        QTest::newRow("yes and more") << "en_US.UTF-8" << QByteArray("yes") + QByteArray(70, ' ') + "x\n" << false
                                      << false;
        QTest::newRow("end of input") << "en_US.UTF-8" << QByteArray("\x04") << false << false;
        QTest::newRow("是 on an English system") << "en_US.UTF-8" << QByteArray("是\n") << false << false;
        QTest::newRow("是 on a Chinese system") << "zh_CN.UTF-8" << QByteArray("是\n") << true << false;
        QTest::newRow("yes on a Chinese system") << "zh_CN.UTF-8" << QByteArray("yes\n") << true << false;
        QTest::newRow("否 on a Chinese system") << "zh_CN.UTF-8" << QByteArray("否\n") << false << false;
        // One question for the whole run, naming the lenses to be written.
        QTest::newRow("--all, yes") << "en_US.UTF-8" << QByteArray("yes\n") << true << true;
        QTest::newRow("--all, y") << "en_US.UTF-8" << QByteArray("y\n") << false << true;
        QTest::newRow("--all, 是 on a Chinese system") << "zh_CN.UTF-8" << QByteArray("是\n") << true << true;
    }
    void on_a_terminal()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, answer);
        QFETCH(bool, written);
        QFETCH(bool, all);
        QProcessEnvironment env = environment(OLD_R.arg("0001"));
        env.insert(QStringLiteral("LANG"), language);
        env.insert(QStringLiteral("LC_ALL"), language);
        const bool english = language.startsWith(QLatin1String("en"));
        const QByteArray prompt = english ? "Type yes to go on: " : "输入 yes 或 是 继续: ";
        const PtyRun r = run_on_pty(all ? QStringList{"--update", "--all"} : QStringList{"--update"}, env, 80, prompt,
                                    answer);
        QVERIFY2(r.status == (written ? 0 : 6), r.seen.constData());
        const QByteArray asked = all ? (english ? "Ensure the lenses are removed from the camera before "
                                                  "updating.\r\nUpdate these lenses now (0001)? Type yes"
                                                : "请确保镜头已经从相机上拆下，再进行更新。\r\n现在更新这些镜头（0001）吗？")
                                     : (english ? "Ensure the lens is removed from the camera before updating."
                                                : "请确保镜头已经从相机上拆下，再连接USB线");
        QVERIFY2(r.seen.contains(asked), r.seen.constData());
        Run traffic;
        read_back(&traffic);
        QCOMPARE(traffic.data_packets() > 0, written);
        if (!written) {
            QVERIFY2(r.seen.contains(english ? "not answered yes; nothing was written" : "未回答 yes 或 是，未写入任何内容"),
                     r.seen.constData());
            return;
        }
        const QByteArray blocks = english ? " blocks  0:0" : " 块  0:0";
        if (all) {
            // The lens's own line at the foot, drawn again under the lines
            // above it, and the full bar kept among them at the end.
            QVERIFY2(r.seen.contains("\x1b[1A\r\x1b[J[0001]  50% [###############...............]  56/111" + blocks),
                     r.seen.constData());
            QVERIFY(r.seen.contains("[0001] 100%  0:0"));
            QVERIFY(r.seen.contains("\x1b[1A\r\x1b[J[0001] 100% [##############################] 111/111" + blocks));
            return;
        }
        QVERIFY2(r.seen.contains("\r 50% [###############...............]  56/111" + blocks), r.seen.constData());
        QVERIFY(r.seen.contains("\r100% [##############################] 111/111" + blocks));
        // Redrawn in place: no line break between two steps.
        const int from = int(r.seen.indexOf("\r  1% ["));
        QVERIFY(from > 0 && !r.seen.mid(from, r.seen.indexOf("\r100% [") - from).contains('\n'));
        // The lens finishes for over a second: the line says so and its clock
        // moves on, then the full bar comes back with the time it all took.
        const QByteArray finishing = english ? "The lens is finishing; keep it connected." : "镜头正在完成更新，请保持连接。";
        QSet<QByteArray> clocks;
        for (qsizetype at = r.seen.indexOf("\r100%  "); at >= 0; at = r.seen.indexOf("\r100%  ", at + 1)) {
            const QByteArray line = r.seen.mid(at + 1, r.seen.indexOf('\r', at + 1) - at - 1);
            QVERIFY2(line.contains(finishing), line.constData());
            clocks.insert(line.mid(6, 6));
        }
        QVERIFY2(clocks.size() >= 3, r.seen.constData());
        const qsizetype last_finishing = r.seen.lastIndexOf(finishing);
        QVERIFY(r.seen.indexOf("\r100% [", last_finishing) > last_finishing);
    }

    // On a terminal too narrow for the clock beside them, the words that
    // keep the lens connected are redrawn whole, alone.
    void finishing_on_a_narrow_terminal()
    {
        const PtyRun r = run_on_pty({"--update", "--yes"}, environment(OLD_R.arg("0001")), 44);
        QCOMPARE(r.status, 0);
        const QByteArray words = "\rThe lens is finishing; keep it connected.";
        QVERIFY2(r.seen.contains(words), r.seen.constData());
        QVERIFY2(!r.seen.contains("keep it co…"), r.seen.constData());
    }

    // Into a file or a pipe a table has every value whole, one line a row,
    // whatever COLUMNS says. On a terminal what a person needs stays whole:
    // a less-needed column goes, and a row goes on over more lines, none
    // wider than the terminal. Emoji and Chinese characters take two cells,
    // and the columns after them stay aligned.
    void tables_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("width");     // 0: into a pipe
        QTest::addColumn<QString>("language");
        for (const char *command : {"--list", "--history"}) {
            QTest::addRow("%s, into a pipe", command) << command << 0 << "en_US.UTF-8";
            for (int width : {80, 60})
                QTest::addRow("%s, %d columns", command, width) << command << width << "en_US.UTF-8";
            QTest::addRow("%s, Chinese, 60 columns", command) << command << 60 << "zh_CN.UTF-8";
        }
    }
    void tables()
    {
        QFETCH(QString, command);
        QFETCH(int, width);
        QFETCH(QString, language);
        // Rocket, watch, melting face, two Chinese characters: 12 cells.
        const QString wide_serial = QStringLiteral("W-\\ud83d\\ude80\\u231a\\ud83e\\udee0\\u4e2d\\u6587");
        const QString unreadable = QStringLiteral("Halvex-40R,%1,20220A15,0930");
        QString lenses = QStringList{OLD_R.arg("0001"), unreadable.arg("0007"), OLD_R.arg(wide_serial),
                                     OLD_R.arg("0006") + ",no_open"}
                             .join(';');
        if (command == QLatin1String("--history")) {
            // An earlier version's record of a lens whose firmware was not
            // read, a failure, a lens of wide characters, and a reinstall
            // over firmware that could not be read.
            QDir().mkpath(QFileInfo(history_path()).absolutePath());
            QFile old(history_path());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(R"({"event":"started","job":"old","time":"2026-01-02T03:04:05.000Z","lens_serial":"0004",)"
                      R"("lens_firmware":" 0","package_stamp":"202307241440"})" "\n"
                      R"({"event":"ended","job":"old","time":"2026-01-02T03:04:07.000Z","word":"ok"})" "\n");
            old.close();
            QCOMPARE(run({"--update", "--yes"}, OLD_R.arg("0001") + ",no_ack_block=2").status, 1);
            QCOMPARE(run({"--update", "--yes"}, OLD_R.arg(wide_serial)).status, 0);
            const Run reinstall = run({"--update", "--yes", "--reinstall"}, unreadable.arg("0003"));
            QCOMPARE(reinstall.status, 0);
            const QString started_line = reinstall.history.value(reinstall.history.size() - 3);
            const QJsonObject started = QJsonDocument::fromJson(started_line.toUtf8()).object();
            QCOMPARE(started[QLatin1String("lens_serial")].toString(), QStringLiteral("0003"));
            QVERIFY2(started[QLatin1String("lens_firmware")].isNull(), qPrintable(started_line));
            lenses.clear();
        }
        QProcessEnvironment env = environment(lenses);
        env.insert(QStringLiteral("LANG"), language);
        env.insert(QStringLiteral("LC_ALL"), language);
        env.insert(QStringLiteral("COLUMNS"), QStringLiteral("60"));
        QString out;
        if (width > 0) {
            const PtyRun r = run_on_pty({command}, env, width);
            QVERIFY2(r.status == 0, r.seen.constData());
            out = QString::fromUtf8(r.seen).remove(QLatin1Char('\r'));
        } else {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(SCRIPTED_BIN), {command});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 0);
            out = QString::fromUtf8(p.readAllStandardOutput());
        }
        const QList<QStringList> needed = needed_values(command, env);
        QCOMPARE(needed.size(), 4);
        QVERIFY2(!out.contains(QChar(0x2026)), qPrintable(out));
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (width == 0) {
            QCOMPARE(lines.size(), needed.size() + 1);
            for (qsizetype i = 0; i < needed.size(); ++i) {
                for (const QString &value : needed[i])
                    QVERIFY2(lines[i + 1].contains(value), qPrintable(value + QStringLiteral(" not in\n") + out));
            }
        } else {
            for (const QString &line : lines)
                QVERIFY2(columns(line) <= width, qPrintable(QStringLiteral("%1 > %2: %3").arg(columns(line)).arg(width).arg(line)));
            const QString words = out.simplified();
            for (const QStringList &row : needed) {
                for (const QString &value : row)
                    QVERIFY2(words.contains(value), qPrintable(value + QStringLiteral(" not in\n") + out));
            }
        }
        // The firmware column starts in the same cell after a serial of
        // wide characters as after one of digits.
        const QString wide = serial_of(wide_serial);
        const QString firmware = QStringLiteral("202203150930");
        const auto line_of = [&lines](const QString &serial) {
            for (const QString &line : lines) {
                if (line.contains(serial + QLatin1Char(' ')) || line.endsWith(serial))
                    return line;
            }
            return QString();
        };
        const QString wide_line = line_of(wide);
        const QString digits_line = line_of(QStringLiteral("0001"));
        QVERIFY2(!wide_line.isEmpty() && !digits_line.isEmpty(), qPrintable(out));
        if (wide_line.contains(firmware))
            QCOMPARE(columns(wide_line.left(wide_line.indexOf(firmware))),
                     columns(digits_line.left(digits_line.indexOf(firmware))));
        if (command == QLatin1String("--history"))
            QVERIFY2(!out.contains(QStringLiteral(" 0 →")), qPrintable(out));
        if (language.startsWith(QLatin1String("zh")))
            QVERIFY2(out.contains(command == QLatin1String("--list") ? QStringLiteral("序列号") : QStringLiteral("开始时间")),
                     qPrintable(out));
    }

    // What the program carries, also with no lens attached, for a person
    // and for a script.
    void list_without_lens()
    {
        const Run text = run({"--list"}, QString());
        QCOMPARE(text.status, 0);
        // Without a lens the command still succeeds and goes on to the packages. These three lines
        // before the first package are what the count at the end subtracts.
        QCOMPARE(text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, 3),
                 (QStringList{"No lens is attached.", "Packages carried:", "PRODUCT     FIRMWARE"}));
        QVERIFY2(text.out.contains(QLatin1String("\nHalvex-40R  202307241440\n")), qPrintable(text.out));
        const Run json = run({"--list", "--json"}, QString());
        QCOMPARE(json.status, 0);
        const QJsonObject list = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(list[QLatin1String("lenses")].toArray().size(), 0);
        const QJsonArray packages = list[QLatin1String("packages")].toArray();
        QVERIFY2(!packages.isEmpty(), qPrintable(json.out));
        // The package may stand anywhere in the list, so the loop looks for one entry in which
        // product, firmware and description match together.
        bool carried = false;
        for (const QJsonValue &package : packages)
            carried |= package[QLatin1String("product")].toString() == QLatin1String("Halvex-40R")
                       && package[QLatin1String("firmware")].toString() == QLatin1String("202307241440")
                       && package[QLatin1String("description")].toString().contains(QLatin1String("V110"));
        QVERIFY2(carried, qPrintable(json.out));
        // Text and JSON must name the same number of packages. The text has one line for each,
        // after its three opening lines.
        QCOMPARE(packages.size(), text.out.count(QLatin1Char('\n')) - 3);
    }

    // On a Chinese system a person reads Chinese; JSON keeps its English
    // words for scripts.
    void chinese_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lenses");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("not_said");
        QTest::newRow("--list") << QStringList{"--list"} << OLD_R.arg("0001") << 0 << "可以更新" << "update offered";
        QTest::newRow("--list, no lens") << QStringList{"--list"} << QString() << 0 << "携带的固件包："
                                         << "Packages carried";
        QTest::newRow("--list --json") << QStringList{"--list", "--json"} << OLD_R.arg("0001") + ",silent" << 0
                                       << "not readable: it did not answer" << "无法读取";
        QTest::newRow("--update") << QStringList{"--update", "--yes"} << OLD_R.arg("0001") << 0
                                  << "镜头正在完成更新，请保持连接。" << "The lens is updated.";
        QTest::newRow("--update, newer") << QStringList{"--update", "--yes"} << NEWER_R.arg("0001") << 4
                                         << "比固件包的 202307241440 更新" << "newer than";
        QTest::newRow("--update --json") << QStringList{"--update", "--yes", "--json"} << OLD_R.arg("0001") << 0
                                         << "\"message\":\"The lens is updated.\"" << "镜头";
        QTest::newRow("--check") << QStringList{"--check"} << OLD_R.arg("0001") << 8
                                 << "序列号 0001：有可用更新：固件 202203150930 → 202307241440" << "waiting";
        QTest::newRow("usage error") << QStringList{"--yes"} << QString() << 2 << "--yes 须与 --update 一起使用。"
                                     << "goes with";
        QTest::newRow("--help") << QStringList{"--help"} << QString() << 0 << "6  未回答 yes 或 是" << "Exit status";
    }
    void chinese()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, lenses);
        qputenv("LANG", "zh_CN.UTF-8");
        qputenv("LC_ALL", "zh_CN.UTF-8");
        const Run r = run(args, lenses);
        qputenv("LANG", "en_US.UTF-8");
        qputenv("LC_ALL", "en_US.UTF-8");
        const QString output = r.out + r.err;
        QFETCH(int, status);
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1\n%2").arg(r.status).arg(output)));
        QFETCH(QString, says);
        QFETCH(QString, not_said);
        QVERIFY2(output.contains(says) && !output.contains(not_said), qPrintable(output));
    }

    // The last block is not the end: the lens then finishes for over a
    // second, and a file or a script is told so once, before the result.
    void finishing_told()
    {
        const Run plain = run({"--update", "--yes"}, OLD_R.arg("0001"));
        QCOMPARE(plain.status, 0);
        const QString finishing = QStringLiteral("The lens is finishing; keep it connected.\n");
        // Into a pipe the line is not redrawn with a clock as on a terminal, so it must occur
        // exactly once.
        QCOMPARE(plain.out.count(finishing), 1);
        const qsizetype at = plain.out.indexOf(finishing);
        // The place is checked from both sides: after the last full bar and before the success
        // message. Either one missing altogether would not satisfy both comparisons along with the
        // count above.
        QVERIFY2(plain.out.lastIndexOf(QLatin1String("100% [")) < at
                     && plain.out.indexOf(QLatin1String("Updated successfully")) > at,
                 qPrintable(plain.out));
    }
};

} // namespace

// The main function made here has no GUI application, so the test itself needs no display either.
// The generated file included below it must stay, because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(Terminal)
#include "tst_terminal.moc"
