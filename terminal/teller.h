// Writes to the terminal on a thread of its own, in the order given, from
// the moment the command holds signals to its last line; what waits there
// (Ctrl+S, a pipe nobody reads, a slow SSH link) holds up neither the lens,
// nor a job's end, nor its confirmation, nor the next lens of a run.
#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

class HeldSignals;

class Teller
{
public:
    // held: what the command holds from before its first job to its last
    // line; finish() gives the output a moment's grace once it has caught a
    // signal.
    explicit Teller(HeldSignals &held);
    ~Teller() { finish(); }
    Teller(const Teller &) = delete;
    Teller &operator=(const Teller &) = delete;

    // Waits until whatever was given has been written. A signal that the
    // hold caught, before or while it waits, ends the program a moment
    // later if the terminal has not taken the output by then, instead of a
    // wait for ever; output that flows is all written and the status stays.
    void finish();

    template<typename F>
    void tell(F what) { QMetaObject::invokeMethod(&object_, what, Qt::QueuedConnection); }
    QObject *context() { return &object_; }
    HeldSignals &held() { return held_; }

    // Calls `what` every `ms` on the teller's thread, from a call there,
    // until stop_clock() there for the same key, or finish(). Each lens
    // written at the same time has a clock of its own, keyed by its report.
    template<typename F>
    void every(const void *key, int ms, F what)
    {
        if (clocks_.contains(key))
            return;
        QTimer *clock = new QTimer(&object_);
        clocks_.insert(key, clock);
        QObject::connect(clock, &QTimer::timeout, &object_, what);
        clock->start(ms);
    }
    void stop_clock(const void *key) { delete clocks_.take(key); }

private:
    HeldSignals &held_;
    QThread thread_;
    QObject object_;
    QHash<const void *, QTimer *> clocks_;  // live on the teller's thread
};
