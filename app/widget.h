// The main window. It owns everything that lives as long as the program:
// the worker thread with the engine, the presence-polling timer and the
// catalogue of carried firmware packages.
#pragma once

#include "fm_typedef.h"
#include "package_table.h"
#include "polling.h"
#include "stamp_text.h"
#include "update_job.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <cstdint>
#include <functional>

QT_BEGIN_NAMESPACE
namespace Ui { class Widget; }
QT_END_NAMESPACE

class Dialog;
class QCloseEvent;
class QTimer;
class UsbHid;

// A window closed during a successful update goes this long after the
// outcome has been shown, the time a screen reader takes to say it.
constexpr int CLOSE_AFTER_OUTCOME_MS = 2000;
// Each attempt shows "Updating" at least this long before its failure: one
// that fails at once would otherwise look like a click that did nothing.
constexpr int ATTEMPT_SHOWN_MS = 500;

class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    // Window operations (app/widget.cpp)
    void ui_default();
    void ui_default1(signed char mask);
    void bt_enable();
    void bt_disable();

    // Presence monitoring (device/presence_monitor.cpp)
    void register_usb_device_monitor();
    void get_hid_device_info_cycle_method();

    // Catalogue (firmware/catalogue.cpp)
    int load_fm_from_resources();
    int read_fmfile(const QString &path, fm_typedef *fm);
    fm_typedef *get_fm_ptr(const QString &product);
    QString get_fm_info();

protected:
    void closeEvent(QCloseEvent *event) override;

signals:
    void hidLoadStartSignal(const QString &result);

private slots:
    // Update flow (app/update_flow.cpp)
    void on_pushButtonLoad_clicked();
    void HidLoadEndSlot(const QString &str, uint percent);
    void timeoutprocess();
    void on_pushButton_3_clicked();
    void close_when_ended();

private:
    bool ask_startup_question(const QString &title);
    bool create_worker();
    void report_interrupted_update(const QString &title);
    void describe_for_screen_readers();
    void fit_captions();
    void add_access_keys();
    void start_catalogue();
    void release_catalogue();
    void show_ready_for_lens();
    void show_warning(const QString &title, const QString &text);
    void show_load_error(int result);
    void refuse_other_lens(const IdentifiedLens &there);
    QString updating_line() const;
    void job_ended(const QString &word, bool signalled);
    void close_after_outcome(bool signalled, bool closing);
    void notify_outcome(const QString &word, bool window_goes);
    void count_failures_in_run(const QString &word);
    QString notified_lens() const;
    void show_explanation(const QString &text);
    // The line under the result during a job and after it (app/job_notice.cpp)
    void watch_logout_lock();
    QString job_notice() const;
    void update_job_notice(const std::function<void()> &change);
    void show_logout_notice();
    void hide_logout_notice();
    void show_finishing();
    void end_job_notice();
    void show_unplug_notice();
    void explain_failure(const QString &word);
    void bt_enable_until_identified();
    void return_focus();
    void focus_first_button();
    void show_open_hint(const QString &reason);
    QString open_hint_text(const QString &reason) const;
    void show_no_lens();
    void show_lens(const fm_typedef *fm);
    bool outcome_is_about(const QByteArray &path, const QString &serial, const QString &product) const;
    void forget_outcome();

public:
    // The status the program ends with at once, the window never shown:
    // 0 after No at the start-up question, 1 without memory for the
    // engine; -1 when the window goes on.
    int start_refused = -1;
    int is_english = 1;
    Ui::Widget *ui;
    QThread thread;
    UsbHid *usb_hid = nullptr;
    uint32_t dev_vid = 0;
    uint32_t dev_pid = 0;
    bool fm_loaded = false;
    bool dev_connected = false;
    Dialog *about_dlg = nullptr;
    QString text_update;
    QString text_noneed;
    QTimer *monitor_timer = nullptr;
    fm_typedef fm_table[FM_TABLE_SIZE];
    int fm_count = 0;
    // The open hint on the result line, empty when none shows, and the
    // text it covered.
    QString open_hint;
    QString result_before_hint;
    // From the start word sent to the worker until its last word arrives.
    bool transferring = false;
    // A close asked for while transferring, carried out after an "ok", or
    // after any last word when a held signal asked for it.
    bool close_pending = false;
    // The lens the last job wrote (its record's path and serial number)
    // while its outcome shows; empty path when none does.
    QByteArray outcome_path;
    QString outcome_serial;
    QString outcome_product;
    // Set once the identification has found that lens after the job: only
    // then does an unplug take the outcome away. A lens pulled out during
    // the transfer keeps "Updated failed" on screen.
    bool outcome_seen_again = false;
    // Whether that outcome is an "ok", the firmware it wrote, and whether
    // the lens has been found with it since (and may be unplugged).
    bool outcome_ok = false;
    bool outcome_goes = false;   // the window goes by itself after it
    uint64_t outcome_stamp = 0;
    bool unplug_said = false;
    // This run's failures in a row on one lens (product and serial).
    QString failing_lens;
    int failures_in_run = 0;
    // What the line under the result says during the job: the lens is
    // finishing; no lock keeps the session from ending.
    bool lens_finishing = false;
    QString logout_notice;
    // The running attempt: its blocks, those acknowledged so far, and since
    // when it shows "Updating" (not valid before its first block).
    int attempt_blocks = 0;
    int attempt_acknowledged = 0;
    QElapsedTimer attempt_shown;
    // The line under a failure comes a moment after it, so that a screen
    // reader says the failure first.
    QTimer *explanation_due = nullptr;
    QString explanation;
    UpdateJob job;
    JobLens job_lens;
};
