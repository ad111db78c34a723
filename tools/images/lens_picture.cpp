// The About picture: the Halvex-40 seen from the side and a little from the
// front, mount at the left, front glass at the right. The barrel is a chain
// of cylinder segments drawn back to front, each one hiding the rear half
// of the one before it.
#include "lens_drawings.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace {

constexpr qreal CY = 128;       // axis of the lens before tilting
constexpr qreal DEPTH = 0.40;   // ellipse width per unit of radius: the viewing angle
constexpr qreal TILT = -14;     // degrees, front raised

struct Segment {
    qreal x0, x1, r;
};

const Segment MOUNT{22, 36, 48};
const Segment FLANGE{36, 42, 55};
const Segment REAR{42, 118, 59};
const Segment ACCENT{118, 123, 60};
const Segment FOCUS{123, 176, 62};
const Segment FRONT{176, 200, 64};

QRectF end_ellipse(qreal x, qreal r)
{
    return QRectF(x - DEPTH * r, CY - r, 2 * DEPTH * r, 2 * r);
}

// Outline of a segment: its rear half ellipse, the two sides, its front half ellipse.
QPainterPath segment_path(const Segment &s)
{
    QPainterPath path;
    path.arcMoveTo(end_ellipse(s.x0, s.r), 90);
    path.arcTo(end_ellipse(s.x0, s.r), 90, 180);
    path.lineTo(s.x1, CY + s.r);
    path.arcTo(end_ellipse(s.x1, s.r), 270, 180);
    path.closeSubpath();
    return path;
}

// Vertical shading of a lit cylinder, brightest a little above the axis' top.
QLinearGradient barrel_shade(const Segment &s, const QColor &base, qreal shine)
{
    QLinearGradient g(0, CY - s.r, 0, CY + s.r);
    g.setColorAt(0.0, base.lighter(int(120 + 60 * shine)));
    g.setColorAt(0.16, base.lighter(int(160 + 260 * shine)));
    g.setColorAt(0.34, base.lighter(110));
    g.setColorAt(0.72, base.darker(170));
    g.setColorAt(1.0, base.darker(260));
    return g;
}

void draw_segment(QPainter &p, const Segment &s, const QBrush &side, const QColor &face)
{
    p.setPen(Qt::NoPen);
    p.setBrush(side);
    p.drawPath(segment_path(s));
    // The front face shows where the next segment is narrower.
    p.setBrush(face);
    p.drawEllipse(end_ellipse(s.x1, s.r));
}

// Rubber ribs run along the axis; seen from the side they crowd at the edges.
void draw_focus_ribs(QPainter &p)
{
    p.save();
    p.setClipPath(segment_path(FOCUS));
    for (int deg = 6; deg < 180; deg += 8) {
        const qreal y = CY - FOCUS.r * qCos(qDegreesToRadians(qreal(deg)));
        const qreal light = qMax<qreal>(0, qCos(qDegreesToRadians(qreal(deg) + 40)));
        p.setPen(QPen(QColor(0, 0, 0, 170), 1.6));
        p.drawLine(QPointF(FOCUS.x0 - 40, y), QPointF(FOCUS.x1 + 40, y));
        p.setPen(QPen(QColor(255, 255, 255, int(25 + 70 * light)), 1.0));
        p.drawLine(QPointF(FOCUS.x0 - 40, y + 1.4), QPointF(FOCUS.x1 + 40, y + 1.4));
    }
    p.restore();
}

void draw_front_glass(QPainter &p)
{
    const qreal x = FRONT.x1;
    QLinearGradient edge(0, CY - FRONT.r, 0, CY + FRONT.r);
    edge.setColorAt(0.0, QColor(0xd8, 0xdc, 0xe0));
    edge.setColorAt(0.5, QColor(0x6a, 0x70, 0x78));
    edge.setColorAt(1.0, QColor(0x30, 0x34, 0x3a));
    p.setPen(QPen(QBrush(edge), 1.6));
    p.setBrush(QColor(0x2c, 0x30, 0x36));
    p.drawEllipse(end_ellipse(x, FRONT.r - 0.8));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0e, 0x0f, 0x11));
    p.drawEllipse(end_ellipse(x, FRONT.r - 6));

    QRadialGradient coat(QPointF(x - 4, CY - 14), 50);
    coat.setColorAt(0.0, QColor(0x8a, 0xdc, 0xff));
    coat.setColorAt(0.4, QColor(0x2f, 0x6f, 0xd6));
    coat.setColorAt(0.8, QColor(0x3b, 0x2a, 0x8c));
    coat.setColorAt(1.0, QColor(0x14, 0x0e, 0x38));
    p.setBrush(coat);
    p.drawEllipse(end_ellipse(x, FRONT.r - 16));

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 50), 1.5));
    p.drawEllipse(end_ellipse(x, FRONT.r - 30));

    QPainterPath glint;
    const QRectF rim = end_ellipse(x, FRONT.r - 22);
    glint.arcMoveTo(rim, 95);
    glint.arcTo(rim, 95, 60);
    p.setPen(QPen(QColor(255, 255, 255, 190), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(glint);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(QPointF(x - 6, CY - 22), 3.2, 4.5);
}

void draw_barrel_text(QPainter &p)
{
    const qreal mid = (REAR.x0 + REAR.x1) / 2 + 2;
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(13);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    p.setFont(name);
    p.setPen(QColor(0xf4, 0xf5, 0xf7));
    p.drawText(QRectF(mid - 50, CY - 16, 100, 18), Qt::AlignCenter, QStringLiteral("HALVEX-40"));

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(8);
    p.setFont(small);
    p.setPen(QColor(0xb8, 0xbe, 0xc6));
    p.drawText(QRectF(mid - 50, CY + 3, 100, 12), Qt::AlignCenter, QStringLiteral("40mm  1:1.8"));
}

// The red dot that lines the lens up with the camera's bayonet.
void draw_mount_index(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawEllipse(QPointF(REAR.x0 + 5, CY - REAR.r * 0.62), 2.6, 2.2);
}

void draw_shadow(QPainter &p)
{
    QRadialGradient g(QPointF(128, 214), 110);
    g.setColorAt(0.0, QColor(0, 0, 0, 80));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.save();
    p.translate(128, 214);
    p.scale(1.0, 0.12);
    p.translate(-128, -214);
    p.drawEllipse(QPointF(128, 214), 110, 110);
    p.restore();
}

void draw_lens(QPainter &p)
{
    const QColor black(0x24, 0x27, 0x2c);
    const QColor chrome(0x8a, 0x90, 0x98);
    draw_segment(p, MOUNT, barrel_shade(MOUNT, chrome, 0.4), QColor(0xc9, 0xce, 0xd4));
    draw_segment(p, FLANGE, barrel_shade(FLANGE, black, 0.2), QColor(0x3a, 0x3e, 0x45));
    draw_segment(p, REAR, barrel_shade(REAR, black, 0.3), QColor(0x30, 0x34, 0x3a));
    draw_segment(p, ACCENT, barrel_shade(ACCENT, QColor(0xe0, 0x5a, 0x30), 0.1),
                 QColor(0xf0, 0x6a, 0x3c));
    draw_segment(p, FOCUS, barrel_shade(FOCUS, QColor(0x1c, 0x1e, 0x22), 0.15),
                 QColor(0x25, 0x28, 0x2d));
    draw_focus_ribs(p);
    draw_segment(p, FRONT, barrel_shade(FRONT, black, 0.3), QColor(0x2c, 0x30, 0x36));
    draw_front_glass(p);
    draw_barrel_text(p);
    draw_mount_index(p);
}

} // namespace

QImage draw_lens_picture()
{
    QImage img(LENS_IMAGE_SIZE, LENS_IMAGE_SIZE, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    draw_shadow(p);
    p.translate(128, 120);
    p.rotate(TILT);
    p.scale(0.94, 0.94);
    p.translate(-116, -CY);
    draw_lens(p);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}
