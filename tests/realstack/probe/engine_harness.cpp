#include "engine_harness.h"

#include <QEventLoop>
#include <QTimer>

EngineHarness::EngineHarness() : hid_(new UsbHid(nullptr))
{
    hid_->moveToThread(&worker_);
    // Automatic connections across the two threads: queued both ways.
    connect(this, &EngineHarness::hidLoadStartSignal, hid_, &UsbHid::hidLoadSlot);
    connect(hid_, &UsbHid::hidLoadEndSignal, this, &EngineHarness::on_word);
    worker_.start();
}

EngineHarness::~EngineHarness()
{
    disconnect(hid_, nullptr, this, nullptr);
    worker_.quit();
    worker_.wait();
    delete hid_;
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
