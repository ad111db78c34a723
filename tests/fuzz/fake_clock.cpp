// The product paces the lens with thread sleeps (QThread::msleep, which
// Qt implements with nanosleep). The fuzz executable defines nanosleep
// itself, so the sleeps of the thread that drives the engine cost nothing
// and only add to a virtual clock; every other thread (libFuzzer's own)
// sleeps for real.
#include "fake_clock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
thread_local bool skipping = false;
thread_local uint64_t slept_ns = 0;
} // namespace

void fake_clock_start()
{
    skipping = true;
}

uint64_t fake_clock_slept_ns()
{
    return slept_ns;
}

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
    if (!skipping)
        return int(syscall(SYS_nanosleep, req, rem));
    if (req != nullptr)
        slept_ns += uint64_t(req->tv_sec) * 1000000000u + uint64_t(req->tv_nsec);
    if (rem != nullptr)
        *rem = timespec{0, 0};
    return 0;
}
