/*
 * Cross-fades a full-screen page from a plain snapshot to a blurred one, and makes the blurred
 * one. BlurThread::run passes a private copy of the snapshot to makeBlurredImage, which washes out
 * the colours, calls blurImage and may add a dark gradient; the result leaves through
 * imageGenerated. On the page, setUnalteredBackground fills layer 0, and setBackground fills layer
 * 1 and starts the timeline that fades layer 0 away.
 */
#include "shell/editor/OverlayPages.h"

#include "platform/os/Random.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kFadeMs = 1000;
constexpr int kRadius = 2;
constexpr int kSpan = 2 * kRadius + 1;

struct BlurWeights
{
    std::array<int, kSpan * kSpan> weight{};
    int normaliser = 0;

    BlurWeights()
    {
        for (int dy = -kRadius; dy <= kRadius; ++dy) {
            for (int dx = -kRadius; dx <= kRadius; ++dx) {
                const float distance = std::sqrt(float(dx * dx + dy * dy));
                // Limited at 0: rounding can leave the corners a hair below.
                const float root = std::sqrt(std::max(0.0f, 1.0f - distance * 0.35355338f));
                // The root falls from 1 at the centre to about 0 at the corners: the weights are
                // 255 at (0, 0), 205 at (1, 0), 138 at (2, 0) and 0 at (2, 2).
                const float w = 255.0f * root;
                weight[std::size_t((dy + kRadius) * kSpan + dx + kRadius)] = int(w);
                // The table truncates while this sum rounds, so the normaliser is never below the
                // sum of the weights: (2, 1) is 116 in the table and counts 117 here. The totals
                // are 3275 and 3283, which keeps an averaged channel within 255.
                normaliser += int(std::lround(w));
            }
        }
    }
};

const BlurWeights& weights()
{
    // Built on first use; the language makes this initialisation thread-safe, which matters
    // because blur threads may get here at the same time.
    static const BlurWeights table;
    return table;
}

} // namespace

// ---- FullScreenPage ----

FullScreenPage::FullScreenPage(QWidget* parent) : Page(parent)
{
    m_fadeTimeline.setDuration(kFadeMs);
    m_fadeTimeline.setLoopCount(1);
    connect(&m_fadeTimeline, &QTimeLine::valueChanged, this, &FullScreenPage::onTimeLine);
}

FullScreenPage::~FullScreenPage() = default;

void FullScreenPage::setLayerBackground(int index, const QImage& image)
{
    // The new image becomes the first frame; frames already in the layer move back and are not
    // removed.
    layer(index).frames.prepend(vxPixmap(image));
    scheduleRepaint();
}

void FullScreenPage::setBackground(QImage image)
{
    setLayerBackground(1, image);
    m_fadeTimeline.start();
}

void FullScreenPage::setUnalteredBackground(QImage image)
{
    setLayerBackground(0, image);
}

void FullScreenPage::onTimeLine(qreal value)
{
    // Halfway through the fade this gives 127. Only layer 0 changes, so layer 1 shows through more
    // with each step.
    const int intensity = int((1.0 - value) * 255);
    if (layer(0).drawIntensity != intensity) {
        layer(0).drawIntensity = intensity;
        scheduleRepaint();
    }
}

// ---- BlurThread ----

BlurThread::BlurThread(const QImage& snapshot)
    // Read here: the local time is not safe to read from several threads.
    : m_snapshot(snapshot), m_seed(unsigned(QTime::currentTime().msecsSinceStartOfDay()))
{
    // Deleted on the thread that owns it once run has returned; deleting it
    // from run itself could destroy a thread that is still running.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

BlurThread::~BlurThread() = default;

void BlurThread::run()
{
    // The generator belongs to the calling thread, so it is seeded here and not in the
    // constructor, which runs on the creator's thread.
    platform::seedRandom15(m_seed);
    QImage copy = m_snapshot;
    copy.detach();
    emit imageGenerated(makeBlurredImage(copy));
}

// ---- image steps ----

int blurWeight(int dx, int dy)
{
    return weights().weight[std::size_t((dy + kRadius) * kSpan + dx + kRadius)];
}

int blurNormaliser()
{
    return weights().normaliser;
}

void blurImage(QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return;
    // Bytes per row divided by the width: a 100 pixel wide 24-bit image has 300-byte rows, gives 3
    // and is left unchanged.
    if (image.sizeInBytes() / image.height() / image.width() != 4)
        return;
    const int width = image.width();
    const int height = image.height();
    const BlurWeights& table = weights();
    const float scale = 1.0f / float(table.normaliser);
    // A separate target, because later pixels still need the unblurred values of their neighbours.
    QImage out(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int dy = -kRadius; dy <= kRadius; ++dy) {
                const int sy = y + dy;
                // Neighbours outside the image add nothing, yet the divisor stays the same, so
                // borders fade: the corner pixel of a white opaque image gets 1353 of 3283 parts,
                // which is 105 in every channel, alpha included.
                if (sy < 0 || sy >= height)
                    continue;
                const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
                const int* w = &table.weight[std::size_t((dy + kRadius) * kSpan)];
                for (int dx = -kRadius; dx <= kRadius; ++dx) {
                    const int sx = x + dx;
                    if (sx < 0 || sx >= width)
                        continue;
                    const QRgb p = row[sx];
                    const float weight = float(w[dx + kRadius]);
                    a += weight * float(qAlpha(p));
                    r += weight * float(qRed(p));
                    g += weight * float(qGreen(p));
                    b += weight * float(qBlue(p));
                }
            }
            target[x] = qRgba(int(r * scale), int(g * scale), int(b * scale), int(a * scale));
        }
    }
    image = out;
}

QImage makeBlurredImage(QImage image)
{
    if (image.isNull())
        return image;
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb word = row[x];
            if (qAlpha(word) == 0)
                continue;
            QColor color(qRed(word), qGreen(word), qBlue(word), qAlpha(word));
            qreal h, s, v, a;
            color.getHsvF(&h, &s, &v, &a);
            // Grey pixels have hue -1, which setHsvF accepts. A colour of (200, 100, 100) has
            // saturation 0.5, which becomes 0.1 and gives about (200, 180, 180).
            color.setHsvF(h, s * 0.2, v, a);
            row[x] = color.rgba();
        }
    }
    blurImage(image);

    const int draw = platform::random15();
    const int w = image.width();
    const int h = image.height();
    // Remainders 2 to 5 add no gradient, so about two images in three are only desaturated and
    // blurred.
    if (draw % 6 == 0) {
        QLinearGradient gradient(0, 0, w, h);
        gradient.setColorAt(0.0, QColor::fromRgba(0xff000000));
        gradient.setColorAt(0.5, QColor::fromRgba(0x00000000));
        gradient.setColorAt(1.0, QColor::fromRgba(0xff000000));
        QPainter painter(&image);
        painter.fillRect(image.rect(), gradient);
    } else if (draw % 6 == 1) {
        // The radius is the full height, so the middle of the top edge is half dark; in a 400 x
        // 200 image the middle of each side is already black.
        QRadialGradient gradient(w / 2, h / 2, h);
        gradient.setColorAt(0.0, QColor::fromRgba(0x00000000));
        gradient.setColorAt(1.0, QColor::fromRgba(0xff000000));
        QPainter painter(&image);
        painter.fillRect(image.rect(), gradient);
    }
    return image;
}
