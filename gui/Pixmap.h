#pragma once
// Images of the toolkit: loaded by name from the compiled-in resources,
// shared through one process-wide cache, and derived images (tint, fade,
// relief, shadow, sector cut). Every image here is premultiplied 32-bit ARGB.
// GUI thread only; nothing takes a lock.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QSet>
#include <QString>

#include <boost/container/flat_map.hpp>

#include <initializer_list>
#include <vector>

class vxPixmap : public QImage
{
public:
    vxPixmap() = default;
    vxPixmap(const QImage& image) : QImage(image) {}
    // Loads the resource ":/" + name; a missing name gives a null image. A
    // "@2x" name gives an image of pixel ratio 2.
    explicit vxPixmap(const QString& name);
};

class PixmapCache
{
public:
    vxPixmap* find(const QString& name);
    // The entry for a name, created holding a null image when new.
    vxPixmap& insert(const QString& name);
    // Names whose resource holds an image of at least one pixel, learnt from
    // its header; its pixels are decoded when first read.
    bool knownReadable(const QString& name) const { return m_readable.contains(name); }
    void addReadable(const QString& name) { m_readable.insert(name); }
    // The frame names a strip was counted with and the name that ended it,
    // so a strip opened again is not counted again; null when not learnt.
    struct StripFrames
    {
        std::vector<QString> frames;
        QString end;
    };
    const StripFrames* knownStrip(const QString& name) const;
    void addStrip(const QString& name, StripFrames strip);
    // Drops every entry and what it learnt of the resources, and keeps the
    // reserved room.
    void clear();
    void reserve(std::size_t count);
    std::size_t size() const { return m_entries.size(); }
    // Entries that hold an image, not a name remembered as missing.
    std::size_t imageCount() const;
    std::size_t capacity() const { return m_entries.capacity(); }

private:
    boost::container::flat_map<QString, vxPixmap> m_entries;
    QSet<QString> m_readable;
    QHash<QString, StripFrames> m_strips;
};

// The process-wide cache, made on first use and kept to process exit.
PixmapCache& pixmapCache();

// Film strips: the longest run of zeros in a name is the frame number. A
// name with no run of two zeros names a single frame.
struct FramePattern
{
    QString name;
    int numberStart = -1; // index of the zero run, -1 for a single frame
    int numberWidth = 0;

    explicit FramePattern(const QString& imageName);
    bool isSingle() const { return numberStart < 0; }
    // The name of a frame; the digits replace the run and never read the rest
    // of the name as a format.
    QString frameName(int frame) const;
};

// The frames of a strip. Frames named by a strip are counted from the
// resources' headers and decoded the first time they are read, through the
// cache: an editor that is built but never drawn decodes no image, and a
// knob's strip decodes only the positions it shows. A frame whose header reads
// but whose pixels do not decode reads as a null image.
class FilmStrip
{
public:
    using const_iterator = std::vector<vxPixmap>::const_iterator;

    FilmStrip() = default;
    FilmStrip(std::initializer_list<vxPixmap> frames) : m_frames(frames), m_names(frames.size()) {}
    FilmStrip& operator=(std::initializer_list<vxPixmap> frames);

    std::size_t size() const { return m_frames.size(); }
    bool empty() const { return m_frames.empty(); }
    // Decodes the frame when it is still waiting.
    const vxPixmap& operator[](std::size_t index) const;
    // Iterating decodes every frame.
    const_iterator begin() const;
    const_iterator end() const { return m_frames.end(); }

    void push_back(const vxPixmap& frame);
    void assign(std::size_t count, const vxPixmap& frame);
    void prepend(const vxPixmap& frame);
    void clear();
    // Adds a frame to be decoded from the resource ":/" + name when first read.
    void pushPending(const QString& name);
    // Frames not decoded yet.
    std::size_t pendingCount() const;
    bool isPending(std::size_t index) const { return !m_names[index].isEmpty(); }

private:
    mutable std::vector<vxPixmap> m_frames;
    // The resource name of each frame still to decode, empty once decoded.
    mutable std::vector<QString> m_names;
};

// Opens the frames of a strip through the cache: frame 0, 1, ... until the
// first missing or empty image, at most kMaxFrames. Frames the cache holds
// are taken from it at once, the others when first read.
constexpr int kMaxFrames = 1000;
FilmStrip openFilmStrip(const QString& name);
// At a pixel ratio of 2 the strip of the "@2x" twins, each frame marked with
// that ratio (so it draws at the 1x size), when the resources hold its first
// frame; otherwise, and at any other ratio, the strip of the name itself.
FilmStrip openFilmStrip(const QString& name, int ratio);
// The twin of an image name at twice the size: "@2x" before the extension.
QString doubledName(const QString& name);
// The same strip with every frame decoded.
std::vector<vxPixmap> loadFilmStrip(const QString& name);
// One image by its whole name (zeros in it are no frame number), decoded when
// first read; empty when neither the cache nor the resources hold it.
FilmStrip openImage(const QString& name);
// As openFilmStrip with a ratio, for one image.
FilmStrip openImage(const QString& name, int ratio);
// Decodes an image file (":/..." for a resource). A ".png" file goes to the
// built-in PNG reader alone: asked by format, Qt's reader first loads every
// image plug-in it finds to ask whether it reads PNG, which costs more than
// the decode. Anything else, or a file the PNG reader refuses, goes through
// the reader's own search.
QImage readImageFile(const QString& path);

vxPixmap tinted(const QImage& source, const QColor& colour, int intensity);
vxPixmap gradientTinted(const QImage& source, const QColor& colour1, const QColor& colour2,
                        int angle, int intensity);
vxPixmap faded(const QImage& source, int intensity);
vxPixmap relief(const QImage& source, int intensity);
vxPixmap shadow(const QImage& source, int blur, int intensity, const QColor& colour);
// Clears every pixel outside the sector swept clockwise on screen from the
// ray centre->point1 to the ray centre->point2.
void clearOutsideSector(QImage& image, const QPointF& centre, const QPointF& point1, const QPointF& point2);
