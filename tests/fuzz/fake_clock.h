// A virtual clock for the thread that drives the engine: from
// fake_clock_start() on, its sleeps return at once and are only counted.
#pragma once

#include <cstdint>

void fake_clock_start();
uint64_t fake_clock_slept_ns();
