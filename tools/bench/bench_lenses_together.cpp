// Prints how long four simulated lenses take when `brimlock --update --all`
// writes them together, against one lens alone, and each transfer's time
// against its floor: the sum of the pauses that the lens protocol
// prescribes (replies arrive at once, so what is above the floor is the
// program's own cost and the scheduler's oversleep, per lens).
//
//   build/tools/bench/bench_lenses_together [runs]
//
// Figures only; nothing here passes or fails.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int BLOCKS = 111;   // the Halvex-40R package

constexpr int CMD_CONNECT = 0x55;
constexpr int CMD_DISCONNECT = 0x02;

// As bench_transfer, from the connect request to the disconnect request:
// connect 1 ms after the write and 10 ms after the reply's read; each
// block 2 ms before its acknowledgement; 1000 ms before finish; finish 10
// ms after its read. (The disconnect's own 10 ms come after its request.)
constexpr int floor_ms(int blocks)
{
    return 1 + 10 + 2 * blocks + 1000 + 10;
}

struct Run {
    double wall_ms = 0;              // the whole command
    double writing_ms = 0;           // first lens's writing to last lens's last word, as told
    std::vector<double> transfers;   // each lens's, connect to disconnect request, as the lens saw it
    bool ok = false;
};

// Each device's connect to disconnect request, from the reports the
// simulated layer logged with their times.
std::vector<double> transfers_in(const QString &traffic)
{
    QFile file(traffic);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<int, double> connected;
    QMap<int, double> disconnected;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 3)
            continue;
        const int device = f[0].toInt();
        const int command = f[1].toInt(nullptr, 16);
        if (command == CMD_CONNECT && !connected.contains(device))
            connected[device] = f[2].toDouble();
        if (command == CMD_DISCONNECT)
            disconnected[device] = f[2].toDouble();
    }
    std::vector<double> ms;
    for (auto it = disconnected.cbegin(); it != disconnected.cend(); ++it)
        ms.push_back(it.value() - connected.value(it.key()));
    return ms;
}

Run run_once(int lenses)
{
    QTemporaryDir home;
    QStringList specs;
    for (int i = 1; i <= lenses; ++i)
        specs << QStringLiteral("Halvex-40R,%1,20220315,0930").arg(i, 4, 10, QChar('0'));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMLOCK_TEST_LENSES"), specs.join(QLatin1Char(';')));
    env.insert(QStringLiteral("BRIMLOCK_TEST_DELAY_MS"), QStringLiteral("0"));
    env.insert(QStringLiteral("BRIMLOCK_TEST_LOCK_DIR"), home.filePath(QStringLiteral("lock")));
    env.insert(QStringLiteral("BRIMLOCK_TEST_TRAFFIC"), home.filePath(QStringLiteral("traffic")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/brimlock-bench"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    p.start(QStringLiteral(SCRIPTED_BIN), {"--update", "--all", "--yes", "--json"});
    // Each line's time as it comes: the events' own clocks start per lens.
    Run run;
    double first_writing = -1, last_word = 0;
    QByteArray pending;
    int updated = 0;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        if (p.bytesAvailable() == 0)
            p.waitForReadyRead(100);
        pending += p.readAllStandardOutput();
        const double now = wall.nsecsElapsed() / 1e6;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString event = e[QLatin1String("event")].toString();
            if (event == QLatin1String("progress") && e[QLatin1String("block")].toInt() == 0 && first_writing < 0)
                first_writing = now;
            if (event == QLatin1String("result")) {
                last_word = now;
                updated += int(e[QLatin1String("ok")].toBool());
            }
        }
    }
    run.wall_ms = wall.nsecsElapsed() / 1e6;
    run.transfers = transfers_in(home.filePath(QStringLiteral("traffic")));
    run.writing_ms = last_word - first_writing;
    run.ok = p.exitCode() == 0 && updated == lenses;
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double floor = floor_ms(BLOCKS);
    std::vector<double> wall[2], writing[2], transfers[2];
    const int counts[2] = {1, 4};
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const Run run = run_once(counts[k]);
            if (!run.ok)
                std::printf("run %d with %d lens(es): not every lens was updated\n", i + 1, counts[k]);
            wall[k].push_back(run.wall_ms);
            writing[k].push_back(run.writing_ms);
            transfers[k].insert(transfers[k].end(), run.transfers.begin(), run.transfers.end());
        }
    }
    std::printf("floor of one transfer (%d blocks, connect to disconnect request): %.0f ms; medians of %d runs\n",
                BLOCKS, floor, runs);
    for (int k = 0; k < 2; ++k) {
        const auto worst = std::max_element(transfers[k].begin(), transfers[k].end());
        std::printf("%d lens(es): command %7.1f ms  writing %7.1f ms  transfer median %7.1f ms (%.4fx floor), "
                    "worst %7.1f ms (%.4fx)\n",
                    counts[k], median(wall[k]), median(writing[k]), median(transfers[k]), median(transfers[k]) / floor,
                    *worst, *worst / floor);
    }
    double worst = 0;
    for (const auto &each : transfers)
        worst = std::max(worst, *std::max_element(each.begin(), each.end()) / floor);
    std::printf("4 together / 1 alone: command %.3fx, writing %.3fx (goal at most 1.3x); the slowest transfer "
                "%.4fx its floor (goal at most 1.01x)\n",
                median(wall[1]) / median(wall[0]), median(writing[1]) / median(writing[0]), worst);
    return 0;
}
