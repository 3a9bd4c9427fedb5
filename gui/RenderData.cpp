/*
 * Holds the settings of one drawn layer, reads and writes them as text, and paints the layer.
 * StringifyData::fromString splits the text and hands each entry to setValue, setInfo or
 * runCommand, then calls afterParse, where RenderData asks its owner for a repaint. For drawing,
 * renderImage picks a frame, prepareImage fits it to the area and tints it, and composite adds
 * shadow and fading and paints. Layers with prerender set also load an image named after the owner
 * widget, and the PRERENDER command writes such a file at design time.
 */
#include "gui/RenderData.h"

#include "gui/ChildPainter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <limits>

#ifndef ZOKA_PRERENDER_FOLDER
#define ZOKA_PRERENDER_FOLDER ""
#endif

namespace {

// fromString tells from the head a text starts with whether its entries are values, information or
// commands.
const QString kObjectHead = QStringLiteral("#OBJECT#");
const QString kInfoHead = QStringLiteral("#INFO:");
const QString kCommandHead = QStringLiteral("#COMMAND:");

// Undoes escape in one pass, left to right: "a|cb" becomes "a;b" and "||c" becomes "|c", since the
// first two bars are taken as a pair. A bar before some other character, or at the very end, is
// kept as it is.
QString unescape(const QString& value)
{
    // Always a copy of its own: the value may be read in place from a longer
    // text.
    if (!value.contains(QLatin1Char('|')))
        return QString(value.constData(), value.size());
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('|') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('c')) {
                out += QLatin1Char(';');
                ++i;
                continue;
            }
            if (next == QLatin1Char('|')) {
                out += QLatin1Char('|');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Bars must be doubled first, or the bar put in for a semicolon would be doubled as well. "a;b|c"
// becomes "a|cb||c", which has no semicolon left to end the entry early.
QString escape(QString value)
{
    value.replace(QLatin1String("|"), QLatin1String("||"));
    value.replace(QLatin1String(";"), QLatin1String("|c"));
    return value;
}

// The position in each table is the number stored in the layer, and the names are the text format,
// so reordering or renaming changes what saved texts mean. The alignment order is also that of
// kFlags in alignmentFlags.
const char* const kModeNames[] = {"Normal", "Hardlight", "Subtract", "AboveText"};
const char* const kAlignmentNames[] = {"TopLeft", "TopCenter", "TopRight", "CenterLeft", "Center",
                                       "CenterRight", "BottomLeft", "BottomCenter", "BottomRight"};

// "unknown" matches no entry of the table, so it reads back as alignment 0.
QString alignmentName(int alignment)
{
    if (alignment < 0 || alignment > 8)
        return QStringLiteral("unknown");
    return QLatin1String(kAlignmentNames[alignment]);
}

int alignmentFromName(const QString& name)
{
    for (int i = 0; i < 9; ++i)
        if (name == QLatin1String(kAlignmentNames[i]))
            return i;
    return 0;
}

int modeFromName(const QString& name)
{
    // Starts at 1 because 0 is also the answer for a name that is not found.
    for (int i = 1; i < 4; ++i)
        if (name == QLatin1String(kModeNames[i]))
            return i;
    return 0;
}

// The alpha byte is written as ff whatever the colour's alpha: red 255, green 128, blue 0 gives
// "0xffff8000". Reading masks that byte off again.
QString colourText(const QColor& colour)
{
    const unsigned rgb = 0xff000000u | (static_cast<unsigned>(colour.red()) << 16)
        | (static_cast<unsigned>(colour.green()) << 8) | static_cast<unsigned>(colour.blue());
    return QStringLiteral("0x") + QStringLiteral("%1").arg(rgb, 8, 16, QLatin1Char('0'));
}

// Gives 0 when no number follows. Larger values keep their low 32 bits, so "0xffffffff" reads as
// -1.
int readInt(QTextStream& stream)
{
    long long value = 0;
    if (!readTextInteger(stream, value))
        return 0;
    return static_cast<int>(static_cast<unsigned long long>(value) & 0xffffffffull);
}

int digitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    // Above any base used here, so a character that is no digit ends the number.
    return 99;
}

} // namespace

// Parses straight from the string behind the stream, so a stream on a device gives false. The
// prefix picks the base: "0x1F" is 31, "0b101" is 5, "017" is 15. On failure the stream's position
// is left where it was.
bool readTextInteger(QTextStream& stream, long long& value)
{
    const QString* text = stream.string();
    if (!text)
        return false;
    int i = static_cast<int>(stream.pos());
    const int n = text->size();
    while (i < n && text->at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text->at(i) == QLatin1Char('-') || text->at(i) == QLatin1Char('+'))) {
        negative = text->at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // A prefix counts only when a digit of its base follows. "0x" followed by "g" is read as
    // decimal 0 and stops before the x, and "08" is decimal 8.
    if (i + 1 < n && text->at(i) == QLatin1Char('0')) {
        const QChar marker = text->at(i + 1);
        const bool hasDigitAfter = i + 2 < n;
        if ((marker == QLatin1Char('x') || marker == QLatin1Char('X')) && hasDigitAfter
            && digitValue(text->at(i + 2)) < 16) {
            base = 16;
            i += 2;
        } else if ((marker == QLatin1Char('b') || marker == QLatin1Char('B')) && hasDigitAfter
                   && digitValue(text->at(i + 2)) < 2) {
            base = 2;
            i += 2;
        } else if (digitValue(marker) < 8) {
            base = 8;
            i += 1;
        }
    }
    const int first = i;
    unsigned long long magnitude = 0;
    // Below this limit, multiplying by up to 16 and adding a digit cannot overflow 64 bits. Past
    // it, further digits are skipped without being added, so the stream still ends up behind the
    // whole number.
    constexpr unsigned long long kLimit = std::numeric_limits<unsigned long long>::max() / 16;
    while (i < n) {
        const int d = digitValue(text->at(i));
        if (d >= base)
            break;
        if (magnitude < kLimit)
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        ++i;
    }
    if (i == first)
        return false;
    // Moving the stream on lets the next read continue behind this number, which is how two calls
    // take "3 4" apart.
    stream.seek(i);
    // Capped before the cast, so that neither the conversion nor the negation can overflow; the
    // lowest result is minus the largest long long.
    const unsigned long long capped = std::min<unsigned long long>(magnitude, std::numeric_limits<long long>::max());
    value = negative ? -static_cast<long long>(capped) : static_cast<long long>(capped);
    return true;
}

// ---- StringifyData ----

QString StringifyData::toString() const
{
    return kObjectHead + className() + QLatin1Char(':');
}

// Returns the position behind the last semicolon read, or -1 for an unknown head, in which case
// nothing is applied and afterParse is not called. Without headerExpected the whole text is taken
// as values. Text after the last semicolon is ignored.
int StringifyData::fromString(const QString& text, bool headerExpected)
{
    enum class Kind { Values, Info, Commands } kind = Kind::Values;
    int position = 0;
    if (headerExpected) {
        const QString objectHead = kObjectHead + className() + QLatin1Char(':');
        if (text.startsWith(objectHead)) {
            position = objectHead.size();
        } else if (text.startsWith(kInfoHead)) {
            kind = Kind::Info;
            position = kInfoHead.size();
        } else if (text.startsWith(kCommandHead)) {
            kind = Kind::Commands;
            position = kCommandHead.size();
        } else {
            return -1;
        }
    }
    // Keys and types are read in place (an editor applies thousands of
    // entries as it opens); only the value, which a layer may keep, is
    // copied.
    const QChar* chars = text.constData();
    auto trimmedView = [chars](int from, int to) {
        while (from < to && chars[from].isSpace())
            ++from;
        while (to > from && chars[to - 1].isSpace())
            --to;
        return QString::fromRawData(chars + from, to - from);
    };
    while (true) {
        const int begin = position;
        const int end = text.indexOf(QLatin1Char(';'), position);
        if (end < 0)
            break;
        position = end + 1;
        if (kind == Kind::Commands) {
            // A command is passed on whole and untrimmed, so spaces around it would keep it from
            // matching in runCommand.
            runCommand(text.mid(begin, end - begin));
            continue;
        }
        // For "drawIntensity[int]=128;" this finds the key, the type and the value in turn. Each
        // search stops at the entry's own semicolon, so a missing bracket cannot borrow one from
        // the next entry; a malformed entry is skipped and parsing goes on.
        int open = begin;
        while (open < end && chars[open] != QLatin1Char('['))
            ++open;
        if (open == end)
            continue;
        int close = open + 1;
        while (close < end && chars[close] != QLatin1Char(']'))
            ++close;
        if (close == end)
            continue;
        int equals = close + 1;
        while (equals < end && chars[equals].isSpace())
            ++equals;
        if (equals >= end || chars[equals] != QLatin1Char('='))
            continue;
        // Key and type are views into the text without a copy, so setValue and setInfo must not
        // keep them beyond the call.
        const QString key = trimmedView(begin, open);
        const QString type = trimmedView(open + 1, close);
        // The value is not trimmed: spaces after the equals sign belong to it.
        QString value = unescape(QString::fromRawData(chars + equals + 1, end - equals - 1));
        // The stream is opened on a string because readTextInteger works on that string directly.
        QTextStream stream(&value, QIODevice::ReadOnly);
        if (kind == Kind::Info)
            setInfo(key, type, stream);
        else
            setValue(key, type, stream);
    }
    // Called once after all entries, so a text with many values leads to one repaint request from
    // here.
    afterParse();
    return position;
}

// The three defaults accept nothing; false means that the key or command is not known. fromString
// ignores the answer, so unknown entries do no harm to the ones after them.
bool StringifyData::setValue(const QString&, const QString&, QTextStream&)
{
    return false;
}

bool StringifyData::setInfo(const QString&, const QString&, QTextStream&)
{
    return false;
}

bool StringifyData::runCommand(const QString&)
{
    return false;
}

// ---- RenderData: text form ----

RenderData::RenderData(ChildPainter* owner, int layerNumber) : m_owner(owner), m_layerNumber(layerNumber)
{
}

void RenderData::setOwner(ChildPainter* owner, int layerNumber)
{
    m_owner = owner;
    m_layerNumber = layerNumber;
}

QWidget* RenderData::ownerWidget() const
{
    return m_owner ? m_owner->paintedWidget() : nullptr;
}

// Without a widget the size is -1 by -1, a value that renderWithText tests for before it makes
// room for text.
QSize RenderData::ownerSize() const
{
    if (QWidget* widget = ownerWidget())
        return widget->size();
    return QSize(-1, -1);
}

void RenderData::afterParse()
{
    if (m_owner)
        m_owner->scheduleRepaint();
}

QString RenderData::toString() const
{
    QString out = StringifyData::toString();
    // Writes one entry as key[type]=value; without escaping it. Only the two free texts,
    // pixmapAnimation and text, go through escape, as the other values cannot contain a bar or a
    // semicolon.
    auto add = [&out](const char* key, const char* type, const QString& value) {
        out += QLatin1String(key) + QLatin1Char('[') + QLatin1String(type) + QLatin1String("]=") + value
            + QLatin1Char(';');
    };
    auto number = [](int v) { return QString::number(v); };
    auto pair = [](int a, int b) { return QString::number(a) + QLatin1Char(' ') + QString::number(b); };
    add("fakePixmap", "bool", number(fakePixmap ? 1 : 0));
    add("transparentFakePixmap", "bool", number(transparentFakePixmap ? 1 : 0));
    add("pixmapAnimation", "QString", escape(pixmapAnimation));
    add("pixmapOffset", "QPoint", pair(pixmapOffset.x(), pixmapOffset.y()));
    add("drawIntensity", "int", number(drawIntensity));
    // A mode outside the table is written as the first name, so the text can always be read back.
    add("drawMode", "RenderMode",
        drawMode >= 0 && drawMode < 4 ? QLatin1String(kModeNames[drawMode]) : QLatin1String(kModeNames[0]));
    add("pixmapAlignment", "Alignment", alignmentName(pixmapAlignment));
    add("shadowOffset", "QPoint", pair(shadowOffset.x(), shadowOffset.y()));
    add("shadowBlur", "int", number(shadowBlur));
    add("shadowIntensity", "int", number(shadowIntensity));
    add("shadowColor", "QColor", colourText(shadowColor));
    add("bumpLeft", "int", number(bumpLeft));
    add("bumpTop", "int", number(bumpTop));
    add("bumpRight", "int", number(bumpRight));
    add("bumpBottom", "int", number(bumpBottom));
    add("bumpShrink", "QSize", pair(bumpShrink.width(), bumpShrink.height()));
    add("bumpClipMode", "int", number(bumpClipMode));
    add("text", "QString", escape(text));
    add("textOffset", "QPoint", pair(textOffset.x(), textOffset.y()));
    add("textAlignment", "Alignment", alignmentName(textAlignment));
    add("textColor", "QColor", colourText(textColor));
    add("colorTL", "QColor", colourText(colorTL));
    add("colorBR", "QColor", colourText(colorBR));
    add("colorIntensity", "int", number(colorIntensity));
    add("gradientAngle", "int", number(gradientAngle));
    // Written last: when a layer without prerender reads this text, its strip is opened by
    // pixmapAnimation before this entry switches setPixmapAnimation over to the pre-rendered
    // image.
    add("prerender", "bool", number(prerender ? 1 : 0));
    return out;
}

// The type is ignored; the key alone decides how the value is read. Most fields are stored
// directly, as the repaint follows in afterParse, while those with work attached go through their
// setters. An unknown key gives false and changes nothing.
bool RenderData::setValue(const QString& key, const QString&, QTextStream& stream)
{
    // Two statements fix the order of the reads; as arguments of one call they could run in either
    // order and swap x and y.
    auto point = [&stream]() {
        const int x = readInt(stream);
        const int y = readInt(stream);
        return QPoint(x, y);
    };
    // Only the low 24 bits count and the result is opaque, so "0x00ff8000" and "0xffff8000" give
    // the same colour. A value with no number gives black.
    auto colour = [&stream]() {
        long long value = 0;
        if (!readTextInteger(stream, value))
            return QColor(0, 0, 0);
        return QColor::fromRgb(static_cast<QRgb>(0xff000000u | (static_cast<unsigned long long>(value) & 0xffffffu)));
    };
    if (key == QLatin1String("fakePixmap")) {
        fakePixmap = readInt(stream) != 0;
    } else if (key == QLatin1String("transparentFakePixmap")) {
        setTransparentFakePixmap(readInt(stream) != 0);
    } else if (key == QLatin1String("pixmapAnimation")) {
        setPixmapAnimation(stream.readAll());
    } else if (key == QLatin1String("pixmapOffset")) {
        pixmapOffset = point();
    } else if (key == QLatin1String("drawIntensity")) {
        drawIntensity = readInt(stream);
    } else if (key == QLatin1String("drawMode")) {
        drawMode = modeFromName(stream.readAll());
    } else if (key == QLatin1String("pixmapAlignment")) {
        pixmapAlignment = alignmentFromName(stream.readAll());
    } else if (key == QLatin1String("shadowOffset")) {
        shadowOffset = point();
    } else if (key == QLatin1String("shadowBlur")) {
        shadowBlur = readInt(stream);
    } else if (key == QLatin1String("shadowIntensity")) {
        shadowIntensity = readInt(stream);
    } else if (key == QLatin1String("shadowColor")) {
        shadowColor = colour();
    } else if (key == QLatin1String("bumpLeft")) {
        bumpLeft = readInt(stream);
    } else if (key == QLatin1String("bumpTop")) {
        bumpTop = readInt(stream);
    } else if (key == QLatin1String("bumpRight")) {
        bumpRight = readInt(stream);
    } else if (key == QLatin1String("bumpBottom")) {
        bumpBottom = readInt(stream);
    } else if (key == QLatin1String("bumpShrink")) {
        // A size is written as two numbers like a point, so the same reader serves.
        const QPoint p = point();
        bumpShrink = QSize(p.x(), p.y());
    } else if (key == QLatin1String("bumpClipMode")) {
        bumpClipMode = readInt(stream);
    } else if (key == QLatin1String("text")) {
        text = stream.readAll();
    } else if (key == QLatin1String("textOffset")) {
        textOffset = point();
    } else if (key == QLatin1String("textAlignment")) {
        textAlignment = alignmentFromName(stream.readAll());
    } else if (key == QLatin1String("textColor")) {
        textColor = colour();
    } else if (key == QLatin1String("colorTL")) {
        colorTL = colour();
    } else if (key == QLatin1String("colorBR")) {
        colorBR = colour();
    } else if (key == QLatin1String("colorIntensity")) {
        colorIntensity = readInt(stream);
    } else if (key == QLatin1String("gradientAngle")) {
        gradientAngle = readInt(stream);
    } else if (key == QLatin1String("prerender")) {
        if (readInt(stream) != 0) {
            // The flag must be set before the call, since setPixmapAnimation looks at it to choose
            // the pre-rendered image. Passing the current name leaves the name unchanged.
            prerender = true;
            setPixmapAnimation(pixmapAnimation);
        } else {
            prerender = false;
        }
    } else {
        return false;
    }
    return true;
}

bool RenderData::setInfo(const QString& key, const QString&, QTextStream& stream)
{
    if (key != QLatin1String("FormFolder"))
        return false;
    formFolder = stream.readAll();
    // The trailing slash is a rule writePrerenderedImage relies on when it appends its subfolder.
    if (!formFolder.endsWith(QLatin1Char('/')))
        formFolder += QLatin1Char('/');
    return true;
}

// True means that the command was recognised, not that it had an effect: PRERENDER on a layer
// without the prerender flag does nothing.
bool RenderData::runCommand(const QString& command)
{
    if (command == QLatin1String("PRERENDER")) {
        if (prerender)
            writePrerenderedImage();
        return true;
    }
    if (command == QLatin1String("CLEARCACHE")) {
        // The cache is shared by the whole process, so this affects the other layers too. It also
        // forgets the names remembered as missing, so a pre-rendered image is looked for again.
        pixmapCache().clear();
        return true;
    }
    return false;
}

void RenderData::setTransparentFakePixmap(bool on)
{
    if (on == transparentFakePixmap)
        return;
    transparentFakePixmap = on;
    // The cached filling has the wrong colour and format now; a null image makes renderImage build
    // it again.
    fakeImage = vxPixmap();
}

// With prerender set the name is only stored and no strip is opened for it. Otherwise a new name
// opens the strip at the current art ratio, and the same name again costs nothing.
void RenderData::setPixmapAnimation(const QString& name)
{
    if (prerender) {
        // Looked up again while there is none, as the owner's name may
        // have changed.
        if (m_prerendered.empty() || (!m_prerendered.isPending(0) && m_prerendered[0].isNull()))
            loadPrerenderedImage();
        pixmapAnimation = name;
        return;
    }
    if (name == pixmapAnimation)
        return;
    pixmapAnimation = name;
    frames = openFilmStrip(name, m_artRatio);
    // Remembered so that setArtRatio can tell whether the strip still has the number of frames it
    // was opened with.
    m_openedFrames = frames.size();
    if (m_owner)
        m_owner->scheduleRepaint();
}

// Reopens the art for the new ratio. The pre-rendered image is fetched again only if it had been
// looked up before.
void RenderData::setArtRatio(int ratio)
{
    if (ratio == m_artRatio)
        return;
    m_artRatio = ratio;
    if (prerender) {
        if (!m_prerendered.empty())
            loadPrerenderedImage();
    } else if (!pixmapAnimation.isEmpty() && frames.size() == m_openedFrames) {
        frames = openFilmStrip(pixmapAnimation, m_artRatio);
        m_openedFrames = frames.size();
    }
    if (m_owner)
        m_owner->scheduleRepaint();
}

// The size in layout pixels: an image of 101 by 40 at ratio 2 measures 51 by 20, halves being
// rounded up. A null image gives 0 by 0.
QSize RenderData::logicalSize(const QImage& image)
{
    const qreal ratio = image.devicePixelRatio();
    if (image.isNull() || ratio == 1.0 || ratio <= 0.0)
        return image.size();
    return QSize(qRound(image.width() / ratio), qRound(image.height() / ratio));
}

// ---- RenderData: drawing ----

QImage RenderData::renderImage(int frame)
{
    if (fakePixmap) {
        QWidget* widget = ownerWidget();
        if (!widget)
            return QImage();
        if (fakeImage.isNull() || fakeImage.size() != widget->size()) {
            if (transparentFakePixmap) {
                // White with alpha 0 can exist only in the format that is not premultiplied; in
                // the other, colour may not exceed alpha.
                QImage image(widget->size(), QImage::Format_ARGB32);
                image.fill(0x00ffffffu);
                fakeImage = image;
            } else {
                QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
                image.fill(0xffffffffu);
                fakeImage = image;
            }
        }
        return fakeImage;
    }
    if (frame < 0 || frames.empty())
        return QImage();
    // A number past the end shows the last frame. Reading the frame here is what decodes it if it
    // was still pending.
    return frames[std::min<std::size_t>(static_cast<std::size_t>(frame), frames.size() - 1)];
}

// When the image is larger than the area the differences are negative, and right, bottom or
// centred alignments move the image out past the left or top edge. Halves are cut towards zero: 5
// gives 2 and -5 gives -2.
QPoint RenderData::alignmentOffset(QSize image, QSize area, int alignment)
{
    const int dx = area.width() - image.width();
    const int dy = area.height() - image.height();
    switch (alignment) {
    case TopLeft: return QPoint(0, 0);
    case TopCenter: return QPoint(dx / 2, 0);
    case TopRight: return QPoint(dx, 0);
    case CenterLeft: return QPoint(0, dy / 2);
    case Center: return QPoint(dx / 2, dy / 2);
    case CenterRight: return QPoint(dx, dy / 2);
    case BottomLeft: return QPoint(0, dy);
    case BottomCenter: return QPoint(dx / 2, dy);
    case BottomRight: return QPoint(dx, dy);
    default: return QPoint(0, 0);
    }
}

int RenderData::alignmentFlags(int alignment)
{
    static const int kFlags[] = {
        Qt::AlignLeft | Qt::AlignTop,        Qt::AlignHCenter | Qt::AlignTop,
        Qt::AlignRight | Qt::AlignTop,       Qt::AlignLeft | Qt::AlignVCenter,
        Qt::AlignHCenter | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignLeft | Qt::AlignBottom,     Qt::AlignHCenter | Qt::AlignBottom,
        Qt::AlignRight | Qt::AlignBottom,
    };
    // Checked before the table is indexed; the table covers 0 to 8.
    if (alignment < 0 || alignment > 8)
        return Qt::AlignJustify;
    return kFlags[alignment];
}

void RenderData::drawLayer(QPainter* painter, const QImage& image, QPoint position) const
{
    // Nothing is painted at zero or less, the shadow included.
    if (drawIntensity <= 0)
        return;
    const QSize owner = ownerSize();
    const QImage fitted = prepareImage(image, owner.width(), owner.height());
    // The alignment is worked out from the fitted image, which may have another size than the
    // source, and in layout pixels, so art at ratio 2 lands in the same place.
    composite(painter, fitted, position + alignmentOffset(logicalSize(fitted), owner, pixmapAlignment));
}

// Fits the layer's frame 0 to the rectangle instead of to the owner. The layer's pixmapOffset is
// added here, whereas drawLayer takes a position that already includes what the caller wants.
void RenderData::drawLayerInRect(QPainter* painter, RenderData& layer, const QRect& rect)
{
    const QImage fitted = layer.prepareImage(layer.renderImage(0), rect.width(), rect.height());
    const QPoint position = rect.topLeft() + alignmentOffset(logicalSize(fitted), rect.size(), layer.pixmapAlignment)
        + layer.pixmapOffset;
    layer.composite(painter, fitted, position);
}

QImage RenderData::prepareImage(const QImage& image, int width, int height) const
{
    QImage result;
    // A negative bump means none on that side. With all four negative the image keeps its own
    // size, and only the tint below may change it.
    if (bumpLeft < 0 && bumpTop < 0 && bumpRight < 0 && bumpBottom < 0) {
        result = image;
    } else {
        // Bumps and sizes are in the layout's pixels, whatever the ratio.
        const QSize logical = logicalSize(image);
        const int w = logical.width();
        const int h = logical.height();
        const int x1 = std::max(bumpLeft, 0);
        const int y1 = std::max(bumpTop, 0);
        // x2 is the last column of the stretchable centre. For width 30 and bumps of 10 on both
        // sides, x1 is 10, x2 is 19 and cw is 10. With neither side set x2 falls to x1 - 1, cw is
        // 0 and the image keeps its width; rows work the same way.
        const int x2 = (bumpLeft < 0 && bumpRight < 0) ? x1 - 1 : w - std::max(bumpRight, 0) - 1;
        const int y2 = (bumpTop < 0 && bumpBottom < 0) ? y1 - 1 : h - std::max(bumpBottom, 0) - 1;
        const int cw = x2 - x1 + 1;
        const int ch = y2 - y1 + 1;
        const int tw = cw <= 0 ? w : width - bumpShrink.width();
        const int th = ch <= 0 ? h : height - bumpShrink.height();
        // An area that the shrink uses up, or an owner without a size, leaves nothing to draw; the
        // callers get a null image.
        if (tw <= 0 || th <= 0)
            return QImage();
        const qreal ratio = image.devicePixelRatio() > 0.0 ? image.devicePixelRatio() : 1.0;
        // The buffer is in device pixels while the painter works in layout pixels, which the ratio
        // set below brings together. The transparent fill matters because a new QImage holds
        // undefined pixels and ninePatch may leave parts unpainted.
        result = QImage(qRound(tw * ratio), qRound(th * ratio), QImage::Format_ARGB32_Premultiplied);
        result.setDevicePixelRatio(ratio);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        ninePatch(painter, image, tw, th, x1, y1, x2, y2);
    }
    // Tinting comes after the fitting, so a gradient runs once across the whole result and is not
    // repeated with the tiles. The painter above has ended by then.
    if (colorIntensity > 0 && !result.isNull()) {
        if (colorTL == colorBR)
            result = tinted(result, colorTL, colorIntensity);
        else
            result = gradientTinted(result, colorTL, colorBR, gradientAngle, colorIntensity);
    }
    return result;
}

// Builds the target from the source in one of four ways: drawn once when there is no centre,
// stretched in clip mode 3, tiled along both axes, or tiled along one. The last case also has
// rules for a target too short for its fixed parts.
void RenderData::ninePatch(QPainter& painter, const QImage& source, int tw, int th, int x1, int y1,
                           int x2, int y2) const
{
    const QSize logical = logicalSize(source);
    const int w = logical.width();
    const int h = logical.height();
    const int cw = x2 - x1 + 1;
    const int ch = y2 - y1 + 1;
    // Source rectangles are in the source's own pixels.
    const qreal ratio = source.devicePixelRatio() > 0.0 ? source.devicePixelRatio() : 1.0;
    // At ratio 2 the rectangle (10, 0, 5, 5) becomes (20, 0, 10, 10). Targets stay in layout
    // pixels.
    auto inSource = [ratio](QRect r) {
        return ratio == 1.0 ? r
                            : QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio),
                                    qRound(r.height() * ratio));
    };
    // Empty pieces are dropped here, as drawImage takes a source size of zero or less to mean the
    // rest of the image.
    auto copy = [&](int tx, int ty, int sx, int sy, int sw, int sh) {
        if (sw > 0 && sh > 0)
            painter.drawImage(QPoint(tx, ty), source, inSource(QRect(sx, sy, sw, sh)));
    };
    if (cw <= 0 && ch <= 0) {
        painter.drawImage(QPoint(0, 0), source);
        return;
    }
    if (bumpClipMode == 3) {
        // Corners are copied at their own size, the edges are stretched along one axis and the
        // centre along both. With a target width of 100 and bumps of 10, the top edge and the
        // centre are 80 wide.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const int l = std::max(bumpLeft, 0);
        const int t = std::max(bumpTop, 0);
        const int r = std::max(bumpRight, 0);
        const int b = std::max(bumpBottom, 0);
        auto stretch = [&](QRect target, QRect from) {
            if (target.width() > 0 && target.height() > 0 && from.width() > 0 && from.height() > 0)
                painter.drawImage(target, source, inSource(from));
        };
        if (bumpLeft > 0 && bumpTop > 0)
            copy(0, 0, 0, 0, l, t);
        if (bumpRight > 0 && bumpTop > 0)
            copy(tw - r, 0, w - r, 0, r, t);
        if (bumpLeft > 0 && bumpBottom > 0)
            copy(0, th - b, 0, h - b, l, b);
        if (bumpRight > 0 && bumpBottom > 0)
            copy(tw - r, th - b, w - r, h - b, r, b);
        if (bumpLeft > 0)
            stretch(QRect(0, t, l, th - b - t), QRect(0, t, l, h - b - t));
        if (bumpRight > 0)
            stretch(QRect(tw - r, t, r, th - b - t), QRect(w - r, t, r, h - b - t));
        if (bumpTop > 0)
            stretch(QRect(l, 0, tw - r - l, t), QRect(l, 0, w - r - l, t));
        if (bumpBottom > 0)
            stretch(QRect(l, th - b, tw - r - l, b), QRect(l, h - b, w - r - l, b));
        stretch(QRect(l, t, tw - r - l, th - b - t), QRect(l, t, w - r - l, h - b - t));
        return;
    }
    if (cw > 0 && ch > 0) {
        // One band of rows: left part, tiles, right part. Steps are at least
        // one pixel, so the loops end.
        const int columnLimit = tw + x2 - w;
        auto band = [&](int ty, int sy, int bandHeight) {
            copy(0, ty, 0, sy, x1, bandHeight);
            int column = x1;
            while (column < columnLimit) {
                const int width = std::min(cw, columnLimit - column);
                copy(column, ty, x1, sy, width, bandHeight);
                column += width;
            }
            copy(column, ty, x2, sy, tw - column, bandHeight);
        };
        band(0, 0, y1);
        // Rows follow the same scheme, with a whole band in place of a column tile.
        const int rowLimit = th + y2 - h;
        int row = y1;
        while (row < rowLimit) {
            const int height = std::min(ch, rowLimit - row);
            band(row, y1, height);
            row += height;
        }
        band(row, y2, th - row);
        return;
    }
    // Centre only along one axis: the other keeps the source's extent. The
    // same code serves rows (vertical) and columns (horizontal).
    const bool vertical = cw <= 0;
    const int length = vertical ? h : w;       // source extent along the axis
    const int target = vertical ? th : tw;     // target extent along the axis
    const int first = vertical ? y1 : x1;      // fixed leading part
    const int last = vertical ? y2 : x2;       // trailing part starts here
    const int centre = vertical ? ch : cw;
    auto strip = [&](int to, int from, int extent) {
        if (vertical)
            copy(0, to, 0, from, w, extent);
        else
            copy(to, 0, from, 0, extent, h);
    };
    // Room for both fixed parts, so the centre is tiled between them. With length 30, first 10,
    // last 19 and a target of 50, the tiles run from 10 to the limit 39 and the last 11 pixels
    // come from position 19.
    if (target >= length - centre) {
        strip(0, 0, first);
        const int limit = target + last - length;
        int at = first;
        while (at < limit) {
            const int extent = std::min(centre, limit - at);
            strip(at, first, extent);
            at += extent;
        }
        strip(at, last, target - at);
        return;
    }
    // The target is shorter than the two fixed parts together, and the clip mode says what is cut.
    // A mode not listed paints nothing here. The examples below use length 30, first 10, last 19,
    // centre 10 and target 15.
    switch (bumpClipMode) {
    case 0: {
        // The leading part goes first and keeps up to its full extent: 10 pixels from the start,
        // then 5 from position 19, so the far end is lost.
        const int lead = std::min(first, target);
        strip(0, 0, lead);
        if (target - lead > 0)
            strip(lead, last, target - lead);
        break;
    }
    case 1: {
        // Both parts shrink in proportion: 10 * 15 / 20 gives 7 leading pixels, and the other 8
        // are the source's last ones, so both outer ends survive. The divisor is above zero, as it
        // is larger than the positive target.
        const int lead = first * target / (length - centre);
        strip(0, 0, lead);
        strip(lead, length - (target - lead), target - lead);
        break;
    }
    case 2: {
        // The trailing part has priority: its 11 pixels stay whole and the leading part gives only
        // its last 4, from position 6. If not even the trailing part fits, the source's last
        // pixels fill the target.
        const int tail = length - last;
        if (tail < target) {
            strip(0, first - (target - tail), target - tail);
            strip(target - tail, last, tail);
        } else {
            strip(0, length - target, target);
        }
        break;
    }
    default:
        break;
    }
}

void RenderData::composite(QPainter* painter, const QImage& image, QPoint position) const
{
    QImage shadowImage;
    // The shadow is taken from the image before fading or relief, so its strength follows
    // shadowIntensity alone. It is painted first, to lie beneath the image.
    if (shadowIntensity != 0)
        shadowImage = shadow(image, shadowBlur, shadowIntensity, shadowColor);
    QImage drawn = image;
    // These two modes replace the image by its relief, with drawIntensity as the strength. In the
    // other modes an intensity of 256 or more leaves the image as it is.
    if (drawMode == Hardlight || drawMode == Subtract)
        drawn = relief(image, drawIntensity);
    else if (drawIntensity < 256)
        drawn = faded(image, drawIntensity);
    if (!shadowImage.isNull())
        painter->drawImage(position + shadowOffset, shadowImage);
    if (!drawn.isNull())
        painter->drawImage(position, drawn);
}

// Returns the fitted image with the text drawn in, and changes position to where the result
// belongs. The caller paints at that position and must not add the alignment again.
QImage RenderData::renderWithText(const QImage& image, QPoint& position) const
{
    const QSize owner = ownerSize();
    QImage fitted = prepareImage(image, owner.width(), owner.height());
    position += alignmentOffset(logicalSize(fitted), owner, pixmapAlignment);
    if (text.isEmpty() || owner.width() <= 0 || owner.height() <= 0)
        return fitted;

    // The text at the art's ratio, so that it is as sharp as the art.
    const qreal ratio = !fitted.isNull() && fitted.devicePixelRatio() > 0.0 ? fitted.devicePixelRatio() : 1.0;
    QImage textImage(owner * ratio, QImage::Format_ARGB32_Premultiplied);
    textImage.setDevicePixelRatio(ratio);
    // Opaque black under white text makes each pixel's brightness the coverage of the glyph, which
    // the loop below turns into alpha.
    textImage.fill(0xff000000u);
    {
        QPainter painter(&textImage);
        const QFont source = ownerWidget()->font();
        // The widget's font is rebuilt property by property. Qt reports -1 for whichever of point
        // and pixel size was not used, hence the tests. The weight is set after bold because
        // setBold changes it.
        QFont font;
        font.setFamily(source.family());
        font.setBold(source.bold());
        font.setStyle(source.style());
        font.setKerning(source.kerning());
        font.setOverline(source.overline());
        if (source.pointSize() > 0)
            font.setPointSize(source.pointSize());
        if (source.pixelSize() > 0)
            font.setPixelSize(source.pixelSize());
        font.setStretch(source.stretch());
        font.setStrikeOut(source.strikeOut());
        font.setStyleStrategy(source.styleStrategy());
        font.setUnderline(source.underline());
        font.setWeight(source.weight());
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(textOffset, owner), alignmentFlags(textAlignment), text);
    }
    // The white text on black becomes a mask in the text colour.
    const int components[3] = {textColor.blue(), textColor.green(), textColor.red()};
    // The loop runs after the painter's scope has closed. The weights add up to 32, so >> 5 brings
    // L back to 0 to 255. Multiplying the colour by L and shifting by 8 keeps each component at or
    // below the alpha: 255 * 255 >> 8 is 254.
    for (int y = 0; y < textImage.height(); ++y) {
        std::uint8_t* p = textImage.scanLine(y);
        for (int x = 0; x < textImage.width(); ++x, p += 4) {
            const int L = (16 * p[1] + 5 * p[0] + 11 * p[2]) >> 5;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(L == 0 ? 0 : (L * components[c]) >> 8);
            p[3] = static_cast<std::uint8_t>(L);
        }
    }
    // Art that covers the owner in both directions takes the text directly, at the art's own
    // corner, and position stays as aligned above.
    if (fitted.width() >= textImage.width() && fitted.height() >= textImage.height()) {
        QPainter painter(&fitted);
        painter.drawImage(QPoint(0, 0), textImage);
        return fitted;
    }
    // Smaller art could cut the text off, so both go onto a canvas of the owner's size.
    QImage combined(owner * ratio, QImage::Format_ARGB32_Premultiplied);
    combined.setDevicePixelRatio(ratio);
    combined.fill(Qt::transparent);
    {
        QPainter painter(&combined);
        if (!fitted.isNull())
            painter.drawImage(position, fitted);
        painter.drawImage(QPoint(0, 0), textImage);
    }
    // The offset is already part of the canvas, so it must not be applied a second time.
    position = QPoint(0, 0);
    return combined;
}

// ---- Pre-rendered text images ----

QString RenderData::prerenderName() const
{
    // Layer 1 carries no number: for a widget named "gain" it uses "prerendered_gain.png" and
    // layer 2 "prerendered2_gain.png". Loading and writing both take the name from here, so they
    // have to change together.
    QString name = QStringLiteral("prerendered");
    if (m_layerNumber != 1)
        name += QString::number(m_layerNumber);
    name += QLatin1Char('_');
    if (QWidget* widget = ownerWidget())
        name += widget->objectName();
    name += QLatin1String(".png");
    return name;
}

void RenderData::loadPrerenderedImage()
{
    const QString name = prerenderName();
    m_prerendered = openImage(name, m_artRatio);
    if (m_prerendered.empty()) {
        // Remembered as missing, so that the next layer does not look again.
        pixmapCache().insert(name);
        // The null placeholder keeps the strip from being empty, which tells a lookup that failed
        // from one not made yet; setArtRatio relies on that, and setPixmapAnimation tries again on
        // a null image.
        m_prerendered.push_back(vxPixmap());
    }
}

// The reference leads to the shared null image or into m_prerendered, and in the latter case lasts
// until the image is loaded again. Reading it may decode the image.
const vxPixmap& RenderData::prerenderedImage() const
{
    static const vxPixmap none;
    return m_prerendered.empty() ? none : m_prerendered[0];
}

QString RenderData::prerenderRoot()
{
    return QString::fromUtf8(ZOKA_PRERENDER_FOLDER);
}

bool RenderData::prerenderAllowed(const QString& folder)
{
    return folderInside(prerenderRoot(), folder);
}

bool RenderData::folderInside(const QString& root, const QString& folder)
{
    // Either one being empty refuses, before absoluteFilePath could turn it into a path based on
    // the current directory.
    if (root.isEmpty() || folder.isEmpty())
        return false;
    // Both paths are made absolute and their ".." parts resolved, so the comparison sees where
    // they lead and not how they are spelled.
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString cleanFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The added slash stops a sibling with the same beginning: "/a/forms2" is not inside
    // "/a/forms".
    return cleanFolder == cleanRoot || cleanFolder.startsWith(cleanRoot + QLatin1Char('/'));
}

void RenderData::writePrerenderedImage()
{
    // A design-time tool: a string from a form must never make the plug-in
    // write a file anywhere else than the folder the build configured.
    QWidget* widget = ownerWidget();
    if (!widget || !prerenderAllowed(formFolder))
        return;
    // The object name becomes part of the file name, so one with a separator or ".." is refused.
    const QString objectName = widget->objectName();
    if (objectName.contains(QLatin1Char('/')) || objectName.contains(QLatin1Char('\\'))
        || objectName.contains(QLatin1String("..")))
        return;

    // A parent's layout gives its children their sizes, so layouts are activated from the
    // outermost parent inwards and the widget's own comes last.
    std::vector<QWidget*> chain;
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        chain.push_back(w);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->layout())
            (*it)->layout()->activate();
    if (widget->layout())
        widget->layout()->activate();
    // Delivers events still queued, such as those from the layouts, before the size is read.
    QCoreApplication::sendPostedEvents();

    const QSize size = widget->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        const QImage frame = renderImage(0);
        if (!frame.isNull() || !text.isEmpty())
            drawLayer(&painter, frame, pixmapOffset);
    }
    // formFolder ends in a slash already, as setInfo sees to that.
    const QString folder = formFolder + QStringLiteral("prerendered/");
    QDir().mkpath(folder);
    // PNG stores colour that is not multiplied by alpha, hence the conversion before saving. The
    // painter's scope has closed, so the image is complete.
    image.convertToFormat(QImage::Format_ARGB32).save(folder + prerenderName(), "PNG");
}
