#include "deferred_signals.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int ENDING[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int STOPPING[] = {SIGTSTP, SIGTTOU, SIGTTIN};
volatile sig_atomic_t first_caught = 0;
std::atomic<const char *> notice_text{""};

void hold_off(int signal)
{
    if (first_caught == 0)
        first_caught = signal;
    // Only write() may be called here. A terminal that has gone takes
    // nothing; the notice is then lost, which is all right.
    const char *text = notice_text.load();
    const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
    (void)n;
}

} // namespace

DeferredSignals::DeferredSignals(const char *notice)
{
    first_caught = 0;
    tell(notice);
    struct sigaction held {};
    held.sa_handler = hold_off;
    sigemptyset(&held.sa_mask);
    // Interrupted reads and writes of the lens go on by themselves.
    held.sa_flags = SA_RESTART;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    int i = 0;
    for (int signal : ENDING)
        sigaction(signal, &held, &saved_[i++]);
    for (int signal : STOPPING)
        sigaction(signal, &ignored, &saved_[i++]);
}

DeferredSignals::~DeferredSignals()
{
    int i = 0;
    for (int signal : ENDING)
        sigaction(signal, &saved_[i++], nullptr);
    for (int signal : STOPPING)
        sigaction(signal, &saved_[i++], nullptr);
}

void DeferredSignals::tell(const char *notice)
{
    notice_text.store(notice);
}

int DeferredSignals::caught() const
{
    return first_caught;
}

void DeferredSignals::keep_off_this_thread()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ENDING)
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
