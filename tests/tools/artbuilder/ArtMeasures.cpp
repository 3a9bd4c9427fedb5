/*
 * Reduces drawn images to a brightness or a rectangle that tests can assert on. Both image
 * measures convert to premultiplied ARGB first, so inputs may be stored in different formats.
 */
#include "ArtMeasures.h"

#include <algorithm>

namespace arttest {

double luminance(QRgb pixel)
{
    return 0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel);
}

double meanLight(const QImage& source, const QRect& area)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect rect = area.isNull() ? image.rect() : area.intersected(image.rect());
    double sum = 0;
    double weight = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Premultiplied: the colour already carries its alpha.
            sum += luminance(pixel);
            weight += 1;
        }
    }
    // An area wholly outside the image visits no pixel and gives 0.
    return weight > 0 ? sum / weight : 0;
}

QRect differenceBox(const QImage& a, const QImage& b)
{
    // Premultiplying zeroes the colour of fully transparent pixels, so they compare equal.
    const QImage first = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRect box;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            if (first.pixel(x, y) != second.pixel(x, y))
                box |= QRect(x, y, 1, 1);
        }
    }
    // Differences at (2,3) and (5,4) give a box 4 wide, 2 high; identical images give a null one.
    return box;
}

} // namespace arttest
