// The logout lock against a real X session manager: the window on the xcb
// platform (under Xvfb), joined to session_manager (libSM's manager side)
// through SESSION_MANAGER. A logout's save request, shutdown with any
// interaction allowed, must be answered while the lens is written with an
// interaction and a cancelled shutdown, the job still ending "ok"; with no
// job running, it is saved and not cancelled.
#include "gui_helpers.h"
#include "usbhid.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QSessionManager>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int START_TIMEOUT_MS = 10000;
constexpr int UPDATE_TIMEOUT_MS = 20000;
const QByteArray ADDRESS_PREFIX = "SESSION_MANAGER=";

// The manager's standard input and output, from this side; -1 when it did
// not start. The test's application joins the session as it is made, so
// the manager runs before it, and ends after it has left.
int manager_socket = -1;
pid_t manager_pid = -1;
QByteArray manager_problem;

// The manager's first line, its address; empty if none came in time.
QByteArray read_first_line(int fd)
{
    QByteArray line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, START_TIMEOUT_MS) > 0 && read(fd, &c, 1) == 1) {
        if (c == '\n')
            return line;
        line.append(c);
    }
    return QByteArray();
}

void start_manager()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        manager_problem = "socketpair failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    char *argv[] = {const_cast<char *>(SESSION_MANAGER_BIN), nullptr};
    const int spawned = posix_spawn(&manager_pid, SESSION_MANAGER_BIN, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    const QByteArray line = spawned == 0 ? read_first_line(ends[0]) : QByteArray();
    if (!line.startsWith(ADDRESS_PREFIX)) {
        manager_problem = "the session manager gave no address: " + line;
        close(ends[0]);
        return;
    }
    setenv("SESSION_MANAGER", line.mid(ADDRESS_PREFIX.size()).constData(), 1);
    manager_socket = ends[0];
}

// The manager ends with its input.
void stop_manager()
{
    if (manager_pid <= 0)
        return;
    close(manager_socket);
    int status = 0;
    waitpid(manager_pid, &status, 0);
}

} // namespace

class TestSessionLogout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(manager_socket >= 0, manager_problem.constData());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        notifier_ = new QSocketNotifier(manager_socket, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TestSessionLogout::read_manager);
        QTRY_VERIFY_WITH_TIMEOUT(received_.contains(QStringLiteral("RegisterClient")), START_TIMEOUT_MS);
        QVERIFY(!qApp->sessionId().isEmpty());
    }

    void init() { simhid::reset(); }

    void logout_is_cancelled_only_during_a_transfer_data()
    {
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<bool>("granted_after_job");
        QTest::addColumn<QStringList>("manager_receives");
        QTest::newRow("during a transfer")
            << true << false
            << QStringList{"InteractRequest normal", "InteractDone cancel_shutdown=1", "SaveYourselfDone success=0"};
        QTest::newRow("no transfer") << false << false << QStringList{"SaveYourselfDone success=1"};
        // The manager lets one client interact at a time: the grant may
        // come after the job, when there is nothing left to keep the
        // session for.
        QTest::newRow("interaction granted after the job")
            << true << true
            << QStringList{"InteractRequest normal", "InteractDone cancel_shutdown=0", "SaveYourselfDone success=1"};
    }

    void logout_is_cancelled_only_during_a_transfer()
    {
        QFETCH(bool, transfer);
        QFETCH(bool, granted_after_job);
        BoxAnswerer answerer;
        auto w = start_window(answerer);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int id = plug_lens_offered_update(*w);
        QVERIFY(id > 0);
        received_.clear();
        QList<QString> words;
        QObject context;
        // The logout comes a few words into the job, long before its end.
        QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
            words.append(word);
            if (words.size() == 3)
                send(QByteArrayLiteral("save"));
        });
        // Whether the job ran when Qt handed the save request over.
        QList<bool> asked_while_transferring;
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, &context,
                         [&] { asked_while_transferring.append(w->transferring); }, Qt::DirectConnection);
        if (granted_after_job) {
            send(QByteArrayLiteral("hold"));
            QObject::connect(w->usb_hid, &UsbHid::hidLoadEndSignal, &context, [&](const QString &word) {
                if (is_last_word(word))
                    QTimer::singleShot(100, &context, [this] { send(QByteArrayLiteral("grant")); });
            });
        }
        if (transfer)
            button(*w, "pushButtonLoad")->click();
        else
            send(QByteArrayLiteral("save"));
        QTRY_VERIFY_WITH_TIMEOUT(!received_.isEmpty() && received_.last().startsWith(QLatin1String("SaveYourselfDone")),
                                 START_TIMEOUT_MS);
        qInfo("the session manager received: %s", qPrintable(received_.join(QStringLiteral(", "))));
        QFETCH(QStringList, manager_receives);
        QCOMPARE(received_, manager_receives);
        // Seen after the lock's own answer, which waits for the grant.
        QCOMPARE(asked_while_transferring, QList<bool>{transfer && !granted_after_job});
        // As a manager does when a client has cancelled, or the user has
        // thought better of the logout.
        send(QByteArrayLiteral("cancelled"));

        if (transfer) {
            QTRY_VERIFY_WITH_TIMEOUT(is_last_word(words.last()), UPDATE_TIMEOUT_MS);
            QCOMPARE(words.last(), QStringLiteral("ok"));
            QVERIFY(simhid::lens(id)->updated());
        }
        // The save request alone never closes the window.
        QVERIFY(w->isVisible());
    }

private:
    // A command line is short: the socket takes it whole.
    void send(const QByteArray &command)
    {
        const QByteArray line = command + '\n';
        if (write(manager_socket, line.constData(), size_t(line.size())) != ssize_t(line.size()))
            qWarning("could not write to the session manager");
    }

    // Each whole line the manager has printed.
    void read_manager()
    {
        char buffer[512];
        const ssize_t got = read(manager_socket, buffer, sizeof buffer);
        if (got <= 0) {
            notifier_->setEnabled(false);
            return;
        }
        pending_.append(buffer, got);
        for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            received_.append(QString::fromUtf8(pending_.left(end)));
            pending_.remove(0, end + 1);
        }
    }

    QSocketNotifier *notifier_ = nullptr;
    QByteArray pending_;
    QStringList received_;
};

int main(int argc, char **argv)
{
    start_manager();
    int status = 0;
    {
        QApplication app(argc, argv);
        TestSessionLogout test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    stop_manager();
    return status;
}

#include "tst_session_logout.moc"
