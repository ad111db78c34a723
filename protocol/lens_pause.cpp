#include "lens_pause.h"

#include <chrono>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
// A sleep's usual lateness with the transfer's tight timer slack; the last
// stretch of each pause is waited out awake instead.
constexpr auto AWAKE_TAIL = std::chrono::microseconds(100);
} // namespace

void lens_pause(int ms)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    std::this_thread::sleep_until(end - AWAKE_TAIL);
    // No yield: on a core shared with a busy process, a yield hands it a
    // whole time slice, milliseconds, and the pause ends that much late.
    while (Clock::now() < end) {
    }
}
