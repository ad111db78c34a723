// Writes to the terminal on a thread of its own, in the order given, from
// the moment the command holds signals to its last line; what waits there
// (Ctrl+S, a pipe nobody reads, a slow SSH link) holds up neither the lens,
// nor a job's end, nor its confirmation, nor the next lens of a run.
#pragma once

#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <deque>
#include <functional>
#include <mutex>

class HeldSignals;

// The teller's thread's own object: it runs what was given, one call per
// post, in the order given.
class TellerObject : public QObject
{
    Q_OBJECT
public:
    void give(std::function<void()> what);

private slots:
    void run_next();

private:
    // The calls travel in a queue of ours, under a lock that every race
    // checker sees; only a bare "run the next" crosses Qt's event queue.
    std::mutex given_mutex_;
    std::deque<std::function<void()>> given_;
};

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
    void tell(F what) { object_.give(std::move(what)); }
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
    TellerObject object_;
    QHash<const void *, QTimer *> clocks_;  // live on the teller's thread
};
