#include "paced_progress_bar.h"

#include <QStyleOptionProgressBar>

PacedProgressBar::PacedProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    pace_.setSingleShot(true);
    pace_.setInterval(PACE_MS);
    connect(&pace_, &QTimer::timeout, this, &PacedProgressBar::catch_up);
    // Any other change of the value (a reset to 0, say) is drawn as it is.
    connect(this, &QProgressBar::valueChanged, this, [this](int v) { shown_ = v; });
    setFocusPolicy(Qt::NoFocus);
}

void PacedProgressBar::show_progress(int value)
{
    if (value == shown_)
        return;
    shown_ = value;
    update();
    if (!pace_.isActive())
        catch_up();
}

void PacedProgressBar::settle()
{
    pace_.stop();
    setValue(shown_);
}

// Each value change that readers get starts a new pause.
void PacedProgressBar::catch_up()
{
    if (value() == shown_)
        return;
    setValue(shown_);
    pace_.start();
}

void PacedProgressBar::take_focus()
{
    setFocusPolicy(Qt::TabFocus);
    setFocus(Qt::OtherFocusReason);
}

void PacedProgressBar::release_focus()
{
    setFocusPolicy(Qt::NoFocus);
}

// What the bar draws: the newest step, also while readers still have an
// older one.
QString PacedProgressBar::text() const
{
    if (shown_ == value())
        return QProgressBar::text();
    QString drawn = format();
    const int steps = maximum() - minimum();
    const int percent = steps == 0 ? 100 : int((qint64(shown_) - minimum()) * 100 / steps);
    drawn.replace(QLatin1String("%p"), locale().toString(percent));
    drawn.replace(QLatin1String("%v"), locale().toString(shown_));
    drawn.replace(QLatin1String("%m"), locale().toString(steps));
    return drawn;
}

void PacedProgressBar::initStyleOption(QStyleOptionProgressBar *option) const
{
    QProgressBar::initStyleOption(option);
    option->progress = shown_;
}
