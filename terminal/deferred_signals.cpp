#include "deferred_signals.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr int ENDING[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int STOPPING[] = {SIGTSTP, SIGTTOU, SIGTTIN};
volatile sig_atomic_t first_caught = 0;

const char NOTICE[] = "\nbrimlock: the lens is being written; the update goes on, and the program ends "
                      "when it has finished\n";

void hold_off(int signal)
{
    if (first_caught == 0)
        first_caught = signal;
    // Only write() may be called here. A terminal that has gone takes
    // nothing; the notice is then lost, which is all right.
    const ssize_t n = write(STDERR_FILENO, NOTICE, sizeof NOTICE - 1);
    (void)n;
}

} // namespace

DeferredSignals::DeferredSignals()
{
    first_caught = 0;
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

int DeferredSignals::caught() const
{
    return first_caught;
}
