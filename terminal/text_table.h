// Tables and lines for a terminal of a given width, measured in the cells a
// terminal gives each character (a Chinese character or an emoji takes two).
// A table never cuts a value: on a narrow terminal a less-needed column is
// left out, and a row goes on over more lines. Into a file or a pipe a table
// has every column and one line a row, however long.
#pragma once

#include "cell_width.h"

#include <QList>
#include <QString>
#include <QStringList>

// The mark at the end of a cut text.
inline constexpr char16_t CUT_MARK = u'…';
// The width of output that is not a terminal: nothing is fitted to it.
inline constexpr int ANY_WIDTH = 0;

struct TableColumn {
    QString heading;
    // 0: a value that a person acts on, shown on any terminal. Else the
    // column is left out when the table does not fit, the highest first.
    int leave_out = 0;
    // The cells are words (a result, a state), which may go on over more
    // lines of their column, broken where a line may break.
    bool words = false;
};

// The text in at most `width` columns, ending with the mark when cut; whole
// with ANY_WIDTH.
QString cut_to_width(const QString &text, int width);
// The rows as aligned columns, two blanks apart, under the columns'
// headings, fitted to `width` (see above).
QString text_table(const QList<TableColumn> &columns, const QList<QStringList> &rows, int width);
