#pragma once
// Measures taken of drawn images by the art tests.
#include <QImage>
#include <QRect>

namespace arttest {

// Luminance 0..255 of a pixel, ignoring alpha.
double luminance(QRgb pixel);
// Mean luminance weighted by alpha over a rectangle (the whole image by default).
double meanLight(const QImage& image, const QRect& area = QRect());
// The bounding box of pixels that differ between two images of one size.
QRect differenceBox(const QImage& a, const QImage& b);

} // namespace arttest
