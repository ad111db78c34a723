// Prints the wall time of a full update of each shipped package against the
// simulated lens, next to the sum of the fixed pauses the protocol prescribes
// for it, the floor no host can go below, and the ratio of the two (replies
// arrive at once, so what is above 1 is the engine's own cost plus the
// scheduler's oversleep).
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
    const double floor_ms = prescribed_pauses_ms(blocks);
    std::printf("%-14s %3d blocks  floor %5.0f ms  best %7.1f ms (%.4fx)  mean %7.1f ms (%.4fx)  (%d runs)\n",
                file, blocks, floor_ms, best, best / floor_ms, total / runs, total / runs / floor_ms, runs);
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
