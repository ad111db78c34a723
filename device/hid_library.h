// hidapi keeps one error text for the whole process, which its set-up,
// listing and opening calls replace: from several threads (lenses written
// at once) those calls take turns. Reports to and from an open handle need
// no turn.
#pragma once

#include <mutex>

std::mutex &hid_library_mutex();

using HidLibraryTurn = std::lock_guard<std::mutex>;
