/*
 * Holds the bitmaps of a small pixel font and renders them in two ways: painted straight through a
 * QPainter, or written as a TrueType file in memory. Both paths cut each glyph row into runs of
 * set squares and place them by the same baseline rule, so painted text and font outlines share
 * their shapes. The font writer collects outlines, offsets and bearings glyph by glyph, builds the
 * tables that depend on them, and joins these behind a directory. The checksum over the whole file
 * goes in last.
 */
#include "tools/artbuilder/PixelFont.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace artbuilder {

namespace {

// ASCII 32 to 126, in order.
const PixelGlyph kGlyphs[] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0}, // space
    {{0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, 0}, // !
    {{0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, 0}, // "
    {{0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}, 0}, // #
    {{0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, 0}, // $
    {{0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13}, 0}, // %
    {{0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D}, 0}, // &
    {{0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 0}, // '
    {{0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, 0}, // (
    {{0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, 0}, // )
    {{0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, 0}, // *
    {{0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, 0}, // +
    {{0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, 1}, // ,
    {{0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, 0}, // -
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, 0}, // .
    {{0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}, 0}, // /
    {{0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, 0}, // 0
    {{0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, 0}, // 1
    {{0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, 0}, // 2
    {{0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, 0}, // 3
    {{0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, 0}, // 4
    {{0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, 0}, // 5
    {{0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, 0}, // 6
    {{0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, 0}, // 7
    {{0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, 0}, // 8
    {{0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, 0}, // 9
    {{0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, 0}, // :
    {{0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}, 0}, // ;
    {{0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, 0}, // <
    {{0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}, 0}, // =
    {{0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, 0}, // >
    {{0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, 0}, // ?
    {{0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0F}, 0}, // @
    {{0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}, 0}, // A
    {{0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, 0}, // B
    {{0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, 0}, // C
    {{0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, 0}, // D
    {{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, 0}, // E
    {{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, 0}, // F
    {{0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, 0}, // G
    {{0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, 0}, // H
    {{0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, 0}, // I
    {{0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, 0}, // J
    {{0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, 0}, // K
    {{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, 0}, // L
    {{0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, 0}, // M
    {{0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, 0}, // N
    {{0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, 0}, // O
    {{0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, 0}, // P
    {{0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, 0}, // Q
    {{0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, 0}, // R
    {{0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, 0}, // S
    {{0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, 0}, // T
    {{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, 0}, // U
    {{0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, 0}, // V
    {{0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, 0}, // W
    {{0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, 0}, // X
    {{0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, 0}, // Y
    {{0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, 0}, // Z
    {{0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}, 0}, // [
    {{0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01}, 0}, // backslash
    {{0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}, 0}, // ]
    {{0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, 0}, // ^
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, 0}, // _
    {{0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 0}, // `
    {{0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}, 0}, // a
    {{0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, 0}, // b
    {{0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}, 0}, // c
    {{0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, 0}, // d
    {{0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}, 0}, // e
    {{0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, 0}, // f
    {{0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}, 2}, // g
    {{0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, 0}, // h
    {{0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}, 0}, // i
    {{0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, 1}, // j
    {{0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}, 0}, // k
    {{0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, 0}, // l
    {{0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}, 0}, // m
    {{0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, 0}, // n
    {{0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}, 0}, // o
    {{0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10}, 2}, // p
    {{0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01}, 2}, // q
    {{0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, 0}, // r
    {{0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E}, 0}, // s
    {{0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, 0}, // t
    {{0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}, 0}, // u
    {{0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, 0}, // v
    {{0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}, 0}, // w
    {{0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, 0}, // x
    {{0x11, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}, 2}, // y
    {{0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, 0}, // z
    {{0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02}, 0}, // {
    {{0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, 0}, // |
    {{0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08}, 0}, // }
    {{0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00}, 0}, // ~
};
// Lookups index the table by code minus kFirstGlyph, so a missing or extra entry would shift
// characters or read past the end.
static_assert(sizeof(kGlyphs) / sizeof(kGlyphs[0]) == kLastGlyph - kFirstGlyph + 1, "one glyph per character");

// Column 0 is in bit 4, so the shift falls as the column rises: 0x10 sets only column 0, 0x01 only
// column 4. Row and column must be in range.
bool isSet(const PixelGlyph& glyph, int row, int column)
{
    return (glyph.rows[static_cast<std::size_t>(row)] >> (kGlyphColumns - 1 - column)) & 1;
}

// A run of set squares in one row: the outlines are one rectangle per run.
struct Run
{
    int row;
    int first;
    // Inclusive: a run is last - first + 1 squares wide.
    int last;
};

// Runs come out row by row from the top, left to right. Row 0x1B (11011) gives 0 to 1 and 3 to 4;
// a blank glyph gives an empty list.
std::vector<Run> glyphRuns(const PixelGlyph& glyph)
{
    std::vector<Run> runs;
    for (int row = 0; row < kGlyphRows; ++row) {
        // No increment here: both paths through the body must move column on, or the loop would
        // not end.
        for (int column = 0; column < kGlyphColumns;) {
            if (!isSet(glyph, row, column)) {
                ++column;
                continue;
            }
            int end = column;
            while (end + 1 < kGlyphColumns && isSet(glyph, row, end + 1))
                ++end;
            runs.push_back({row, column, end});
            column = end + 1;
        }
    }
    return runs;
}

// Height in squares of the bottom of a glyph row above the baseline.
int rowBottom(const PixelGlyph& glyph, int row)
{
    // Row 0 of an undropped glyph gives 6, and row 6 gives 0, resting on the baseline. With a drop
    // of 2, as for g, they give 4 and -2.
    return kGlyphRows - 1 - row - glyph.drop;
}

// --- Big-endian writing ---------------------------------------------------

class Bytes
{
public:
    void u8(unsigned v) { m_data.append(static_cast<char>(v & 0xff)); }
    void u16(unsigned v)
    {
        u8(v >> 8);
        u8(v);
    }
    // A negative value is written as two's complement: -256 becomes FF 00.
    void s16(int v) { u16(static_cast<unsigned>(v) & 0xffff); }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    // Appends exactly four characters and no terminator, so t must have at least four.
    void tag(const char* t) { m_data.append(t, 4); }
    void zeros(int count) { m_data.append(count, '\0'); }
    void bytes(const QByteArray& b) { m_data.append(b); }
    // Pads by the size of the whole buffer, so a part is aligned only if it began on a multiple of
    // four.
    void pad4()
    {
        while (m_data.size() % 4)
            u8(0);
    }
    int size() const { return m_data.size(); }
    const QByteArray& data() const { return m_data; }
    QByteArray& data() { return m_data; }

private:
    QByteArray m_data;
};

// Adds big-endian 32-bit words modulo 2^32. Bytes past the end count as zero, so a table has the
// same sum with or without its padding.
std::uint32_t checksum(const QByteArray& data)
{
    std::uint32_t sum = 0;
    for (int i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            const int index = i + k;
            const auto byte = index < data.size() ? static_cast<unsigned char>(data[index]) : 0u;
            word = (word << 8) | byte;
        }
        sum += word;
    }
    return sum;
}

struct Table
{
    const char* tag;
    QByteArray data;
};

struct GlyphBox
{
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    // While this is true the bounds hold no measurement and must not be merged into another box.
    bool empty = true;
};

// Writes one glyf entry, with a four-point rectangle for each run. The hyphen has a single run in
// row 3, so x goes from 0 to 640 and y from 384 to 512; its 34 bytes are padded to 36.
QByteArray glyphOutline(const PixelGlyph& glyph, GlyphBox& box)
{
    const std::vector<Run> runs = glyphRuns(glyph);
    // A glyph without squares takes no bytes. Its loca offset then equals the next one, which is
    // how TrueType marks an empty glyph.
    if (runs.empty())
        return {};
    box.empty = false;
    box.xMin = box.yMin = 1 << 30;
    box.xMax = box.yMax = -(1 << 30);
    std::vector<std::pair<int, int>> points;
    for (const Run& run : runs) {
        const int x0 = run.first * kUnitsPerSquare;
        const int x1 = (run.last + 1) * kUnitsPerSquare;
        const int y0 = rowBottom(glyph, run.row) * kUnitsPerSquare;
        const int y1 = y0 + kUnitsPerSquare;
        // Clockwise, as TrueType wants outer contours.
        points.push_back({x0, y0});
        points.push_back({x0, y1});
        points.push_back({x1, y1});
        points.push_back({x1, y0});
        box.xMin = std::min(box.xMin, x0);
        box.xMax = std::max(box.xMax, x1);
        box.yMin = std::min(box.yMin, y0);
        box.yMax = std::max(box.yMax, y1);
    }
    Bytes out;
    out.s16(static_cast<int>(runs.size()));
    out.s16(box.xMin);
    out.s16(box.yMin);
    out.s16(box.xMax);
    out.s16(box.yMax);
    // Each contour is given by the index of its last point: 3, 7, 11 and so on.
    for (std::size_t i = 0; i < runs.size(); ++i)
        out.u16(static_cast<unsigned>(i * 4 + 3));
    out.u16(0); // no instructions
    for (std::size_t i = 0; i < points.size(); ++i)
        out.u8(0x01); // on curve, long coordinates
    // Coordinates are stored as steps from the previous point, the first from 0. The chain runs on
    // across contours, so last is reset only between the x list and the y list.
    int last = 0;
    for (const auto& point : points) {
        out.s16(point.first - last);
        last = point.first;
    }
    last = 0;
    for (const auto& point : points) {
        out.s16(point.second - last);
        last = point.second;
    }
    // Keeps the next glyph's offset a multiple of four.
    out.pad4();
    return out.data();
}

// Fills records and strings side by side, because each record needs its string's offset, counted
// from the start of the string area. The family's nine letters take 18 bytes, so the second record
// has offset 18.
QByteArray nameTable()
{
    const QString family = pixelFontFamily();
    // Ids must ascend, as the table wants sorted records. Id 6 is the PostScript name, which may
    // hold no spaces, hence the hyphen.
    const std::pair<int, QString> names[] = {
        {1, family},
        {2, QStringLiteral("Regular")},
        {3, family + QStringLiteral(" Regular")},
        {4, family + QStringLiteral(" Regular")},
        {5, QStringLiteral("Version 1.0")},
        {6, family + QStringLiteral("-Regular")},
    };
    const int count = static_cast<int>(std::size(names));
    Bytes strings;
    Bytes records;
    for (const auto& [id, text] : names) {
        const int offset = strings.size();
        for (QChar c : text)
            strings.u16(c.unicode());
        records.u16(3);     // Windows
        records.u16(1);     // Unicode BMP
        records.u16(0x409); // English
        records.u16(static_cast<unsigned>(id));
        records.u16(static_cast<unsigned>(strings.size() - offset));
        records.u16(static_cast<unsigned>(offset));
    }
    Bytes out;
    out.u16(0);
    out.u16(static_cast<unsigned>(count));
    // Where the strings start: a 6-byte header and 12 bytes per record, 78 for six names.
    out.u16(static_cast<unsigned>(6 + 12 * count));
    out.bytes(records.data());
    out.bytes(strings.data());
    return out.data();
}

} // namespace

// Code 65 (A) gives entry 33. It looks at one UTF-16 unit, so a character stored as a surrogate
// pair yields two blanks.
const PixelGlyph& pixelGlyph(QChar character)
{
    const ushort code = character.unicode();
    if (code < static_cast<ushort>(kFirstGlyph) || code > static_cast<ushort>(kLastGlyph))
        return kGlyphs[0];
    return kGlyphs[code - static_cast<ushort>(kFirstGlyph)];
}

// Two characters give 2 * 6 - 1 = 11. The count is in UTF-16 units, as in the loop of
// drawPixelText, so the two agree.
int pixelTextWidth(const QString& text)
{
    return text.isEmpty() ? 0 : text.size() * kGlyphAdvance - 1;
}

void drawPixelText(QPainter& painter, QPointF topLeft, const QString& text, qreal square, const QColor& colour)
{
    painter.save();
    // A pen would add an outline round each rectangle and make the squares larger than asked.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    qreal x = topLeft.x();
    for (QChar c : text) {
        const PixelGlyph& glyph = pixelGlyph(c);
        for (const Run& run : glyphRuns(glyph)) {
            // Turns a height above the baseline into a distance down from the top of the ascent:
            // row 0 of an undropped glyph lands at 0, the last row of g at 6 + 2 = 8 squares.
            const qreal top = topLeft.y() + (kGlyphAscent - 1 - rowBottom(glyph, run.row)) * square;
            painter.drawRect(QRectF(x + run.first * square, top, (run.last - run.first + 1) * square, square));
        }
        x += kGlyphAdvance * square;
    }
    painter.restore();
}

// Takes no input and no clock time, so each call gives the same bytes. The outlines must come
// first: loca, head, hhea, hmtx and maxp use sizes, bounds or counts gathered from them.
QByteArray buildPixelFontFile()
{
    const int glyphCount = 1 + (kLastGlyph - kFirstGlyph + 1); // .notdef first
    const int advance = kGlyphAdvance * kUnitsPerSquare;
    const int ascent = kGlyphAscent * kUnitsPerSquare;
    const int descent = kGlyphDescent * kUnitsPerSquare;

    // glyf and loca; .notdef is an empty box outline of its own.
    PixelGlyph notdef{{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F}, 0};
    Bytes glyf;
    Bytes loca;
    GlyphBox fontBox;
    fontBox.xMin = fontBox.yMin = 0;
    int maxPoints = 0;
    int maxContours = 0;
    std::vector<int> leftBearings;
    for (int index = 0; index < glyphCount; ++index) {
        // Glyph 0 has to be .notdef, so each character's glyph index is one more than its place in
        // kGlyphs.
        const PixelGlyph& glyph = index == 0 ? notdef : kGlyphs[index - 1];
        loca.u32(static_cast<std::uint32_t>(glyf.size()));
        GlyphBox box;
        glyf.bytes(glyphOutline(glyph, box));
        leftBearings.push_back(box.empty ? 0 : box.xMin);
        if (!box.empty) {
            fontBox.xMin = std::min(fontBox.xMin, box.xMin);
            fontBox.yMin = std::min(fontBox.yMin, box.yMin);
            fontBox.xMax = std::max(fontBox.xMax, box.xMax);
            fontBox.yMax = std::max(fontBox.yMax, box.yMax);
            const int contours = static_cast<int>(glyphRuns(glyph).size());
            maxContours = std::max(maxContours, contours);
            maxPoints = std::max(maxPoints, contours * 4);
        }
    }
    // One entry more than there are glyphs: a glyph's length is the next offset less its own, so
    // the last one needs an end too.
    loca.u32(static_cast<std::uint32_t>(glyf.size()));

    std::vector<Table> tables;

    Bytes cmap;
    {
        // One segment covers the characters; the other is the closing 0xFFFF segment that format 4
        // demands.
        const int segments = 2;
        cmap.u16(0);
        cmap.u16(1);
        cmap.u16(3);
        cmap.u16(1);
        cmap.u32(12);
        cmap.u16(4);                           // format
        // 14 bytes of header, 2 of padding and four arrays of 2 bytes per segment: 32 here.
        cmap.u16(16 + segments * 8);           // length
        cmap.u16(0);                           // language
        cmap.u16(segments * 2);
        cmap.u16(4);                           // search range
        cmap.u16(1);                           // entry selector
        cmap.u16(0);                           // range shift
        cmap.u16(static_cast<unsigned>(kLastGlyph));
        cmap.u16(0xffff);
        cmap.u16(0);
        cmap.u16(static_cast<unsigned>(kFirstGlyph));
        cmap.u16(0xffff);
        // Added to the code modulo 65536 to give the glyph index: 65 - 31 = 34 for A, entry 33 of
        // kGlyphs moved on by .notdef. The closing segment's delta of 1 takes 0xFFFF to 0.
        cmap.s16(1 - kFirstGlyph);
        cmap.u16(1);
        cmap.u16(0);
        cmap.u16(0);
    }

    Bytes head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0); // checksum adjustment, set below
    head.u32(0x5F0F3CF5);
    head.u16(0x000B); // baseline at 0, left bearing at 0, whole pixels per em
    head.u16(kUnitsPerEm);
    head.zeros(16); // created and modified: none, so the file never changes
    head.s16(fontBox.xMin);
    head.s16(fontBox.yMin);
    head.s16(fontBox.xMax);
    head.s16(fontBox.yMax);
    head.u16(0);
    // Smallest readable size in pixels per em; at 8 a square is exactly one pixel.
    head.u16(8);
    head.s16(2);
    head.s16(1); // long loca offsets
    head.s16(0);

    Bytes hhea;
    hhea.u32(0x00010000);
    hhea.s16(ascent);
    hhea.s16(-descent);
    hhea.s16(0);
    hhea.u16(advance);
    hhea.s16(0);
    // Smallest right bearing: the widest glyphs end at 640 of 768 units, leaving the blank column
    // of 128.
    hhea.s16(advance - fontBox.xMax);
    hhea.s16(fontBox.xMax);
    hhea.s16(1);
    hhea.s16(0);
    hhea.s16(0);
    hhea.zeros(8);
    hhea.s16(0);
    hhea.u16(static_cast<unsigned>(glyphCount));

    // Every glyph gets a full entry, even the blank one, to match the metric count that ends hhea.
    Bytes hmtx;
    for (int index = 0; index < glyphCount; ++index) {
        hmtx.u16(advance);
        hmtx.s16(leftBearings[static_cast<std::size_t>(index)]);
    }

    Bytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(static_cast<unsigned>(glyphCount));
    // The highest counts found in any one glyph, .notdef included; readers may size buffers by
    // them.
    maxp.u16(static_cast<unsigned>(maxPoints));
    maxp.u16(static_cast<unsigned>(maxContours));
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    maxp.zeros(18);

    Bytes os2;
    os2.u16(4);
    os2.s16(advance);
    os2.u16(400);
    os2.u16(5);
    os2.u16(0); // installable
    const int scriptSize = kUnitsPerEm * 2 / 3;
    for (int i = 0; i < 2; ++i) { // subscript, superscript
        os2.s16(scriptSize);
        os2.s16(scriptSize);
        os2.s16(0);
        os2.s16(i == 0 ? kUnitsPerSquare * 2 : kUnitsPerSquare * 4);
    }
    os2.s16(kUnitsPerSquare);
    os2.s16(kUnitsPerSquare * 3);
    os2.s16(0);
    os2.zeros(10); // panose
    os2.u32(1);    // basic Latin
    os2.zeros(12);
    os2.tag("NONE");
    os2.u16(0x40); // regular
    os2.u16(static_cast<unsigned>(kFirstGlyph));
    os2.u16(static_cast<unsigned>(kLastGlyph));
    os2.s16(ascent);
    os2.s16(-descent);
    os2.s16(0);
    os2.u16(static_cast<unsigned>(ascent));
    // Positive, unlike the typographic descent above: the Windows field counts downwards.
    os2.u16(static_cast<unsigned>(descent));
    os2.u32(1); // Latin 1
    os2.u32(0);
    // Heights of x and of capitals: x fills the lower five rows, capitals all seven.
    os2.s16(5 * kUnitsPerSquare);
    os2.s16(7 * kUnitsPerSquare);
    os2.u16(0);
    os2.u16(32);
    os2.u16(1);

    Bytes post;
    // Format 3 stores no glyph names.
    post.u32(0x00030000);
    post.u32(0);
    post.s16(-kUnitsPerSquare);
    post.s16(kUnitsPerSquare);
    post.u32(1); // fixed pitch
    post.zeros(16);

    // Sorted by tag, as the directory requires.
    tables.push_back({"OS/2", os2.data()});
    tables.push_back({"cmap", cmap.data()});
    tables.push_back({"glyf", glyf.data()});
    tables.push_back({"head", head.data()});
    tables.push_back({"hhea", hhea.data()});
    tables.push_back({"hmtx", hmtx.data()});
    tables.push_back({"loca", loca.data()});
    tables.push_back({"maxp", maxp.data()});
    tables.push_back({"name", nameTable()});
    tables.push_back({"post", post.data()});

    const int count = static_cast<int>(tables.size());
    int searchRange = 1;
    int entrySelector = 0;
    // Finds the largest power of two not above the count, and its exponent. Ten tables give 8 and
    // 3, so the directory fields become 128, 3 and 32.
    while (searchRange * 2 <= count) {
        searchRange *= 2;
        ++entrySelector;
    }
    Bytes file;
    file.u32(0x00010000);
    file.u16(static_cast<unsigned>(count));
    file.u16(static_cast<unsigned>(searchRange * 16));
    file.u16(static_cast<unsigned>(entrySelector));
    file.u16(static_cast<unsigned>(count * 16 - searchRange * 16));
    // The first table follows a 12-byte header and 16 bytes per entry: 172 for ten tables. That is
    // a multiple of four, so pad4 below keeps step with these offsets.
    int offset = 12 + 16 * count;
    int headOffset = 0;
    for (const Table& table : tables) {
        file.tag(table.tag);
        // The head table is summed while its adjustment is still 0, and its entry is not redone
        // after the patch, as the format wants.
        file.u32(checksum(table.data));
        file.u32(static_cast<std::uint32_t>(offset));
        // The length without padding; only the offset moves on by the rounded size, 33 bytes
        // counting as 36.
        file.u32(static_cast<std::uint32_t>(table.data.size()));
        if (QByteArray(table.tag, 4) == "head")
            headOffset = offset;
        offset += (table.data.size() + 3) / 4 * 4;
    }
    for (const Table& table : tables) {
        file.bytes(table.data);
        file.pad4();
    }
    // Must wait until the last byte is written and the field still holds 0. Once patched, the
    // whole file sums to 0xB1B0AFBA.
    const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(file.data());
    QByteArray& data = file.data();
    // The field is bytes 8 to 11 of head, behind two 32-bit values, highest byte first.
    for (int k = 0; k < 4; ++k)
        data[headOffset + 8 + k] = static_cast<char>((adjustment >> (24 - 8 * k)) & 0xff);
    return data;
}

} // namespace artbuilder
