/*
 * Construction and destruction do nothing here; saved_ just keeps its -1.
 */
#include "timer_slack.h"

TimerSlack::TimerSlack() = default;
TimerSlack::~TimerSlack() = default;
