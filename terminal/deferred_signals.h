// While the lens is being written, and while it is read again afterwards,
// Ctrl+C, a kill's SIGTERM and a closed terminal's SIGHUP do not end the
// program: a lens cut off mid-transfer is left without working firmware,
// and one updated must not be left unconfirmed by an impatient key. Each one
// is told on stderr at once and remembered; the program ends when the job
// allows. Ctrl+Z and a background job's terminal stops are ignored
// meanwhile, lest the lens wait on a stopped program.
#pragma once

#include <csignal>

class DeferredSignals
{
public:
    // notice: what stderr is told when a signal comes; a string literal.
    explicit DeferredSignals(const char *notice);
    ~DeferredSignals();   // the earlier handlers come back
    DeferredSignals(const DeferredSignals &) = delete;
    DeferredSignals &operator=(const DeferredSignals &) = delete;

    // What stderr is told from now on.
    void tell(const char *notice);
    // The first signal that came while held, or 0.
    int caught() const;

    // Called first on a thread that must never run the handler (the
    // transfer's: the notice's write may wait on a stalled terminal).
    static void keep_off_this_thread();

private:
    static constexpr int COUNT = 6;
    struct sigaction saved_[COUNT];
};
