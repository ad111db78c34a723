// Text from outside (a device, a file) as Unicode characters. Half of a
// surrogate pair on its own is none, and would make any JSON printout that
// holds it unreadable to a script: it becomes U+FFFD.
#pragma once

#include <QString>

inline QString well_formed(QString s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            s[i] = QChar::ReplacementCharacter;
    }
    return s;
}
