// Images that the skins stretch or tile keep their detail inside the bumps,
// so the centre bands repeat without seams; drawn legends stay inside their
// rectangles.
#include "ArtMeasures.h"

#include "gui/Pixmap.h"
#include "resources/ArtResources.h"
#include "tools/artbuilder/ArtCatalogue.h"

#include <gtest/gtest.h>

namespace {

struct Bumped
{
    const char* name;
    int left, top, right, bottom; // as the skins set them, -1 for none
};

// Every image a skin draws with bump values (tiling modes 0 to 2; the
// backdrop's stretch in mode 3 cannot seam).
const Bumped kBumped[] = {
    {"png/Zoka/PatternNameBack.png", 5, -1, 5, -1},
    {"png/Zoka/SmallBlackMenuGrey.png", 9, -1, 9, -1},
    {"png/Zoka/SmallBlackMenu.png", 9, -1, 9, -1},
    {"png/Zoka/SmallBlackMenuLightGrey.png", 9, -1, 9, -1},
    {"png/Zoka/Footer/MultiPurposeDisplay.png", 5, 5, 5, 5},
    {"png/Zoka/SetupPage/SetupBackground.png", 50, 50, 50, 50},
    {"png/Zoka/SetupPage/SeparatingLine.png", -1, 5, -1, 5},
    {"png/Zoka/SetupPage/SetupPageButtonOff.png", 10, -1, 10, -1},
    {"png/Zoka/SetupPage/SetupPageButtonOn.png", 10, -1, 10, -1},
    {"png/DialogBackground.png", 27, 27, 27, 27},
};

bool columnsEqual(const QImage& image, int a, int b)
{
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(a, y) != image.pixel(b, y))
            return false;
    return true;
}

bool rowsEqual(const QImage& image, int a, int b)
{
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, a) != image.pixel(x, b))
            return false;
    return true;
}

} // namespace

TEST(ArtFitTest, TiledImagesHaveUniformCentreBands)
{
    registerArtResources();
    for (const Bumped& bumped : kBumped) {
        for (int scale : {1, 2}) {
            const QString name = scale == 1 ? QString::fromLatin1(bumped.name)
                                            : QString::fromLatin1(bumped.name).replace(".png", "@2x.png");
            SCOPED_TRACE(name.toStdString());
            const vxPixmap image(name);
            ASSERT_FALSE(image.isNull());
            // The centre band as the nine-patch takes it: from the left bump
            // to the column before the right bump (likewise for rows).
            if (bumped.left >= 0 || bumped.right >= 0) {
                const int x1 = std::max(bumped.left, 0) * scale;
                const int x2 = image.width() - std::max(bumped.right, 0) * scale - 1;
                ASSERT_LT(x1, x2);
                for (int x = x1 + 1; x <= x2; ++x)
                    ASSERT_TRUE(columnsEqual(image, x1, x)) << "column " << x << " differs from column " << x1;
            }
            if (bumped.top >= 0 || bumped.bottom >= 0) {
                const int y1 = std::max(bumped.top, 0) * scale;
                const int y2 = image.height() - std::max(bumped.bottom, 0) * scale - 1;
                ASSERT_LT(y1, y2);
                for (int y = y1 + 1; y <= y2; ++y)
                    ASSERT_TRUE(rowsEqual(image, y1, y)) << "row " << y << " differs from row " << y1;
            }
        }
    }
}

TEST(ArtFitTest, DrawnLegendsKeepTheirInkInsideTheirRectangles)
{
    // The face the build draws with.
    ASSERT_TRUE(artbuilder::setCondensedFontFile(QStringLiteral(ZOKA_CONDENSED_FONT_FILE)));
    int legends = 0;
    for (const artbuilder::ArtImage& image : artbuilder::artCatalogue()) {
        if (image.legendRects.empty())
            continue;
        SCOPED_TRACE(image.firstName().toStdString());
        for (int scale : {1, 2}) {
            const QImage with = artbuilder::renderArtFrame(image, 0, scale, true);
            const QImage without = artbuilder::renderArtFrame(image, 0, scale, false);
            ASSERT_NE(arttest::differenceBox(with, without), QRect()) << "the legend draws nothing";
            for (int y = 0; y < with.height(); ++y) {
                for (int x = 0; x < with.width(); ++x) {
                    if (with.pixel(x, y) == without.pixel(x, y))
                        continue;
                    const QPointF at((x + 0.5) / scale, (y + 0.5) / scale);
                    bool inside = false;
                    for (const QRectF& rect : image.legendRects)
                        inside = inside || rect.contains(at);
                    ASSERT_TRUE(inside) << "ink at " << x << ", " << y << " at scale " << scale;
                }
            }
            // Each rectangle lies inside the image.
            for (const QRectF& rect : image.legendRects)
                EXPECT_TRUE(QRectF(QPointF(0, 0), image.size).contains(rect));
        }
        ++legends;
    }
    // The logo, the setup button, the triplet key, the footer and the pad numbers.
    EXPECT_GE(legends, 20);
}
