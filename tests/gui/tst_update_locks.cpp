// The locks an update holds, against real D-Bus daemons: a private bus that
// this test starts as the system bus, on which python3-dbusmock serves its
// logind template (the suspend lock), and a private session bus on which it
// serves portal_inhibit.py (the desktop portal's logout lock). Without
// BRIMLOCK_TEST_NO_BUS it needs dbus-daemon and python3-dbusmock and skips
// when one is missing; with it, no bus exists at all and the update must go
// on all the same.
#include "gui_helpers.h"
#include "logout_inhibitor.h"
#include "usbhid.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSessionManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString LOGIN1 = QStringLiteral("org.freedesktop.login1");
const QString PORTAL = QStringLiteral("org.freedesktop.portal.Desktop");
constexpr int START_TIMEOUT_MS = 15000;
constexpr int UPDATE_TIMEOUT_MS = 20000;
const QString EXPECTED_INHIBIT =
    QStringLiteral("Inhibit \"sleep:shutdown:idle\" \"Brimlock\" \"Updating the lens firmware\" \"block\"");
// The portal's lock: logout only, no window, and why.
const QString EXPECTED_PORTAL_INHIBIT = QStringLiteral("Inhibit \"\" 1 {\"reason\": \"Updating the lens firmware\"}");
const QString PORTAL_CLOSE = QStringLiteral("Close");
const QString PORTAL_WHY = QStringLiteral("Updating the lens firmware");
// The portal mock's own interface: how long Inhibit takes to answer, and
// how many of its requests are still open.
const QString PORTAL_TEST = QStringLiteral("org.freedesktop.portal.Test");
constexpr double SLOW_PORTAL_S = 1.5;

bool no_bus_mode()
{
    return qEnvironmentVariableIsSet("BRIMLOCK_TEST_NO_BUS");
}

// Debian's interpreter, where python3-dbusmock lives (a python3 earlier on
// the PATH may be another one).
QString python_with_dbusmock()
{
    for (const QString &python : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
        if (python.isEmpty() || !QFile::exists(python))
            continue;
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        if (probe.waitForFinished(START_TIMEOUT_MS) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return python;
    }
    return QString();
}

// The inhibitors logind holds, each as what, who, why and mode.
QList<QStringList> inhibitors()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(LOGIN1, QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {{QStringLiteral("error"), reply.errorMessage()}};
    QList<QStringList> list;
    const QDBusArgument array = reply.arguments().value(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        array.beginStructure();
        array >> what >> who >> why >> mode >> uid >> pid;
        array.endStructure();
        list.append({what, who, why, mode});
    }
    array.endArray();
    return list;
}

QDBusMessage portal_test_call(const QString &method, const QVariantList &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       PORTAL_TEST, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

void set_portal_reply_delay(double seconds)
{
    portal_test_call(QStringLiteral("SetReplyDelay"), {seconds});
}

// 0 grants the lock; 2 refuses it, as a portal whose back-end cannot
// inhibit logout does.
void set_portal_response(uint response)
{
    portal_test_call(QStringLiteral("SetResponse"), {response});
}

// A grant sent by this test's own connection, not the portal's, on every
// path that the program's requests take (its handle tokens count up).
void spoof_portal_grants()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString caller = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    for (int token = 1; token <= 64; ++token) {
        QDBusMessage grant = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/brimlock%2").arg(caller).arg(token),
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        grant << 0u << QVariantMap();
        bus.send(grant);
    }
}

// What this process writes to stderr meanwhile.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
        : path_(path)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }

    QString text()
    {
        restore();
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QString path_;
    int saved_ = -1;
};

// -1 when the mock did not answer.
int open_portal_requests()
{
    const QDBusMessage reply = portal_test_call(QStringLiteral("OpenRequests"));
    return reply.type() == QDBusMessage::ReplyMessage ? int(reply.arguments().value(0).toUInt()) : -1;
}

const QStringList expected_inhibitor{"sleep:shutdown:idle", "Brimlock", "Updating the lens firmware", "block"};

} // namespace

class TestUpdateLocks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        if (no_bus_mode()) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus").toLocal8Bit());
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus").toLocal8Bit());
            return;
        }
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString python = python_with_dbusmock();
        if (daemon.isEmpty() || python.isEmpty())
            QSKIP("dbus-daemon or python3-dbusmock is missing (Debian packages dbus-daemon, python3-dbusmock): "
                  "the update's locks are not tested against logind and the desktop portal.");

        start_bus(system_bus_, daemon, "system_bus_socket", "DBUS_SYSTEM_BUS_ADDRESS");
        start_bus(session_bus_, daemon, "session_bus_socket", "DBUS_SESSION_BUS_ADDRESS");
        start_mock(logind_, python, {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("logind"),
                                     QStringLiteral("-l"), logind_log()});
        start_mock(portal_, python, {QStringLiteral("--template"), QStringLiteral(PORTAL_TEMPLATE),
                                     QStringLiteral("-l"), portal_log()});
        QVERIFY(QDBusConnection::systemBus().isConnected() && QDBusConnection::sessionBus().isConnected());
        QVERIFY(QTest::qWaitFor([] { return QDBusConnection::systemBus().interface()->isServiceRegistered(LOGIN1); },
                                START_TIMEOUT_MS));
        QVERIFY(QTest::qWaitFor([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(PORTAL); },
                                START_TIMEOUT_MS));
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&portal_, &logind_, &session_bus_, &system_bus_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }

    void init()
    {
        simhid::reset();
        if (no_bus_mode())
            return;
        portal_test_call(QStringLiteral("SetCaller"), {QDBusConnection::sessionBus().baseService()});
        set_portal_reply_delay(0);
        set_portal_response(0);
    }

    // One logind Inhibit and one portal Inhibit as the job starts (the
    // portal's once the bus has told that no session manager runs); both
    // are held to the last word (the portal's granted before the job ends,
    // but never taken as blocking logout), a session save asked for
    // meanwhile leaves the transfer running, and both are let go once the
    // last word has reached the window.
    void update_holds_the_locks_until_the_last_word_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("last_word");
        QTest::newRow("update succeeds") << false << "ok";
        QTest::newRow("update fails") << true << "firmware updat fail";
    }

    void update_holds_the_locks_until_the_last_word()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private buses.");
        QFETCH(bool, fails);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        if (fails)
            simhid::lens(id)->faults.bad_ack_block = 3;
        QCOMPARE(inhibitors(), QList<QStringList>());
        const int logind_before = logged(logind_log(), QStringLiteral("Inhibit ")).size();
        const int portal_before = logged(portal_log()).size();
        auto *session = qApp->findChild<QSessionManager *>();
        QVERIFY(session != nullptr);

        QList<QString> words;
        int held_through = 0;
        int portal_open_from = -1;
        bool portal_answered = false;
        bool blocked = false;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            if (is_last_word(word))
                return;
            if (words.size() == 3 && session != nullptr)
                emit qApp->commitDataRequest(*session);
            // The portal's answer is not awaited, and it is asked once the
            // bus has told that no session manager runs: its request is
            // open from some word on, and then through every later one.
            if (inhibitors() == QList<QStringList>{expected_inhibitor})
                ++held_through;
            const bool open = open_portal_requests() == 1;
            portal_open_from = open ? (portal_open_from < 0 ? words.size() : portal_open_from) : -1;
            portal_answered = portal_answered || w->job.logout_lock.portal_held();
            blocked = blocked || w->job.logout_lock.blocks_logout();
        });
        button(*w, "pushButtonLoad")->click();
        QCOMPARE(inhibitors(), QList<QStringList>{expected_inhibitor});
        QVERIFY(w->job.logout_lock.held());
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QFETCH(QString, last_word);
        QCOMPARE(words.last(), last_word);
        QCOMPARE(held_through, words.size() - 1);
        QVERIFY(portal_open_from > 0 && portal_open_from < words.size());
        QVERIFY(portal_answered);
        // A grant with no session manager to show it is not taken as a lock.
        QVERIFY(!blocked);
        QCOMPARE(simhid::lens(id)->updated(), !fails);

        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QList<QStringList>(), 5000);
        QCOMPARE(logged(logind_log(), QStringLiteral("Inhibit ")).mid(logind_before), QStringList{EXPECTED_INHIBIT});
        QTRY_COMPARE_WITH_TIMEOUT(logged(portal_log()).mid(portal_before),
                                  QStringList({EXPECTED_PORTAL_INHIBIT, PORTAL_CLOSE}), 5000);
        QVERIFY(!w->job.suspend_lock.held() && !w->job.logout_lock.held() && !w->job.logout_lock.portal_held());
    }

    // A window torn down mid-transfer finishes the transfer, then lets go.
    void teardown_mid_transfer_lets_go()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private buses.");
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        const int portal_before = logged(portal_log()).size();
        int words = 0;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, w.get(), [&words] { ++words; });
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(words >= 3, 5000);
        QCOMPARE(inhibitors().size(), 1);
        QCOMPARE(logged(portal_log()).mid(portal_before), QStringList{EXPECTED_PORTAL_INHIBIT});

        w.reset();
        QVERIFY(simhid::lens(id)->updated());
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QList<QStringList>(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(logged(portal_log()).mid(portal_before),
                                  QStringList({EXPECTED_PORTAL_INHIBIT, PORTAL_CLOSE}), 5000);
    }

    // A portal that answers only after 1.5 s (one started on demand does):
    // its lock is let go once the answer has come, here after the update.
    void slow_portal_update_leaves_no_lock()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private buses.");
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QCOMPARE(open_portal_requests(), 0);
        set_portal_reply_delay(SLOW_PORTAL_S);
        const int portal_before = logged(portal_log()).size();
        QList<QString> words;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context,
                         [&](const QString &word) { words.append(word); });
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QVERIFY(!w->job.logout_lock.held());
        QTRY_COMPARE_WITH_TIMEOUT(logged(portal_log()).mid(portal_before),
                                  QStringList({EXPECTED_PORTAL_INHIBIT, PORTAL_CLOSE}), 5000);
        QCOMPARE(open_portal_requests(), 0);
        QVERIFY(!w->job.logout_lock.portal_held());
    }

    // Holds taken and let go in quick turns against the slow portal, and
    // one whose owner is gone before the answer: only the hold still on
    // keeps its request, until it is let go.
    void slow_portal_take_and_release_in_turns()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private buses.");
        QCOMPARE(open_portal_requests(), 0);
        set_portal_reply_delay(SLOW_PORTAL_S);
        const int portal_before = logged(portal_log()).size();
        // The portal is asked once the bus has told that no session
        // manager runs; each hold here is let go after that.
        const auto asked = [&] { return logged(portal_log()).mid(portal_before).count(EXPECTED_PORTAL_INHIBIT); };
        {
            LogoutInhibitor gone;
            gone.take(PORTAL_WHY);
            QTRY_COMPARE_WITH_TIMEOUT(asked(), 1, 5000);
        }
        LogoutInhibitor lock;
        lock.take(PORTAL_WHY);
        QTRY_COMPARE_WITH_TIMEOUT(asked(), 2, 5000);
        lock.release();
        lock.take(PORTAL_WHY);
        QTRY_COMPARE_WITH_TIMEOUT(asked(), 3, 5000);
        lock.release();
        lock.take(PORTAL_WHY);
        QTRY_VERIFY_WITH_TIMEOUT(lock.portal_held(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(logged(portal_log()).mid(portal_before).count(PORTAL_CLOSE), 3, 5000);
        QCOMPARE(open_portal_requests(), 1);
        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(open_portal_requests(), 0, 5000);
        QCOMPARE(logged(portal_log()).mid(portal_before).count(EXPECTED_PORTAL_INHIBIT), 4);
        QCOMPARE(logged(portal_log()).mid(portal_before).count(PORTAL_CLOSE), 4);
    }

    // A portal that refuses (response 2): the update goes on, the lock is
    // never taken as held, nothing is closed for it, and stderr says once
    // that logout is not blocked. A grant that another program on the bus
    // sends on the request's path before the portal answers is not taken.
    void refused_portal_lock_is_not_held()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private buses.");
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        set_portal_response(2);
        // Long enough for the false grant to come first, short enough for
        // the refusal to come during the update.
        set_portal_reply_delay(0.5);
        const int portal_before = logged(portal_log()).size();
        QList<QString> words;
        bool ever_held = false;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            ever_held = ever_held || w->job.logout_lock.portal_held();
        });
        StderrCapture err(dir_.filePath(QStringLiteral("stderr.txt")));
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(words.size() >= 3, UPDATE_TIMEOUT_MS);
        spoof_portal_grants();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QVERIFY(simhid::lens(id)->updated());
        QTRY_VERIFY_WITH_TIMEOUT(!logged(portal_log(), QStringLiteral("emit ")).isEmpty(), 5000);
        QTest::qWait(500);
        const QString said = err.text();
        QVERIFY(!ever_held);
        QCOMPARE(logged(portal_log()).mid(portal_before), QStringList{EXPECTED_PORTAL_INHIBIT});
        const QStringList answers = logged(portal_log(), QStringLiteral("emit "));
        QVERIFY2(!answers.isEmpty() && answers.last().endsWith(QLatin1String("Response 2 {}")), qPrintable(answers.join('\n')));
        QCOMPARE(open_portal_requests(), 0);
        QCOMPARE(said.count(QStringLiteral("logout is not blocked during this update")), 1);
        QVERIFY(!w->job.logout_lock.held() && !w->job.logout_lock.portal_held());
    }

    void update_goes_on_without_a_bus()
    {
        if (!no_bus_mode())
            QSKIP("Runs with BRIMLOCK_TEST_NO_BUS set.");
        QVERIFY(!QDBusConnection::systemBus().isConnected());
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<QString> words;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context,
                         [&](const QString &word) { words.append(word); });
        const int boxes_before = answerer.seen.size();
        button(*w, "pushButtonLoad")->click();
        QVERIFY(!w->job.suspend_lock.held() && !w->job.logout_lock.portal_held());
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QVERIFY(simhid::lens(id)->updated());
        QCOMPARE(answerer.seen.size(), boxes_before);
        QCOMPARE(label(*w, "label_result")->text(), QStringLiteral("Updated successfully"));
    }

private:
    QString logind_log() const { return dir_.filePath(QStringLiteral("logind-calls.log")); }
    QString portal_log() const { return dir_.filePath(QStringLiteral("portal-calls.log")); }

    void start_bus(QProcess &bus, const QString &daemon, const char *socket, const char *variable)
    {
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                           QStringLiteral("--address=unix:path=") + dir_.filePath(QString::fromLatin1(socket))});
        QVERIFY(bus.waitForStarted(START_TIMEOUT_MS));
        QVERIFY(QTest::qWaitFor([&] { return bus.canReadLine(); }, START_TIMEOUT_MS));
        qputenv(variable, bus.readLine().trimmed());
    }

    // A mock service, on the buses this test has set in its environment.
    void start_mock(QProcess &mock, const QString &python, const QStringList &args)
    {
        mock.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock.start(python, QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + args);
        QVERIFY(mock.waitForStarted(START_TIMEOUT_MS));
    }

    // The calls a mock has logged that start with prefix, without their
    // time stamps and the handle token that tells the calls apart; the
    // portal mock's object-introspection lines, its signals (unless prefix
    // asks for them) and the calls of its test interface aside.
    static QStringList logged(const QString &path, const QString &prefix = QString())
    {
        QFile log(path);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList calls;
        const QRegularExpression stamp(QStringLiteral("^\\S+ "));
        const QRegularExpression token(QStringLiteral("\"handle_token\": \"[^\"]*\", "));
        for (const QString &line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)) {
            QString call = line;
            call.remove(stamp);
            call.remove(token);
            if (prefix.isEmpty() && call.startsWith(QLatin1String("emit ")))
                continue;
            if (call.startsWith(prefix) && !call.startsWith(QLatin1String("GetAll "))
                && !call.startsWith(QLatin1String("SetReplyDelay")) && !call.startsWith(QLatin1String("SetResponse"))
                && !call.startsWith(QLatin1String("SetCaller")) && !call.startsWith(QLatin1String("OpenRequests")))
                calls.append(call);
        }
        return calls;
    }

    QTemporaryDir dir_;
    QProcess system_bus_;
    QProcess session_bus_;
    QProcess logind_;
    QProcess portal_;
};

QTEST_MAIN(TestUpdateLocks)
#include "tst_update_locks.moc"
