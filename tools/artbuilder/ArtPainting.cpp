/*
 * Paints the parts of the editor's hardware look by stacking gradient fills, thin strokes and
 * noise, lowest layer first, so the order of the draw calls inside a function is what makes the
 * shape. Colour helpers and pointOnDial only compute values; each function that takes a painter
 * puts its state back before returning, so calls can follow one another freely. Knobs and dial
 * scales share the angles of pointOnDial, which keeps pointers and marks aligned. Grain draws its
 * numbers from platform::random15, so the specks depend on how many numbers were drawn before.
 */
#include "tools/artbuilder/ArtPainting.h"

#include "platform/os/Random.h"

#include <QFont>
#include <QRawFont>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace artbuilder {

namespace {

constexpr qreal kPi = 3.14159265358979323846;

// The gradient runs down the left edge, so the shade depends on the height alone and both end
// colours simply continue outside the rectangle.
QLinearGradient vertical(const QRectF& rect, const QColor& top, const QColor& bottom)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

// A random value in -range..range from the engine's generator.
int signedRandom(int range)
{
    // Small strengths divide down to a range of 0, such as 2 / 3 in grain. The early return avoids
    // drawing a number in that case.
    if (range <= 0)
        return 0;
    // With a range of 3 the remainder is taken by 7, giving 0..6, and the subtraction moves that
    // to -3..3.
    return platform::random15() % (2 * range + 1) - range;
}

} // namespace

QColor grey(int value, int alpha)
{
    return QColor(value, value, value, alpha);
}

// Blends all four channels, alpha included, from a at t = 0 to b at t = 1. The share is not
// clamped here, so t has to lie in 0..1 for the channels to stay in 0..255.
QColor mixed(const QColor& a, const QColor& b, qreal t)
{
    const auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

QColor dimmed(const QColor& colour, qreal level)
{
    // The dark end keeps a sixth of each channel plus 18, so a light that is off still shows its
    // tint: pure red becomes (60, 18, 18). Level 1 gives the colour back unchanged.
    return mixed(QColor(colour.red() / 6 + 18, colour.green() / 6 + 18, colour.blue() / 6 + 18, colour.alpha()),
                 colour, std::clamp<qreal>(level, 0, 1));
}

void grain(QPainter& painter, const DrawContext& context, const QPainterPath& area, int strength, bool brushed)
{
    // The noise needs one value per device pixel, so the area's bounds are mapped through the
    // transform and rounded outwards; a partly covered edge pixel still gets its speck.
    const QRectF device = painter.transform().mapRect(area.boundingRect());
    const int x0 = static_cast<int>(std::floor(device.left()));
    const int y0 = static_cast<int>(std::floor(device.top()));
    const int width = static_cast<int>(std::ceil(device.right())) - x0;
    const int height = static_cast<int>(std::ceil(device.bottom())) - y0;
    // An empty area ends here, before a null image could be written to and before any random
    // number is used up.
    if (width <= 0 || height <= 0)
        return;
    QImage specks(width, height, QImage::Format_ARGB32_Premultiplied);
    // Streaks run along rows over a few device pixels of the same shade.
    const int streakLength = 6 * context.scale;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(specks.scanLine(y));
        const int rowShade = brushed ? signedRandom(strength / 2) : 0;
        int streak = 0;
        for (int x = 0; x < width; ++x) {
            // A new streak shade starts every 6 device pixels at scale 1 and every 12 at scale 2,
            // so streaks look equally long in both pictures.
            if (brushed && x % streakLength == 0)
                streak = signedRandom(strength / 3);
            // For strength 7 the row and the speck each add -3..3 and the streak -2..2. The sum
            // can reach 8, so the clamp holds it to the promised 7.
            const int value = std::clamp(rowShade + streak + signedRandom(strength / 2), -strength, strength);
            // The pixels are premultiplied, so a white speck must carry its alpha in every colour
            // channel: a value of 5 is stored as (5, 5, 5, 5). A negative value becomes black with
            // that much alpha.
            line[x] = value >= 0 ? qRgba(value, value, value, value) : qRgba(0, 0, 0, -value);
        }
    }
    painter.save();
    // The clip has to be set while the logical transform is still active, because the path is in
    // logical pixels. Only then is the transform reset, so that the image lands on device pixels
    // without being resampled. Intersecting keeps the caller's own clip in force.
    painter.setClipPath(area, Qt::IntersectClip);
    painter.setWorldTransform(QTransform());
    painter.drawImage(QPoint(x0, y0), specks);
    painter.restore();
}

void anodisedPanel(QPainter& painter, const DrawContext& context, const QRectF& rect, const QColor& top,
                   const QColor& bottom)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(vertical(rect, top, bottom));
    painter.drawRect(rect);
    QPainterPath area;
    area.addRect(rect);
    // Grain is blended over what is already there, so it has to follow the fill.
    grain(painter, context, area, 7, true);
    painter.restore();
}

void seamHorizontal(QPainter& painter, qreal x0, qreal x1, qreal y)
{
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1));
    // A pen one pixel wide is centred on its line, so the half pixel makes it fill whole rows: for
    // y = 10 the cut covers row 10 and the lip row 11.
    painter.drawLine(QPointF(x0, y + 0.5), QPointF(x1, y + 0.5));
    painter.setPen(QPen(QColor(255, 255, 255, 28), 1));
    painter.drawLine(QPointF(x0, y + 1.5), QPointF(x1, y + 1.5));
    painter.restore();
}

void seamVertical(QPainter& painter, qreal x, qreal y0, qreal y1)
{
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1));
    // The same half-pixel placing as in seamHorizontal, here for the columns x and x + 1.
    painter.drawLine(QPointF(x + 0.5, y0), QPointF(x + 0.5, y1));
    painter.setPen(QPen(QColor(255, 255, 255, 24), 1));
    painter.drawLine(QPointF(x + 1.5, y0), QPointF(x + 1.5, y1));
    painter.restore();
}

void recess(QPainter& painter, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // This fill covers the whole shape, but only a ring one pixel wide stays visible once the
    // inner fill is drawn over it. Its gradient makes that ring dark at the top and light at the
    // bottom.
    painter.setBrush(vertical(rect, QColor(0, 0, 0, 190), QColor(255, 255, 255, 50)));
    painter.drawRoundedRect(rect, radius, radius);
    const QRectF inner = rect.adjusted(1, 1, -1, -1);
    // One pixel less radius keeps the inner corners concentric with the outer ones; square corners
    // stay at 0 instead of going negative.
    const qreal innerRadius = std::max<qreal>(radius - 1, 0);
    painter.setBrush(vertical(inner, top, bottom));
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
    // The inner shadow is 4 pixels deep, or half the height in a shallow well: 3 pixels when the
    // inside is 6 high. Below its end the gradient stays transparent.
    QLinearGradient shade(inner.topLeft(), inner.topLeft() + QPointF(0, std::min<qreal>(4, inner.height() / 2)));
    shade.setColorAt(0, QColor(0, 0, 0, 120));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setBrush(shade);
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
    painter.restore();
}

void keyCap(QPainter& painter, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // The shadow is the cap's own shape one pixel lower, so it reaches one pixel below the
    // rectangle and the image needs room for it there.
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawRoundedRect(rect.translated(0, 1), radius, radius);
    painter.setBrush(QColor(0, 0, 0, 230));
    painter.drawRoundedRect(rect, radius, radius);
    const QRectF face = rect.adjusted(1, 1, -1, -1);
    const qreal faceRadius = std::max<qreal>(radius - 1, 0);
    painter.setBrush(vertical(face, top, bottom));
    painter.drawRoundedRect(face, faceRadius, faceRadius);
    QLinearGradient sheen(face.topLeft(), face.bottomLeft());
    sheen.setColorAt(0, QColor(255, 255, 255, 80));
    // The highlight fades out 2 pixels below the top edge: on a face 20 high the stop is at 0.1.
    // Faces under 4 high stop at the middle, and the inner maximum avoids a division by zero. From
    // there the gradient darkens towards the bottom.
    sheen.setColorAt(std::min<qreal>(0.5, 2.0 / std::max<qreal>(face.height(), 1)), QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(0, 0, 0, 40));
    painter.setBrush(sheen);
    painter.drawRoundedRect(face, faceRadius, faceRadius);
    painter.restore();
}

void pressedCap(QPainter& painter, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // No offset shadow is drawn, and rim and face use the same rectangles as keyCap, so the cap's
    // outline stays in place when the two pictures are swapped.
    painter.setBrush(QColor(0, 0, 0, 230));
    painter.drawRoundedRect(rect, radius, radius);
    const QRectF face = rect.adjusted(1, 1, -1, -1);
    const qreal faceRadius = std::max<qreal>(radius - 1, 0);
    painter.setBrush(vertical(face, top, bottom));
    painter.drawRoundedRect(face, faceRadius, faceRadius);
    QLinearGradient shade(face.topLeft(), face.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 90));
    // The dark edge is 3 pixels deep, at 0.15 on a face 20 high, and takes at most the upper half
    // of a very low face.
    shade.setColorAt(std::min<qreal>(0.5, 3.0 / std::max<qreal>(face.height(), 1)), QColor(0, 0, 0, 0));
    painter.setBrush(shade);
    painter.drawRoundedRect(face, faceRadius, faceRadius);
    painter.restore();
}

void glow(QPainter& painter, const QPointF& centre, qreal radius, const QColor& colour, qreal strength)
{
    if (strength <= 0 || radius <= 0)
        return;
    painter.save();
    QRadialGradient gradient(centre, radius);
    QColor inner = colour;
    inner.setAlphaF(std::clamp<qreal>(strength, 0, 1) * colour.alphaF());
    QColor middle = colour;
    // The middle stop bends the falloff so that most of the light stays near the centre. An opaque
    // colour at strength 0.8 has alpha 0.8 in the centre, 0.28 at 45% of the radius and 0 at the
    // edge.
    middle.setAlphaF(inner.alphaF() * 0.35);
    QColor outer = colour;
    outer.setAlpha(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(0.45, middle);
    gradient.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

void roundLight(QPainter& painter, const QPointF& centre, qreal radius, const QColor& colour, qreal level)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 200));
    painter.drawEllipse(centre, radius, radius);
    // The lens covers 78% of the radius; the rest of the dark disc stays visible as the rim.
    const qreal lens = radius * 0.78;
    QRadialGradient body(centre - QPointF(lens * 0.3, lens * 0.3), lens * 1.3);
    // The highlight sits up and to the left, and its share of white goes from 0.1 when off to 0.45
    // at full level, so an unlit lens still looks like glass.
    body.setColorAt(0, mixed(dimmed(colour, level), Qt::white, 0.35 * level + 0.1));
    body.setColorAt(1, dimmed(colour, level * 0.8));
    painter.setBrush(body);
    painter.drawEllipse(centre, lens, lens);
    painter.restore();
}

void screw(QPainter& painter, const QPointF& centre, qreal radius, qreal slotDegrees)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 120));
    painter.drawEllipse(centre + QPointF(0, 0.6), radius + 0.6, radius + 0.6);
    QRadialGradient head(centre - QPointF(radius * 0.4, radius * 0.5), radius * 1.6);
    head.setColorAt(0, grey(150));
    head.setColorAt(1, grey(52));
    painter.setBrush(head);
    painter.drawEllipse(centre, radius, radius);
    // The slot's angle is counted from the horizontal and grows clockwise, as y points down. This
    // differs from pointOnDial, which starts at the bottom.
    const qreal a = slotDegrees * kPi / 180;
    const QPointF d(std::cos(a) * radius * 0.8, std::sin(a) * radius * 0.8);
    // The slot is never thinner than 0.9 pixels: a radius of 3 would give 0.84, which is raised,
    // while a radius of 4 gives 1.12.
    painter.setPen(QPen(grey(25), std::max<qreal>(0.9, radius * 0.28), Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(centre - d, centre + d);
    painter.restore();
}

QPointF pointOnDial(const QPointF& centre, qreal radius, qreal degrees)
{
    // Angle 0 is straight below the centre, 90 is to the left, 180 above and 270 to the right. The
    // minus before the sine is what makes the angle run clockwise on screen.
    const qreal a = degrees * kPi / 180;
    return QPointF(centre.x() - radius * std::sin(a), centre.y() + radius * std::cos(a));
}

void knob(QPainter& painter, const QPointF& centre, qreal radius, KnobFinish finish, qreal value)
{
    // The knob is built from the outside in: shadow, skirt, knurls, cap, sheen and pointer. Only
    // the pointer depends on value, so all frames of one knob share the same body.
    const bool silver = finish == KnobFinish::Silver;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter.save();
    painter.setPen(Qt::NoPen);

    // Shadow cast downwards on the panel.
    QRadialGradient shadow(centre + QPointF(0, radius * 0.12), radius * 1.14);
    // The shadow is at full strength out to 0.78 of its own radius, about 0.89 of the knob's, and
    // fades from there. Being shifted down by 0.12, it shows to 1.26 radii below the centre but
    // only 1.02 above, so the image needs more room below.
    shadow.setColorAt(0.78, QColor(0, 0, 0, 150));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setBrush(shadow);
    painter.drawEllipse(centre + QPointF(0, radius * 0.12), radius * 1.14, radius * 1.14);

    // Skirt with a knurled rim.
    painter.setPen(QPen(QColor(0, 0, 0, 220), std::max<qreal>(0.6, radius * 0.05)));
    painter.setBrush(vertical(box, silver ? grey(190) : grey(74), silver ? grey(78) : grey(8)));
    painter.drawEllipse(centre, radius, radius);
    // Small knobs get half as many knurls, so the strokes do not run into one another.
    const int knurls = radius > 10 ? 40 : 20;
    for (int i = 0; i < knurls; ++i) {
        const qreal degrees = 360.0 * i / knurls;
        // Lit from above: the upper knurls catch light, the lower ones shade.
        const qreal light = 0.5 - 0.5 * std::cos(degrees * kPi / 180);
        // The light value is 1 at the top and 0 at the bottom. The top knurl is white with alpha
        // 45, the bottom one black with alpha 65, and the strokes weaken towards the sides.
        painter.setPen(QPen(light > 0.5 ? QColor(255, 255, 255, static_cast<int>(70 * (light - 0.5)) + 10)
                                        : QColor(0, 0, 0, static_cast<int>(90 * (0.5 - light)) + 20),
                            std::max<qreal>(0.5, radius * 0.045)));
        painter.drawLine(pointOnDial(centre, radius * 0.84, degrees), pointOnDial(centre, radius * 0.97, degrees));
    }

    // Cap.
    const qreal cap = radius * 0.76;
    const QRectF capBox(centre.x() - cap, centre.y() - cap, 2 * cap, 2 * cap);
    painter.setPen(QPen(QColor(0, 0, 0, 170), std::max<qreal>(0.6, radius * 0.05)));
    painter.setBrush(vertical(capBox, silver ? grey(246) : grey(66), silver ? grey(150) : grey(20)));
    painter.drawEllipse(centre, cap, cap);
    painter.setPen(Qt::NoPen);
    if (silver) {
        // Spun-metal sheen, fixed to the light, not to the knob.
        QConicalGradient spun(centre, 90);
        const QColor clear(255, 255, 255, 0);
        // The stops alternate every 45 degrees, bright at top and bottom and dark at both sides.
        // The first and last stop must be equal, or a seam would show where the gradient closes.
        spun.setColorAt(0.0, QColor(255, 255, 255, 40));
        spun.setColorAt(0.125, clear);
        spun.setColorAt(0.25, QColor(0, 0, 0, 22));
        spun.setColorAt(0.375, clear);
        spun.setColorAt(0.5, QColor(255, 255, 255, 40));
        spun.setColorAt(0.625, clear);
        spun.setColorAt(0.75, QColor(0, 0, 0, 22));
        spun.setColorAt(0.875, clear);
        spun.setColorAt(1.0, QColor(255, 255, 255, 40));
        painter.setBrush(spun);
        painter.drawEllipse(centre, cap * 0.97, cap * 0.97);
    }
    QRadialGradient sheen(centre - QPointF(0, cap * 0.55), cap * 0.9);
    sheen.setColorAt(0, QColor(255, 255, 255, silver ? 110 : 45));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(sheen);
    painter.drawEllipse(centre, cap * 0.96, cap * 0.96);

    // Pointer from near the centre across the cap onto the skirt.
    const qreal degrees = 30.0 + 300.0 * std::clamp<qreal>(value, 0, 1);
    // The sweep leaves 60 degrees free at the bottom: value 0 points to the lower left at 30
    // degrees, 0.5 straight up at 180 and 1 to the lower right at 330.
    const QColor pointer = silver ? grey(22) : grey(240);
    painter.setPen(QPen(pointer, std::max<qreal>(1.1, radius * 0.13), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(pointOnDial(centre, radius * 0.26, degrees), pointOnDial(centre, radius * 0.9, degrees));
    painter.restore();
}

void dialScale(QPainter& painter, const QPointF& centre, qreal radius, int ticks, const QRectF& clip)
{
    painter.save();
    painter.setClipRect(clip);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < ticks; ++i) {
        // The marks use the knob's sweep, so mark i sits where the pointer stands at value i /
        // (ticks - 1); 11 ticks are 30 degrees apart. At least two ticks are needed because of
        // that divisor.
        const qreal degrees = 30.0 + 300.0 * i / (ticks - 1);
        const bool end = i == 0 || i == ticks - 1;
        painter.setBrush(end ? grey(205) : grey(130));
        const QPointF at = pointOnDial(centre, radius, degrees);
        // A mark whose centre lies outside is dropped whole; the clip region then only trims dots
        // that straddle the edge.
        if (!clip.contains(at))
            continue;
        painter.drawEllipse(at, end ? 1.2 : 0.7, end ? 1.2 : 0.7);
    }
    painter.restore();
}

QPainterPath condensedTextPath(const QString& text, qreal pixelSize, qreal spacing)
{
    const QRawFont font = condensedRawFont(pixelSize);
    // Glyphs are set one after another by their plain advances, without kerning. An invalid font
    // yields no glyphs and so an empty path.
    const QVector<quint32> glyphs = font.glyphIndexesForString(text);
    const QVector<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    QPainterPath path;
    qreal x = 0;
    for (int i = 0; i < glyphs.size(); ++i) {
        path.addPath(font.pathForGlyph(glyphs[i]).translated(x, 0));
        // The value lookup gives a zero advance if one is missing. Spacing after the last letter
        // moves x only and adds nothing to the outline.
        x += advances.value(i).x() + spacing;
    }
    return path;
}

} // namespace artbuilder
