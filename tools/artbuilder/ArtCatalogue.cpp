/*
 * Draws the pictures of a drum machine's skin in code, so that no bitmap sources are needed. A
 * catalogue, built once, pairs each picture's file name pattern, size and frame count with a draw
 * function and, where it has lettering, the rectangles that lettering occupies. renderArtFrame
 * seeds the random generator, sets up a painter scaled to the wanted resolution and passes the
 * draw function a DrawContext with the frame and whether to draw lettering. The draw functions
 * work in unscaled pixels and place their shapes for the size given in their catalogue entry, so
 * the two must change together. The bytes of the lettering font are shared state, loaded at first
 * use unless a file was set before.
 */
#include "tools/artbuilder/ArtCatalogue.h"

#include "platform/os/Random.h"
#include "tools/artbuilder/ArtPainting.h"
#include "tools/artbuilder/PixelFont.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace artbuilder {

namespace {

// Whole contents of the font file in use. Empty means none has been loaded, which condensedRawFont
// takes as the sign to read the default one.
QByteArray g_condensedFontData;

// --- Colours of the machine -------------------------------------------------

const QColor kPanelTop(54, 57, 62);
const QColor kPanelBottom(33, 35, 39);
const QColor kAmber(255, 150, 40);
const QColor kRed(255, 62, 40);
const QColor kGreen(120, 235, 50);
const QColor kDisplayGreen(155, 223, 17);

// The gradient runs between the top and bottom of this very rectangle, so it has to be made anew
// for each shape it fills; beyond the edges the end colours simply continue.
QLinearGradient verticalGradient(const QRectF& rect, const QColor& top, const QColor& bottom)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

// The index follows the order of the rectangles in the catalogue entry. at() throws when the entry
// has fewer than the draw function asks for, so a missing rectangle shows at once.
QRectF legendRect(const DrawContext& context, std::size_t index)
{
    return context.image->legendRects.at(index);
}

// Frame k of n as a level from 0 to 1.
qreal frameLevel(const DrawContext& context)
{
    // In a strip of 65 frames, frame 0 gives 0, frame 32 gives 0.5 and frame 64 gives 1. A single
    // picture gives 0 rather than dividing by zero.
    const int frames = context.image->frames;
    return frames > 1 ? static_cast<qreal>(context.frame) / (frames - 1) : 0.0;
}

// --- Panels and backdrops -------------------------------------------------

void drawBackdrop(QPainter& p, const DrawContext& c)
{
    const QRectF all(QPointF(0, 0), c.image->size);
    anodisedPanel(p, c, all, QColor(40, 42, 46), QColor(22, 23, 26));
}

// Paints from back to front: the metal plate, the darker channel section, then seams, recess and
// screws over both. The numbers are positions on the 860 x 364 picture, so moving a seam does not
// move the controls the skin puts there.
void drawMainPanel(QPainter& p, const DrawContext& c)
{
    const QRectF all(0, 0, 860, 364);
    anodisedPanel(p, c, all, kPanelTop, kPanelBottom);
    // The channel section sits a shade darker, as a separate plate.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 34));
    p.drawRect(QRectF(270, 0, 590, 292));
    p.restore();
    seamVertical(p, 268, 0, 364);
    seamHorizontal(p, 270, 860, 292);
    // Nine seams divide the section into ten strips 57 pixels apart: the first is at 273 + 57 -
    // 1.5 = 328.5 and the last at 784.5.
    for (int n = 1; n < 10; ++n)
        seamVertical(p, 273 + 57 * n - 1.5, 4, 289);
    // The left section: display and logo on top, the global knobs, the kit
    // row and the transport row, each on its own engraved field.
    seamHorizontal(p, 0, 268, 244);
    seamHorizontal(p, 0, 268, 285);
    // Small recess behind the kit row's caption and loader.
    recess(p, QRectF(24, 252, 242, 28), 4, QColor(20, 21, 24), QColor(28, 30, 33));
    // Screws in the corners of the plates.
    screw(p, QPointF(8, 8), 3.2, 30);
    screw(p, QPointF(8, 356), 3.2, 110);
    screw(p, QPointF(259, 8), 3.2, 75);
    screw(p, QPointF(852, 356), 3.2, 160);
}

// Serves both footer pictures, which differ only in the recess for the preset slot. The name
// starts one pixel inside its legend rectangle because pixelLegend adds that margin, so it lands
// at (788, 15).
void drawFooter(QPainter& p, const DrawContext& c, bool presetSlot)
{
    const QRectF all(0, 0, 860, 36);
    anodisedPanel(p, c, all, QColor(30, 32, 35), QColor(19, 20, 22));
    seamHorizontal(p, 0, 860, 0);
    if (presetSlot)
        recess(p, QRectF(264, 2, 348, 32), 5, QColor(12, 13, 14), QColor(20, 21, 23));
    screw(p, QPointF(10, 18), 3, 45);
    screw(p, QPointF(850, 18), 3, 120);
    if (c.legends)
        drawPixelText(p, legendRect(c, 0).topLeft() + QPointF(1, 1), QStringLiteral("ZOKA"), 1, grey(96));
}

// A rounded panel whose centre bands are uniform (no grain), for nine-patch
// stretching and tiling.
void drawBumpPanel(QPainter& p, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom,
                   const QColor& border)
{
    // Three filled shapes lie on top of each other, each one pixel further in and with a radius
    // one smaller, which leaves a dark outline and a border one pixel wide. The radius has to be
    // larger than 2 for the face to keep rounded corners. The border colour fills the whole inner
    // shape, so a translucent face lets it show through slightly.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(rect, radius, radius);
    const QRectF inner = rect.adjusted(1, 1, -1, -1);
    p.setBrush(border);
    p.drawRoundedRect(inner, radius - 1, radius - 1);
    const QRectF face = inner.adjusted(1, 1, -1, -1);
    // Equal colours give a plain brush, so the face is the same in both directions and can be
    // tiled; a gradient stays uniform only along the width.
    p.setBrush(top == bottom ? QBrush(top) : QBrush(verticalGradient(face, top, bottom)));
    p.drawRoundedRect(face, radius - 2, radius - 2);
    p.restore();
}

void drawDialogBackground(QPainter& p, const DrawContext&)
{
    drawBumpPanel(p, QRectF(0, 0, 96, 96), 12, QColor(34, 36, 40, 245), QColor(34, 36, 40, 245),
                  QColor(92, 96, 102));
}

void drawSetupBackground(QPainter& p, const DrawContext&)
{
    drawBumpPanel(p, QRectF(0, 0, 150, 150), 14, QColor(26, 28, 31, 238), QColor(26, 28, 31, 238),
                  QColor(84, 88, 94));
}

void drawSeparatingLine(QPainter& p, const DrawContext&)
{
    // Rows 5 to 14 are the uniform band; the ends fade out.
    for (int y = 0; y < 20; ++y) {
        // Distance to the nearer end, so both ends fade alike: row 0 and row 19 get alpha 25, row
        // 4 gets 125, and from row 5 the full 150 holds.
        const int fromEnd = std::min(y, 19 - y);
        const int alpha = fromEnd >= 5 ? 150 : 150 * (fromEnd + 1) / 6;
        p.fillRect(QRectF(0, y, 1, 1), QColor(110, 114, 120, alpha));
    }
}

// --- Displays ---------------------------------------------------------------

void drawMatrixBackground(QPainter& p, const DrawContext& c)
{
    recess(p, QRectF(0, 0, 243, 132), 5, QColor(16, 17, 19), QColor(11, 12, 13));
    // The step screen behind the cells.
    recess(p, QRectF(56, 21, 186, 108), 3, QColor(6, 7, 8), QColor(9, 10, 11));
    // Faint lane rules of the screen.
    p.save();
    p.setPen(QPen(QColor(255, 255, 255, 10), 1));
    for (int lane = 1; lane < 10; ++lane) {
        // Lanes are 10.1 pixels apart; cutting the product to a whole number and taking off a half
        // centres each line on one pixel row. Lane 1 falls at 33.5 and lane 9 at 113.5.
        const qreal y = 24 + std::trunc(lane * 10.1) - 0.5;
        p.drawLine(QPointF(58, y), QPointF(240, y));
    }
    p.restore();
    // The grain is laid last, over recesses and rules alike, and its area stays one pixel inside
    // the picture's edge.
    QPainterPath area;
    area.addRoundedRect(QRectF(1, 1, 241, 130), 4, 4);
    grain(p, c, area, 4, false);
}

// Step display cells: 13-pixel grid; every picture keeps inside the top-left
// 10 x 9 pixels so neighbouring lanes (10 pixels apart) never overlap.
const QRectF kCellLens(1, 1, 9, 8);

void drawCell(QPainter& p, int column, int row, const QColor& colour, qreal level, bool halo)
{
    // Cells sit on the 13-pixel grid with the lens one pixel in: column 2, row 7 puts its top left
    // corner at (27, 92).
    const QRectF lens = kCellLens.translated(column * 13, row * 13);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 200));
    p.drawRoundedRect(lens, 1.5, 1.5);
    const QRectF face = lens.adjusted(0.8, 0.8, -0.8, -0.8);
    // The share of white grows with the level, so a bright cell looks hot at the top while a faint
    // one keeps its plain colour.
    p.setBrush(verticalGradient(face, mixed(dimmed(colour, level), Qt::white, 0.25 * level),
                                dimmed(colour, level * 0.85)));
    p.drawRoundedRect(face, 1, 1);
    if (halo)
        glow(p, lens.center(), 4.5, mixed(colour, Qt::white, 0.5), 0.5 * level);
    p.restore();
}

// One sheet holds all cell pictures, found by column and row, so a moved cell would show the wrong
// state. The set step has levels 0.45, 0.725 and 1; the glow climbs from 0.25 to 1 in eight steps
// and gains a halo from the fifth.
void drawPatternElements(QPainter& p, const DrawContext&)
{
    // Column 0, rows 0 to 2: a set step at its three levels.
    for (int row = 0; row < 3; ++row)
        drawCell(p, 0, row, kRed, 0.45 + 0.275 * row, false);
    // Column 0, row 4: an empty step.
    drawCell(p, 0, 4, grey(120), 0.12, false);
    // Column 2, rows 0 to 7: the glow, faintest to brightest.
    for (int row = 0; row < 8; ++row)
        drawCell(p, 2, row, kAmber, 0.25 + 0.75 * row / 7.0, row >= 4);
}

void drawPatternNameBack(QPainter& p, const DrawContext&)
{
    drawBumpPanel(p, QRectF(0, 0, 40, 14), 4, QColor(6, 7, 8), QColor(12, 13, 14), QColor(44, 46, 50));
}

void drawMultiPurposeDisplay(QPainter& p, const DrawContext&)
{
    // Flat glass in the middle: the skin tiles it both ways from 5-pixel
    // edges, so shading lives in the edges only.
    drawBumpPanel(p, QRectF(0, 0, 194, 27), 5, QColor(8, 15, 6), QColor(8, 15, 6), QColor(50, 54, 58));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    // This shadow and the light band below it fill rows 2 to 4, inside the 5-pixel top edge, so
    // the tiled middle stays flat.
    p.drawRect(QRectF(5, 2, 184, 1));
    p.setBrush(QColor(255, 255, 255, 14));
    p.drawRect(QRectF(5, 3, 184, 2));
    p.restore();
}

// --- Menus and fields -----------------------------------------------------

void drawMenuField(QPainter& p, const QColor& border, bool arrow)
{
    // The arrow takes its colour from the border, lightened, so a brighter field gets a brighter
    // arrow without a colour of its own.
    drawBumpPanel(p, QRectF(0, 0, 50, 20), 4, QColor(4, 4, 5), QColor(12, 12, 13), border);
    if (arrow) {
        QPainterPath triangle;
        triangle.moveTo(42, 8);
        triangle.lineTo(47, 8);
        triangle.lineTo(44.5, 12);
        triangle.closeSubpath();
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(mixed(border, Qt::white, 0.3));
        p.drawPath(triangle);
        p.restore();
    }
}

void drawSetupDropDown(QPainter& p, const DrawContext&)
{
    drawBumpPanel(p, QRectF(0, 0, 65, 21), 4, QColor(8, 8, 9), QColor(16, 16, 18), QColor(86, 90, 96));
    p.save();
    p.setPen(QPen(QColor(86, 90, 96), 1));
    // The rule at x = 50.5 covers a single pixel column and parts the text area from the arrow,
    // which is centred at 57.5 in the space to its right.
    p.drawLine(QPointF(50.5, 3), QPointF(50.5, 18));
    QPainterPath triangle;
    triangle.moveTo(54, 9);
    triangle.lineTo(61, 9);
    triangle.lineTo(57.5, 13.5);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(grey(190));
    p.drawPath(triangle);
    p.restore();
}

// --- Buttons --------------------------------------------------------------

const QColor kCapTop(68, 71, 76);
const QColor kCapBottom(36, 38, 42);

// Pressing moves the cap down one pixel and swaps the gradient: the bottom colour goes on top, so
// the light seems to fall into the cap instead of onto it.
void drawDarkButton(QPainter& p, const QRectF& rect, qreal radius, bool pressed)
{
    if (pressed)
        pressedCap(p, rect.translated(0, 1), radius, kCapBottom, kCapTop.darker(110));
    else
        keyCap(p, rect, radius, kCapTop, kCapBottom);
}

// A backlit cap: lit from inside, its colour glowing through.
void drawLitButton(QPainter& p, const QRectF& rect, qreal radius, const QColor& light)
{
    // The cap is drawn in the pressed position, one pixel lower, and the glow's centre moves with
    // it. The glow's radius follows the longer side: a cap of 52 x 27 gets 28.6 pixels.
    pressedCap(p, rect.translated(0, 1), radius, mixed(light, Qt::white, 0.45), light);
    glow(p, rect.center() + QPointF(0, 1), std::max(rect.width(), rect.height()) * 0.55,
         mixed(light, Qt::white, 0.6), 0.35);
}

// Buttons whose face keeps uniform centre columns (drawn with bumps).
void drawPillButton(QPainter& p, const QRectF& rect, qreal radius, bool lit, const QColor& light)
{
    if (lit)
        drawBumpPanel(p, rect, radius, mixed(light, Qt::white, 0.45), light, QColor(20, 22, 18));
    else
        drawBumpPanel(p, rect, radius, kCapTop, kCapBottom, QColor(12, 12, 13));
    // Top highlight, uniform along the width.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, lit ? 90 : 40));
    // The highlight leaves out both rounded corners: on a button 100 wide with radius 6 it is 88
    // pixels long. Every column between the corners is therefore alike, which stretching the
    // middle relies on.
    p.drawRect(QRectF(rect.left() + radius, rect.top() + 2, rect.width() - 2 * radius, 1));
    p.restore();
}

// Solo and Mute caps: dark when off, lit at a level otherwise.
void drawSmallButton(QPainter& p, const QColor& light, qreal level)
{
    const QRectF cap(2, 2, 20, 22);
    // At level 0 the dark cap is drawn and the light colour is not used, so the colour given for
    // an off button has no effect.
    if (level <= 0)
        drawDarkButton(p, cap, 3, false);
    else
        drawLitButton(p, cap, 3, dimmed(light, level));
}

void drawArrowKey(QPainter& p, bool left)
{
    keyCap(p, QRectF(1, 1, 21, 20), 3, kCapTop, kCapBottom);
    QPainterPath arrow;
    const qreal cx = 11.5;
    const qreal cy = 10.5;
    // Both arrows are the same triangle, 6 wide and 8 high, mirrored about cx.
    if (left) {
        arrow.moveTo(cx - 3.5, cy);
        arrow.lineTo(cx + 2.5, cy - 4);
        arrow.lineTo(cx + 2.5, cy + 4);
    } else {
        arrow.moveTo(cx + 3.5, cy);
        arrow.lineTo(cx - 2.5, cy - 4);
        arrow.lineTo(cx - 2.5, cy + 4);
    }
    arrow.closeSubpath();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(grey(170));
    p.drawPath(arrow);
    p.restore();
}

void drawSetupX(QPainter& p, bool lit)
{
    // The round caps reach 0.8 pixel past the ends of the strokes, which still fits the picture of
    // 10 x 10 because the strokes stop 2 pixels from its edge.
    p.save();
    p.setPen(QPen(lit ? grey(235) : grey(140), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2, 2), QPointF(8, 8));
    p.drawLine(QPointF(8, 2), QPointF(2, 8));
    p.restore();
}

// --- Transport keys ---------------------------------------------------------

void drawTransportKey(QPainter& p, bool pressed)
{
    // A pressed key sits 1.5 pixels lower. The cap carries no sign, so the callers must move
    // theirs by the same amount or it will seem to slide on the key.
    const QRectF cap(2, 1, 35, 40);
    if (pressed)
        pressedCap(p, cap.translated(0, 1.5), 4, QColor(38, 40, 44), QColor(58, 61, 66));
    else
        keyCap(p, cap, 4, QColor(74, 77, 82), QColor(38, 40, 44));
}

void drawPlayKey(QPainter& p, const DrawContext& c, bool pressed)
{
    drawTransportKey(p, pressed);
    // Playing comes from the frame and pressed from the caller, so the two strips of two frames
    // cover all four combinations.
    const bool playing = c.frame == 1;
    const qreal dy = pressed ? 1.5 : 0;
    QPainterPath triangle;
    triangle.moveTo(15, 12 + dy);
    triangle.lineTo(26, 19.5 + dy);
    triangle.lineTo(15, 27 + dy);
    triangle.closeSubpath();
    if (playing)
        glow(p, QPointF(19.5, 19.5 + dy), 13, kGreen, 0.45);
    p.save();
    p.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
    p.setBrush(playing ? mixed(kGreen, Qt::white, 0.25) : dimmed(kGreen, 0.18));
    p.drawPath(triangle);
    p.restore();
}

void drawStopKey(QPainter& p, bool lit)
{
    // Unlike the play key, this one has a single state: when lit it is also drawn pressed, and the
    // square moves down with the cap.
    drawTransportKey(p, lit);
    const qreal dy = lit ? 1.5 : 0;
    const QRectF square(14, 14 + dy, 11, 11);
    if (lit)
        glow(p, square.center(), 12, kRed, 0.45);
    p.save();
    p.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
    p.setBrush(lit ? mixed(kRed, Qt::white, 0.2) : dimmed(kRed, 0.18));
    p.drawRect(square);
    p.restore();
}

void drawTripletKey(QPainter& p, const DrawContext& c, bool lit)
{
    const QRectF cap(2, 2, 27, 30);
    if (lit)
        drawLitButton(p, cap, 3, kAmber);
    else
        drawDarkButton(p, cap, 3, false);
    // Without legends the cap is complete as it stands; bracket and figure are both lettering and
    // are left out together.
    if (!c.legends)
        return;
    // The triplet sign: a bracket over a "3".
    const QRectF area = legendRect(c, 0);
    const QColor ink = lit ? QColor(60, 30, 6) : grey(200);
    const qreal dy = lit ? 1 : 0;
    p.save();
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::NoBrush);
    const qreal top = area.top() + 1.5 + dy;
    p.drawLine(QPointF(area.left() + 1.5, top + 4), QPointF(area.left() + 1.5, top));
    p.drawLine(QPointF(area.left() + 1.5, top), QPointF(area.right() - 1.5, top));
    p.drawLine(QPointF(area.right() - 1.5, top), QPointF(area.right() - 1.5, top + 4));
    p.restore();
    // The floor keeps the figure on whole pixels: the legend's centre is at 15.5, so the text
    // starts at 10 and its squares stay sharp.
    drawPixelText(p, QPointF(std::floor(area.center().x() - 5), area.top() + 5 + dy), QStringLiteral("3"), 2, ink);
}

// --- Pads -------------------------------------------------------------------

void drawPad(QPainter& p, const DrawContext& c, bool white, bool pressed)
{
    // Written for strips of four frames, giving 0, 1/3, 2/3 and 1. With another frame count the
    // divisor has to change too.
    const qreal level = c.frame / 3.0;
    const QRectF cap = pressed ? QRectF(3, 3, 33, 35) : QRectF(2, 1, 35, 37);
    const QColor top = white ? QColor(206, 206, 200) : QColor(72, 74, 79);
    const QColor bottom = white ? QColor(164, 164, 158) : QColor(40, 42, 46);
    // Backlight shines through the rubber.
    const QColor lit = mixed(kAmber, Qt::white, white ? 0.35 : 0.1);
    const QColor litTop = mixed(top, lit, 0.8 * level);
    const QColor litBottom = mixed(bottom, lit, 0.7 * level);
    if (pressed)
        pressedCap(p, cap, 5, litTop.darker(108), litBottom);
    else
        keyCap(p, cap, 5, litTop, litBottom);
    // The test is needed because the glow starts from 0.25; without it an unlit pad would shine.
    if (level > 0)
        glow(p, cap.center(), 18, mixed(kAmber, Qt::white, 0.4), 0.25 + 0.35 * level);
}

void drawPadsBack(QPainter& p, const DrawContext& c)
{
    recess(p, QRectF(0, 0, 579, 66), 6, QColor(14, 15, 17), QColor(20, 21, 23));
    // The pads are 36 pixels apart except that the fourteenth sits at 467 instead of 468, so the
    // positions are listed and not computed.
    const int padX[16] = {0, 36, 72, 108, 144, 180, 216, 252, 288, 324, 360, 396, 432, 467, 504, 540};
    p.save();
    p.setPen(Qt::NoPen);
    for (int x : padX) {
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawRoundedRect(QRectF(x + 1.5, 5.5, 36, 39), 6, 6);
    }
    p.restore();
    QPainterPath area;
    area.addRoundedRect(QRectF(1, 1, 577, 64), 5, 5);
    grain(p, c, area, 4, false);
}

// Draws one number eleven times down the picture, in cells 24 pixels high, from unlit at the top
// to brightest at the bottom. The place of the text repeats the formula used for the legend
// rectangles in buildCatalogue, where each rectangle starts one pixel further left and up; change
// both together.
void drawEventNumber(QPainter& p, const DrawContext& c, int number)
{
    const QString text = QString::number(number);
    const qreal square = 2;
    const qreal width = pixelTextWidth(text) * square;
    for (int level = 0; level <= 10; ++level) {
        const QRectF rect = legendRect(c, static_cast<std::size_t>(level));
        const QPointF at(std::floor((31 - width) / 2), level * 24 + 5);
        if (!c.legends)
            continue;
        const qreal t = level / 10.0;
        if (level > 0) {
            // The halo is the same text drawn four times, one pixel to each side, with an alpha
            // that rises to 60 at level 10. The clip keeps it inside the legend rectangle, so no
            // trace of lettering falls outside the place declared for it.
            QColor halo = kAmber;
            halo.setAlpha(static_cast<int>(60 * t));
            p.save();
            p.setClipRect(rect);
            for (const QPointF& d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
                drawPixelText(p, at + d, text, square, halo);
            p.restore();
        }
        // Level 0 has a dull colour of its own. From level 1 the ink runs from dimmed amber
        // towards amber mixed with white, which it reaches at t = 1.
        const QColor ink = level == 0 ? QColor(58, 52, 48) : mixed(dimmed(kAmber, 0.3), mixed(kAmber, Qt::white, 0.3), t);
        drawPixelText(p, at, text, square, ink);
    }
}

// --- Lights -------------------------------------------------------------------

void drawTriggerLight(QPainter& p, const DrawContext& c)
{
    // The animation runs backwards in brightness: of seven frames, frame 0 gives 1, frame 3 gives
    // 0.5 and frame 6 gives 0.
    const qreal level = 1.0 - frameLevel(c); // frame 0 fully lit, the last dark
    const QRectF lens(6, 4, 24, 6);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 200));
    p.drawRoundedRect(lens.adjusted(-1, -1, 1, 1), 2.5, 2.5);
    p.setBrush(verticalGradient(lens, mixed(dimmed(kRed, level), Qt::white, 0.3 * level), dimmed(kRed, level * 0.85)));
    p.drawRoundedRect(lens, 2, 2);
    p.restore();
    if (level > 0)
        glow(p, lens.center(), 17, kRed, 0.55 * level);
}

void drawAutomationLight(QPainter& p, const DrawContext& c)
{
    // 0 off; then the host's read, write and touch states.
    const QColor colours[4] = {grey(70), QColor(60, 220, 60), QColor(255, 40, 30), QColor(255, 200, 0)};
    // The frame indexes the four colours directly, so the strip must not have more than four
    // frames. Frame 0 also gets level 0, which draws the lens unlit.
    roundLight(p, QPointF(3, 3), 2.9, colours[c.frame], c.frame == 0 ? 0.0 : 1.0);
}

void drawSelectedColumn(QPainter& p, const DrawContext& c)
{
    // Every strip is 56 pixels wide; the tenth image is wider, but its strip
    // shows only the first 56 columns, so the glow keeps to those.
    const QRectF strip(0, 0, 56, c.image->size.height());
    // The inset is half the width of the 3-pixel pen used below, so even the wide soft outline
    // ends exactly at the strip's edge.
    const QRectF frame = strip.adjusted(1.5, 1.5, -1.5, -1.5);
    p.save();
    p.setBrush(QColor(255, 170, 80, 22));
    p.setPen(QPen(QColor(255, 170, 80, 190), 1.2));
    p.drawRoundedRect(frame, 5, 5);
    p.setPen(QPen(QColor(255, 170, 80, 50), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 5, 5);
    p.restore();
}

// --- Switches, faders, knobs ---------------------------------------------------

void drawVerticalSwitch(QPainter& p, const DrawContext& c)
{
    const int positions = c.image->frames;
    recess(p, QRectF(4, 2, 9, 38), 4, QColor(6, 6, 7), QColor(16, 17, 18));
    const qreal top = 9;
    const qreal bottom = 33;
    // Spreads the positions evenly from top to bottom: two give 9 and 33, three give 9, 21 and 33.
    // The lever reaches 6 pixels either side, so it stays between 3 and 39, inside the slot.
    const qreal y = positions > 1 ? top + (bottom - top) * c.frame / (positions - 1) : top;
    const QRectF lever(1.5, y - 6, 14, 12);
    keyCap(p, lever, 2.5, grey(232), grey(150));
    p.save();
    p.setPen(QPen(QColor(0, 0, 0, 80), 1));
    for (int i = -1; i <= 1; ++i)
        p.drawLine(QPointF(4.5, y + 2.5 * i + 0.5), QPointF(12.5, y + 2.5 * i + 0.5));
    p.restore();
}

// The middle mark is at 22.5, half of the 45-pixel width, and the end marks lie 16 pixels to each
// side. The half pixels make each mark cover a single column.
void drawFaderBack(QPainter& p, const DrawContext&)
{
    recess(p, QRectF(4, 4, 37, 5), 2.5, QColor(4, 4, 5), QColor(14, 14, 15));
    p.save();
    p.setPen(QPen(grey(150), 1));
    p.drawLine(QPointF(22.5, 11), QPointF(22.5, 14));
    p.setPen(QPen(grey(110), 1));
    p.drawLine(QPointF(6.5, 11), QPointF(6.5, 13));
    p.drawLine(QPointF(38.5, 11), QPointF(38.5, 13));
    p.restore();
}

void drawFaderHandle(QPainter& p, const DrawContext&)
{
    // The cap leaves 4 pixels free to its left and right, and the dark line at x = 9 marks its
    // centre, the point that shows the value.
    const QRectF cap(4, 4, 10, 14);
    keyCap(p, cap, 2, grey(210), grey(118));
    p.save();
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.drawLine(QPointF(9, 6), QPointF(9, 16));
    p.restore();
}

void drawDial(QPainter& p, const DrawContext& c, qreal radius, KnobFinish finish)
{
    // Dividing by 2.0 keeps the half pixel of odd sizes: the 15-pixel dial turns about 7.5.
    const QPointF centre(c.image->size.width() / 2.0, c.image->size.height() / 2.0);
    knob(p, centre, radius, finish, frameLevel(c));
}

// Dial scales: the dial's centre as seen from the scale image.
void drawDialBack(QPainter& p, const DrawContext& c, const QPointF& dialCentre, qreal radius)
{
    // The dial's centre may lie outside this picture: for the small dials it is at (14, -3), above
    // the top edge, so the picture holds only the part of the scale below the dial. The rectangle
    // passed last is the whole picture.
    dialScale(p, dialCentre, radius, 11, QRectF(QPointF(0, 0), c.image->size));
}

// --- The logo ------------------------------------------------------------------

void drawLogo(QPainter& p, const DrawContext& c)
{
    recess(p, QRectF(0, 0, 244, 26), 4, QColor(22, 23, 26), QColor(30, 32, 35));
    // Rectangle 0 holds the name and rectangle 1 the tag line. The first is read even when legends
    // are off, because the amber rule takes its place from it: 8 + 60 + 3.5 = 71.5.
    const QRectF word = legendRect(c, 0);
    // An amber rule between the name and the tag line.
    p.save();
    p.setPen(QPen(kAmber.darker(120), 1));
    p.drawLine(QPointF(word.right() + 3.5, 7), QPointF(word.right() + 3.5, 19));
    p.restore();
    if (!c.legends)
        return;
    // The name in brushed metal letters with an engraved shadow.
    QPainterPath letters = condensedTextPath(QStringLiteral("ZOKA"), 24, 1.5);
    // Any face keeps inside the name's place: a wide one is set smaller.
    const QRectF bounds = letters.boundingRect();
    // Takes the smallest of 1 and the two ratios, so letters are shrunk but never enlarged and
    // their proportions hold. The 2 taken off leaves a pixel free on each side: letters 116 wide
    // in the 60-wide place get 58 / 116 = 0.5.
    const qreal fit = std::min<qreal>({1.0, (word.width() - 2) / bounds.width(), (word.height() - 2) / bounds.height()});
    letters = QTransform::fromScale(fit, fit).map(letters);
    // Centring must follow the scaling, since scaling about the origin also moves the letters'
    // box.
    letters.translate(word.center() - letters.boundingRect().center());
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    // The shadow is the same path one pixel lower, painted first so that the metal letters cover
    // all but its lower rim.
    p.drawPath(letters.translated(0, 1));
    p.setBrush(verticalGradient(letters.boundingRect(), grey(246), grey(150)));
    p.drawPath(letters);
    p.restore();
    // The tag line beside the name.
    const QRectF tagLine = legendRect(c, 1);
    drawPixelText(p, tagLine.topLeft() + QPointF(1, 1), QStringLiteral("DRUM MACHINE"), 1, kAmber.darker(115));
}

// --- Building the catalogue ---------------------------------------------------

ArtImage single(const QString& name, int width, int height, DrawFunction draw, std::vector<QRectF> legends = {})
{
    // The last four characters are cut off without a check, so the name must end in ".png".
    // Keeping the ending apart lets frameName put the mark for double scale before it.
    ArtImage image;
    image.prefix = name.left(name.size() - 4);
    image.suffix = QStringLiteral(".png");
    image.size = QSize(width, height);
    image.draw = std::move(draw);
    image.legendRects = std::move(legends);
    return image;
}

ArtImage strip(const QString& prefix, int digits, int frames, int width, int height, DrawFunction draw)
{
    // Takes no legend rectangles, so a draw function used for a strip must not call legendRect.
    ArtImage image;
    image.prefix = prefix;
    image.suffix = QStringLiteral(".png");
    image.digits = digits;
    image.frames = frames;
    image.size = QSize(width, height);
    image.draw = std::move(draw);
    return image;
}

// A legend rectangle around text set in the pixel font at one pixel per square.
QRectF pixelLegend(qreal x, qreal y, const QString& text)
{
    // The margin of one pixel on each side means text set at (14, 7) has its rectangle start at
    // (13, 6). Draw functions that start from the rectangle add that pixel back.
    return QRectF(x - 1, y - 1, pixelTextWidth(text) + 2, kGlyphRows + 2);
}

// Lists the pictures group by group. findArtImage returns the first match, so a second entry with
// the same first name would never be found. The draw functions are kept for the whole run, long
// after this function has returned, so the lambdas capture by value.
std::vector<ArtImage> buildCatalogue()
{
    std::vector<ArtImage> all;
    const QString z = QStringLiteral("png/Zoka/");

    // The main page.
    all.push_back(single(z + "ZokaBackground.png", 860, 364, drawMainPanel));
    all.push_back(single(z + "ZokaLogo.png", 244, 26, drawLogo,
                         {QRectF(8, 1, 60, 24), pixelLegend(78, 10, QStringLiteral("DRUM MACHINE"))}));
    all.push_back(single(z + "MatrixBackground.png", 243, 132, drawMatrixBackground));
    all.push_back(single(z + "DrumPatternElements.png", 80, 150, drawPatternElements));
    all.push_back(single(z + "PatternNameBack.png", 40, 14, drawPatternNameBack));
    all.push_back(single(z + "CopyButtonOff.png", 46, 25,
                         [](QPainter& p, const DrawContext&) { drawDarkButton(p, QRectF(2, 1, 42, 21), 3, false); }));
    all.push_back(single(z + "CopyButtonOn.png", 46, 25, [](QPainter& p, const DrawContext&) {
        drawDarkButton(p, QRectF(2, 1, 42, 21), 3, true);
    }));
    all.push_back(single(z + "SmallBlackMenuGrey.png", 50, 20,
                         [](QPainter& p, const DrawContext&) { drawMenuField(p, QColor(96, 100, 106), true); }));
    all.push_back(single(z + "SmallBlackMenu.png", 50, 20,
                         [](QPainter& p, const DrawContext&) { drawMenuField(p, QColor(52, 54, 58), false); }));
    all.push_back(single(z + "SmallBlackMenuLightGrey.png", 50, 20,
                         [](QPainter& p, const DrawContext&) { drawMenuField(p, QColor(170, 174, 180), false); }));
    for (int n = 1; n <= 10; ++n)
        all.push_back(single(z + QStringLiteral("SelectedColumn%1.png").arg(n), n == 10 ? 60 : 56, 293,
                             drawSelectedColumn));
    all.push_back(single(z + "SoloButtonOff.png", 24, 27,
                         [](QPainter& p, const DrawContext&) { drawSmallButton(p, kAmber, 0); }));
    all.push_back(single(z + "SoloButtonOn.png", 24, 27,
                         [](QPainter& p, const DrawContext&) { drawSmallButton(p, QColor(255, 196, 40), 1); }));
    all.push_back(single(z + "MuteButtonOn.png", 24, 27,
                         [](QPainter& p, const DrawContext&) { drawSmallButton(p, kRed, 1); }));
    // The same red as the muted state but at level 0.45, so the two can be told apart at a glance.
    all.push_back(single(z + "MuteButtonSolo.png", 24, 27,
                         [](QPainter& p, const DrawContext&) { drawSmallButton(p, kRed, 0.45); }));
    all.push_back(single(z + "BlackButtonOff.png", 54, 30, [](QPainter& p, const DrawContext&) {
        keyCap(p, QRectF(1, 1, 52, 27), 3, QColor(46, 48, 52), QColor(14, 15, 17));
    }));
    all.push_back(single(z + "BlackButtonOn.png", 54, 30, [](QPainter& p, const DrawContext&) {
        drawLitButton(p, QRectF(1, 1, 52, 27), 3, QColor(214, 208, 192));
    }));
    all.push_back(strip(z + "BlackDial/BlackDial", 4, 65, 40, 40,
                        [](QPainter& p, const DrawContext& c) { drawDial(p, c, 15.5, KnobFinish::Black); }));
    all.push_back(single(z + "BlackDial/BlackDialBack.png", 30, 27, [](QPainter& p, const DrawContext& c) {
        drawDialBack(p, c, QPointF(14, -3), 18.5);
    }));
    all.push_back(single(z + "SmallHorFaderHandle.png", 18, 21, drawFaderHandle));
    all.push_back(single(z + "SmallHorFaderBack.png", 45, 17, drawFaderBack));
    all.push_back(strip(z + "Adjusterdial/AdjusterDial", 4, 33, 15, 15,
                        [](QPainter& p, const DrawContext& c) { drawDial(p, c, 6.4, KnobFinish::Black); }));
    all.push_back(strip(z + "LEDAnimation/LedAnimation_", 2, 7, 36, 14, drawTriggerLight));
    all.push_back(strip(z + "AutomationLED/AutoLEDsmall", 2, 4, 6, 6, drawAutomationLight));
    all.push_back(strip(z + "2StateVertSwitch", 4, 2, 17, 42, drawVerticalSwitch));
    all.push_back(strip(z + "3StateVertSwitch", 4, 3, 17, 42, drawVerticalSwitch));
    all.push_back(single(z + "TripletButtonOff.png", 31, 36,
                         [](QPainter& p, const DrawContext& c) { drawTripletKey(p, c, false); },
                         {QRectF(7, 7, 17, 21)}));
    // The legend is one pixel higher than in the unlit picture, 22 against 21, because the lit key
    // draws its sign one pixel lower.
    all.push_back(single(z + "TripletButtonOn.png", 31, 36,
                         [](QPainter& p, const DrawContext& c) { drawTripletKey(p, c, true); },
                         {QRectF(7, 7, 17, 22)}));
    all.push_back(strip(z + "SmallSilverDial/SmallSilverDial", 4, 65, 40, 40,
                        [](QPainter& p, const DrawContext& c) { drawDial(p, c, 15.5, KnobFinish::Silver); }));
    all.push_back(single(z + "SmallSilverDial/SmallSilverDialBack.png", 30, 27,
                         [](QPainter& p, const DrawContext& c) { drawDialBack(p, c, QPointF(14, -3), 18.5); }));
    all.push_back(strip(z + "BigSilverDial/BigSilverDial", 4, 65, 50, 50,
                        [](QPainter& p, const DrawContext& c) { drawDial(p, c, 20, KnobFinish::Silver); }));
    all.push_back(single(z + "BigSilverDial/BigSilverDialBack.png", 35, 29,
                         [](QPainter& p, const DrawContext& c) { drawDialBack(p, c, QPointF(16, -5), 23.5); }));
    all.push_back(strip(z + "EventKeys/PlayTabUp", 4, 2, 39, 45,
                        [](QPainter& p, const DrawContext& c) { drawPlayKey(p, c, false); }));
    all.push_back(strip(z + "EventKeys/PlayTabDown", 4, 2, 39, 45,
                        [](QPainter& p, const DrawContext& c) { drawPlayKey(p, c, true); }));
    all.push_back(single(z + "EventKeys/StopTabOff.png", 39, 45,
                         [](QPainter& p, const DrawContext&) { drawStopKey(p, false); }));
    all.push_back(single(z + "EventKeys/StopTabOn.png", 39, 45,
                         [](QPainter& p, const DrawContext&) { drawStopKey(p, true); }));
    // Draws nothing, which leaves the picture fully transparent: the button can be hit but is not
    // seen until its lit picture shows.
    all.push_back(single(z + "HiddenButtonOff.png", 6, 22, [](QPainter&, const DrawContext&) {}));
    all.push_back(single(z + "HiddenButtonOn.png", 6, 22, [](QPainter& p, const DrawContext&) {
        glow(p, QPointF(3, 11), 6, kAmber, 0.35);
    }));

    // The editor's backdrop and the missing-content dialog.
    all.push_back(single(QStringLiteral("png/visualized.png"), 860, 400, drawBackdrop));
    all.push_back(single(QStringLiteral("png/DialogBackground.png"), 96, 96, drawDialogBackground));
    all.push_back(single(QStringLiteral("png/SetupPageButtonOff.png"), 100, 25, [](QPainter& p, const DrawContext&) {
        drawPillButton(p, QRectF(0, 1, 100, 23), 6, false, kGreen);
    }));
    all.push_back(single(QStringLiteral("png/SetupPageButtonOn.png"), 100, 25, [](QPainter& p, const DrawContext&) {
        drawPillButton(p, QRectF(0, 1, 100, 23), 6, true, QColor(190, 222, 140));
    }));

    // The bottom bar.
    const QString f = z + QStringLiteral("Footer/");
    // Shared by both footer pictures, so the name stands at the same place with and without the
    // preset slot.
    const std::vector<QRectF> versionLegend = {pixelLegend(788, 15, QStringLiteral("ZOKA"))};
    all.push_back(single(f + "FooterFrame.png", 860, 36,
                         [](QPainter& p, const DrawContext& c) { drawFooter(p, c, true); }, versionLegend));
    all.push_back(single(f + "FooterFrameNoBrowser.png", 860, 36,
                         [](QPainter& p, const DrawContext& c) { drawFooter(p, c, false); }, versionLegend));
    const QString setup = QStringLiteral("SETUP");
    const QRectF setupLegend = pixelLegend(14, 7, setup);
    // The text's place is written out here and again in setupLegend; the two must agree, or the
    // lettering leaves its rectangle.
    all.push_back(single(f + "SetupPageOff.png", 57, 21, [setup](QPainter& p, const DrawContext& c) {
        drawPillButton(p, QRectF(1, 1, 55, 19), 4, false, kGreen);
        if (c.legends)
            drawPixelText(p, QPointF(14, 7), setup, 1, grey(175));
    }, {setupLegend}));
    all.push_back(single(f + "SetupPageOn.png", 57, 21, [setup](QPainter& p, const DrawContext& c) {
        drawPillButton(p, QRectF(1, 1, 55, 19), 4, true, QColor(170, 215, 90));
        if (c.legends)
            drawPixelText(p, QPointF(14, 7), setup, 1, QColor(30, 50, 12));
    }, {setupLegend}));
    all.push_back(single(f + "ButtonSaveOff.png", 41, 21,
                         [](QPainter& p, const DrawContext&) { keyCap(p, QRectF(1, 1, 39, 18), 3, kCapTop, kCapBottom); }));
    all.push_back(single(f + "ButtonSaveOn.png", 41, 21, [](QPainter& p, const DrawContext&) {
        drawLitButton(p, QRectF(1, 1, 39, 18), 3, QColor(200, 204, 196));
    }));
    all.push_back(single(f + "ButtonSquareOff.png", 23, 23,
                         [](QPainter& p, const DrawContext&) { keyCap(p, QRectF(1, 1, 21, 20), 3, kCapTop, kCapBottom); }));
    all.push_back(single(f + "ButtonSquareOn.png", 23, 23, [](QPainter& p, const DrawContext&) {
        drawLitButton(p, QRectF(1, 1, 21, 20), 3, QColor(170, 215, 90));
    }));
    all.push_back(single(f + "ButtonLeftOff.png", 23, 23, [](QPainter& p, const DrawContext&) { drawArrowKey(p, true); }));
    all.push_back(single(f + "ButtonRightOff.png", 23, 23, [](QPainter& p, const DrawContext&) { drawArrowKey(p, false); }));
    all.push_back(single(f + "MultiPurposeDisplay.png", 194, 27, drawMultiPurposeDisplay));
    all.push_back(single(f + "SetupXOff.png", 10, 10, [](QPainter& p, const DrawContext&) { drawSetupX(p, false); }));
    all.push_back(single(f + "SetupXOn.png", 10, 10, [](QPainter& p, const DrawContext&) { drawSetupX(p, true); }));

    // The pad strip.
    all.push_back(single(z + "PadsBack.png", 579, 66, drawPadsBack));
    const QString k = z + QStringLiteral("EventKeys/");
    all.push_back(strip(k + "EventKey_Off_", 4, 4, 39, 41,
                        [](QPainter& p, const DrawContext& c) { drawPad(p, c, true, false); }));
    all.push_back(strip(k + "EventKey_On_", 4, 4, 39, 41,
                        [](QPainter& p, const DrawContext& c) { drawPad(p, c, true, true); }));
    all.push_back(strip(k + "EventKeyBlack_Off_", 4, 4, 39, 41,
                        [](QPainter& p, const DrawContext& c) { drawPad(p, c, false, false); }));
    all.push_back(strip(k + "EventKeyBlack_On_", 4, 4, 39, 41,
                        [](QPainter& p, const DrawContext& c) { drawPad(p, c, false, true); }));
    for (int n = 1; n <= 16; ++n) {
        // Eleven rectangles, one for each brightness level, in the order drawEventNumber asks for
        // them. A wider number gets a wider rectangle that stays centred in the 31 pixels.
        std::vector<QRectF> levels;
        const qreal width = pixelTextWidth(QString::number(n)) * 2;
        for (int level = 0; level <= 10; ++level)
            levels.push_back(QRectF(std::floor((31 - width) / 2) - 1, level * 24 + 4, width + 2, 16));
        all.push_back(single(z + QStringLiteral("EventNumbers/EventNumbers%1.png").arg(n), 31, 264,
                             [n](QPainter& p, const DrawContext& c) { drawEventNumber(p, c, n); }, levels));
    }

    // The setup page.
    const QString s = z + QStringLiteral("SetupPage/");
    all.push_back(single(s + "SetupBackground.png", 150, 150, drawSetupBackground));
    all.push_back(single(s + "SeparatingLine.png", 1, 20, drawSeparatingLine));
    all.push_back(single(s + "SetupDropDownMenu.png", 65, 21, drawSetupDropDown));
    all.push_back(single(s + "SetupPageButtonOff.png", 64, 19, [](QPainter& p, const DrawContext&) {
        drawPillButton(p, QRectF(0, 0, 64, 19), 6, false, kGreen);
    }));
    all.push_back(single(s + "SetupPageButtonOn.png", 64, 19, [](QPainter& p, const DrawContext&) {
        drawPillButton(p, QRectF(0, 0, 64, 19), 6, true, QColor(190, 222, 140));
    }));
    return all;
}

// The 32-bit FNV-1a hash, taken over UTF-16 units instead of bytes. The multiplication is meant to
// wrap, which unsigned arithmetic defines. It yields the same value in every run, and the grain's
// repeatability rests on that; renaming a picture changes its grain.
unsigned nameSeed(const QString& name)
{
    unsigned hash = 2166136261u;
    for (QChar c : name) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

QString ArtImage::frameName(int frame, int scale) const
{
    QString name = prefix;
    if (digits > 0)
        name += QStringLiteral("%1").arg(frame, digits, 10, QLatin1Char('0'));
    if (scale == 2)
        name += QStringLiteral("@2x");
    return name + suffix;
}

const std::vector<ArtImage>& artCatalogue()
{
    // Built at the first call and kept until the program ends, so references and pointers into it
    // stay valid.
    static const std::vector<ArtImage> catalogue = buildCatalogue();
    return catalogue;
}

// Looks only at the name of an entry's first frame; any other name gives a null pointer, which the
// caller must check. The result points into the shared catalogue and must not be deleted.
const ArtImage* findArtImage(const QString& firstName)
{
    for (const ArtImage& image : artCatalogue()) {
        if (image.firstName() == firstName)
            return &image;
    }
    return nullptr;
}

QImage renderArtFrame(const ArtImage& image, int frame, int scale, bool legends)
{
    // The size is in device pixels: a dial of 40 x 40 becomes 80 x 80 at scale 2. A new QImage has
    // undefined contents, so it is cleared before anything is painted with partial cover.
    QImage result(image.size * scale, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    // Grain depends on the image, frame and scale only, never on the order
    // in which images are drawn.
    platform::seedRandom15(nameSeed(image.firstName()) + static_cast<unsigned>(frame) * 7919u +
                           static_cast<unsigned>(scale));
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // From here on the draw functions use the same coordinates at each scale, and shapes gain real
    // detail instead of being enlarged afterwards.
    painter.scale(scale, scale);
    DrawContext context;
    // The context only borrows the image, for the length of the draw call below.
    context.image = &image;
    context.frame = frame;
    context.scale = scale;
    context.legends = legends;
    image.draw(painter, context);
    // The painter has to let go of the image before it is returned, and its destructor would run
    // only after the return value is made.
    painter.end();
    return result;
}

// Returns false and keeps the earlier bytes when the file cannot be opened. Otherwise the new
// bytes are stored first, and the result tells whether a trial font of size 10 can be made from
// them.
bool setCondensedFontFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    g_condensedFontData = file.readAll();
    return QRawFont(g_condensedFontData, 10).isValid();
}

QRawFont condensedRawFont(qreal pixelSize)
{
    // Never a face found by family name: which face a name gives depends on
    // the machine's font configuration, and the images must not.
    if (g_condensedFontData.isEmpty())
        setCondensedFontFile(QStringLiteral(ZOKA_CONDENSED_FONT_FILE));
    // Each size makes its own font from the same bytes, so the file is read only once. If the
    // default could not be read the bytes are still empty, the font returned is not valid, and the
    // next call tries the file again.
    return QRawFont(g_condensedFontData, pixelSize, QFont::PreferNoHinting);
}

} // namespace artbuilder
