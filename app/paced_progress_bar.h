// The update's progress bar. Each step shows on screen at once, as the
// blocks go; a screen reader hears of them at a pace it can follow: the
// value it reads changes at most every PACE_MS, the newest step last, so
// that a burst of steps never drowns what the window announces. While a
// job runs the bar also takes keyboard focus, so that a reader's focus
// stays on the job instead of jumping to whatever control comes next.
#pragma once

#include <QProgressBar>
#include <QTimer>

class PacedProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    static constexpr int PACE_MS = 250;

    explicit PacedProgressBar(QWidget *parent = nullptr);

    // Draws value now; value() and readers follow at the pace.
    void show_progress(int value);
    // Brings value() and readers to what is drawn, at once.
    void settle();
    // What the bar draws.
    int shown() const { return shown_; }

    // Focusable by keyboard and focused while a job runs; not otherwise.
    void take_focus();
    void release_focus();

    QString text() const override;

protected:
    void initStyleOption(QStyleOptionProgressBar *option) const override;

private:
    void catch_up();

    int shown_ = 0;
    QTimer pace_;
};
