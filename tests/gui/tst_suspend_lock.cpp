// The suspend lock of an update, against a real D-Bus daemon: a private bus
// that this test starts as the system bus, on which python3-dbusmock serves
// its logind template. Without BRIMLOCK_TEST_NO_BUS it needs dbus-daemon and
// python3-dbusmock and skips when one is missing; with it, no bus exists at
// all and the update must go on all the same.
#include "gui_helpers.h"
#include "usbhid.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs updates on a simulated lens and checks that one logind inhibitor is taken at the click,
// kept during the transfer and let go after it. initTestCase() starts a bus, publishes its address
// as the system bus and then starts the mock on it; this order matters, because Qt connects at the
// first use of systemBus() and keeps that connection. The tests see the lock from two sides:
// inhibitors() asks what is held now, inhibit_calls() reads from the mock's log what was called.
// The cases skip themselves in the mode they are not meant for.
const QString LOGIN1 = QStringLiteral("org.freedesktop.login1");
constexpr int START_TIMEOUT_MS = 15000;
constexpr int UPDATE_TIMEOUT_MS = 20000;
const QString EXPECTED_INHIBIT =
    QStringLiteral("Inhibit \"sleep:shutdown:idle\" \"Brimlock\" \"Updating the lens firmware\" \"block\"");

bool no_bus_mode()
{
    // Being set is enough: an empty value or 0 also selects the mode without a bus.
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
        // Trying the import is the test: Python exits with a nonzero code when the module is
        // missing.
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
    // An error becomes an entry that equals neither the empty list nor the expected inhibitor, so
    // a mock that does not answer cannot pass for "no lock held".
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {{QStringLiteral("error"), reply.errorMessage()}};
    QList<QStringList> list;
    const QDBusArgument array = reply.arguments().value(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        array.beginStructure();
        // The two numbers must be read to get through the structure, but they differ from run to
        // run and are left out of the result.
        array >> what >> who >> why >> mode >> uid >> pid;
        array.endStructure();
        list.append({what, who, why, mode});
    }
    array.endArray();
    return list;
}

// The same four values in the same order as in EXPECTED_INHIBIT; a change to one needs the other.
const QStringList expected_inhibitor{"sleep:shutdown:idle", "Brimlock", "Updating the lens firmware", "block"};

} // namespace

class TestSuspendLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        if (no_bus_mode()) {
            // Nothing listens at this path in the fresh directory, so connecting fails and the
            // machine's own system bus is not touched.
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus").toLocal8Bit());
            return;
        }
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString python = python_with_dbusmock();
        // A skip in initTestCase() skips the test functions too, so they need not check for the
        // bus themselves.
        if (daemon.isEmpty() || python.isEmpty())
            QSKIP("dbus-daemon or python3-dbusmock is missing (Debian packages dbus-daemon, python3-dbusmock): "
                  "the suspend lock is not tested against logind.");

        // The session configuration lets an ordinary user own a name such as logind's, which the
        // system policy would refuse. Without forking, the daemon stays the child that
        // cleanupTestCase() can stop.
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                            QStringLiteral("--address=unix:path=") + dir_.filePath("system_bus_socket")});
        QVERIFY(bus_.waitForStarted(START_TIMEOUT_MS));
        // The printed address is also the sign that the daemon is up.
        QVERIFY(QTest::qWaitFor([&] { return bus_.canReadLine(); }, START_TIMEOUT_MS));
        const QByteArray address = bus_.readLine().trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromLocal8Bit(address));
        logind_.setProcessEnvironment(env);
        logind_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind_.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                               QStringLiteral("--template"), QStringLiteral("logind"), QStringLiteral("-l"),
                               call_log()});
        QVERIFY(logind_.waitForStarted(START_TIMEOUT_MS));
        QVERIFY(QDBusConnection::systemBus().isConnected());
        // A started process is not yet a service: the mock takes its name on the bus only after
        // Python has loaded it.
        QVERIFY(QTest::qWaitFor([] { return QDBusConnection::systemBus().interface()->isServiceRegistered(LOGIN1); },
                                START_TIMEOUT_MS));
    }

    void cleanupTestCase()
    {
        // The mock goes before the bus it is connected to. Either may not be running, after a skip
        // or without a bus.
        for (QProcess *p : {&logind_, &bus_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }

    void init() { simhid::reset(); }

    // One Inhibit call as the job starts; the lock is held through every
    // progress word and let go once the last word has reached the window.
    void update_holds_the_lock_until_the_last_word_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("last_word");
        QTest::newRow("update succeeds") << false << "ok";
        QTest::newRow("update fails") << true << "firmware updat fail";
    }

    void update_holds_the_lock_until_the_last_word()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private bus.");
        QFETCH(bool, fails);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        if (fails)
            simhid::lens(id)->faults.bad_ack_block = 3;
        QCOMPARE(inhibitors(), QList<QStringList>());
        // The log grows over the whole run, so only the calls after this index belong to this
        // update.
        const int calls_before = inhibit_calls().size();

        QList<QString> words;
        int held_through = 0;
        // Declared after the variables the lambda uses, so it goes first and ends the connection
        // while they still exist. It lives in the test's thread, so words sent from the engine's
        // thread are queued and handled here.
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            if (!is_last_word(word) && inhibitors() == QList<QStringList>{expected_inhibitor})
                ++held_through;
        });
        button(*w, "pushButtonLoad")->click();
        // Checked with no wait after the click, so the lock must be taken before click() returns.
        QCOMPARE(inhibitors(), QList<QStringList>{expected_inhibitor});
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QFETCH(QString, last_word);
        QCOMPARE(words.last(), last_word);
        // The last word is not counted, as the lock may be gone by then: of twelve words, eleven
        // must have found it held.
        QCOMPARE(held_through, words.size() - 1);

        // The release has to reach another process, so it is waited for, not checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QList<QStringList>(), 5000);
        QCOMPARE(inhibit_calls().mid(calls_before), QStringList{EXPECTED_INHIBIT});
        QVERIFY(!w->suspend_lock.held());
    }

    // A window torn down mid-transfer finishes the transfer, then lets go.
    void teardown_mid_transfer_lets_go()
    {
        if (no_bus_mode())
            QSKIP("Runs with the private bus.");
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        int words = 0;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, w.get(), [&words] { ++words; });
        button(*w, "pushButtonLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(words >= 3, 5000);
        QCOMPARE(inhibitors().size(), 1);

        w.reset();
        // No waiting here: destroying the window must not return before the transfer is complete.
        QVERIFY(simhid::lens(id)->updated());
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QList<QStringList>(), 5000);
    }

    void update_goes_on_without_a_bus()
    {
        if (!no_bus_mode())
            QSKIP("Runs with BRIMLOCK_TEST_NO_BUS set.");
        QVERIFY(!QDBusConnection::systemBus().isConnected());
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        QList<QString> words;
        QObject context;
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context,
                         [&](const QString &word) { words.append(word); });
        // Counted before the click, to show that a missing lock brings up no message box.
        const int boxes_before = answerer.seen.size();
        button(*w, "pushButtonLoad")->click();
        QVERIFY(!w->suspend_lock.held());
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty() && is_last_word(words.last()), UPDATE_TIMEOUT_MS);
        QCOMPARE(words.last(), QStringLiteral("ok"));
        QVERIFY(simhid::lens(id)->updated());
        QCOMPARE(answerer.seen.size(), boxes_before);
        QCOMPARE(label(*w, "label_result")->text(), QStringLiteral("Updated successfully"));
    }

private:
    QString call_log() const { return dir_.filePath(QStringLiteral("logind-calls.log")); }

    // The Inhibit calls the mock has logged, without their time stamps.
    QStringList inhibit_calls() const
    {
        QFile log(call_log());
        // No log yet counts as no calls.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList calls;
        const QRegularExpression stamp(QStringLiteral("^\\S+ "));
        for (const QString &line : QString::fromUtf8(log.readAll()).split('\n')) {
            QString call = line;
            // Takes off the first word and the space after it, so that the line begins with the
            // method's name.
            call.remove(stamp);
            if (call.startsWith(QLatin1String("Inhibit ")))
                calls.append(call);
        }
        return calls;
    }

    // Declared first and so destroyed last: the socket and the log lie in this directory, and both
    // processes are gone before it is removed.
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess logind_;
};

QTEST_MAIN(TestSuspendLock)
#include "tst_suspend_lock.moc"
