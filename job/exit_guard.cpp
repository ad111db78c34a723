#include "exit_guard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Several lenses may be written at once, each by a job of its own.
constexpr int MOST_JOBS = 64;
std::atomic<ExitWaiter *> armed_jobs[MOST_JOBS];
std::atomic<pid_t> armed_pid{0};

// The first ender finishes the jobs; one that comes meanwhile from another
// thread (Qt's Wayland platform may find the broken connection on two)
// waits for it rather than ending the process under it. A worker's own
// thread never waits for itself.
void finish_armed_jobs()
{
    static std::mutex finishing;
    if (armed_pid.load() != ::getpid())
        return;
    for (std::atomic<ExitWaiter *> &slot : armed_jobs) {
        ExitWaiter *seen = slot.load();
        if (seen != nullptr && seen->on_worker_thread())
            return;
    }
    const std::lock_guard<std::mutex> lock(finishing);
    for (std::atomic<ExitWaiter *> &slot : armed_jobs) {
        if (ExitWaiter *job = slot.exchange(nullptr))
            job->finish_before_exit();
    }
}

void at_exit()
{
    finish_armed_jobs();
}

} // namespace

namespace exit_guard {

void arm(ExitWaiter &job)
{
    static const bool registered = std::atexit(at_exit) == 0;
    if (!registered)
        std::fputs("brimlock: no exit handler could be registered; a lost display would cut the update\n", stderr);
    armed_pid.store(::getpid());
    for (std::atomic<ExitWaiter *> &slot : armed_jobs) {
        ExitWaiter *empty = nullptr;
        if (slot.load() == &job || slot.compare_exchange_strong(empty, &job))
            return;
    }
    std::fputs("brimlock: too many updates at once to guard; a lost display would cut one\n", stderr);
}

void disarm(ExitWaiter &job)
{
    for (std::atomic<ExitWaiter *> &slot : armed_jobs) {
        ExitWaiter *expected = &job;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

} // namespace exit_guard

// The C library's _exit, with the armed job finished first: what Qt's
// Wayland platform calls when its connection breaks. exit() reaches the
// kernel through the library's own internal name, not through this one.
// It is noreturn by the library's declaration, which clang wants alone.
extern "C" void _exit(int status)
{
    finish_armed_jobs();
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}
