// The lines of several lenses written at the same time on one terminal:
// each lens's progress line stays at the foot, redrawn in place, and every
// other line goes above them as it comes. Used on the teller's thread only.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <cstdio>

class LensBoard
{
public:
    // A whole line above the lenses' lines, to stdout or stderr.
    void line(std::FILE *to, const QString &text);
    // The lens's line at the foot, drawn anew; cut to the terminal's width.
    void show(const void *lens, const QString &text);
    // The lens's line at the foot, if it has one, goes up among the others
    // as it is now.
    void settle(const void *lens);

private:
    void erase();
    void draw();

    QList<QPair<const void *, QString>> feet_;
    int drawn_ = 0;   // lines at the foot, each ended by a line break
};
