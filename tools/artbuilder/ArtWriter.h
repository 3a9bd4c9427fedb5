#pragma once
// Writes the editor's art into a folder: every image and its "@2x" twin as
// PNG files, the pixel font, the condensed face and a .qrc naming them all.
// The same inputs always give the same bytes.
#include <QImage>
#include <QString>

namespace artbuilder {

constexpr const char* kResourceFileName = "zoka_art.qrc";
constexpr const char* kPixelFontFileName = "pixelfont.ttf";

// condensedFont: the condensed face's font file, copied in under its own
// name; empty leaves it out. Returns false with a message on failure.
bool writeArt(const QString& folder, const QString& condensedFont, QString* error);

// PNG bytes of an image: straight alpha, fixed resolution, nothing that
// changes from run to run.
QByteArray pngBytes(const QImage& image, int scale);

// One page showing every image with its name and a line in each font.
QImage contactSheet();
bool writeContactSheet(const QString& path, QString* error);

} // namespace artbuilder
