// A program started with its standard input, output or error closed
// (`<&- >&- 2>&-`, some service managers) would hand those numbers to the
// first files it opens, and its output would then land in them (the
// one-copy lock, the history). Called first in main: each one closed is
// opened on /dev/null. One source file per platform
// (standard_streams_*.cpp).
#pragma once

void open_missing_standard_streams();
