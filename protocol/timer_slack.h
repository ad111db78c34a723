// Tightens the calling thread's timer slack for as long as the object
// lives, so each short pause of a transfer ends when it should instead of
// late by the kernel's default slack. Where the platform has no such
// setting, it does nothing.
#pragma once

class TimerSlack
{
public:
    TimerSlack();
    ~TimerSlack();
    TimerSlack(const TimerSlack &) = delete;
    TimerSlack &operator=(const TimerSlack &) = delete;

private:
    long saved_ = -1;
};
