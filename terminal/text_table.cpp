#include "text_table.h"

#include <algorithm>

namespace {

constexpr int GAP = 2;
// A column cut narrower than this would show too little to tell cells apart.
constexpr int MIN_CUT_COLUMN = 4;

// East Asian wide and full-width characters take two columns, combining
// marks and format characters none.
int char_width(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing
        || (category == QChar::Other_Format && c != 0x00ad))
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) || (c >= 0x3041 && c <= 0x33ff)
                      || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf)
                      || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe10 && c <= 0xfe19)
                      || (c >= 0xfe30 && c <= 0xfe6f) || (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6)
                      || (c >= 0x1f300 && c <= 0x1f64f) || (c >= 0x1f900 && c <= 0x1f9ff)
                      || (c >= 0x20000 && c <= 0x3fffd);
    return wide ? 2 : 1;
}

QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - display_width(text)), QLatin1Char(' '));
}

// The columns' widths: as wide as their widest cell, then the widest cut
// down one column at a time until the line fits.
QList<int> fitted_widths(const QList<QStringList> &rows, int width)
{
    const qsizetype count = rows.first().size();
    QList<int> widths(count, 0);
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size() && i < count; ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    }
    int total = GAP * int(count - 1);
    for (int w : widths)
        total += w;
    while (total > width) {
        const auto widest = std::max_element(widths.begin(), widths.end());
        if (*widest <= MIN_CUT_COLUMN)
            break;
        --*widest;
        --total;
    }
    return widths;
}

} // namespace

int display_width(const QString &text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += char_width(c);
    return width;
}

QString cut_to_width(const QString &text, int width)
{
    if (display_width(text) <= width)
        return text;
    QString kept;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = char_width(c);
        if (used + w > width - 1)
            break;
        used += w;
        kept += QString::fromUcs4(&c, 1);
    }
    return width > 0 ? kept + QChar(CUT_MARK) : QString();
}

QString text_table(const QList<QStringList> &rows, int width)
{
    const QList<int> widths = fitted_widths(rows, width);
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i) {
            const QString cell = cut_to_width(row[i], widths[i]);
            line += i + 1 < row.size() ? padded(cell, widths[i] + GAP) : cell;
        }
        // Columns too many for the width even at their narrowest.
        out += cut_to_width(line, width) + QLatin1Char('\n');
    }
    return out;
}
