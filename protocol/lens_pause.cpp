#include "lens_pause.h"
#include "core_contention.h"

#include <chrono>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
// A sleep's usual lateness with the transfer's tight timer slack; the last
// stretch of each pause is waited out awake instead.
constexpr auto AWAKE_TAIL = std::chrono::microseconds(100);
// A thread that was preempted shares its core with threads that want it
// (other lenses, a busy process): waiting awake there takes their turn and
// makes every pause later, so its next pauses are slept whole.
constexpr int SLEPT_PAUSES_AFTER_PREEMPTION = 64;

thread_local long preemptions_seen = -1;
thread_local int slept_pauses_left = 0;

bool may_wait_awake()
{
    const long preemptions = times_preempted();
    if (preemptions < 0)
        return false;
    if (preemptions_seen >= 0 && preemptions != preemptions_seen)
        slept_pauses_left = SLEPT_PAUSES_AFTER_PREEMPTION;
    preemptions_seen = preemptions;
    if (slept_pauses_left == 0)
        return true;
    --slept_pauses_left;
    return false;
}
} // namespace

void lens_pause(int ms)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    if (!may_wait_awake()) {
        std::this_thread::sleep_until(end);
        return;
    }
    std::this_thread::sleep_until(end - AWAKE_TAIL);
    // No yield: on a core shared with a busy process, a yield hands it a
    // whole time slice, milliseconds, and the pause ends that much late.
    while (Clock::now() < end) {
    }
}
