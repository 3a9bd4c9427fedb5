/*
 * Loads images by name from the compiled-in resources, shares them through one cache, and computes
 * derived images straight on the pixel bytes. Opening a strip only works out which frames exist:
 * openFilmStrip asks FramePattern for frame names, looks in the cache, then reads resource
 * headers, and pushes what it finds as decoded or pending. A pending frame is decoded by
 * FilmStrip::operator[] when first read, and goes into the cache for other strips. The effects
 * convert their source to premultiplied ARGB first, and their arithmetic relies on that format,
 * with 256 standing for full intensity in their shifts.
 */
#include "gui/Pixmap.h"

#include <QFile>
#include <QImageReader>
#include <QResource>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/") + name;
}

} // namespace

QImage readImageFile(const QString& path)
{
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        QImageReader reader(path, "png");
        // With detection on, Qt would go on to try other formats when the PNG reader refuses the
        // data; that wider search is left to the QImage fallback below, which still reads a file
        // of another format named ".png".
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    return QImage(path);
}

// The decoded image is built in a local and assigned to the base at the end, so a failed read
// leaves this a null image.
vxPixmap::vxPixmap(const QString& name)
{
    QImage image = readImageFile(resourcePath(name));
    if (image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(name.contains(QLatin1String("@2x.")) ? 2.0 : 1.0);
    QImage::operator=(image);
}

// The pointer leads into the flat map's contiguous storage, so use it before the next insert,
// reserve or clear. A hit may hold a null image, which stands for a name remembered as missing.
vxPixmap* PixmapCache::find(const QString& name)
{
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

vxPixmap& PixmapCache::insert(const QString& name)
{
    // Growth is by 8/5 with a floor of 16, so capacities asked for run 16, 25, 40. Growing moves
    // the entries, and earlier pointers and references into the map end there.
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(std::max<std::size_t>(16, m_entries.capacity() * 8 / 5));
    return m_entries[name];
}

std::size_t PixmapCache::imageCount() const
{
    return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                                  [](const auto& entry) { return !entry.second.isNull(); }));
}

// The three containers are emptied together because the strip records rest on what was learnt of
// the resources. Strips already open keep their decoded frames, as they hold images of their own;
// frames still pending are looked up by name again.
void PixmapCache::clear()
{
    m_entries.clear();
    m_readable.clear();
    m_strips.clear();
}

// The pointer is into the hash, so it must be used before the next addStrip or clear.
const PixmapCache::StripFrames* PixmapCache::knownStrip(const QString& name) const
{
    auto it = m_strips.constFind(name);
    return it == m_strips.constEnd() ? nullptr : &it.value();
}

void PixmapCache::addStrip(const QString& name, StripFrames strip)
{
    // Replaces an older record of the same name, which happens when openFilmStrip has to count a
    // strip again.
    m_strips.insert(name, std::move(strip));
}

void PixmapCache::reserve(std::size_t count)
{
    m_entries.reserve(count);
}

PixmapCache& pixmapCache()
{
    static PixmapCache cache;
    return cache;
}

// For "a00b000.png" the run at 1 has width 2 and the one at 4 has width 3, so numberStart becomes
// 4 and numberWidth 3.
FramePattern::FramePattern(const QString& imageName) : name(imageName)
{
    // The longest run of zeros, the first of equal ones; runs of one zero are
    // ordinary characters.
    int bestStart = -1;
    // Starting at 1 with a strict comparison is what keeps single zeros out and lets the first of
    // equal runs win.
    int bestWidth = 1;
    for (int i = 0; i < name.size();) {
        if (name.at(i) != QLatin1Char('0')) {
            ++i;
            continue;
        }
        int j = i;
        while (j < name.size() && name.at(j) == QLatin1Char('0'))
            ++j;
        if (j - i > bestWidth) {
            bestStart = i;
            bestWidth = j - i;
        }
        i = j;
    }
    if (bestStart >= 0) {
        numberStart = bestStart;
        numberWidth = bestWidth;
    }
}

// With "knob000.png" and frame 12 the digits are collected as 2, 1, the padding is 3 - 2 = 1, and
// the result is "knob012.png". A number wider than the run is not cut; the name grows instead.
QString FramePattern::frameName(int frame) const
{
    if (isSingle())
        return name;
    // Built in one piece: an editor names thousands of frames as it opens.
    QChar digits[12];
    int count = 0;
    // The negation is done in unsigned arithmetic because the smallest int has no positive int
    // counterpart. Its ten digits and a sign fit the twelve characters of the buffer.
    unsigned value = frame < 0 ? 0u - static_cast<unsigned>(frame) : static_cast<unsigned>(frame);
    do {
        digits[count++] = QLatin1Char(static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value > 0);
    if (frame < 0)
        digits[count++] = QLatin1Char('-');
    const int padding = std::max(0, numberWidth - count);
    QString result;
    result.reserve(name.size() - numberWidth + padding + count);
    result.append(name.constData(), numberStart);
    for (int i = 0; i < padding; ++i)
        result.append(QLatin1Char('0'));
    // The digits were stored lowest first, so they are appended backwards.
    for (int i = count - 1; i >= 0; --i)
        result.append(digits[i]);
    const int restStart = numberStart + numberWidth;
    result.append(name.constData() + restStart, name.size() - restStart);
    return result;
}

namespace {

// The size a PNG file's header gives, or an invalid size when the bytes do
// not start as a PNG file does.
QSize pngHeaderSize(const uchar* data, qint64 size)
{
    static const uchar kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    constexpr qint64 kHeaderEnd = 24; // signature, chunk length and type, width, height
    // The length is tested before the bytes are compared, so neither memcmp reads past the data. A
    // null pointer is refused too.
    if (!data || size < kHeaderEnd || std::memcmp(data, kSignature, sizeof(kSignature)) != 0 ||
        std::memcmp(data + 12, "IHDR", 4) != 0)
        return QSize();
    // Each byte is widened to 32 bits before it is shifted; as a plain int, a top byte of 0x80 or
    // more would overflow when shifted by 24.
    auto bigEndian = [](const uchar* p) {
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    const quint32 width = bigEndian(data + 16);
    const quint32 height = bigEndian(data + 20);
    // The format allows at most 2^31 - 1.
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return QSize();
    // Both values fit an int after the test above. A zero width or height still counts as a valid
    // QSize, and imageResourceReadable rejects it.
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

// Whether the resource holds an image of at least one pixel, from its header
// alone: a stored PNG file is read in place, anything else through Qt's
// image reader.
bool imageResourceReadable(const QString& name)
{
    const QString path = resourcePath(name);
    const QResource resource(path);
    if (!resource.isValid())
        return false;
    // Only uncompressed resource data can be inspected in place. A size found here settles the
    // answer, so a PNG header with a zero dimension is refused without trying the reader.
    if (resource.compressionAlgorithm() == QResource::NoCompression) {
        const QSize size = pngHeaderSize(resource.data(), resource.size());
        if (size.isValid())
            return size.width() > 0 && size.height() > 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&file);
    // The reader reports an invalid size of -1 by -1 when it cannot tell, which the comparison
    // turns into false.
    const QSize size = reader.size();
    return size.width() > 0 && size.height() > 0;
}

} // namespace

// m_names runs parallel to m_frames, index by index, and each method that changes one changes the
// other. An empty name means that nothing is left to decode for that frame.
FilmStrip& FilmStrip::operator=(std::initializer_list<vxPixmap> frames)
{
    m_frames.assign(frames);
    m_names.assign(frames.size(), QString());
    return *this;
}

// Decodes on demand behind a const interface, through the mutable vectors. The index must be below
// size(), as it is not checked. The reference returned lasts until the strip's frames are added
// to, replaced or cleared.
const vxPixmap& FilmStrip::operator[](std::size_t index) const
{
    QString& name = m_names[index];
    if (!name.isEmpty()) {
        // Another strip may have decoded the same frame meanwhile.
        PixmapCache& cache = pixmapCache();
        if (vxPixmap* hit = cache.find(name)) {
            m_frames[index] = *hit;
        } else {
            // An image that fails to decode stays null here and is not put in the cache.
            m_frames[index] = vxPixmap(name);
            if (!m_frames[index].isNull())
                cache.insert(name) = m_frames[index];
        }
        // Cleared last, because the cache insert above still needs the name, and cleared on
        // failure too, so a bad frame is not decoded again at each read.
        name.clear();
    }
    return m_frames[index];
}

// The iterators run over m_frames directly and would show null placeholders, so all frames are
// decoded before one is handed out. Frames are assigned in place, so an end() taken earlier stays
// valid.
FilmStrip::const_iterator FilmStrip::begin() const
{
    for (std::size_t i = 0; i < m_frames.size(); ++i)
        operator[](i);
    return m_frames.begin();
}

void FilmStrip::push_back(const vxPixmap& frame)
{
    m_frames.push_back(frame);
    m_names.emplace_back();
}

void FilmStrip::assign(std::size_t count, const vxPixmap& frame)
{
    m_frames.assign(count, frame);
    m_names.assign(count, QString());
}

void FilmStrip::prepend(const vxPixmap& frame)
{
    // Both vectors shift by one, so frames still pending keep their own names.
    m_frames.insert(m_frames.begin(), frame);
    m_names.insert(m_names.begin(), QString());
}

void FilmStrip::clear()
{
    m_frames.clear();
    m_names.clear();
}

// The placeholder is a null image but counts in size() and empty(). The name must not be empty, or
// the frame would pass for one already decoded.
void FilmStrip::pushPending(const QString& name)
{
    m_frames.emplace_back();
    m_names.push_back(name);
}

std::size_t FilmStrip::pendingCount() const
{
    return static_cast<std::size_t>(
        std::count_if(m_names.begin(), m_names.end(), [](const QString& name) { return !name.isEmpty(); }));
}

namespace {

// Whether a frame the cache does not hold can be read from the resources;
// what was learnt is kept in the cache.
bool resourceFrameReadable(PixmapCache& cache, const QString& name)
{
    // Only success is remembered; a name that could not be read is looked up in the resources
    // again next time.
    if (cache.knownReadable(name))
        return true;
    if (!imageResourceReadable(name))
        return false;
    cache.addReadable(name);
    return true;
}

} // namespace

// A cached null image counts as a hit, so a name remembered as missing gives a strip of one null
// image and the resources are not asked. An empty strip means that neither place had the name.
FilmStrip openImage(const QString& name)
{
    FilmStrip image;
    PixmapCache& cache = pixmapCache();
    if (vxPixmap* hit = cache.find(name))
        image.push_back(*hit);
    else if (resourceFrameReadable(cache, name))
        image.pushPending(name);
    return image;
}

FilmStrip openFilmStrip(const QString& name)
{
    FilmStrip frames;
    if (name.isEmpty())
        return frames;
    PixmapCache& cache = pixmapCache();
    // A strip counted before is taken from what was learnt then, unless the
    // cache has come to hold the name that ended it.
    if (const PixmapCache::StripFrames* known = cache.knownStrip(name)) {
        // An empty end means that counting stopped without a missing frame, at kMaxFrames. If the
        // cache now holds the name that once ended the strip, the strip may have become longer and
        // is counted anew.
        if (known->end.isEmpty() || !cache.find(known->end)) {
            for (const QString& frameName : known->frames) {
                // Looked up afresh, since a frame that was pending at the first opening may have
                // been decoded meanwhile.
                if (vxPixmap* hit = cache.find(frameName))
                    frames.push_back(*hit);
                else
                    frames.pushPending(frameName);
            }
            return frames;
        }
    }
    const FramePattern pattern(name);
    PixmapCache::StripFrames learnt;
    bool counted = true;
    // Counting stops at the first gap: with frames 000, 001 and 003 present, the strip has two
    // frames and 002 becomes the end name.
    for (int frame = 0; frame < kMaxFrames; ++frame) {
        QString frameName = pattern.frameName(frame);
        if (vxPixmap* hit = cache.find(frameName)) {
            frames.push_back(*hit);
            // A frame the cache holds but the resources may not: counted
            // again next time.
            counted = counted && cache.knownReadable(frameName);
        } else {
            if (!resourceFrameReadable(cache, frameName)) {
                learnt.end = std::move(frameName);
                break;
            }
            frames.pushPending(frameName);
        }
        // The name is moved only now, after its last use above. A single-frame pattern gives the
        // same name for any number, so the loop must stop after one round.
        learnt.frames.push_back(std::move(frameName));
        if (pattern.isSingle())
            break;
    }
    // A strip with no frames is recorded as well, with frame 0 as its end. Asking again for "@2x"
    // twins that do not exist then costs a lookup in the hash and one in the cache.
    if (counted && !pattern.isSingle())
        cache.addStrip(name, std::move(learnt));
    return frames;
}

QString doubledName(const QString& name)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString doubled = name;
    doubled.insert(dot > slash ? dot : name.size(), QLatin1String("@2x"));
    return doubled;
}

namespace {

constexpr int kDoubled = 2;

template <typename Open>
FilmStrip openAtRatio(const QString& name, int ratio, Open open)
{
    // The twin is used only when it opens to something; an empty strip falls through to the plain
    // name.
    if (ratio == kDoubled && !name.isEmpty()) {
        FilmStrip doubled = open(doubledName(name));
        if (!doubled.empty())
            return doubled;
    }
    return open(name);
}

} // namespace

FilmStrip openFilmStrip(const QString& name, int ratio)
{
    // The lambda picks the one-argument overload; the overloaded name itself could not be deduced
    // as a template argument.
    return openAtRatio(name, ratio, [](const QString& n) { return openFilmStrip(n); });
}

FilmStrip openImage(const QString& name, int ratio)
{
    return openAtRatio(name, ratio, [](const QString& n) { return openImage(n); });
}

// Calling begin() decodes the frames before the range is copied. The copies share pixel data with
// the strip, as QImage is implicitly shared.
std::vector<vxPixmap> loadFilmStrip(const QString& name)
{
    const FilmStrip strip = openFilmStrip(name);
    return std::vector<vxPixmap>(strip.begin(), strip.end());
}

namespace {

// Gives the effects an image of their own to write into. A null source gives a null result, which
// the callers test for.
QImage premultipliedCopy(const QImage& source)
{
    if (source.format() == QImage::Format_ARGB32_Premultiplied)
        return source.copy();
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Pixel bytes in memory order: blue, green, red, alpha.
inline std::uint8_t* pixelRow(QImage& image, int y)
{
    return image.scanLine(y);
}

inline std::uint8_t clampByte(long long v)
{
    return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255));
}

} // namespace

// Blends each colour byte towards the tint and leaves alpha alone; the tint is multiplied by the
// pixel's alpha to stay premultiplied. For an opaque byte of 100, intensity 128 and a component of
// 200: (100 * 128 * 256 + 128 * 200 * 255) >> 16 = 149. Intensity 0 returns the byte unchanged.
vxPixmap tinted(const QImage& source, const QColor& colour, int intensity)
{
    QImage image = premultipliedCopy(source);
    if (image.isNull())
        return image;
    const long long I = intensity;
    const long long components[3] = {colour.blue(), colour.green(), colour.red()};
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = pixelRow(image, y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const long long A = p[3];
            for (int c = 0; c < 3; ++c) {
                if (A == 0)
                    p[c] = 0;
                else
                    p[c] = clampByte((p[c] * (256 - I) * 256 + I * components[c] * A) >> 16);
            }
        }
    }
    return image;
}

vxPixmap gradientTinted(const QImage& source, const QColor& colour1, const QColor& colour2,
                        int angle, int intensity)
{
    QImage image = premultipliedCopy(source);
    const int w = image.width();
    const int h = image.height();
    if (image.isNull() || w < 1 || h < 1)
        return image;
    constexpr double kPi = 3.14159265358979323846;
    const double radians = angle * kPi / 180.0;
    double s = std::sin(radians);
    double c = std::cos(radians);
    // At 90 degrees the computed cosine is about 6e-17, not 0. On an image one row high that
    // residue would be the whole extent, and k would blow it up into a full gradient across the
    // row.
    if (std::fabs(s) < 0.00001)
        s = 0.0;
    if (std::fabs(c) < 0.00001)
        c = 0.0;
    // A gradient without extent (one pixel along its direction) keeps the
    // first colour instead of dividing by zero.
    const double extent = std::fabs(c) * (w - 1) + std::fabs(s) * (h - 1);
    const double k = extent > 0.0 ? 1.0 / extent : 0.0;
    // The offset moves t to 0 at the corner where the gradient starts. At 180 degrees and width
    // 11, c is -1, k is 0.1 and o is 1, so x = 10 gives t = 0 and x = 0 gives t = 1.
    double o = 0.0;
    if (c < 0)
        o -= k * c * (w - 1);
    if (s < 0)
        o -= k * s * (h - 1);
    const double I = intensity;
    // The intensity is multiplied in here once; v * A below then has the same scale as the tint
    // term in tinted.
    const double first[3] = {I * colour1.blue(), I * colour1.green(), I * colour1.red()};
    const double second[3] = {I * colour2.blue(), I * colour2.green(), I * colour2.red()};
    const long long keep = 256 - intensity;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = pixelRow(image, y);
        for (int x = 0; x < w; ++x, p += 4) {
            const long long A = p[3];
            if (A == 0) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            const double t = k * (c * x + s * y) + o;
            for (int ch = 0; ch < 3; ++ch) {
                const long long v = static_cast<long long>(first[ch] + (second[ch] - first[ch]) * t);
                p[ch] = clampByte((p[ch] * keep * 256 + v * A) >> 16);
            }
        }
    }
    return image;
}

// Scales colour and alpha alike, which keeps the pixel premultiplied: at intensity 128 a byte of
// 200 becomes 100. The clamp keeps the product within a byte after the shift.
vxPixmap faded(const QImage& source, int intensity)
{
    QImage image = premultipliedCopy(source);
    if (image.isNull())
        return image;
    const int I = std::clamp(intensity, 0, 256);
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = pixelRow(image, y);
        for (int x = 0; x < image.width() * 4; ++x)
            p[x] = static_cast<std::uint8_t>((p[x] * I) >> 8);
    }
    return image;
}

// Turns each pixel into white or black whose alpha is its distance from middle grey, so middle
// grey itself vanishes.
vxPixmap relief(const QImage& source, int intensity)
{
    QImage image = premultipliedCopy(source);
    if (image.isNull())
        return image;
    const long long I = intensity;
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = pixelRow(image, y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const long long A = p[3];
            if (A == 0)
                continue;
            // The weights add up to 32, so 16 * A is middle grey at this pixel's alpha. Opaque
            // white gives 8160 - 4080 = 4080; at intensity 256 that is 1044480, and >> 12 makes it
            // 255.
            const long long L = 11 * p[2] + 16 * p[1] + 5 * p[0];
            const long long M = 16 * A;
            const long long g = I * std::llabs(L - M);
            std::uint8_t h = 0;
            if (g > 0xFFFFF)
                h = 255;
            else if (g > 0)
                h = static_cast<std::uint8_t>(g >> 12);
            // The colour is either h or 0, never above the alpha h, so the pixel stays
            // premultiplied.
            const std::uint8_t colour = L > M ? h : 0;
            p[0] = p[1] = p[2] = colour;
            p[3] = h;
        }
    }
    return image;
}

namespace {

// Writes one shadow pixel of alpha a in the scaled colour.
inline void putShadow(std::uint8_t* p, int a, const long long scaled[3])
{
    p[0] = static_cast<std::uint8_t>((a * scaled[0]) >> 16);
    p[1] = static_cast<std::uint8_t>((a * scaled[1]) >> 16);
    p[2] = static_cast<std::uint8_t>((a * scaled[2]) >> 16);
    p[3] = static_cast<std::uint8_t>(a);
}

// Raised-cosine window of 2r taps over a sequence, computed with a sliding
// sum and a rotating complex sum so that each step costs the same whatever r.
class RaisedCosine
{
public:
    // An input k steps old weighs (1 - cos(pi * k / r)) / 2r, which is 0 for the newest and peaks
    // at k = r; the 2r weights add up to 1, so a flat area keeps its value. r must be at least 1,
    // since it divides.
    explicit RaisedCosine(int r)
        : m_r(r), m_rotation(std::polar(1.0, 3.14159265358979323846 / r)), m_scale(1.0 / (2.0 * r))
    {
    }
    void reset()
    {
        m_sum = 0.0;
        m_rotating = 0.0;
    }
    // Feeds input(n) and drops input(n - 2r); returns the window at n.
    double step(double entering, double leaving)
    {
        m_sum += entering - leaving;
        // After 2r steps the rotation has made one full turn, so the input that leaves is back at
        // factor 1 and can be subtracted as it is.
        m_rotating = entering + m_rotation * m_rotating - leaving;
        return (m_sum - m_rotating.real()) * m_scale;
    }
    int taps() const { return 2 * m_r; }

private:
    int m_r;
    std::complex<double> m_rotation;
    double m_scale;
    double m_sum = 0.0;
    std::complex<double> m_rotating = 0.0;
};

// Guards the truncations against a sum that lands a hair below an integer.
constexpr double kRoundingGuard = 1e-6;

} // namespace

// Blurs the source's alpha in two passes, rows and then columns, and paints the result in one
// colour. A null source gives a soft square of side 2r instead.
vxPixmap shadow(const QImage& source, int blur, int intensity, const QColor& colour)
{
    const double ratio = source.isNull() ? 1.0 : source.devicePixelRatio();
    const double scaledBlur = blur * ratio;
    const int r = scaledBlur > 0 ? static_cast<int>(scaledBlur) : 0;
    // Components become 16-bit fractions, so 255 maps to exactly 65536 and putShadow returns the
    // alpha itself for it. A component of 128 gives 32896, which at alpha 100 yields 50.
    const long long scaled[3] = {colour.blue() * 65536LL / 255, colour.green() * 65536LL / 255,
                                 colour.red() * 65536LL / 255};
    const int w = source.isNull() ? 0 : source.width();
    const int h = source.isNull() ? 0 : source.height();
    // The result has a border of r pixels on each side for the blur to run out into, so the
    // source's corner lies at (r, r) in it.
    const int outW = w + 2 * r;
    const int outH = h + 2 * r;
    if (outW <= 0 || outH <= 0)
        return vxPixmap();
    QImage result(outW, outH, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    const long long I = intensity;

    if (source.isNull()) {
        // A soft square: sine-squared ramps at the edges.
        constexpr double kPi = 3.14159265358979323846;
        // For r = 4 the ramp is 0, 37, 127, 217, and the far edge reads it mirrored. Where a row
        // ramp and a column ramp meet, their product is taken: 217 and 217 at intensity 256 give
        // 183.
        std::vector<long long> ramp(r);
        for (int i = 0; i < r; ++i) {
            const double s = std::sin(i * kPi / (2.0 * r));
            ramp[i] = static_cast<long long>(255.0 * s * s);
        }
        auto edge = [&](int i, int n) -> long long { // -1 = inside
            if (i < r)
                return ramp[i];
            if (i >= n - r)
                return ramp[n - 1 - i];
            return -1;
        };
        for (int y = 0; y < outH; ++y) {
            std::uint8_t* p = result.scanLine(y);
            const long long ey = edge(y, outH);
            for (int x = 0; x < outW; ++x, p += 4) {
                const long long ex = edge(x, outW);
                long long a;
                if (ex >= 0 && ey >= 0)
                    a = (ex * ey * I) >> 16;
                else if (ex >= 0 || ey >= 0)
                    a = ((ex >= 0 ? ex : ey) * I) >> 8;
                else
                    a = I;
                putShadow(p, clampByte(a), scaled);
            }
        }
        return result;
    }

    const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied
        ? source
        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Without blur the alpha is only scaled. This case must not reach the window below, which
    // divides by r.
    if (r == 0) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* s = src.constScanLine(y);
            std::uint8_t* p = result.scanLine(y);
            for (int x = 0; x < w; ++x)
                putShadow(p + 4 * x, clampByte((s[4 * x + 3] * I) >> 8), scaled);
        }
        return result;
    }

    // Horizontal pass into a plane of the result's size; rows outside the
    // source band stay 0.
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(outW) * outH, 0);
    RaisedCosine window(r);
    const int taps = window.taps();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src.constScanLine(y);
        // Columns outside the source read as 0, so the window can run in before the first pixel
        // and out after the last.
        auto alphaAt = [&](int x) -> double { return (x >= 0 && x < w) ? s[4 * x + 3] : 0.0; };
        std::uint8_t* out = plane.data() + static_cast<std::size_t>(y + r) * outW;
        window.reset();
        for (int x = 0; x < outW; ++x) {
            // The window peaks r steps back, so plane column x is centred on source column x - r,
            // which produces the left border.
            const double v = window.step(alphaAt(x), alphaAt(x - taps));
            out[x] = clampByte(static_cast<long long>(v + kRoundingGuard));
        }
    }

    // Vertical pass, row by row with one window per column; the value of row
    // y reads the plane from row y + r backwards.
    std::vector<double> sums(outW, 0.0);
    std::vector<std::complex<double>> rotating(outW, 0.0);
    const std::complex<double> rotation = std::polar(1.0, 3.14159265358979323846 / r);
    const double scale = 1.0 / (2.0 * r);
    auto planeAt = [&](int x, int y) -> double {
        return (y >= 0 && y < outH) ? plane[static_cast<std::size_t>(y) * outW + x] : 0.0;
    };
    // Prime the windows with the plane rows up to r - 1, which row 0 reads.
    for (int feed = -taps + 1 + r; feed < r; ++feed) {
        for (int x = 0; x < outW; ++x) {
            const double entering = planeAt(x, feed);
            const double leaving = planeAt(x, feed - taps);
            sums[x] += entering - leaving;
            rotating[x] = entering + rotation * rotating[x] - leaving;
        }
    }
    for (int y = 0; y < outH; ++y) {
        // Feeding r rows ahead cancels the window's delay, so row y is centred on plane row y. The
        // plane already contains the border.
        const int feed = y + r;
        std::uint8_t* p = result.scanLine(y);
        for (int x = 0; x < outW; ++x) {
            const double entering = planeAt(x, feed);
            const double leaving = planeAt(x, feed - taps);
            sums[x] += entering - leaving;
            rotating[x] = entering + rotation * rotating[x] - leaving;
            const double v = (sums[x] - rotating[x].real()) * scale;
            // Intensity is applied only here, after both passes, so the first pass keeps its full
            // 8-bit range.
            const long long a = static_cast<long long>(v * I / 256.0 + kRoundingGuard);
            putShadow(p + 4 * x, clampByte(a), scaled);
        }
    }
    result.setDevicePixelRatio(source.devicePixelRatio());
    return result;
}

// Works in the image's own pixels, whatever its ratio, and changes the caller's image in place,
// its format included. With centre (10, 10), point1 (20, 10) and point2 (10, 20) the quarter to
// the lower right stays.
void clearOutsideSector(QImage& image, const QPointF& centre, const QPointF& point1, const QPointF& point2)
{
    if (image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double ax = point1.x() - centre.x();
    const double ay = point1.y() - centre.y();
    const double bx = point2.x() - centre.x();
    const double by = point2.y() - centre.y();
    const double lengthA = std::hypot(ax, ay);
    // A first ray without length has no direction, so the sector is taken as empty. The same holds
    // when both points lie on one ray: that clears the whole image and does not mean a full turn.
    bool empty = lengthA == 0.0;
    if (!empty) {
        // point2 on the first ray: its distance from the ray's line is tiny
        // and it is not behind the centre.
        const double distance = std::fabs(ax * by - ay * bx) / lengthA;
        empty = distance < 0.0001 && (ax * bx + ay * by) >= 0.0;
    }
    if (empty) {
        image.fill(Qt::transparent);
        return;
    }
    constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
    constexpr double kOnRay = 1e-9;
    const double start = std::atan2(ay, ax);
    // With y growing downward, a growing angle turns clockwise on screen.
    auto turnFromStart = [&](double dx, double dy) {
        double t = std::atan2(dy, dx) - start;
        while (t < 0)
            t += kTwoPi;
        while (t >= kTwoPi)
            t -= kTwoPi;
        return t;
    };
    const double sweep = turnFromStart(bx, by);
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            if (p[3] == 0)
                continue;
            const double dx = x - centre.x();
            const double dy = y - centre.y();
            if (dx == 0.0 && dy == 0.0)
                continue; // the centre lies on both rays
            const double t = turnFromStart(dx, dy);
            // A pixel on the first ray may come out a hair below a full turn through rounding, so
            // both ends of the range get the tolerance.
            if (t <= sweep + kOnRay || t >= kTwoPi - kOnRay)
                continue;
            p[0] = p[1] = p[2] = p[3] = 0;
        }
    }
}
