// A file-size limit (`ulimit -f`) ends a program with SIGXFSZ at the write
// that passes it. While one of these lives the signal is ignored instead,
// so that the write fails with an error the caller reports: a history that
// has grown past the limit must not end the program at every start. Only a
// signal at its default action is changed, and it comes back when the
// outermost one goes. One source file per platform (file_size_signal_*.cpp).
#pragma once

class FileSizeSignalIgnored
{
public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
    FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

private:
    bool changed_ = false;
};
