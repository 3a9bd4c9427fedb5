// The two compiled-in fonts: both register under their own families, the
// pixel font lands on whole pixels exactly as its glyph table draws, and the
// condensed face sets the forms' texts at their sizes. The families the
// pages name for their plain texts set them at Arial's widths.
#include "resources/ArtResources.h"
#include "tools/artbuilder/PixelFont.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>

namespace {

constexpr int kDotsPerMeterAt96Dpi = 3780;

class ArtFontsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerArtResources();
        for (const char* resource : {kPixelFontResource, kCondensedFontResource}) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(resource));
            families.append(id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList());
        }
    }

    static QStringList families;
};

QStringList ArtFontsTest::families;

// A 96 dpi canvas, as the grid of the pixel font assumes.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt96Dpi);
    image.fill(Qt::transparent);
    return image;
}

// Qt places antialiased glyphs a 64th of a pixel right of their position,
// which leaves a faint fringe; anything fainter than this is no ink.
constexpr int kFringe = 8;

QRect inkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > kFringe)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST_F(ArtFontsTest, BothFontsRegisterUnderTheirOwnFamilies)
{
    EXPECT_TRUE(families.contains(QString::fromLatin1(kPixelFontFamily))) << families.join(", ").toStdString();
    EXPECT_TRUE(families.contains(QString::fromLatin1(kCondensedFontFamily))) << families.join(", ").toStdString();
    EXPECT_EQ(QString::fromLatin1(kPixelFontFamily), artbuilder::pixelFontFamily());
    for (const char* family : {kPixelFontFamily, kCondensedFontFamily})
        EXPECT_TRUE(QFontDatabase().families().contains(QString::fromLatin1(family))) << family;
}

TEST_F(ArtFontsTest, PixelFontDrawsItsGlyphTableOnWholePixels)
{
    // Every glyph of the table, ASCII 32 to 126.
    QString text;
    for (char c = artbuilder::kFirstGlyph; c <= artbuilder::kLastGlyph; ++c)
        text += QLatin1Char(c);
    // 6 points is one device pixel per square, 12 points two; with and
    // without antialiasing (the forms use both).
    for (int points : {6, 12}) {
        for (bool antialiased : {false, true}) {
            SCOPED_TRACE(points);
            SCOPED_TRACE(antialiased);
            QImage drawn = canvas(1200, 40);
            {
                QPainter painter(&drawn);
                QFont font(QString::fromLatin1(kPixelFontFamily));
                font.setPointSize(points);
                font.setKerning(false);
                if (!antialiased)
                    font.setStyleStrategy(QFont::NoAntialias);
                painter.setFont(font);
                EXPECT_EQ(QFontInfo(painter.font()).family(), QString::fromLatin1(kPixelFontFamily));
                painter.setPen(Qt::white);
                painter.drawText(QPoint(3, 30), text);
            }
            const int square = points / 6;
            QImage expected = canvas(1200, 40);
            {
                QPainter painter(&expected);
                artbuilder::drawPixelText(painter, QPointF(0, 0), text, square, Qt::white);
            }
            const QRect box = inkBox(drawn);
            const QRect expectedBox = inkBox(expected);
            ASSERT_EQ(box.size(), expectedBox.size());
            // Square for square, and every pixel (all but the fringe) fully
            // inked or empty.
            for (int y = 0; y < box.height(); ++y) {
                for (int x = 0; x < box.width(); ++x) {
                    const int alpha = qAlpha(drawn.pixel(box.left() + x, box.top() + y));
                    ASSERT_TRUE(alpha <= kFringe || alpha >= 255 - kFringe) << x << ", " << y << ": " << alpha;
                    ASSERT_EQ(alpha > kFringe, qAlpha(expected.pixel(expectedBox.left() + x, expectedBox.top() + y)) > 0)
                        << x << ", " << y;
                }
            }
            // Capitals are seven squares high on the baseline.
            QImage capitals = canvas(120, 40);
            {
                QPainter painter(&capitals);
                QFont font(QString::fromLatin1(kPixelFontFamily));
                font.setPointSize(points);
                font.setStyleStrategy(QFont::NoAntialias);
                painter.setFont(font);
                painter.setPen(Qt::white);
                painter.drawText(QPoint(3, 30), QStringLiteral("KICK"));
            }
            const QRect kick = inkBox(capitals);
            EXPECT_EQ(kick.height(), 7 * square);
            EXPECT_EQ(kick.width(), (4 * 6 - 1) * square);
            EXPECT_EQ(kick.bottom(), 29);
        }
    }
}

TEST_F(ArtFontsTest, CondensedFaceSetsKickAtTheFormsSizes)
{
    int previousHeight = 0;
    for (int points : {7, 9, 10}) {
        SCOPED_TRACE(points);
        QImage drawn = canvas(120, 40);
        QPainter painter(&drawn);
        QFont font(QString::fromLatin1(kCondensedFontFamily));
        font.setPointSize(points);
        painter.setFont(font);
        EXPECT_EQ(QFontInfo(painter.font()).family(), QString::fromLatin1(kCondensedFontFamily));
        painter.setPen(Qt::white);
        painter.drawText(QPoint(2, 30), QStringLiteral("KICK"));
        painter.end();
        const QRect kick = inkBox(drawn);
        ASSERT_FALSE(kick.isNull());
        // Capitals of about seven tenths of the size in pixels, condensed:
        // four letters take little more than two capitals' height.
        const double pixels = points * 96.0 / 72.0;
        EXPECT_GE(kick.height(), static_cast<int>(0.6 * pixels));
        EXPECT_LE(kick.height(), static_cast<int>(0.8 * pixels) + 1);
        EXPECT_LT(kick.width(), 3 * kick.height());
        EXPECT_GE(kick.height(), previousHeight);
        previousHeight = kick.height();
    }
}

TEST_F(ArtFontsTest, ArialAndHelveticaResolveToAFaceOfArialsMetrics)
{
    // The editor's pages name them. Which installed face a name gives is the
    // machine's choice (one with other font packages maps Helvetica to
    // another face than Liberation Sans), but any it may give sets a text as
    // wide as Arial does, so the pages' texts fit as laid out: as wide as the
    // metric-compatible face the build installs, read from its file.
    constexpr qreal kPixels = 12;
    const QString sample = QStringLiteral("Setup MIDI Channel Sync Mode Chaining Close 0123456789");
    QFile file(QStringLiteral(ZOKA_METRIC_SANS_FONT_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QRawFont reference(file.readAll(), kPixels, QFont::PreferNoHinting);
    ASSERT_TRUE(reference.isValid());
    qreal expected = 0;
    for (const QPointF& advance : reference.advancesForGlyphIndexes(reference.glyphIndexesForString(sample)))
        expected += advance.x();
    for (const char* family : {"Arial", "Helvetica"}) {
        SCOPED_TRACE(family);
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(static_cast<int>(kPixels));
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setKerning(false);
        const QFontInfo info(font);
        EXPECT_TRUE(QFontDatabase().families().contains(info.family())) << info.family().toStdString();
        EXPECT_NEAR(QFontMetricsF(font).horizontalAdvance(sample), expected, expected * 0.01)
            << info.family().toStdString();
    }
}
