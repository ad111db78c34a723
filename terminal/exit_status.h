// The exit statuses of the terminal commands, as --help and the manual page
// give them.
#pragma once

namespace exit_status {

constexpr int DONE = 0;          // updated and confirmed, or nothing to do
constexpr int FAILED = 1;        // the update failed or could not be confirmed
constexpr int USAGE = 2;         // the command was not given as it must be
constexpr int NO_LENS = 3;       // no matching lens, or it cannot be opened
constexpr int LENS_NEWER = 4;    // the lens holds newer firmware
constexpr int OTHER_COPY = 5;    // another copy of Brimlock is running
constexpr int DECLINED = 6;      // the question was not answered yes: nothing written
constexpr int SEVERAL_LENSES = 7; // several lenses and none chosen: --serial (or two give that serial)
constexpr int UPDATE_WAITING = 8; // --check: an update is waiting; nothing written

} // namespace exit_status
