/*
 * Lowers and restores the slack through prctl, which acts on the calling thread, so one thread
 * must construct and destroy the object.
 */
#include "timer_slack.h"

#include <sys/prctl.h>

namespace {
constexpr unsigned long MIN_SLACK_NS = 1;  // 0 would mean "back to the default"
}

TimerSlack::TimerSlack()
{
    saved_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (saved_ > 0)
        prctl(PR_SET_TIMERSLACK, MIN_SLACK_NS, 0, 0, 0);
}

TimerSlack::~TimerSlack()
{
    // A failed read left -1 here, and then nothing was changed.
    if (saved_ > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
}
