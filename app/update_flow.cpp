// The Update click and the window's answer to the worker's progress and
// result words.
#include "widget.h"
#include "ui_widget.h"

#include "failure_explanation.h"
#include "outcome_notification.h"
#include "texts.h"
#include "usbhid.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

// Between the line that explains a failure and the guide below it.
constexpr int EXPLANATION_GAP = 4;

} // namespace

// A box over the open window is its child: a Wayland compositor then keeps
// it above the window and places it there.
void Widget::show_warning(const QString &title, const QString &text)
{
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void Widget::show_load_error(int result)
{
    if (result == -2)
        show_warning(pick(texts::error_title, is_english), pick(texts::file_too_large, is_english));
    else if (result == -3)
        show_warning(pick(texts::error_title, is_english), pick(texts::file_not_supported, is_english));
}

void Widget::on_pushButtonLoad_clicked()
{
    // Polling goes on while a quick failure waits to show, and may find the
    // lens meanwhile: a job runs until its outcome has shown.
    if (transferring)
        return;
    if (!dev_connected) {
        show_warning(pick(texts::warning_title, is_english), pick(texts::device_not_found, is_english));
        return;
    }
    if (!fm_loaded) {
        show_warning(pick(texts::warning_title, is_english), pick(texts::no_firmware, is_english));
        return;
    }
    const fm_typedef *fm = get_fm_ptr(QString(usb_hid->dev_product));
    if (fm == nullptr)
        return;

    // A refused package leaves the fm_ members describing whatever was
    // loaded before, so the comparisons below would judge the wrong package.
    const int loaded = usb_hid->file_load(fm->data, fm->size, "");
    if (loaded < 0) {
        show_load_error(loaded);
        return;
    }
    if (usb_hid->fm_product.toUpper() != usb_hid->dev_product.toUpper()) {
        ui->pushButtonLoad->setText(text_update);
        ui->pushButtonLoad->setEnabled(false);
        return;
    }
    if (usb_hid->dev_fm_stamp > usb_hid->fm_stamp) {
        ui->pushButtonLoad->setText(text_noneed);
        ui->pushButtonLoad->setEnabled(false);
        return;
    }
    QThread::msleep(10);

    // From here on only the transfer may touch the lens: no polling step
    // runs until the job's last word has arrived.
    monitor_timer->stop();
    QThread::msleep(20);
    job_lens = {usb_hid->dev_product, usb_hid->dev_serial, usb_hid->dev_path, usb_hid->dev_fm_stamp};
    IdentifiedLens there;
    const int begun = job.begin(*usb_hid, job_lens, *fm, pick(texts::suspend_why, is_english), &there);
    if (begun == UpdateJob::OTHER_LENS) {
        refuse_other_lens(there);
        return;
    }
    if (begun < 0) {
        show_warning(pick(texts::error_title, is_english), pick(texts::check_usb, is_english));
        monitor_timer->start();
        return;
    }

    // The focus goes to the bar before Update and About go off, so a
    // screen reader follows the job instead of the next control.
    ui->progressBar->take_focus();
    bt_disable();
    show_explanation(QString());
    attempt_blocks = usb_hid->fm_block_num;
    attempt_acknowledged = 0;
    attempt_shown.invalidate();
    outcome_path = usb_hid->dev_seen_path;
    outcome_serial = usb_hid->dev_serial;
    outcome_product = usb_hid->dev_product;
    outcome_goes = false;
    outcome_seen_again = false;
    outcome_ok = false;
    outcome_stamp = usb_hid->fm_stamp;
    unplug_said = false;
    lens_finishing = false;
    logout_notice.clear();
    ui->progressBar->setTextVisible(true);
    thread.start(QThread::InheritPriority);
    transferring = true;
    emit hidLoadStartSignal(QStringLiteral("start"));
}

// Another lens came in where the identified one was, between the last
// polling step and the open. Nothing was written; the next step identifies
// the lens that is there now, so the window shows it before Update is
// pressed again.
void Widget::refuse_other_lens(const IdentifiedLens &there)
{
    usb_hid->dev_path.clear();
    const auto known = [](const QString &text) { return text.isEmpty() ? QStringLiteral("?") : text; };
    show_warning(pick(texts::warning_title, is_english),
                 pick(texts::other_lens, is_english).arg(known(there.product), known(there.serial)));
    monitor_timer->start();
}

// Closing the window mid-transfer would tell the user the work is done, and
// a lens unplugged then is left half-written: the window stays, showing the
// progress, and closes by itself once the job has ended "ok". The line
// under the bar says so, lest a window that stays look hung.
void Widget::closeEvent(QCloseEvent *event)
{
    if (transferring) {
        close_when_ended();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// A signal that would end the program (a kill, a session being stopped,
// the terminal it was started from closing) is held while the lens is
// written, and taken as a close.
void Widget::close_when_ended()
{
    if (!transferring)
        return;
    close_pending = true;
    ui->label_result->show_text(updating_line());
}

QString Widget::updating_line() const
{
    const QString line = pick(texts::updating, is_english);
    return close_pending ? pick(texts::closes_after_update, is_english).arg(line) : line;
}

// About comes back at once; Update waits for the polling step that
// identifies the lens again and sets it from the fresh stamps.
void Widget::bt_enable_until_identified()
{
    ui->pushButtonLoad->setEnabled(false);
    ui->pushButton_3->setEnabled(true);
}

// The bar gives the focus back to the first button that is on, unless the
// user has taken it elsewhere during the job. The window's focus widget
// counts, not the focus itself: a window in the background at the end
// gets its focus back where it was left when it is activated again.
void Widget::return_focus()
{
    if (focusWidget() == ui->progressBar)
        focus_first_button();
    ui->progressBar->release_focus();
}

void Widget::HidLoadEndSlot(const QString &str, uint percent)
{
    if (str == QLatin1String("start")) {
        ui->progressBar->setValue(0);
        bt_disable();
        return;
    }
    if (str == QLatin1String("loading")) {
        // Said before the bar's first step reaches a screen reader.
        ui->label_result->show_text(updating_line());
        if (!attempt_shown.isValid())
            attempt_shown.start();
        ++attempt_acknowledged;
        if (int(percent) >= 0)
            ui->progressBar->show_progress(int(percent));
        if (attempt_acknowledged == attempt_blocks)
            show_finishing();
        return;
    }

    // The job's last word. The lens may now hold other firmware (or have
    // re-enumerated), so the next polling step identifies it afresh
    // instead of trusting what was read before the update; until then
    // Update stays off, also for clicks queued during the pauses below.
    usb_hid->dev_path.clear();
    job.end(str);
    // One that came just before the word has not been told yet.
    const bool signalled = HeldSignals::caught() != 0;

    // A failure before the first block, or right after it, shows once the
    // attempt has shown "Updating" for a moment. Until then the window
    // stays as during the job: buttons off, a close put off. The polling
    // starts again at once all the same: nothing holds the lens any more.
    if (str != QLatin1String("ok")) {
        monitor_timer->start();
        if (!attempt_shown.isValid()) {
            ui->label_result->show_text(updating_line());
            attempt_shown.start();
        }
        const qint64 wait = ATTEMPT_SHOWN_MS - attempt_shown.elapsed();
        if (wait > 0) {
            QTimer::singleShot(int(wait), this, [this, str, signalled] { job_ended(str, signalled); });
            return;
        }
    }
    job_ended(str, signalled);
}

void Widget::job_ended(const QString &str, bool signalled)
{
    transferring = false;
    close_pending = close_pending || signalled;
    // A window that goes by itself offers nothing more: a write started now
    // would be cut off by the close. The row holds both buttons, so no
    // polling step turns Update on again either.
    if (signalled || (close_pending && str == QLatin1String("ok")))
        ui->layoutWidget2->setEnabled(false);
    ui->progressBar->settle();
    end_job_notice();
    count_failures_in_run(str);
    if (str == QLatin1String("ok")) {
        outcome_ok = true;
        outcome_goes = close_pending || signalled;
        ui->label_result->show_text(pick(texts::update_ok, is_english));
        ui->progressBar->setTextVisible(false);
        // The pause is there so the user reads the result before anything
        // else changes. The window keeps answering meanwhile: a screen
        // reader asks it about the result it has just been told of, and
        // drops what it was told when a question goes unanswered for 800 ms.
        const bool closing = close_pending;
        close_pending = false;
        notify_outcome(str, closing || signalled);
        QTimer::singleShot(RESULT_PAUSE_MS, this, [this, signalled, closing] {
            monitor_timer->start(MONITOR_INTERVAL_MS);
            bt_enable_until_identified();
            return_focus();
            close_after_outcome(signalled, closing);
        });
        return;
    } else {
        // The focus moves first: a reader says the new focus, then the
        // outcome, which is not cut short by it. Nothing paints between.
        bt_enable_until_identified();
        return_focus();
        const LangText &failed = close_pending && !signalled ? texts::failed_window_stays : texts::update_failed;
        ui->label_result->show_text(pick(failed, is_english));
        explain_failure(str);
        notify_outcome(str, signalled);
    }
    close_after_outcome(signalled, false);
    close_pending = false;
}

// Only a finished update lets the window go by itself (`closing`: a close
// was asked for during it): after a failure it stays, showing it, until the
// user closes it again. A signal ends the program after either: its sender
// (a session being stopped, a shutdown) kills a program that stays, and a
// window left open then would only hold them up. It goes once a screen
// reader has had time to say the outcome.
void Widget::close_after_outcome(bool signalled, bool closing)
{
    if (signalled)
        QTimer::singleShot(CLOSE_AFTER_OUTCOME_MS, this, [this] {
            close();
            QCoreApplication::quit();
        });
    else if (closing)
        QTimer::singleShot(CLOSE_AFTER_OUTCOME_MS, this, &QWidget::close);
}

QString Widget::notified_lens() const
{
    return job_lens.serial.isEmpty() ? job_lens.product
                                     : pick(texts::lens_and_serial, is_english).arg(job_lens.product, job_lens.serial);
}

// This run's failures in a row on the lens of its last job.
void Widget::count_failures_in_run(const QString &word)
{
    const QString lens = job_lens.product.toUpper() + QLatin1Char('\n') + job_lens.serial;
    if (word == QLatin1String("ok"))
        failures_in_run = 0;
    else
        failures_in_run = lens == failing_lens ? failures_in_run + 1 : 1;
    failing_lens = lens;
}

// An owner who is not looking at the window (another one is active, or
// this one goes by itself) learns the outcome from the desktop.
void Widget::notify_outcome(const QString &word, bool window_goes)
{
    if (isActiveWindow() && !window_goes)
        return;
    const bool ok = word == QLatin1String("ok");
    QString body = notified_lens();
    if (!ok)
        body += QLatin1Char('\n') + failure_sentence(word, attempt_acknowledged, attempt_blocks, is_english);
    outcome_notification::show(pick(ok ? texts::update_ok : texts::update_failed, is_english), body, !ok);
}

// What the failure means for the lens and what to do next, on the line
// under it. It comes once readers have had the failure: an announcement
// that follows another too closely is dropped, and the failure itself may
// wait for the result line's own pause (a close asked for just before it),
// so the line waits for both and a gap.
void Widget::explain_failure(const QString &word)
{
    explanation = failure_sentence(word, attempt_acknowledged, attempt_blocks, is_english) + QLatin1Char('\n')
                  + failure_next_step(word, pick(texts::press_update, is_english), is_english);
    // The history counts across runs; this run's own count stands where
    // the history could not be written.
    const int in_a_row = std::max(job.history.failures_in_a_row(job_lens.product, job_lens.serial), failures_in_run);
    const QString more = failure_repeated_advice(in_a_row, is_english);
    if (!more.isEmpty())
        explanation += QLatin1Char('\n') + more;
    explanation_due->start(AnnouncedLabel::HOLD_MS + AnnouncedLabel::GAP_MS);
}

// The explanation takes the top of the guide's place while it shows: the
// guide, the least needed after a failure, gives way and scrolls.
void Widget::show_explanation(const QString &text)
{
    if (text.isEmpty()) {
        explanation_due->stop();
        explanation.clear();
    }
    AnnouncedLabel *line = ui->label_explain;
    line->show_text(text);
    // As high as its text: Chinese takes a fallback font's taller lines,
    // and a desktop's larger font may wrap a line.
    if (!text.isEmpty())
        line->resize(line->width(), line->heightForWidth(line->width()));
    QRect guide = ui->textBrowser_uiguide->geometry();
    guide.setTop(text.isEmpty() ? line->y() : line->geometry().bottom() + 1 + EXPLANATION_GAP);
    ui->textBrowser_uiguide->setGeometry(guide);
}
