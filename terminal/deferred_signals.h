// While the lens is being written, Ctrl+C, a kill's SIGTERM and a closed
// terminal's SIGHUP do not end the program: a lens cut off mid-transfer is
// left without working firmware. Each one is told on stderr at once and
// remembered, and the program ends after the job's last word. Ctrl+Z and a
// background job's terminal stops are held off too, lest the lens wait on
// a stopped program.
#pragma once

#include <csignal>

class DeferredSignals
{
public:
    DeferredSignals();
    ~DeferredSignals();   // the earlier handlers come back
    DeferredSignals(const DeferredSignals &) = delete;
    DeferredSignals &operator=(const DeferredSignals &) = delete;

    // The first signal that came while held, or 0.
    int caught() const;

private:
    static constexpr int COUNT = 6;
    struct sigaction saved_[COUNT];
};
