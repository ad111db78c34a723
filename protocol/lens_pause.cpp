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
    // Yielding keeps the tail from holding a core that another thread wants.
    while (Clock::now() < end)
        std::this_thread::yield();
}
