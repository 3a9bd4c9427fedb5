#pragma once
// Images of the toolkit: loaded by name from the compiled-in resources,
// shared through one process-wide cache, and derived images (tint, fade,
// relief, shadow, sector cut). Every image here is premultiplied 32-bit ARGB.
// GUI thread only; nothing takes a lock.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

#include <boost/container/flat_map.hpp>

#include <vector>

class vxPixmap : public QImage
{
public:
    vxPixmap() = default;
    vxPixmap(const QImage& image) : QImage(image) {}
    // Loads the resource ":/" + name; a missing name gives a null image.
    explicit vxPixmap(const QString& name);
};

class PixmapCache
{
public:
    vxPixmap* find(const QString& name);
    // The entry for a name, created holding a null image when new.
    vxPixmap& insert(const QString& name);
    // Drops every entry and keeps the reserved room.
    void clear();
    void reserve(std::size_t count);
    std::size_t size() const { return m_entries.size(); }
    std::size_t capacity() const { return m_entries.capacity(); }

private:
    boost::container::flat_map<QString, vxPixmap> m_entries;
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

// Loads the frames of a strip through the cache: frame 0, 1, ... until the
// first missing or empty image, at most kMaxFrames.
constexpr int kMaxFrames = 1000;
std::vector<vxPixmap> loadFilmStrip(const QString& name);

vxPixmap tinted(const QImage& source, const QColor& colour, int intensity);
vxPixmap gradientTinted(const QImage& source, const QColor& colour1, const QColor& colour2,
                        int angle, int intensity);
vxPixmap faded(const QImage& source, int intensity);
vxPixmap relief(const QImage& source, int intensity);
vxPixmap shadow(const QImage& source, int blur, int intensity, const QColor& colour);
// Clears every pixel outside the sector swept clockwise on screen from the
// ray centre->point1 to the ray centre->point2.
void clearOutsideSector(QImage& image, const QPointF& centre, const QPointF& point1, const QPointF& point2);
