#pragma once
// The drawing vocabulary of the editor's hardware look: anodised panels with
// grain, engraved seams, recesses, key caps, knobs, lights and glows. Every
// call draws in logical pixels through the painter's transform; grain is laid
// per device pixel from the engine's random generator.
#include "tools/artbuilder/ArtCatalogue.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace artbuilder {

QColor grey(int value, int alpha = 255);
QColor mixed(const QColor& a, const QColor& b, qreal t);
// The same hue at a brightness from 0 (off) to 1 (the colour itself).
QColor dimmed(const QColor& colour, qreal level);

// Device-pixel grain inside an area: strength is the largest alpha of the
// light and dark specks; brushed adds a per-row streak like brushed metal.
void grain(QPainter& painter, const DrawContext& context, const QPainterPath& area, int strength, bool brushed);

// A brushed, anodised panel with grain.
void anodisedPanel(QPainter& painter, const DrawContext& context, const QRectF& rect, const QColor& top,
                   const QColor& bottom);

// An engraved line: a dark cut with a light lower (or right) lip.
void seamHorizontal(QPainter& painter, qreal x0, qreal x1, qreal y);
void seamVertical(QPainter& painter, qreal x, qreal y0, qreal y1);

// A recessed well: dark upper rim, light lower lip, inner shadow.
void recess(QPainter& painter, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom);
// A raised key cap with rim, shading and a top highlight.
void keyCap(QPainter& painter, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom);
// The same cap pushed in: less shadow, darker top edge.
void pressedCap(QPainter& painter, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom);

// A soft radial glow.
void glow(QPainter& painter, const QPointF& centre, qreal radius, const QColor& colour, qreal strength);
// A round light: lens, rim and glow by level 0 (off) to 1.
void roundLight(QPainter& painter, const QPointF& centre, qreal radius, const QColor& colour, qreal level);

void screw(QPainter& painter, const QPointF& centre, qreal radius, qreal slotDegrees);

enum class KnobFinish { Black, Silver };
// A knob with skirt and pointer; value 0..1 on the 30 to 330 degree sweep
// (0 straight down, clockwise on screen).
void knob(QPainter& painter, const QPointF& centre, qreal radius, KnobFinish finish, qreal value);
// The point at an angle on that scale.
QPointF pointOnDial(const QPointF& centre, qreal radius, qreal degrees);
// Scale marks of a dial: the two end dots and ticks between, drawn only
// where they fall inside a clip rectangle.
void dialScale(QPainter& painter, const QPointF& centre, qreal radius, int ticks, const QRectF& clip);

// Text set in the condensed face straight from its font file (so no other
// installed cut of the same family can stand in), as an outline with its
// origin on the baseline; spacing is added between letters.
QPainterPath condensedTextPath(const QString& text, qreal pixelSize, qreal spacing = 0);

} // namespace artbuilder
