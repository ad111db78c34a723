// The line under the result while a job runs and just after: that the lens
// is finishing after its last block (unplugging it then harms it most), that
// nothing keeps the desktop from ending the session (a user who logs out
// then cuts the write), and, once the lens is back with its new firmware,
// that it may be unplugged.
#include "widget.h"
#include "ui_widget.h"

#include "outcome_notification.h"
#include "texts.h"
#include "usbhid.h"

#include <QStringList>
#include <functional>

void Widget::watch_logout_lock()
{
    job.logout_lock.set_window(this);
    connect(&job.logout_lock, &LogoutInhibitor::not_blocked, this, &Widget::show_logout_notice);
    connect(&job.logout_lock, &LogoutInhibitor::released, this, &Widget::hide_logout_notice);
}

QString Widget::job_notice() const
{
    QStringList lines;
    if (lens_finishing)
        lines << pick(texts::lens_finishing, is_english);
    if (!logout_notice.isEmpty())
        lines << logout_notice;
    return lines.join(QLatin1Char('\n'));
}

// Shows what is to be said now, unless the line says something else (a
// failure's explanation).
void Widget::update_job_notice(const std::function<void()> &change)
{
    const bool showing = ui->label_explain->text().isEmpty() || ui->label_explain->text() == job_notice();
    change();
    if (showing)
        show_explanation(job_notice());
}

// Said as the lock's answer comes: sleep may be held off by then, or not.
void Widget::show_logout_notice()
{
    if (!transferring)
        return;
    const LangText &notice = job.suspend_lock.held() ? texts::logout_not_blocked : texts::logout_and_sleep_not_blocked;
    update_job_notice([&] { logout_notice = pick(notice, is_english); });
}

// The locks go with the job's last word. While the lens finishes, the
// outcome takes the whole line away a moment later: a line changed now
// would have readers hear the finishing words again, just before the
// outcome.
void Widget::hide_logout_notice()
{
    if (!logout_notice.isEmpty() && !lens_finishing)
        update_job_notice([this] { logout_notice.clear(); });
}

// After the last block the lens takes in what it was sent, for about a
// second and a half before its last word; the result line keeps "Updating".
void Widget::show_finishing()
{
    update_job_notice([this] { lens_finishing = true; });
}

void Widget::end_job_notice()
{
    if (lens_finishing || !logout_notice.isEmpty())
        update_job_notice([this] {
            lens_finishing = false;
            logout_notice.clear();
        });
}

// The identification has found the lens of an "ok" again: if it gives the
// firmware that was written, nothing is left for it to do.
void Widget::show_unplug_notice()
{
    if (!outcome_ok || unplug_said || usb_hid->dev_fm_stamp != outcome_stamp)
        return;
    unplug_said = true;
    show_explanation(pick(texts::may_unplug, is_english));
    // One who learnt the outcome from the desktop learns this there too.
    if (!isActiveWindow() || outcome_goes)
        outcome_notification::show(pick(texts::update_ok, is_english),
                                   notified_lens() + QLatin1Char('\n') + pick(texts::may_unplug, is_english), false);
}
