// The line under the result that says, during an update, that nothing
// keeps the desktop from ending the session: a user who logs out then cuts
// the write. It goes with the job's locks.
#include "widget.h"
#include "ui_widget.h"

#include "texts.h"

void Widget::watch_logout_lock()
{
    job.logout_lock.set_window(this);
    connect(&job.logout_lock, &LogoutInhibitor::not_blocked, this, &Widget::show_logout_notice);
    connect(&job.logout_lock, &LogoutInhibitor::released, this, &Widget::hide_logout_notice);
}

void Widget::show_logout_notice()
{
    if (!transferring)
        return;
    const LangText &notice = job.suspend_lock.held() ? texts::logout_not_blocked : texts::logout_and_sleep_not_blocked;
    show_explanation(pick(notice, is_english));
}

void Widget::hide_logout_notice()
{
    if (shows_logout_notice())
        show_explanation(QString());
}

bool Widget::shows_logout_notice() const
{
    const QString shown = ui->label_explain->text();
    return !shown.isEmpty()
           && (shown == pick(texts::logout_not_blocked, is_english)
               || shown == pick(texts::logout_and_sleep_not_blocked, is_english));
}
