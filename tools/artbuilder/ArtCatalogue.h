#pragma once
// Every image of the editor: its resource name, size, frame count and the
// code that draws it. Images are drawn in logical pixels; a scale of 2 draws
// the same picture at twice the size for hosts that scale the editor.
#include <QImage>
#include <QRawFont>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace artbuilder {

struct ArtImage;

struct DrawContext
{
    const ArtImage* image = nullptr;
    int frame = 0;
    int scale = 1;
    bool legends = true; // false leaves the drawn legends out (for measuring them)
};

using DrawFunction = std::function<void(QPainter&, const DrawContext&)>;

struct ArtImage
{
    QString prefix;    // resource name up to the frame number
    QString suffix;    // ".png"
    int digits = 0;    // width of the frame number, 0 for a single image
    QSize size;        // logical pixels
    int frames = 1;
    DrawFunction draw;
    // Where the drawn legends' ink must stay, in logical pixels.
    std::vector<QRectF> legendRects;

    // "png/Zoka/BlackDial/BlackDial0007.png"; scale 2 adds "@2x" before ".png".
    QString frameName(int frame, int scale = 1) const;
    QString firstName() const { return frameName(0); }
};

// The whole set, in a fixed order.
const std::vector<ArtImage>& artCatalogue();
const ArtImage* findArtImage(const QString& firstName);

// One frame, premultiplied ARGB at scale times the logical size.
QImage renderArtFrame(const ArtImage& image, int frame, int scale, bool legends = true);

// The condensed face that the logo and the sheet use, read from its font
// file; until one is set, from the file of the font package the build
// installs. Returns false when the file cannot be read.
bool setCondensedFontFile(const QString& path);
QRawFont condensedRawFont(qreal pixelSize);

} // namespace artbuilder
