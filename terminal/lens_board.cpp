#include "lens_board.h"

#include "all_lenses_texts.h"
#include "terminal_texts.h"
#include "terminal_width.h"
#include "text_table.h"

#include <algorithm>

namespace {

void put(std::FILE *to, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

} // namespace

// Up to the first line at the foot, and everything from there on erased.
void LensBoard::erase()
{
    if (drawn_ > 0)
        put(stdout, QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_).toLatin1());
    drawn_ = 0;
}

// The cursor cannot go above the terminal's top line: more lenses than
// fit leave the last line to say how many more are being written.
void LensBoard::draw()
{
    const int width = output_width();
    const int rows = output_rows();
    const int room = rows > 0 ? std::max(1, rows - 1) : int(feet_.size());
    const int shown = int(feet_.size()) > room ? room - 1 : int(feet_.size());
    QByteArray bytes;
    for (int i = 0; i < shown; ++i)
        bytes += cut_to_width(feet_[i].second, width).toUtf8() + '\n';
    if (shown < int(feet_.size()))
        bytes += cut_to_width(local(all_lenses_texts::more_written).arg(feet_.size() - shown), width).toUtf8() + '\n';
    put(stdout, bytes);
    drawn_ = shown < int(feet_.size()) ? shown + 1 : shown;
}

void LensBoard::line(std::FILE *to, const QString &text)
{
    erase();
    put(to, text.toUtf8() + '\n');
    draw();
}

void LensBoard::show(const void *lens, const QString &text)
{
    bool found = false;
    for (auto &foot : feet_) {
        if (foot.first == lens) {
            foot.second = text;
            found = true;
        }
    }
    if (!found)
        feet_.append({lens, text});
    erase();
    draw();
}

void LensBoard::settle(const void *lens)
{
    for (qsizetype i = 0; i < feet_.size(); ++i) {
        if (feet_[i].first != lens)
            continue;
        const QString text = feet_.takeAt(i).second;
        line(stdout, cut_to_width(text, output_width()));
        return;
    }
}
