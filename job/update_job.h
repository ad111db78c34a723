// What surrounds one update, the same for the window and for the terminal:
// the lens opened by its own path and the package's product, the history's
// records of the job (started before the first packet, ended with the last
// word, confirmed once the lens is identified again), the suspend and
// logout locks, held exactly while the lens is written, the signals that
// would end the program, held from the open to the last word's record, and
// an end of the process meanwhile (a lost display), which waits for the
// last word and records it (job/exit_guard.h).
//
// The caller readies the package (UsbHid::file_load) and judges whether the
// lens wants it; it runs the transfer and shows it.
#pragma once

#include "exit_guard.h"
#include "held_signals.h"
#include "identified_lens.h"
#include "last_word.h"
#include "logout_inhibitor.h"
#include "suspend_inhibitor.h"
#include "update_history.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <cstdint>

class UsbHid;
struct fm_typedef;

// The lens a job is for, as the identification found it.
struct JobLens {
    QString product;
    QString serial;
    QByteArray path;   // empty: the first listed lens of the product
    uint64_t stamp = 0;
};

class UpdateJob : public ExitWaiter
{
public:
    // Why begin() wrote nothing.
    static constexpr int NOT_OPENED = -1;
    static constexpr int OTHER_LENS = -2;

    explicit UpdateJob(const QString &history_path = UpdateHistory::default_path());
    // A job torn down before its end (the window's teardown waits for the
    // transfer but hears no last word) is no longer waited for at exit.
    ~UpdateJob() { exit_guard::disarm(*this); }
    UpdateJob(const UpdateJob &) = delete;
    UpdateJob &operator=(const UpdateJob &) = delete;

    // Opens the lens, holds the signals, records the job's start and takes
    // the locks: the first packet may go. NOT_OPENED when no listed lens at
    // that path names the loaded package's product, or it cannot be opened;
    // OTHER_LENS when the device opened is not that lens (another serial
    // number or product), which is then described in `there`. Nothing is
    // recorded or held then, and the lens is closed. why is what the
    // desktop shows to a user who tries to suspend or log out meanwhile.
    int begin(UsbHid &engine, const JobLens &lens, const fm_typedef &package, const QString &why,
              IdentifiedLens *there = nullptr);
    // The job's last word: the locks go, then the history records it, and
    // then the signals are let go. Call it as the word arrives, before
    // anything is written to a terminal that may not take it.
    void end(const QString &word);

    // An end of the process while the job runs, on any thread but the
    // worker's, which cannot wait for itself: waits for the worker's last
    // word and records it, unless the front end has. The locks go with the
    // process.
    void finish_before_exit() override;
    bool on_worker_thread() const override { return last_word_.on_worker_thread(); }

    // A lens identified after the job. A stamp it gave (0 means none) tells
    // what an "ok" left on the lens with that serial number.
    void lens_identified(const QString &serial, uint64_t lens_stamp, uint64_t package_stamp);

    UpdateHistory history;
    SuspendInhibitor suspend_lock;
    LogoutInhibitor logout_lock;
    HeldSignals held_signals;

private:
    LastWord last_word_;
    QMetaObject::Connection word_watch_;
};
