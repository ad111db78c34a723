// Platforms without POSIX signals: nothing to hold.
#include "held_signals.h"

void HeldSignals::hold()
{
    holding_ = true;
}

void HeldSignals::release()
{
    holding_ = false;
}

int HeldSignals::caught()
{
    // Zero means no signal came, so a hold never looks interrupted here.
    return 0;
}

void HeldSignals::keep_off(QThread &thread)
{
    Q_UNUSED(thread);
}

void HeldSignals::keep_off_this_thread()
{
}

// Returns without ending the process, so the caller runs on.
void HeldSignals::end_now(int signal)
{
    Q_UNUSED(signal);
}
