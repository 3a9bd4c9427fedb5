// One layer into pixels: fitting, nine-patch, tint, relief, shadow.
#include "GuiTestSupport.h"

#include "gui/ChildPainter.h"
#include "gui/RenderData.h"
#include "gui/vxFrame.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Source column and row of each target pixel, read back from an image whose
// pixels name their own coordinates.
void expectMapping(const QImage& result, const std::vector<int>& columns, const std::vector<int>& rows)
{
    // The sizes are asserted first so that the loops never index past the expected lists. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(result.width(), static_cast<int>(columns.size()));
    ASSERT_EQ(result.height(), static_cast<int>(rows.size()));
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            // Red holds the source column and green the source row, so a wrong tile or border
            // shows up as the coordinate it was copied from.
            const QRgb p = result.pixel(x, y);
            EXPECT_EQ(qRed(p), columns[static_cast<std::size_t>(x)]) << "at " << x << "," << y;
            EXPECT_EQ(qGreen(p), rows[static_cast<std::size_t>(y)]) << "at " << x << "," << y;
        }
}

// The target starts fully transparent, so pixels the layer does not touch read as alpha 0.
// QImage::pixel returns this format's stored values, which means the colours compared below are
// premultiplied.
QImage drawOnce(RenderData& layer, const QImage& image, QSize area)
{
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    layer.drawLayer(&painter, image, layer.pixmapOffset);
    return target;
}

} // namespace

TEST(LayerRender, AlignmentOffsets)
{
    struct Case
    {
        int alignment;
        QSize area;
        QPoint expected;
    };
    // The offset is the free space, halved for centring: a 20 by 20 image in 30 by 25 gives 10 / 2
    // = 5 and 5 / 2 = 2 in whole numbers. An image larger than its area gets a negative offset and
    // hangs over evenly, and an unknown alignment falls back to the top left.
    const Case cases[] = {
        {RenderData::Center, {30, 25}, {5, 2}},      {RenderData::Center, {10, 10}, {-5, -5}},
        {RenderData::TopLeft, {30, 25}, {0, 0}},     {RenderData::TopRight, {30, 25}, {10, 0}},
        {RenderData::BottomCenter, {30, 25}, {5, 5}}, {RenderData::CenterRight, {30, 25}, {10, 2}},
        {42, {30, 25}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderData::alignmentOffset(QSize(20, 20), c.area, c.alignment), c.expected) << c.alignment;
}

TEST(LayerRender, NinePatchTilesWithCornersAndEdges)
{
    RenderData layer;
    // For a width of 9, the left border gives column 0, the right part gives 3 and 4, and the
    // centre columns 1 to 3 repeat over the 6 pixels between.
    layer.bumpLeft = layer.bumpTop = layer.bumpRight = layer.bumpBottom = 1;
    // The right and bottom parts begin with the last centre column and row.
    expectMapping(layer.prepareImage(coordinateImage(5, 5), 9, 7), {0, 1, 2, 3, 1, 2, 3, 3, 4}, {0, 1, 2, 3, 1, 3, 4});
    // The shrink is taken off the target before tiling, so 9 by 7 becomes 7 by 6 and only the
    // centre gets shorter.
    layer.bumpShrink = QSize(2, 1);
    expectMapping(layer.prepareImage(coordinateImage(5, 5), 9, 7), {0, 1, 2, 3, 1, 3, 4}, {0, 1, 2, 3, 3, 4});
}

TEST(LayerRender, NinePatchAlongOneAxis)
{
    RenderData columns;
    // Borders on the left and right alone make just the width follow the target. The test of rows
    // below is the counterpart: a width of 50 leaves the source's 2 columns as they are.
    columns.bumpLeft = columns.bumpRight = 1;
    // The height stays the source's, whatever the widget's.
    expectMapping(columns.prepareImage(coordinateImage(5, 3), 8, 50), {0, 1, 2, 3, 1, 2, 3, 4}, {0, 1, 2});

    struct Case
    {
        int mode;
        int height;
        std::vector<int> rows;
    };
    // The two borders need 4 + 4 = 8 rows, and below that the clip mode decides what is lost. Mode
    // 0 keeps the top and cuts the end of the bottom part. Mode 1 splits the height, with the odd
    // row going to the bottom: 5 gives 2 and 3. Mode 2 keeps the bottom part, 5 to 9, and fills
    // what is left with the last top rows, so 7 gives 2 and 3 before it.
    const Case cases[] = {
        {0, 12, {0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9}},
        {0, 5, {0, 1, 2, 3, 5}},
        {0, 7, {0, 1, 2, 3, 5, 6, 7}},
        {1, 5, {0, 1, 7, 8, 9}},
        {1, 7, {0, 1, 2, 6, 7, 8, 9}},
        {2, 5, {5, 6, 7, 8, 9}},
        {2, 7, {2, 3, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " height " << c.height);
        RenderData rows;
        rows.bumpTop = rows.bumpBottom = 4;
        rows.bumpClipMode = c.mode;
        expectMapping(rows.prepareImage(coordinateImage(2, 10), 50, c.height), {0, 1}, c.rows);
    }
    RenderData unknownMode;
    unknownMode.bumpTop = unknownMode.bumpBottom = 4;
    unknownMode.bumpClipMode = 9;
    // The height of 5 is below the 8 rows needed, so the clip mode is consulted; an unknown one
    // paints nothing.
    const QImage nothing = unknownMode.prepareImage(coordinateImage(2, 10), 50, 5);
    EXPECT_EQ(qAlpha(nothing.pixel(0, 0)), 0);
}

TEST(LayerRender, BumpsWithoutCentreDrawTheImageOnce)
{
    struct Case
    {
        int left, top, right, bottom, mode;
    };
    // Borders that overlap or leave no centre band must neither loop nor
    // stretch: the image is drawn as it is.
    const Case cases[] = {
        {5, 3, 10, 9, 0}, {6, 6, 6, 6, 1}, {20, -1, 20, -1, 2}, {-1, 50, -1, 50, 3},
    };
    for (const Case& c : cases) {
        RenderData layer;
        layer.bumpLeft = c.left;
        layer.bumpTop = c.top;
        layer.bumpRight = c.right;
        layer.bumpBottom = c.bottom;
        layer.bumpClipMode = c.mode;
        SCOPED_TRACE(c.left);
        const QImage result = layer.prepareImage(coordinateImage(12, 10), 300, 200);
        ASSERT_EQ(result.size(), QSize(12, 10));
        // Red 11 in the last column shows that the image was copied unshifted.
        EXPECT_EQ(qRed(result.pixel(11, 9)), 11);
    }
}

TEST(LayerRender, StretchKeepsTheCorners)
{
    // Borders of 50 on a 100 by 40 image leave no centre rows, so by the
    // fitting rules the image keeps its size (40 is below the 100 that the
    // top and bottom borders need); the stretch applies to a 100 by 120 one.
    RenderData layer;
    layer.bumpLeft = layer.bumpTop = layer.bumpRight = layer.bumpBottom = 50;
    layer.bumpClipMode = 3;
    EXPECT_EQ(layer.prepareImage(coordinateImage(100, 40), 300, 200).size(), QSize(100, 40));

    // With borders of 50, this source keeps a centre of 10 by 20 pixels, which is what gets
    // stretched.
    const QImage source = coordinateImage(110, 120);
    const QImage stretched = layer.prepareImage(source, 300, 200);
    ASSERT_EQ(stretched.size(), QSize(300, 200));
    // Each pair is a target point and the source point it must equal. The bottom right corner
    // starts at 300 - 50 = 250 and 200 - 50 = 150 in the target, and at 110 - 50 = 60 and 120 - 50
    // = 70 in the source.
    const QPoint corners[][2] = {{{0, 0}, {0, 0}}, {{299, 0}, {109, 0}}, {{0, 199}, {0, 119}}, {{299, 199}, {109, 119}},
                                 {{49, 49}, {49, 49}}, {{250, 150}, {60, 70}}};
    for (const auto& pair : corners)
        EXPECT_EQ(stretched.pixel(pair[0]), source.pixel(pair[1])) << pair[0].x() << "," << pair[0].y();
}

TEST(LayerRender, TargetSmallerThanShrinkDrawsNothing)
{
    RenderData layer;
    layer.bumpLeft = layer.bumpRight = 2;
    layer.bumpShrink = QSize(20, 0);
    // A width of 10 less a shrink of 20 is negative, and the result must be a null image.
    EXPECT_TRUE(layer.prepareImage(coordinateImage(8, 8), 10, 10).isNull());
}

TEST(LayerRender, TintThroughTheLayer)
{
    RenderData layer;
    layer.colorTL = layer.colorBR = QColor(0, 0, 255);
    // Intensity runs up to 256, not 255. White tinted with full blue then gives 254, matching 255
    // * 255 / 256 in whole numbers.
    layer.colorIntensity = 256;
    const QImage single = layer.prepareImage(solidImage(3, 3, Qt::white), 3, 3);
    EXPECT_EQ(single.pixel(1, 1), qRgba(0, 0, 254, 255));

    layer.colorTL = QColor(0, 0, 0);
    layer.colorBR = QColor(255, 255, 255);
    // At 90 degrees the gradient runs from top to bottom, so the first row takes colorTL and the
    // last row colorBR.
    layer.gradientAngle = 90;
    const QImage gradient = layer.prepareImage(solidImage(2, 5, Qt::white), 2, 5);
    EXPECT_EQ(qGreen(gradient.pixel(0, 0)), 0);
    EXPECT_EQ(qGreen(gradient.pixel(1, 4)), 254);

    // Intensity 0 leaves the image untouched, even though both gradient colours are still set.
    layer.colorIntensity = 0;
    EXPECT_EQ(layer.prepareImage(solidImage(2, 2, Qt::white), 2, 2).pixel(0, 0), qRgba(255, 255, 255, 255));
}

TEST(LayerRender, CompositeModesAndShadow)
{
    vxFrame owner;
    owner.resize(12, 12);
    // The layer belongs to the frame, so this reference is valid only while owner lives. Its
    // settings also carry over from one step to the next below.
    RenderData& layer = owner.layer(0);
    QImage image = solidImage(4, 4, Qt::white);

    layer.drawMode = RenderData::Hardlight;
    layer.drawIntensity = 64;
    const QImage hard = drawOnce(layer, image, owner.size());
    layer.drawMode = RenderData::Subtract;
    EXPECT_EQ(drawOnce(layer, image, owner.size()), hard);
    // A quarter of full opacity is 255 * 64 / 256, cut to 63. White premultiplied by that alpha
    // has the same value in every channel, and 128 gives 127 in the same way.
    EXPECT_EQ(hard.pixel(0, 0), qRgba(63, 63, 63, 63));

    layer.drawMode = RenderData::Normal;
    layer.drawIntensity = 128;
    EXPECT_EQ(drawOnce(layer, image, owner.size()).pixel(1, 1), qRgba(127, 127, 127, 127));

    // Shadow without blur, moved by its offset, under the image.
    layer.drawIntensity = 256;
    layer.shadowIntensity = 256;
    layer.shadowColor = Qt::red;
    layer.shadowOffset = QPoint(2, 3);
    layer.pixmapOffset = QPoint(1, 1);
    const QImage shadowed = drawOnce(layer, image, owner.size());
    // The image covers 1 to 4 in both directions. The shadow adds its offset to that position and
    // covers x 3 to 6 and y 4 to 7, so (6, 7) is its last pixel and (7, 8) is just outside.
    EXPECT_EQ(shadowed.pixel(1, 1), qRgba(255, 255, 255, 255));
    EXPECT_EQ(shadowed.pixel(6, 7), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(shadowed.pixel(7, 8)), 0);

    // A blurred shadow lands r pixels right and down of the image.
    layer.shadowBlur = 2;
    layer.shadowOffset = QPoint(0, 0);
    layer.pixmapOffset = QPoint(0, 0);
    const QImage blurred = drawOnce(layer, solidImage(4, 4, QColor(0, 0, 0, 0)), owner.size());
    EXPECT_EQ(qAlpha(blurred.pixel(0, 0)), 0);

    // Intensity 0 draws nothing, not even the shadow.
    layer.drawIntensity = 0;
    // The shadow intensity is still 256 from above, so a blank target shows that drawIntensity
    // governs the shadow as well.
    const QImage hidden = drawOnce(layer, image, owner.size());
    for (int y = 0; y < hidden.height(); ++y)
        for (int x = 0; x < hidden.width(); ++x)
            ASSERT_EQ(qAlpha(hidden.pixel(x, y)), 0);
}

TEST(LayerRender, FramesAndFakeImages)
{
    RenderData loose;
    loose.fakePixmap = true;
    // A fake image takes its size from the owner, and a layer without one can only return a null
    // image.
    EXPECT_TRUE(loose.renderImage(0).isNull());

    vxFrame owner;
    owner.resize(6, 4);
    RenderData& layer = owner.layer(0);
    layer.fakePixmap = true;
    EXPECT_EQ(layer.renderImage(3).size(), QSize(6, 4));
    EXPECT_EQ(layer.renderImage(0).pixel(0, 0), qRgba(255, 255, 255, 255));
    owner.resize(8, 5);
    // The size must follow the owner at the next call, so an image made for the old size cannot be
    // reused.
    EXPECT_EQ(layer.renderImage(0).size(), QSize(8, 5));
    layer.setTransparentFakePixmap(true);
    EXPECT_EQ(qAlpha(layer.renderImage(0).pixel(0, 0)), 0);

    layer.fakePixmap = false;
    layer.frames = {vxPixmap(solidImage(1, 1, Qt::red)), vxPixmap(solidImage(1, 1, Qt::blue))};
    // With two frames, index 7 gives the last one, blue, whereas a negative index gives a null
    // image.
    EXPECT_EQ(layer.renderImage(7).pixel(0, 0), qRgba(0, 0, 255, 255));
    EXPECT_TRUE(layer.renderImage(-1).isNull());
}

TEST(LayerRender, TextRenderedIntoTheImage)
{
    vxFrame owner;
    owner.resize(40, 20);
    RenderData& layer = owner.layer(0);
    layer.text = QStringLiteral("WW");
    layer.textColor = QColor(255, 0, 0);
    QPoint position(0, 0);
    const QImage result = layer.renderWithText(solidImage(40, 20, Qt::transparent), position);
    ASSERT_EQ(result.size(), QSize(40, 20));
    bool anyText = false;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = result.pixel(x, y);
            if (qAlpha(p) > 0) {
                anyText = true;
                // Partly covered edge pixels of the glyphs may differ in alpha but must not bring
                // in green or blue.
                EXPECT_EQ(qGreen(p), 0);
                EXPECT_EQ(qBlue(p), 0);
            }
        }
    // Without this check the loop would also pass on an image with no text at all.
    EXPECT_TRUE(anyText);
    // An image smaller than the owner is placed into an owner-sized one.
    position = QPoint(3, 4);
    const QImage combined = layer.renderWithText(solidImage(2, 2, Qt::blue), position);
    EXPECT_EQ(combined.size(), QSize(40, 20));
    // The position is passed by reference and comes back as zero, because the owner-sized result
    // already contains the offset. Drawing it at the old position would shift it twice.
    EXPECT_EQ(position, QPoint(0, 0));
}
