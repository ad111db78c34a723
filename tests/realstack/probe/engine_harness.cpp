/*
 * Runs the engine on a worker thread and makes an update look like a blocking call. run_update
 * emits the start signal and spins a local event loop, while on_word collects the engine's words
 * in the harness's thread and quits that loop through jobEnded. If the worker will not stop, a
 * process-wide flag outlives the harness.
 */
#include "engine_harness.h"

#include <QEventLoop>
#include <QTimer>

namespace {
constexpr unsigned long STOP_GRACE_MS = 10000;
bool g_hung = false;
} // namespace

bool EngineHarness::engine_hung()
{
    return g_hung;
}

EngineHarness::EngineHarness() : worker_(new QThread), hid_(new UsbHid(nullptr))
{
    hid_->moveToThread(worker_);
    // Automatic connections across the two threads: queued both ways.
    connect(this, &EngineHarness::hidLoadStartSignal, hid_, &UsbHid::hidLoadSlot);
    connect(hid_, &UsbHid::hidLoadEndSignal, this, &EngineHarness::on_word);
    worker_->start();
}

EngineHarness::~EngineHarness()
{
    // The engine may outlive the harness, so it must queue no more words for it.
    disconnect(hid_, nullptr, this, nullptr);
    worker_->quit();
    if (!worker_->wait(STOP_GRACE_MS)) {
        g_hung = true;  // the thread and the engine it runs stay alive
        return;
    }
    // Once wait() has succeeded no thread runs hid_, so it can be deleted from here.
    delete hid_;
    delete worker_;
}

void EngineHarness::on_word(const QString &result, int percent)
{
    words_.emplace_back(result, percent);
    if (result != QLatin1String("start") && result != QLatin1String("loading"))
        emit jobEnded();
}

bool EngineHarness::run_update(int timeout_ms)
{
    words_.clear();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool ended = false;
    connect(this, &EngineHarness::jobEnded, &loop, [&] { ended = true; loop.quit(); });
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    emit hidLoadStartSignal(QStringLiteral("start"));
    loop.exec();
    return ended;
}
