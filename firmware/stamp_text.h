// A firmware stamp as the window shows it: its date and time digits.
#pragma once

#include <QString>
#include <cstdint>

inline QString stamp_text(uint64_t stamp)
{
    return QStringLiteral("%1").arg(qulonglong(stamp >> 16), 2, 16, QChar(' '));
}
