// The engine as the program runs it, without a window: UsbHid created with
// no parent and moved to a worker QThread, "start" sent to its slot and its
// words received through queued connections in the main thread.
#pragma once

#include "usbhid.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <utility>
#include <vector>

using Word = std::pair<QString, int>;

class EngineHarness : public QObject
{
    Q_OBJECT

public:
    EngineHarness();
    // Waits for the worker to stop; a worker still stuck in a job after a
    // grace period is left behind (see engine_hung).
    ~EngineHarness() override;

    // True once a worker could not be stopped: the engine hangs, and the
    // process must not run another scenario beside it.
    static bool engine_hung();

    UsbHid &hid() { return *hid_; }

    // Sends "start" to the worker and runs the event loop until the job's
    // last word arrives. False when none came within timeout_ms: the job hangs.
    bool run_update(int timeout_ms);
    const std::vector<Word> &words() const { return words_; }

signals:
    void hidLoadStartSignal(const QString &word);
    void jobEnded();

private slots:
    void on_word(const QString &result, int percent);

private:
    QThread *worker_;
    UsbHid *hid_;
    std::vector<Word> words_;
};
