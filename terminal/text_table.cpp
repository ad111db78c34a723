#include "text_table.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace {

constexpr int GAP = 2;
// The lines after a row's first stand in by this much, so that each row
// still starts at the left edge.
constexpr int INDENT = 4;
// Words given less room than this beside other columns would stand in a
// tall, thin pile: they take a line of their own instead.
constexpr int MIN_WORDS_ROOM = 12;

// A column as a table's lines hold it.
struct Placed {
    qsizetype column;
    int width;
    bool wraps;
};
// The columns that one line of a row holds.
using Tier = QList<Placed>;

QString without_trailing_blanks(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// The words in lines of at most `width` cells, broken where a line may
// break (at a blank, between Chinese characters). A part longer than the
// width stays whole on a line of its own.
QStringList broken_into_lines(const QString &text, int width)
{
    QStringList lines{QString()};
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    while (breaks.toNextBoundary() != -1) {
        const QString part = text.mid(from, breaks.position() - from);
        from = breaks.position();
        if (!lines.last().isEmpty() && display_width(without_trailing_blanks(lines.last() + part)) > width)
            lines.append(QString());
        lines.last() += part;
    }
    for (QString &line : lines)
        line = without_trailing_blanks(line);
    return lines;
}

// Each column's widest cell, and the widest part of a cell that no line
// break divides.
struct Widths {
    QList<int> natural;
    QList<int> part;
};

Widths widths_of(const QList<TableColumn> &columns, const QList<QStringList> &rows)
{
    Widths widths;
    for (const TableColumn &column : columns) {
        widths.natural.append(display_width(column.heading));
        widths.part.append(display_width(column.heading));
    }
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size() && i < columns.size(); ++i) {
            widths.natural[i] = std::max(widths.natural[i], display_width(row[i]));
            if (columns[i].words) {
                for (const QString &part : broken_into_lines(row[i], 1))
                    widths.part[i] = std::max(widths.part[i], display_width(part));
            }
        }
    }
    return widths;
}

int line_width(const QList<qsizetype> &kept, const QList<int> &widths)
{
    int total = GAP * int(kept.size() - 1);
    for (qsizetype i : kept)
        total += widths[i];
    return total;
}

// The columns shown: all of them unless the line is too long, when the
// less-needed ones are left out until it fits or only needed ones are left.
QList<qsizetype> kept_columns(const QList<TableColumn> &columns, const QList<int> &widths, int width)
{
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < columns.size(); ++i)
        kept.append(i);
    while (width != ANY_WIDTH && line_width(kept, widths) > width) {
        const auto least = std::max_element(kept.begin(), kept.end(), [&columns](qsizetype a, qsizetype b) {
            return columns[a].leave_out < columns[b].leave_out;
        });
        if (columns[*least].leave_out == 0)
            break;
        kept.erase(least);
    }
    return kept;
}

// The kept columns over as few lines a row as the width allows: a column
// that does not fit beside the ones before it starts the next line, unless
// it holds words with enough room left to go on over lines of their own.
// A value wider than the terminal by itself stays whole on its line.
QList<Tier> tiers_of(const QList<TableColumn> &columns, const Widths &all, const QList<qsizetype> &kept, int width)
{
    const QList<int> &widths = all.natural;
    if (width == ANY_WIDTH || line_width(kept, widths) <= width) {
        Tier one;
        for (qsizetype i : kept)
            one.append({i, widths[i], false});
        return {one};
    }
    QList<Tier> tiers{Tier()};
    int used = 0;
    for (qsizetype i : kept) {
        int start = tiers.last().isEmpty() ? used : used + GAP;
        if (!tiers.last().isEmpty() && start + widths[i] > width
            && !(columns[i].words && width - start >= std::max(MIN_WORDS_ROOM, all.part[i]))) {
            tiers.append(Tier());
            start = INDENT;
        }
        const bool wraps = columns[i].words && start + widths[i] > width;
        const int room = wraps ? std::max(1, width - start) : widths[i];
        tiers.last().append({i, room, wraps});
        used = start + room;
    }
    return tiers;
}

QString blanks(int n)
{
    return QString(std::max(0, n), QLatin1Char(' '));
}

// One row's lines for one tier.
QString tier_lines(const QStringList &cells, const Tier &tier, int indent)
{
    QList<QStringList> pieces;
    qsizetype count = 1;
    for (const Placed &p : tier) {
        const QString cell = cells.value(p.column);
        pieces.append(p.wraps ? broken_into_lines(cell, p.width) : QStringList{cell});
        count = std::max(count, pieces.last().size());
    }
    QString out;
    for (qsizetype line = 0; line < count; ++line) {
        QString text = blanks(indent);
        for (qsizetype j = 0; j < tier.size(); ++j) {
            const QString piece = pieces[j].value(line);
            text += piece;
            if (j + 1 < tier.size())
                text += blanks(tier[j].width + GAP - display_width(piece));
        }
        out += without_trailing_blanks(text) + QLatin1Char('\n');
    }
    return out;
}

QString row_lines(const QStringList &cells, const QList<Tier> &tiers)
{
    QString out;
    for (qsizetype t = 0; t < tiers.size(); ++t)
        out += tier_lines(cells, tiers[t], t == 0 ? 0 : INDENT);
    return out;
}

} // namespace

QString cut_to_width(const QString &text, int width)
{
    if (width == ANY_WIDTH || display_width(text) <= width)
        return text;
    QString kept;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = cell_width(c);
        if (used + w > width - 1)
            break;
        used += w;
        kept += QString::fromUcs4(&c, 1);
    }
    return width > 0 ? kept + QChar(CUT_MARK) : QString();
}

QString text_table(const QList<TableColumn> &columns, const QList<QStringList> &rows, int width)
{
    const Widths widths = widths_of(columns, rows);
    const QList<Tier> tiers = tiers_of(columns, widths, kept_columns(columns, widths.natural, width), width);
    QStringList headings;
    for (const TableColumn &column : columns)
        headings.append(column.heading);
    QString out = row_lines(headings, tiers);
    for (const QStringList &row : rows)
        out += row_lines(row, tiers);
    return out;
}
