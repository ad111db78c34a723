// While the lens is written, an end of the process that does not come
// through the front end waits for the transfer's last word and records
// the job's end before it goes on. Qt ends the process so when its display
// goes (a compositor that ends at logout or crashes, an X server that ends,
// a forwarded display that drops): the xcb platform calls exit(), which
// runs the handlers registered with std::atexit; the Wayland platform calls
// _exit(), which runs none, so the program's own _exit stands in front of
// the C library's for every library that calls it (ELF symbol
// interposition), does the same and then ends the process as _exit does.
// Qt offers no hook of its own for either, and the process cannot be kept
// alive past them without its display; the worker thread needs neither the
// display nor the event loop, so the write goes on to its end meanwhile.
//
// Both are no-ops while no job is armed, in a child forked meanwhile (whose
// _exit must stay immediate) and on the worker's thread itself.
//
// The guard knows the job only through this interface: the C library's
// _exit is taken from here by every program that calls it and links the
// core, also one without the lens's transfer in it.
#pragma once

class ExitWaiter
{
public:
    // The worker's own thread, which must never wait for itself.
    virtual bool on_worker_thread() const = 0;
    // Waits for the last word and records the job's end.
    virtual void finish_before_exit() = 0;

protected:
    ~ExitWaiter() = default;
};

namespace exit_guard {

// From the job's start (the worker's first packet) to its recorded end.
// Several jobs may be armed at once, one per lens being written.
void arm(ExitWaiter &job);
void disarm(ExitWaiter &job);

} // namespace exit_guard
