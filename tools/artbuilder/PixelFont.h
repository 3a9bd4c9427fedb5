#pragma once
// Our pixel font: a 5 x 7 glyph table for ASCII 32 to 126 and a writer that
// turns it into a TrueType file whose squares land on whole device pixels at
// 6 points and 96 dpi (one pixel per square) and at every multiple of that.
#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QString>

#include <array>
#include <cstdint>

class QPainter;

namespace artbuilder {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphAdvance = 6;   // squares, one blank column after the glyph
constexpr int kGlyphAscent = 7;    // squares above the baseline
constexpr int kGlyphDescent = 2;   // squares below it (g, j, p, q, y)
constexpr int kUnitsPerSquare = 128;
constexpr int kUnitsPerEm = 8 * kUnitsPerSquare; // 8 squares: 6 pt at 96 dpi
constexpr char kFirstGlyph = 32;
constexpr char kLastGlyph = 126;

struct PixelGlyph
{
    // One byte per row from the top; bit 4 is the leftmost column.
    std::array<std::uint8_t, kGlyphRows> rows;
    // Squares the glyph sits below the baseline (its last row's bottom).
    int drop = 0;
};

// The glyph of a character; characters outside the table get the blank one.
const PixelGlyph& pixelGlyph(QChar character);

// Width in squares of a text set in the pixel font (no trailing blank column).
int pixelTextWidth(const QString& text);

// Draws a text square by square; topLeft is the top of the ascent.
void drawPixelText(QPainter& painter, QPointF topLeft, const QString& text, qreal square, const QColor& colour);

// The family the TrueType file names.
inline QString pixelFontFamily() { return QStringLiteral("ZokaPixel"); }

// The complete TrueType file.
QByteArray buildPixelFontFile();

} // namespace artbuilder
