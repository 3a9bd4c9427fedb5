/*
 * Renders the whole catalogue to PNG files, adds the two font files and finishes with the resource
 * list that names them; it can also lay the same images out on one page for viewing. Both routes
 * get their pictures from renderArtFrame and go through pngBytes and writeFile, so encoding and
 * error reporting are the same. Writing stops at the first failure and leaves the files already
 * written in place.
 */
#include "tools/artbuilder/ArtWriter.h"

#include "tools/artbuilder/ArtCatalogue.h"
#include "tools/artbuilder/ArtPainting.h"
#include "tools/artbuilder/PixelFont.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>

namespace artbuilder {

namespace {

// 96 dots per inch divided by 0.0254 metres per inch is 3779.5, rounded up.
constexpr int kDotsPerMeterAt96Dpi = 3780;

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile collects the bytes in a temporary file and replaces the target only on commit, so
    // a failed or short write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

QString xmlEscaped(const QString& text)
{
    // File names may hold characters such as & or <, which would break the resource list's XML.
    return text.toHtmlEscaped();
}

} // namespace

QByteArray pngBytes(const QImage& image, int scale)
{
    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    // The resolution grows with the scale, 7560 dots per metre at scale 2, so both pictures state
    // the same physical size. Setting it outright also keeps the value independent of the machine.
    straight.setDotsPerMeterX(kDotsPerMeterAt96Dpi * scale);
    straight.setDotsPerMeterY(kDotsPerMeterAt96Dpi * scale);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    straight.save(&buffer, "PNG");
    return bytes;
}

bool writeArt(const QString& folder, const QString& condensedFont, QString* error)
{
    QStringList files;
    for (const ArtImage& image : artCatalogue()) {
        for (int frame = 0; frame < image.frames; ++frame) {
            for (int scale : {1, 2}) {
                const QString name = image.frameName(frame, scale);
                // A frame name can include folders, which writeFile creates as needed.
                if (!writeFile(folder + QLatin1Char('/') + name, pngBytes(renderArtFrame(image, frame, scale), scale),
                               error))
                    return false;
                files << name;
            }
        }
    }
    if (!writeFile(folder + QLatin1Char('/') + QLatin1String(kPixelFontFileName), buildPixelFontFile(), error))
        return false;
    files << QLatin1String(kPixelFontFileName);
    if (!condensedFont.isEmpty()) {
        QFile source(condensedFont);
        if (!source.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(condensedFont);
            return false;
        }
        // Only the bare file name is kept, so the font lands directly in the folder wherever it
        // came from.
        const QString name = QFileInfo(condensedFont).fileName();
        if (!writeFile(folder + QLatin1Char('/') + name, source.readAll(), error))
            return false;
        files << name;
    }
    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
    // The names are relative to the folder and serve as resource paths too. The list is written
    // last, once every file it names is in place.
    for (const QString& file : files)
        qrc += "    <file>" + xmlEscaped(file).toUtf8() + "</file>\n";
    qrc += "  </qresource>\n</RCC>\n";
    return writeFile(folder + QLatin1Char('/') + QLatin1String(kResourceFileName), qrc, error);
}

QImage contactSheet()
{
    constexpr int kWidth = 1800;
    constexpr int kMargin = 16;
    constexpr int kGap = 14;
    constexpr int kNameHeight = 12;
    constexpr int kMostFramesShown = 9;

    struct Tile
    {
        QString name;
        std::vector<QImage> frames;
        QRect rect;
    };
    std::vector<Tile> tiles;
    for (const ArtImage& image : artCatalogue()) {
        Tile tile;
        tile.name = image.firstName();
        if (image.frames > 1)
            tile.name += QStringLiteral(" (%1 frames)").arg(image.frames);
        // Strips show a few frames spread over their range.
        const int shown = std::min(image.frames, kMostFramesShown);
        for (int i = 0; i < shown; ++i) {
            // Integer division spreads the picks and always includes both ends: 61 frames show 0,
            // 7, 15, 22, 30, 37, 45, 52 and 60. A single frame is handled apart because the
            // divisor would be 0.
            const int frame = shown > 1 ? i * (image.frames - 1) / (shown - 1) : 0;
            tile.frames.push_back(renderArtFrame(image, frame, 1));
        }
        // The 4 pixels between frames must match the step in the drawing loop below.
        const int framesWidth = shown * image.size.width() + (shown - 1) * 4;
        const int width = std::max(framesWidth, pixelTextWidth(tile.name));
        tile.rect = QRect(0, 0, width, image.size.height() + kNameHeight);
        tiles.push_back(std::move(tile));
    }
    // Flow layout, row by row.
    int x = kMargin;
    int y = kMargin;
    int rowHeight = 0;
    for (Tile& tile : tiles) {
        // A tile that does not fit starts a new row, unless it is already the first one in its
        // row. Without that second test a tile wider than the page would leave an empty row above
        // it.
        if (x + tile.rect.width() > kWidth - kMargin && x > kMargin) {
            x = kMargin;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        tile.rect.moveTo(x, y);
        x += tile.rect.width() + kGap;
        rowHeight = std::max(rowHeight, tile.rect.height());
    }
    const int fontsTop = y + rowHeight + 2 * kGap;
    const int height = fontsTop + 120;

    QImage sheet(kWidth, height, QImage::Format_ARGB32_Premultiplied);
    // The resolution has to be set before painting, because Qt turns point sizes into pixels with
    // it: at 96 dpi, 6 points are 8 pixels and 12 points are 16.
    sheet.setDotsPerMeterX(kDotsPerMeterAt96Dpi);
    sheet.setDotsPerMeterY(kDotsPerMeterAt96Dpi);
    sheet.fill(QColor(58, 60, 64));
    QPainter painter(&sheet);
    for (const Tile& tile : tiles) {
        int fx = tile.rect.left();
        for (const QImage& frame : tile.frames) {
            painter.fillRect(QRect(QPoint(fx, tile.rect.top()), frame.size()), QColor(74, 76, 80));
            painter.drawImage(fx, tile.rect.top(), frame);
            fx += frame.width() + 4;
        }
        // The name goes into the strip of kNameHeight that the tile's rectangle adds below the
        // frames.
        drawPixelText(painter, QPointF(tile.rect.left(), tile.rect.bottom() - kGlyphRows - 1), tile.name, 1,
                      QColor(210, 210, 210));
    }
    // A line in each font at the sizes the forms use.
    const int pixelFontId = QFontDatabase::addApplicationFontFromData(buildPixelFontFile());
    const QStringList pixelFamilies = QFontDatabase::applicationFontFamilies(pixelFontId);
    const QString sample = QStringLiteral("KICK SNARE RIM CLAP CL HH OPEN HH HI TOM LOW TOM RIDE CRASH 0123456789");
    int lineY = fontsTop;
    painter.setPen(QColor(230, 230, 230));
    for (int points : {6, 12}) {
        QFont font(pixelFamilies.value(0));
        font.setPointSize(points);
        // Smoothing and kerning are switched off so that the pixel font's letters keep hard edges
        // and their own widths.
        font.setStyleStrategy(QFont::NoAntialias);
        font.setKerning(false);
        painter.setFont(font);
        painter.drawText(QPoint(kMargin, lineY + 2 * points), pixelFontFamily() + QStringLiteral(" %1 pt: ").arg(points) +
                                                                 sample + QStringLiteral(" 1 - C3 7letter"));
        lineY += 3 * points;
    }
    for (int points : {7, 9, 10}) {
        // A raw font is sized in pixels, so the points are converted here: 9 points become 12
        // pixels.
        const QRawFont font = condensedRawFont(points * 96.0 / 72.0);
        const QString line = font.familyName() + QStringLiteral(" %1 pt: ").arg(points) + sample;
        QGlyphRun run;
        run.setRawFont(font);
        const QVector<quint32> glyphs = font.glyphIndexesForString(line);
        const QVector<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
        QVector<QPointF> positions;
        QPointF at(0, 0);
        for (int i = 0; i < glyphs.size(); ++i) {
            // Each glyph is placed at the sum of the advances before it, the same setting that
            // condensedTextPath uses without extra spacing.
            positions.append(at);
            at += advances.value(i);
        }
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(kMargin, lineY + 2 * points), run);
        lineY += 2 * points + 6;
    }
    painter.end();
    return sheet;
}

bool writeContactSheet(const QString& path, QString* error)
{
    return writeFile(path, pngBytes(contactSheet(), 1), error);
}

} // namespace artbuilder
