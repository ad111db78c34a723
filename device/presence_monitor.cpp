// Presence monitoring: a 200 ms timer on the GUI thread looks for the lens
// and keeps the lens line, the firmware line and the Update button current.
#include "widget.h"
#include "ui_widget.h"

#include "lens_ids.h"
#include "usbhid.h"

#include <QTimer>

void Widget::register_usb_device_monitor()
{
    monitor_timer = new QTimer(this);
    connect(monitor_timer, &QTimer::timeout, this, &Widget::timeoutprocess);
    monitor_timer->start(MONITOR_INTERVAL_MS);
}

void Widget::timeoutprocess()
{
    get_hid_device_info_cycle_method();
}

void Widget::get_hid_device_info_cycle_method()
{
    dev_vid = LENS_VID;
    dev_pid = LENS_PID;
    // A recorded lens is only looked for; an unknown one is identified.
    const int found = usb_hid->dev_path.isEmpty()
                          ? usb_hid->w_hidRefresh(LENS_VID, LENS_PID)
                          : usb_hid->w_hidRefresh(LENS_VID, LENS_PID, usb_hid->dev_path.constData());
    const fm_typedef *fm = nullptr;
    if (found > 0) {
        // A lens whose query failed reads stamp 0: only a stamp it gave tells
        // what the update left on it, and the next pass asks again.
        job.lens_identified(usb_hid->dev_serial, usb_hid->dev_fm_stamp, usb_hid->fm_stamp);
        fm = get_fm_ptr(usb_hid->dev_product);
    }
    dev_connected = fm != nullptr;
    // A step during a job comes only while a quick failure waits to show
    // (job_ended): the lens is looked for, and the window keeps showing the
    // attempt, its buttons off, until the outcome has shown.
    if (transferring)
        return;
    if (found <= 0)
        show_no_lens();
    else
        show_lens(fm);
}

void Widget::show_no_lens()
{
    if (outcome_seen_again)
        forget_outcome();
    ui_default1(1);
    show_open_hint(usb_hid->open_error);
}

void Widget::show_lens(const fm_typedef *fm)
{
    if (outcome_is_about(usb_hid->dev_seen_path, usb_hid->dev_serial, usb_hid->dev_product)) {
        outcome_seen_again = true;
        show_unplug_notice();
    } else
        forget_outcome();
    open_hint.clear();
    ui->label_5->show_text(usb_hid->dev_product + QLatin1Char(' ') + stamp_text(usb_hid->dev_fm_stamp));
    if (fm == nullptr) {
        ui->pushButtonLoad->setText(text_update);
        ui->pushButtonLoad->setEnabled(false);
        return;
    }
    if (usb_hid->fm_desc != fm->desc) {
        usb_hid->fm_desc = fm->desc;
        ui->label_3->setText(fm->desc);
        ui->progressBar->setValue(0);
    }
    if (usb_hid->dev_fm_stamp < fm->stamp) {
        ui->pushButtonLoad->setText(text_update);
        ui->pushButtonLoad->setEnabled(true);
    } else {
        ui->pushButtonLoad->setText(text_noneed);
        ui->pushButtonLoad->setEnabled(usb_hid->dev_fm_stamp == fm->stamp);
    }
}

// A job's outcome stays on the result line, with the bar as the job left
// it, while the identification finds the lens it was about, and while a
// lens pulled out during the job stays away: a user who looked away still
// learns how the update ended.
bool Widget::outcome_is_about(const QByteArray &path, const QString &serial, const QString &product) const
{
    return !outcome_path.isEmpty() && path == outcome_path && serial == outcome_serial && product == outcome_product;
}

void Widget::forget_outcome()
{
    ui->progressBar->setValue(0);
    ui->label_result->show_text(QString());
    show_explanation(QString());
    outcome_path.clear();
    outcome_serial.clear();
    outcome_product.clear();
    outcome_seen_again = false;
    outcome_ok = false;
    unplug_said = false;
}
