// Output for stdout, written whole (a field may hold a NUL) and flushed. A
// script must tell output it was not given, on a full disk or a closed
// pipe, from an empty list.
#pragma once

#include <QByteArray>
#include <cstdio>

inline bool print_whole(const QByteArray &text)
{
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) && written;
}
