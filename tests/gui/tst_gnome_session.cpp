// The logout lock against GNOME's real session manager: gnome-session from
// Debian, started by this test with a session of its own that needs no
// component, on private buses (a session bus, and a system bus on which
// python3-dbusmock serves logind, which gnome-session needs). During an
// update the session must list Brimlock among its inhibitors and hold
// logout, and a logout asked for meanwhile must wait until the write has
// ended. Against a manager that never answers, and with none at all, the
// update runs as always and the window says that logout is not blocked.
// Skips when gnome-session, dbus-daemon or python3-dbusmock is missing.
#include "gui_helpers.h"
#include "texts.h"
#include "usbhid.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString MANAGER = QStringLiteral("org.gnome.SessionManager");
const QString MANAGER_PATH = QStringLiteral("/org/gnome/SessionManager");
const QString INHIBITOR = QStringLiteral("org.gnome.SessionManager.Inhibitor");
constexpr int START_TIMEOUT_MS = 15000;
constexpr int UPDATE_TIMEOUT_MS = 20000;
constexpr uint LOGOUT = 1;
constexpr uint LOGOUT_NO_CONFIRMATION = 1;
const char *SESSION_FILE = "[GNOME Session]\nName=Brimlock test session\nRequiredComponents=\n";
// A bus that starts no service on demand: no portal of the machine comes
// in for a missing manager. Its address is given on the command line.
const char *BUS_CONFIG =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

enum class Manager { Real, Silent, None };

QDBusMessage manager_call(const QString &path, const QString &interface, const QString &method,
                          const QVariantList &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(MANAGER, path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

QVariant manager_answer(const QString &method, const QVariantList &args = {})
{
    const QDBusMessage reply = manager_call(MANAGER_PATH, MANAGER, method, args);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0) : QVariant();
}

bool logout_inhibited()
{
    return manager_answer(QStringLiteral("IsInhibited"), {LOGOUT}).toBool();
}

// Each inhibitor the session holds, as app id, flags, why and window.
QStringList inhibitors()
{
    QStringList seen;
    const QDBusMessage reply = manager_call(MANAGER_PATH, MANAGER, QStringLiteral("GetInhibitors"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {QStringLiteral("error: ") + reply.errorMessage()};
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0))) {
        const auto get = [&](const char *method) {
            const QDBusMessage r = manager_call(path.path(), INHIBITOR, QString::fromLatin1(method));
            return r.arguments().value(0).toString();
        };
        seen.append(QStringList{get("GetAppId"), get("GetFlags"), get("GetReason"), get("GetToplevelXid")}.join(' '));
    }
    return seen;
}

QString python_with_dbusmock()
{
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
    const bool ok = probe.waitForFinished(START_TIMEOUT_MS) && probe.exitStatus() == QProcess::NormalExit
                    && probe.exitCode() == 0;
    return ok ? QStringLiteral("/usr/bin/python3") : QString();
}

// The job's record in the history, as the window wrote it.
HistoryJob last_job()
{
    const HistoryRead read = history::read_file(UpdateHistory::default_path());
    return read.jobs.isEmpty() ? HistoryJob() : read.jobs.last();
}

} // namespace

class TestGnomeSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        python_ = python_with_dbusmock();
        if (daemon.isEmpty() || python_.isEmpty() || !QFile::exists(QStringLiteral(GNOME_SESSION_BIN)))
            QSKIP("gnome-session, dbus-daemon or python3-dbusmock is missing (Debian packages gnome-session-bin, "
                  "dbus-daemon, python3-dbusmock): the logout lock is not tested against GNOME's session.");
        start_bus(system_bus_, daemon, "system_bus_socket", "DBUS_SYSTEM_BUS_ADDRESS");
        start_bus(session_bus_, daemon, "session_bus_socket", "DBUS_SESSION_BUS_ADDRESS");
        write_session_folders();
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&manager_, &logind_, &session_bus_, &system_bus_})
            stop(*p);
    }

    void init() { simhid::reset(); }

    // The lock as GNOME's session shows it: Brimlock's application id, the
    // logout flag, why, and no window on the offscreen platform (0, as on
    // Wayland); logout inhibited through every progress word, and neither
    // once the last word has come. The window says nothing of a lock.
    void session_holds_the_lock_during_the_update()
    {
        if (!session_runs_alone())
            QSKIP("this gnome-session starts a session only under systemd's user manager (no --builtin)");
        use_manager(Manager::Real);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QCOMPARE(inhibitors(), QStringList());
        QList<QString> words;
        QStringList seen_during;
        int inhibited_words = 0;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            if (is_last_word(word) || words.size() < 3)
                return;
            if (seen_during.isEmpty())
                seen_during = inhibitors();
            inhibited_words += logout_inhibited() ? 1 : 0;
        });
        QElapsedTimer took;
        took.start();
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        qInfo("click to last word with GNOME's session: %lld ms", took.elapsed());
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QCOMPARE(seen_during, QStringList{"com.vordane.brimlock 1 Updating the lens firmware 0"});
        QCOMPARE(inhibited_words, words.size() - 3);
        QVERIFY(label(*w, "label_explain")->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QStringList(), 5000);
        QVERIFY(!logout_inhibited());
    }

    // A logout without confirmation asked for a few blocks into the write:
    // the session waits in its query phase while the lock holds, and ends
    // only once the job has ended "ok" with every packet sent.
    void logout_waits_for_the_write()
    {
        if (!session_runs_alone())
            QSKIP("this gnome-session starts a session only under systemd's user manager (no --builtin)");
        use_manager(Manager::Real);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<QString> words;
        bool session_ended_before_last_word = false;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            if (words.size() == 3) {
                QDBusMessage logout = QDBusMessage::createMethodCall(MANAGER, MANAGER_PATH, MANAGER,
                                                                     QStringLiteral("Logout"));
                logout << LOGOUT_NO_CONFIRMATION;
                QDBusConnection::sessionBus().asyncCall(logout);
            }
            if (is_last_word(word))
                session_ended_before_last_word = manager_.state() == QProcess::NotRunning;
        });
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QVERIFY(!session_ended_before_last_word);
        const HistoryJob job = last_job();
        QVERIFY(job.has_ended);
        QCOMPARE(job.word, QStringLiteral("ok"));
        const vlens::VirtualLens *lens = simhid::lens(id);
        QCOMPARE(lens->data_packets(), int(lens->announced_pkts()));
        QVERIFY(lens->updated());
        // The lock gone, the logout goes on.
        QTRY_COMPARE_WITH_TIMEOUT(manager_.state(), QProcess::NotRunning, 10000);
    }

    // A manager that takes the name and never answers, and none at all
    // (nor any portal, nor logind): the update ends "ok" as always, the
    // click does not wait on the bus, and the line under the result says
    // during the update, whole, that logout (and sleep, without logind) is
    // not blocked, and is gone after it.
    void update_goes_on_without_a_lock_data()
    {
        QTest::addColumn<int>("manager");
        QTest::newRow("manager never answers") << int(Manager::Silent);
        QTest::newRow("no manager, no portal") << int(Manager::None);
    }

    void update_goes_on_without_a_lock()
    {
        QFETCH(int, manager);
        use_manager(Manager(manager));
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<QString> words;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context,
                         [&](const QString &word) { words.append(word); });
        // The line may come after the last block, while the lens finishes.
        QString shown_during;
        QString notice;
        bool whole = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &context, [&] {
            const QString shown = label(*w, "label_explain")->text();
            if (!w->transferring || shown.isEmpty())
                return;
            shown_during = shown;
            whole = shows_whole(label(*w, "label_explain"));
            // With logind's mock sleep is held off, and only logout is named.
            notice = pick(w->job.suspend_lock.held() ? texts::logout_not_blocked : texts::logout_and_sleep_not_blocked,
                          w->is_english);
        });
        look.start(20);
        QElapsedTimer took;
        took.start();
        button(*w, "pushButtonLoad")->click();
        const qint64 click_ms = took.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        qInfo("click returned after %lld ms; click to last word: %lld ms", click_ms, took.elapsed());
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QVERIFY(simhid::lens(id)->updated());
        QCOMPARE(last_job().word, QStringLiteral("ok"));
        // Far less than the second the manager is given: nothing waited.
        QVERIFY2(click_ms < 500, qPrintable(QString::number(click_ms)));
        QVERIFY(!notice.isEmpty());
        // Last seen while the lens finished: that line first, then the notice.
        QCOMPARE(shown_during, pick(texts::lens_finishing, w->is_english) + QLatin1Char('\n') + notice);
        QVERIFY(whole);
        QCOMPARE(label(*w, "label_explain")->text(), QString());
        QVERIFY(!w->job.logout_lock.held());
    }

private:
    void start_bus(QProcess &bus, const QString &daemon, const char *socket, const char *variable)
    {
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.exists()) {
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write(BUS_CONFIG);
            config.close();
        }
        bus.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address"),
                           QStringLiteral("--address=unix:path=") + dir_.filePath(QString::fromLatin1(socket))});
        QVERIFY(bus.waitForStarted(START_TIMEOUT_MS));
        QVERIFY(QTest::qWaitFor([&] { return bus.canReadLine(); }, START_TIMEOUT_MS));
        qputenv(variable, bus.readLine().trimmed());
    }

    // The session's file in a data folder of the test's own, and empty
    // configuration folders: no autostarted program of the machine joins.
    void write_session_folders()
    {
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("data/gnome-session/sessions"))));
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("config"))));
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("xdg"))));
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("runtime"))));
        QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner
                                                                           | QFileDevice::WriteOwner
                                                                           | QFileDevice::ExeOwner);
        QFile session(dir_.filePath(QStringLiteral("data/gnome-session/sessions/brimlock-test.session")));
        QVERIFY(session.open(QIODevice::WriteOnly));
        session.write(SESSION_FILE);
    }

    // logind's mock, which gnome-session needs, runs on the system bus
    // with a manager; with none, the system holds off no sleep either.
    void use_logind(bool on)
    {
        const QString login1 = QStringLiteral("org.freedesktop.login1");
        QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
        if (!on) {
            stop(logind_);
            QVERIFY(QTest::qWaitFor([&] { return !bus->isServiceRegistered(login1); }, START_TIMEOUT_MS));
            return;
        }
        if (logind_.state() != QProcess::NotRunning)
            return;
        logind_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind_.start(python_, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                                QStringLiteral("--template"), QStringLiteral("logind")});
        QVERIFY(logind_.waitForStarted(START_TIMEOUT_MS));
        QVERIFY(QTest::qWaitFor([&] { return bus->isServiceRegistered(login1); }, START_TIMEOUT_MS));
    }

    // gnome-session 43 (Debian 12) runs a session of its own with
    // --builtin; from 48 on (Debian 13) only systemd's user manager starts
    // one, and without it the manager never reaches its running phase.
    static bool session_runs_alone()
    {
        QProcess help;
        help.start(QStringLiteral(GNOME_SESSION_BIN), {QStringLiteral("--help")});
        help.waitForFinished(START_TIMEOUT_MS);
        return help.readAllStandardOutput().contains("--builtin");
    }

    // Whatever serves GNOME's name goes, and the one asked for takes it.
    void use_manager(Manager kind)
    {
        stop(manager_);
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(QTest::qWaitFor([&] { return !bus->isServiceRegistered(MANAGER); }, START_TIMEOUT_MS));
        use_logind(kind != Manager::None);
        if (kind == Manager::None)
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_DIRS"), dir_.filePath(QStringLiteral("data")) + QStringLiteral(":/usr/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir_.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        manager_.setProcessEnvironment(env);
        manager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (kind == Manager::Real)
            manager_.start(QStringLiteral(GNOME_SESSION_BIN), {QStringLiteral("--builtin"),
                                                               QStringLiteral("--session=brimlock-test"),
                                                               QStringLiteral("--disable-acceleration-check")});
        else
            manager_.start(python_, {QStringLiteral(SILENT_MANAGER)});
        QVERIFY(manager_.waitForStarted(START_TIMEOUT_MS));
        QVERIFY(QTest::qWaitFor([&] { return bus->isServiceRegistered(MANAGER); }, START_TIMEOUT_MS));
        // gnome-session takes its name before it runs: it answers once it has
        // come to its running phase.
        if (kind == Manager::Real)
            QVERIFY(QTest::qWaitFor([] { return manager_answer(QStringLiteral("IsSessionRunning")).toBool(); },
                                    START_TIMEOUT_MS));
    }

    static void stop(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    QTemporaryDir dir_;
    QString python_;
    QProcess system_bus_;
    QProcess session_bus_;
    QProcess logind_;
    QProcess manager_;
};

QTEST_MAIN(TestGnomeSession)
#include "tst_gnome_session.moc"
