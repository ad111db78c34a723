// While the lens is being written, a signal that would end the program is
// held: a lens cut off mid-transfer is left without working firmware. Each
// one is remembered and told through arrived(), and the front end ends the
// program once the job has had its last word. SIGPIPE and SIGXFSZ are
// ignored meanwhile, so that a write to a closed pipe or past a file-size
// limit fails with an error instead of ending the program, and so are the
// terminal's stops (Ctrl+Z, a background job's output), lest the lens wait
// on a stopped program. Signals of the program's own faults (SIGSEGV,
// SIGABRT, ...) keep their action, and a signal that something else already
// handles or ignores (nohup's SIGHUP) is left to it.
//
// The handler only notes the signal and writes one byte into a pipe that
// the event loop of the thread that first held reads: it never waits on a
// terminal. One source file per platform implements it
// (held_signals_*.cpp); the build picks the one for the target.
#pragma once

#include <QObject>

class QThread;

class HeldSignals : public QObject
{
    Q_OBJECT

public:
    HeldSignals() = default;
    ~HeldSignals() override { release(); }

    // Holds may nest: the actions from before the first come back when the
    // last one is released.
    void hold();
    void release();
    // The first signal held since the outermost hold began, or 0; it stays
    // told after the release, until the next hold.
    static int caught();

    // A thread that must never run the handler (the transfer's, one that
    // writes to a terminal): the signals are blocked on it from its start.
    static void keep_off(QThread &thread);
    static void keep_off_this_thread();

    // Lets the signal take its default action at once, whatever holds it:
    // for a program whose job has ended but that waits on something else.
    static void end_now(int signal);

signals:
    // A held signal came, told in this object's thread while it holds.
    void arrived(int signal);

private:
    bool holding_ = false;
};
