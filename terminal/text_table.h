// Tables and lines for a terminal of a given width: each cell is measured in
// the columns a terminal gives it (a Chinese character takes two), and what
// does not fit is cut with a mark, never wrapped.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The mark at the end of a cut text.
inline constexpr char16_t CUT_MARK = u'…';

// The columns the text takes on a terminal.
int display_width(const QString &text);
// The text in at most `width` columns, ending with the mark when cut.
QString cut_to_width(const QString &text, int width);
// Rows of cells as aligned columns, two blanks apart, one line each, none
// wider than `width`: the widest columns give way first. The first row sets
// the count of columns.
QString text_table(const QList<QStringList> &rows, int width);
