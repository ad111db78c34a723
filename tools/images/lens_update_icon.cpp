// The window icon: a lens seen from the front, flat style, with a round
// update badge at the lower right.
#include "lens_drawings.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace {

// Paints the icon from back to front on a transparent image: barrel, glass, then badge. The order
// matters, because the badge first erases a disc from the finished lens and then fills most of it.
// Positions are in image pixels with y growing downward, while the arc angles run
// counter-clockwise. The steps share one painter, and its pen and brush carry over from one shape
// to the next.
const QPointF LENS_CENTER(116, 116);
const QPointF BADGE_CENTER(194, 194);

// Leaves the painter without a pen and with this brush, so a caller that strokes an outline
// afterwards sets both again.
void circle(QPainter &p, const QPointF &c, qreal r, const QBrush &brush)
{
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawEllipse(c, r, r);
}

void draw_barrel(QPainter &p)
{
    circle(p, LENS_CENTER, 108, QColor(0x23, 0x27, 0x2e));
    circle(p, LENS_CENTER, 102, QColor(0x3a, 0x40, 0x49));

    // Grip ribs of the focus ring.
    p.setPen(QPen(QColor(0x2a, 0x2f, 0x36), 4, Qt::SolidLine, Qt::RoundCap));
    // 48 steps of 7.5 degrees make exactly 360, so no rib is drawn twice. With their round caps
    // the ribs reach from radius 86 to 99, clear of the 84 disc drawn next.
    for (int i = 0; i < 48; ++i) {
        const qreal a = qDegreesToRadians(i * 7.5);
        const QPointF dir(qCos(a), qSin(a));
        p.drawLine(LENS_CENTER + dir * 88, LENS_CENTER + dir * 97);
    }
    circle(p, LENS_CENTER, 84, QColor(0x16, 0x19, 0x1d));
    p.setPen(QPen(QColor(0xf0, 0x6a, 0x3c), 4));   // accent ring
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(LENS_CENTER, 77, 77);
}

void draw_glass(QPainter &p)
{
    // The highlight sits up and to the left of the lens centre. Glass more than 80 from it keeps
    // the last colour.
    QRadialGradient coat(LENS_CENTER + QPointF(-14, -18), 80);
    coat.setColorAt(0.0, QColor(0x7f, 0xd8, 0xff));
    coat.setColorAt(0.45, QColor(0x2f, 0x6f, 0xd6));
    coat.setColorAt(0.8, QColor(0x3b, 0x2a, 0x8c));
    coat.setColorAt(1.0, QColor(0x1a, 0x12, 0x45));
    circle(p, LENS_CENTER, 70, coat);

    // Rims of the inner elements.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 45), 2));
    p.drawEllipse(LENS_CENTER, 48, 48);
    p.drawEllipse(LENS_CENTER, 26, 26);

    // Reflections.
    QPainterPath arc;
    // Moving to the arc's start first avoids a line from the origin. The arc runs from 100 to 170
    // degrees, the upper left, and stays unfilled because the brush is still off.
    arc.arcMoveTo(QRectF(LENS_CENTER - QPointF(56, 56), QSizeF(112, 112)), 100);
    arc.arcTo(QRectF(LENS_CENTER - QPointF(56, 56), QSizeF(112, 112)), 100, 70);
    p.setPen(QPen(QColor(255, 255, 255, 170), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(arc);
    circle(p, LENS_CENTER + QPointF(-30, -44), 7, QColor(255, 255, 255, 220));
    circle(p, LENS_CENTER + QPointF(30, 34), 5, QColor(255, 255, 255, 90));
}

// A white circular arrow: an open ring with an arrow head at its end.
void draw_refresh_arrow(QPainter &p)
{
    const qreal r = 25;
    const QRectF ring(BADGE_CENTER - QPointF(r, r), QSizeF(2 * r, 2 * r));
    const qreal start = 120;  // degrees, counter-clockwise from 3 o'clock
    // Negative is clockwise: 120 - 285 = -165 degrees, at the left and slightly below the centre,
    // which leaves a 75 degree gap for the head.
    const qreal span = -285;
    QPainterPath path;
    path.arcMoveTo(ring, start);
    path.arcTo(ring, start, span);
    // Flat caps end the stroke exactly at the base of the head.
    p.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    const qreal end = qDegreesToRadians(start + span);
    // The sine is negated because y grows downward; at -165 degrees the offset is about (-24.1,
    // 6.5).
    const QPointF tip_base = BADGE_CENTER + QPointF(qCos(end), -qSin(end)) * r;
    const QPointF radial(qCos(end), -qSin(end));
    const QPointF along(qSin(end), qCos(end));  // clockwise travel direction
    QPolygonF head;
    head << tip_base + radial * 12 << tip_base - radial * 12 << tip_base + along * 14;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(head);
}

void draw_badge(QPainter &p)
{
    // A clear gap around the badge keeps it readable at small sizes.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    circle(p, BADGE_CENTER, 58, Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    circle(p, BADGE_CENTER, 52, QColor(0x1f, 0xa8, 0x5c));
    circle(p, BADGE_CENTER, 52 - 3, QColor(0x27, 0xbb, 0x68));
    draw_refresh_arrow(p);
}

} // namespace

QImage draw_lens_update_icon()
{
    QImage img(LENS_IMAGE_SIZE, LENS_IMAGE_SIZE, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled before painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw_barrel(p);
    draw_glass(p);
    draw_badge(p);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}
