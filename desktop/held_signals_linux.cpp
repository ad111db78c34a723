// Linux: every signal whose default action ends the process and that a
// program may catch, the real-time ones included.
#include "held_signals.h"

#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

// SIGIO is SIGPOLL here. The program's own faults are not among them.
constexpr int ENDING[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU};
// A write fails instead; a stopped program would leave the lens waiting.
constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU};

std::atomic<int> first_caught{0};
int pipe_ends[2] = {-1, -1};
int hold_depth = 0;
// Holds come from every thread that writes a lens.
std::mutex holds_mutex;

struct Changed {
    int signal;
    struct sigaction before;
};
std::vector<Changed> changed;

std::vector<int> ending_signals()
{
    std::vector<int> all(std::begin(ENDING), std::end(ENDING));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        all.push_back(signal);
    return all;
}

sigset_t ending_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ending_signals())
        sigaddset(&set, signal);
    return set;
}

void note(int signal)
{
    const int saved_errno = errno;
    int none = 0;
    first_caught.compare_exchange_strong(none, signal);
    // The pipe does not block: a full one already has a byte to wake on.
    const unsigned char byte = static_cast<unsigned char>(signal);
    const ssize_t n = write(pipe_ends[1], &byte, 1);
    (void)n;
    errno = saved_errno;
}

// Only a signal with its default action: one that another part of the
// program handles or that the caller ignores is theirs.
void take_over(int signal, const struct sigaction &action)
{
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler != SIG_DFL
        || (before.sa_flags & SA_SIGINFO) != 0)
        return;
    if (sigaction(signal, &action, nullptr) == 0)
        changed.push_back({signal, before});
}

void drain()
{
    unsigned char bytes[64];
    while (pipe_ends[0] >= 0 && read(pipe_ends[0], bytes, sizeof bytes) > 0) {
    }
}

// Reads the pipe in the event loop of the thread that first held, and
// tells every hold of each signal.
class SignalPipe : public QObject
{
    Q_OBJECT

public:
    SignalPipe()
        : notifier_(pipe_ends[0], QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] {
            unsigned char bytes[64];
            ssize_t n;
            while ((n = read(pipe_ends[0], bytes, sizeof bytes)) > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    emit arrived(bytes[i]);
            }
        });
    }

signals:
    void arrived(int signal);

private:
    QSocketNotifier notifier_;
};

SignalPipe *signal_pipe()
{
    // Made once, with the pipe, and kept for the process: a signal may come
    // at any time after the first hold.
    static SignalPipe *pipe = [] {
        if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0)
            return static_cast<SignalPipe *>(nullptr);
        return new SignalPipe;
    }();
    return pipe;
}

void hold_all()
{
    drain();
    first_caught.store(0);
    struct sigaction noted {};
    noted.sa_handler = note;
    noted.sa_mask = ending_set();
    // Interrupted reads and writes go on by themselves.
    noted.sa_flags = SA_RESTART;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    for (int signal : ending_signals())
        take_over(signal, noted);
    for (int signal : IGNORED)
        take_over(signal, ignored);
}

void give_back()
{
    for (const Changed &c : changed)
        sigaction(c.signal, &c.before, nullptr);
    changed.clear();
}

} // namespace

// Without a pipe (no file descriptor left) the signals are held all the
// same, only not told until the hold ends.
void HeldSignals::hold()
{
    if (holding_)
        return;
    holding_ = true;
    const std::lock_guard<std::mutex> lock(holds_mutex);
    if (SignalPipe *pipe = signal_pipe())
        connect(pipe, &SignalPipe::arrived, this, &HeldSignals::arrived);
    if (hold_depth++ == 0)
        hold_all();
}

void HeldSignals::release()
{
    if (!holding_)
        return;
    holding_ = false;
    const std::lock_guard<std::mutex> lock(holds_mutex);
    if (SignalPipe *pipe = signal_pipe())
        disconnect(pipe, &SignalPipe::arrived, this, &HeldSignals::arrived);
    if (--hold_depth == 0)
        give_back();
}

int HeldSignals::caught()
{
    return first_caught.load();
}

void HeldSignals::keep_off(QThread &thread)
{
    // Emitted on the new thread before it runs anything else.
    connect(&thread, &QThread::started, &thread, &HeldSignals::keep_off_this_thread, Qt::DirectConnection);
}

void HeldSignals::keep_off_this_thread()
{
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void HeldSignals::end_now(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

#include "held_signals_linux.moc"
