// How often the lens is looked for, by the window and by a terminal update
// alike, and how long after a successful update before it is looked for
// again (the lens restarts into its new firmware meanwhile).
#pragma once

constexpr int MONITOR_INTERVAL_MS = 200;
constexpr int RESULT_PAUSE_MS = 1000;
