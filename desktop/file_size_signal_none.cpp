// Platforms without a file-size signal: nothing to do.
#include "file_size_signal.h"

FileSizeSignalIgnored::FileSizeSignalIgnored() = default;
FileSizeSignalIgnored::~FileSizeSignalIgnored() = default;
