// Prints the wall time of a full update of each shipped package against the
// simulated lens, next to the sum of the fixed pauses the protocol prescribes
// for it (replies arrive at once, so the difference is the engine's own cost
// plus the scheduler's oversleep).
#include "engine_fixture.h"

#include <QElapsedTimer>
#include <cstdio>

namespace {

// connect: 1 ms after the write and 10 ms after the read that brings the
// reply; each block: one 2 ms pause before its acknowledgement; 1000 ms
// before finish; finish and disconnect: 10 ms after their reads.
int prescribed_pauses_ms(int blocks)
{
    return 1 + 10 + 2 * blocks + 1000 + 10 + 10;
}

void bench(const char *file, int runs)
{
    const QByteArray pkg = shipped_package(file);
    double best = 1e9, total = 0;
    int blocks = 0;
    for (int i = 0; i < runs; ++i) {
        simhid::reset();
        const int id = simhid::plug(lens_config());
        UsbHid *hid = make_engine().release();
        load(*hid, pkg);
        blocks = hid->fm_block_num;
        hid->w_hidOpenPath(("sim:" + std::to_string(id)).c_str());
        QElapsedTimer t;
        t.start();
        const QList<Word> words = run_job(hid);
        const double ms = t.nsecsElapsed() / 1e6;
        if (words.isEmpty() || words.last().first != QLatin1String("ok"))
            std::printf("%s: update failed\n", file);
        best = qMin(best, ms);
        total += ms;
        delete hid;
    }
    std::printf("%-14s %3d blocks  prescribed pauses %5d ms  measured best %7.1f ms  mean %7.1f ms  (%d runs)\n",
                file, blocks, prescribed_pauses_ms(blocks), best, total / runs, runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    bench("halvex40r.dfu", runs);
    bench("halvex40s.dfu", runs);
    return 0;
}
