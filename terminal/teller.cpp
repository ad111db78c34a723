#include "teller.h"

#include "held_signals.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace {

// How long the last lines may wait on a terminal that does not take them
// (Ctrl+S, a pipe nobody reads) once a signal has asked the program to end.
constexpr int STALLED_OUTPUT_GRACE_MS = 1000;

} // namespace

// Queued and posted in one step: the call runs where its post stands in
// Qt's queue, among the signals that other threads send to this object (a
// lens's "writing" before its worker's progress).
void TellerObject::give(std::function<void()> what)
{
    const std::lock_guard<std::mutex> lock(given_mutex_);
    given_.push_back(std::move(what));
    QMetaObject::invokeMethod(this, "run_next", Qt::QueuedConnection);
}

void TellerObject::run_next()
{
    std::function<void()> what;
    {
        const std::lock_guard<std::mutex> lock(given_mutex_);
        if (given_.empty())
            return;
        what = std::move(given_.front());
        given_.pop_front();
    }
    what();
}

Teller::Teller(HeldSignals &held)
    : held_(held)
{
    HeldSignals::keep_off(thread_);
    object_.moveToThread(&thread_);
    thread_.start();
}

void Teller::finish()
{
    if (thread_.isFinished())
        return;
    QEventLoop until_written;
    QObject::connect(&thread_, &QThread::finished, &until_written, &QEventLoop::quit);
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, [] { HeldSignals::end_now(HeldSignals::caught()); });
    QObject::connect(&held_, &HeldSignals::arrived, &grace, [&grace] {
        if (!grace.isActive())
            grace.start(STALLED_OUTPUT_GRACE_MS);
    });
    if (HeldSignals::caught() != 0)
        grace.start(STALLED_OUTPUT_GRACE_MS);
    // After whatever was given before.
    tell([this] {
        qDeleteAll(clocks_);
        clocks_.clear();
        thread_.quit();
    });
    if (!thread_.isFinished())
        until_written.exec();
    thread_.wait();
}
