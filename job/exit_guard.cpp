#include "exit_guard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<ExitWaiter *> armed_job{nullptr};
std::atomic<pid_t> armed_pid{0};

// The first ender finishes the job; one that comes meanwhile from another
// thread (Qt's Wayland platform may find the broken connection on two)
// waits for it rather than ending the process under it. The worker's own
// thread never waits for itself.
void finish_armed_job()
{
    static std::mutex finishing;
    if (armed_pid.load() != ::getpid())
        return;
    ExitWaiter *seen = armed_job.load();
    if (seen != nullptr && seen->on_worker_thread())
        return;
    const std::lock_guard<std::mutex> lock(finishing);
    ExitWaiter *job = armed_job.exchange(nullptr);
    if (job != nullptr)
        job->finish_before_exit();
}

void at_exit()
{
    finish_armed_job();
}

} // namespace

namespace exit_guard {

void arm(ExitWaiter &job)
{
    static const bool registered = std::atexit(at_exit) == 0;
    if (!registered)
        std::fputs("brimlock: no exit handler could be registered; a lost display would cut the update\n", stderr);
    armed_pid.store(::getpid());
    armed_job.store(&job);
}

void disarm()
{
    armed_job.store(nullptr);
}

void disarm(ExitWaiter &job)
{
    ExitWaiter *expected = &job;
    armed_job.compare_exchange_strong(expected, nullptr);
}

} // namespace exit_guard

// The C library's _exit, with the armed job finished first: what Qt's
// Wayland platform calls when its connection breaks. exit() reaches the
// kernel through the library's own internal name, not through this one.
// It is noreturn by the library's declaration, which clang wants alone.
extern "C" void _exit(int status)
{
    finish_armed_job();
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}
