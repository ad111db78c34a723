#include "lens_board.h"

#include "terminal_width.h"
#include "text_table.h"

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

void LensBoard::draw()
{
    const int width = output_width();
    QByteArray bytes;
    for (const auto &foot : feet_)
        bytes += cut_to_width(foot.second, width).toUtf8() + '\n';
    put(stdout, bytes);
    drawn_ = int(feet_.size());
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
