// Film strips, the pixmap cache and the derived images.
#include "GuiTestSupport.h"

#include "gui/Pixmap.h"
#include "gui/RenderData.h"
#include "gui/vxFrame.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace {

// The cache is shared by all callers of pixmapCache(), so it is emptied on both sides of each
// test: entry counts start from zero, and no image leaks into a later test under the same name.
class PixmapCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { pixmapCache().clear(); }
    void TearDown() override { pixmapCache().clear(); }
};

// Encodes into memory, the buffer writing straight into the returned array. Quality -1 leaves the
// choice to the encoder; for PNG, 100 means no compression, which gives the resource tool
// something to compress.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// frameName("Lazy", 5) gives "png/Test/Lazy/F_05.png". The arguments are filled in one after
// another, so a folder containing a marker such as %2 would be altered by the next step.
QString frameName(const char* folder, int frame, const char* suffix = ".png")
{
    return QStringLiteral("png/Test/%1/F_%2%3")
        .arg(QString::fromLatin1(folder))
        .arg(frame, 2, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(suffix));
}

// A strip whose frame i is red i * 10; the name of its first frame.
QString addRedStrip(TestResources& resources, const char* folder, int frames, QSize size)
{
    // The red level must stay within 255, which limits a strip to 26 frames (25 * 10 = 250).
    for (int i = 0; i < frames; ++i)
        resources.add(frameName(folder, i), solidImage(size.width(), size.height(), QColor(i * 10, 0, 0)));
    return frameName(folder, 0);
}

// The value is stored as given, with no conversion, so no colour channel may exceed the alpha.
QImage onePixel(QRgb premultiplied)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixel(0, 0, premultiplied);
    return image;
}

} // namespace

TEST(FramePatternTest, NumberReplacesTheLongestZeroRun)
{
    struct Case
    {
        const char* name;
        int frame;
        const char* expected;
    };
    // The run's length is a minimum width: 7 in "0000" becomes 0007, while 123 in "00" simply
    // grows the name. Of two runs the longer wins, and of equal ones the first. The lone zeros in
    // "1080p.png" are not taken as a number, so that name stays the same for every frame.
    const Case cases[] = {
        {"png/Zoka/BlackDial/BlackDial0000.png", 7, "png/Zoka/BlackDial/BlackDial0007.png"},
        {"png/Zoka/LEDAnimation/LedAnimation_00.png", 12, "png/Zoka/LEDAnimation/LedAnimation_12.png"},
        {"strip_00.png", 123, "strip_123.png"},
        // Names are never used as formats.
        {"odd%s%n/led_00.png", 3, "odd%s%n/led_03.png"},
        {"a00b000c.png", 5, "a00b005c.png"},
        {"a000b000.png", 5, "a005b000.png"},
        {"single.png", 5, "single.png"},
        {"strip_00.png", 0, "strip_00.png"},
        {"a0000b.png", 12345, "a12345b.png"},
        {"00", 7, "07"},
        {"1080p.png", 5, "1080p.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FramePattern(QString::fromUtf8(c.name)).frameName(c.frame), QString::fromUtf8(c.expected));
    }
}

TEST_F(PixmapCacheTest, FilmStripsLoadFromResourcesUntilTheFirstGap)
{
    TestResources resources;
    for (int i = 0; i < 16; ++i)
        resources.add(QStringLiteral("png/Test/Led/Led_%1.png").arg(i, 2, 10, QLatin1Char('0')),
                      solidImage(3, 2, QColor(i * 10, 0, 0)));
    // Frames 8 to 15 exist but lie behind the missing 7, so the strip must end with 7 frames,
    // numbered 0 to 6.
    for (int i = 0; i < 16; ++i)
        if (i != 7)
            resources.add(QStringLiteral("png/Test/Gap/Gap_%1.png").arg(i, 2, 10, QLatin1Char('0')),
                          solidImage(3, 2, Qt::green));
    resources.add(QStringLiteral("png/Test/Single.png"), solidImage(4, 4, Qt::blue));
    resources.add(QStringLiteral("png/Test/pct%d/Pct_00.png"), solidImage(1, 1, Qt::blue));
    ASSERT_TRUE(resources.mount());

    struct Case
    {
        const char* name;
        std::size_t frames;
    };
    // A name without a zero run yields one frame, not the same file repeated up to the limit. A
    // numbered name whose first file is absent yields none, and a percent sign in a folder is
    // taken literally.
    const Case cases[] = {
        {"png/Test/Led/Led_00.png", 16},
        {"png/Test/Gap/Gap_00.png", 7},
        {"png/Test/Single.png", 1},
        {"png/Test/Missing.png", 0},
        {"png/Test/Missing_00.png", 0},
        {"png/Test/pct%d/Pct_00.png", 1},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderData layer;
        layer.setPixmapAnimation(QString::fromUtf8(c.name));
        EXPECT_EQ(layer.frames.size(), c.frames);
        for (const vxPixmap& frame : layer.frames)
            EXPECT_EQ(frame.format(), QImage::Format_ARGB32_Premultiplied);
    }
    RenderData led;
    led.setPixmapAnimation(QStringLiteral("png/Test/Led/Led_00.png"));
    // Frame i carries red i * 10, so 50 at index 5 shows that the frames are in numeric order.
    EXPECT_EQ(qRed(led.frames[5].pixel(0, 0)), 50);
}

TEST_F(PixmapCacheTest, StripFramesAreDecodedWhenFirstRead)
{
    TestResources resources;
    const QString name = addRedStrip(resources, "Lazy", 16, QSize(3, 2));
    ASSERT_TRUE(resources.mount());

    RenderData first;
    first.setPixmapAnimation(name);
    ASSERT_EQ(first.frames.size(), 16u);
    // Opening the strip has settled its length but decoded nothing: all 16 frames are pending and
    // the cache is still empty.
    EXPECT_EQ(first.frames.pendingCount(), 16u);
    EXPECT_EQ(pixmapCache().size(), 0u);

    // One frame read, one decoded, and kept for every other layer.
    EXPECT_EQ(qRed(first.frames[5].pixel(0, 0)), 50);
    EXPECT_EQ(first.frames[5].format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(first.frames.pendingCount(), 15u);
    EXPECT_EQ(pixmapCache().size(), 1u);
    RenderData second;
    second.setPixmapAnimation(name);
    // Frame 5 was decoded through the first layer, so the second one starts with it in place and
    // 15 to go.
    EXPECT_EQ(second.frames.pendingCount(), 15u);
    // Equal addresses mean shared pixel data, not merely equal pixels. constBits() is used because
    // bits() would detach the image and make a private copy.
    EXPECT_EQ(second.frames[5].constBits(), first.frames[5].constBits());

    // Read whole, the strip is what decoding every frame at once gives.
    const std::vector<vxPixmap> eager = loadFilmStrip(name);
    ASSERT_EQ(eager.size(), 16u);
    std::size_t i = 0;
    // Iterating reads every frame, so it also decodes those still pending; the two counts after
    // the loop depend on it having run to the end.
    for (const vxPixmap& frame : second.frames) {
        EXPECT_EQ(frame, eager[i]) << "frame " << i;
        ++i;
    }
    EXPECT_EQ(second.frames.pendingCount(), 0u);
    EXPECT_EQ(pixmapCache().size(), 16u);

    // A cleared cache forgets what it learnt of the resources too: a strip
    // whose resources are gone is found empty.
    pixmapCache().clear();
    {
        // The inner block limits the life of this resource set: it is gone when the block ends,
        // before the strip is opened again.
        TestResources other;
        other.add(frameName("Other", 0), solidImage(1, 1, Qt::red));
        ASSERT_TRUE(other.mount());
        EXPECT_EQ(openFilmStrip(frameName("Other", 0)).size(), 1u);
    }
    // Needed a second time, because the opening inside the block left a remembered count of 1 that
    // would otherwise still answer.
    pixmapCache().clear();
    EXPECT_EQ(openFilmStrip(frameName("Other", 0)).size(), 0u);
}

// A strip opened again is not counted again; what it gives must still be
// what counting would give.
TEST_F(PixmapCacheTest, StripOpenedAgainMatchesAFreshCount)
{
    TestResources resources;
    const QString name = addRedStrip(resources, "Again", 4, QSize(2, 2));
    ASSERT_TRUE(resources.mount());

    const FilmStrip first = openFilmStrip(name);
    ASSERT_EQ(first.size(), 4u);
    // This read has a second purpose: it decodes frame 2 into the cache, which is why the strip
    // opened next has 3 frames pending and not 4.
    EXPECT_EQ(qRed(first[2].pixel(0, 0)), 20);

    // Frames decoded meanwhile are taken from the cache at once.
    const FilmStrip second = openFilmStrip(name);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second.pendingCount(), 3u);
    EXPECT_EQ(second[2].constBits(), first[2].constBits());
    EXPECT_EQ(qRed(second[3].pixel(0, 0)), 30);

    // An image the cache comes to hold under the name that ended the strip
    // lengthens it, as a fresh count finds it.
    pixmapCache().insert(frameName("Again", 4)) = solidImage(2, 2, Qt::blue);
    // Four frames come from the resources and F_04 from the cache alone. A remembered length
    // therefore cannot be returned without checking the name just past its end.
    EXPECT_EQ(openFilmStrip(name).size(), 5u);

    // Cleared, the cache counts from the resources again.
    pixmapCache().clear();
    const FilmStrip cleared = openFilmStrip(name);
    // Clearing dropped the inserted F_04 as well as the decoded frames, so the length falls back
    // to 4 and all of them are pending again.
    EXPECT_EQ(cleared.size(), 4u);
    EXPECT_EQ(cleared.pendingCount(), 4u);
}

TEST_F(PixmapCacheTest, FramesAreCountedFromTheirHeaders)
{
    const QImage image = solidImage(4, 3, Qt::blue);
    const QByteArray png = encoded(image, "PNG");
    QByteArray zeroWidth = png;
    // In a PNG the 8-byte signature is followed by the header chunk's length and type, 4 bytes
    // each, so bytes 16 to 19 hold the width. Zero is not a legal width.
    zeroWidth[16] = zeroWidth[17] = zeroWidth[18] = zeroWidth[19] = 0;
    // The signature and the header chunk, then no image data.
    const QByteArray headerOnly = png.left(33) + QByteArray(40, '\x55');

    TestResources resources;
    for (int i = 0; i < 3; ++i) {
        resources.addFile(frameName("Stored", i), png);
        // Uncompressed PNG data the resource tool compresses.
        resources.addFile(frameName("Packed", i), encoded(solidImage(64, 64, Qt::blue), "PNG", 100), true);
        resources.addFile(frameName("Bitmap", i, ".bmp"), encoded(image, "BMP"));
    }
    resources.addFile(frameName("Zero", 0), zeroWidth);
    // Twelve bytes end inside the header chunk, before any size can be read.
    resources.addFile(frameName("Short", 0), png.left(12));
    // The 33 bytes kept are the signature (8) and the whole header chunk (4 + 4 + 13 + 4), so the
    // size can be read while the filler after it cannot be decoded.
    resources.addFile(frameName("Broken", 0), headerOnly);
    resources.addFile(frameName("Broken", 1), png);
    ASSERT_TRUE(resources.mount());

    struct Case
    {
        QString name;
        std::size_t frames;
        QSize size; // of every frame once read; empty for a null image
    };
    // A header that gives no usable size ends the strip just as a missing file does, hence 0
    // frames for a bad first file.
    const Case cases[] = {
        {frameName("Stored", 0), 3, QSize(4, 3)},
        {frameName("Packed", 0), 3, QSize(64, 64)},
        {frameName("Bitmap", 0, ".bmp"), 3, QSize(4, 3)},
        {frameName("Zero", 0), 0, QSize()},
        {frameName("Short", 0), 0, QSize()},
        // Its header reads, its pixels do not: a null frame, and the strip
        // goes on.
        {frameName("Broken", 0), 2, QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const FilmStrip strip = openFilmStrip(c.name);
        ASSERT_EQ(strip.size(), c.frames);
        // An empty strip has no frame 0 to look at below.
        if (c.frames == 0)
            continue;
        // Must come before strip[0] is read, since that read decodes a frame and lowers the count.
        EXPECT_EQ(strip.pendingCount(), c.frames);
        if (c.size.isEmpty())
            EXPECT_TRUE(strip[0].isNull());
        else
            EXPECT_EQ(strip[0].size(), c.size);
    }
    // The frame after the undecodable one is still reachable at its own index and has its real
    // size.
    EXPECT_EQ(openFilmStrip(frameName("Broken", 0))[1].size(), QSize(4, 3));
}

// The PNG-only path decodes what the general reader decodes; a file that is
// no PNG, whatever its name, still reads through the general reader.
TEST(ImageFiles, ReadAsTheGeneralReaderReadsThem)
{
    // The conversions to indexed and grey make the encoder write other PNG colour types, so the
    // reader meets more than plain true colour.
    QImage paletted = coordinateImage(5, 4).convertToFormat(QImage::Format_Indexed8);
    QImage translucent = coordinateImage(6, 3);
    // One pixel with partial alpha makes transparency matter. Its channels do not exceed the alpha
    // of 40, so the value is also valid as a premultiplied pixel.
    translucent.setPixel(2, 1, qRgba(10, 20, 30, 40));
    TestResources resources;
    resources.addFile(QStringLiteral("png/Test/Read/Colour.png"), encoded(coordinateImage(7, 5), "PNG"));
    resources.addFile(QStringLiteral("png/Test/Read/Translucent.png"), encoded(translucent, "PNG"));
    resources.addFile(QStringLiteral("png/Test/Read/Paletted.png"), encoded(paletted, "PNG"));
    resources.addFile(QStringLiteral("png/Test/Read/Grey.png"),
                      encoded(coordinateImage(3, 3).convertToFormat(QImage::Format_Grayscale8), "PNG"));
    resources.addFile(QStringLiteral("png/Test/Read/Packed.png"), encoded(coordinateImage(9, 9), "PNG", 100), true);
    // BMP bytes under a .png name: the choice of reader has to follow the content, not the
    // extension.
    resources.addFile(QStringLiteral("png/Test/Read/Misnamed.png"), encoded(coordinateImage(4, 2), "BMP"));
    resources.addFile(QStringLiteral("png/Test/Read/Bitmap.bmp"), encoded(coordinateImage(2, 4), "BMP"));
    ASSERT_TRUE(resources.mount());

    const struct
    {
        const char* name;
        QSize size;
    } cases[] = {
        {"Colour.png", QSize(7, 5)},   {"Translucent.png", QSize(6, 3)}, {"Paletted.png", QSize(5, 4)},
        {"Grey.png", QSize(3, 3)},     {"Packed.png", QSize(9, 9)},      {"Misnamed.png", QSize(4, 2)},
        {"Bitmap.bmp", QSize(2, 4)},   {"Missing.png", QSize(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral(":/png/Test/Read/") + QString::fromLatin1(c.name);
        const QImage read = readImageFile(path);
        // Qt's own file constructor is the yardstick. For Missing.png both images are null, with
        // size 0x0 and an invalid format, and two null images compare equal.
        const QImage general(path);
        EXPECT_EQ(read.size(), c.size);
        // Checked apart from the pixels so that a wrong format is reported as such and not just as
        // a difference.
        EXPECT_EQ(read.format(), general.format());
        EXPECT_TRUE(read == general);
    }
}

TEST_F(PixmapCacheTest, PrerenderedImagesAreDecodedWhenFirstRead)
{
    // A layer without an owner widget looks for "prerendered[N]_.png".
    TestResources resources;
    resources.add(QStringLiteral("prerendered_.png"), solidImage(5, 4, Qt::green));
    ASSERT_TRUE(resources.mount());

    RenderData layer;
    layer.prerender = true;
    layer.setPixmapAnimation(QStringLiteral("x.png"));
    // Setting the name alone must not load anything; the entry appears only once
    // prerenderedImage() is called.
    EXPECT_EQ(pixmapCache().size(), 0u);
    EXPECT_EQ(layer.prerenderedImage().size(), QSize(5, 4));
    EXPECT_EQ(pixmapCache().size(), 1u);

    // None for layer 2: a null image, remembered so that it is not looked
    // for again.
    RenderData second;
    // The layer number becomes the N in the file name, so this layer asks for "prerendered2_.png".
    second.setOwner(nullptr, 2);
    second.prerender = true;
    second.setPixmapAnimation(QStringLiteral("x.png"));
    EXPECT_TRUE(second.prerenderedImage().isNull());
    const vxPixmap* remembered = pixmapCache().find(QStringLiteral("prerendered2_.png"));
    // A null pointer would mean the name was never looked up, whereas a pointer to a null image
    // records a search that found nothing. The two checks keep these cases apart.
    ASSERT_NE(remembered, nullptr);
    EXPECT_TRUE(remembered->isNull());
}

TEST_F(PixmapCacheTest, LayersShareOneEntryAndDoNotReloadTheSameName)
{
    // No resources are mounted in this test, so the frames can only come from the two entries
    // inserted below, and the strip ends at the absent Strip_02.
    const QString name = QStringLiteral("cached/Strip_00.png");
    pixmapCache().insert(QStringLiteral("cached/Strip_00.png")) = vxPixmap(solidImage(2, 2, Qt::red));
    pixmapCache().insert(QStringLiteral("cached/Strip_01.png")) = vxPixmap(solidImage(2, 2, Qt::blue));
    RenderData first;
    RenderData second;
    first.setPixmapAnimation(name);
    second.setPixmapAnimation(name);
    ASSERT_EQ(first.frames.size(), 2u);
    ASSERT_EQ(second.frames.size(), 2u);
    EXPECT_EQ(first.frames[1].constBits(), second.frames[1].constBits());
    EXPECT_EQ(pixmapCache().size(), 2u);

    // The same name again keeps the frames, even after the cache was cleared.
    pixmapCache().clear();
    // Had this reloaded, the emptied cache would have given no frames; keeping 2 with the cache
    // still empty shows that the call changed nothing.
    first.setPixmapAnimation(name);
    EXPECT_EQ(first.frames.size(), 2u);
    EXPECT_EQ(pixmapCache().size(), 0u);
}

TEST_F(PixmapCacheTest, StripsStopAtTheFrameLimit)
{
    // Five more images than the limit are present without a gap, so only the limit can end the
    // strip.
    for (int i = 0; i < kMaxFrames + 5; ++i)
        pixmapCache().insert(QStringLiteral("long/F%1.png").arg(i, 4, 10, QLatin1Char('0'))) =
            vxPixmap(solidImage(1, 1, Qt::white));
    EXPECT_EQ(loadFilmStrip(QStringLiteral("long/F0000.png")).size(), static_cast<std::size_t>(kMaxFrames));
}

TEST(DerivedImages, PixelOperations)
{
    struct Case
    {
        const char* what;
        QRgb source; // premultiplied
        QRgb expected;
        // Lambdas without captures convert to this pointer type, which lets each row fix its own
        // colours and strengths.
        vxPixmap (*operation)(const QImage&);
    };
    // Strength 256 stands for full, and results are cut down to whole numbers. Red at full
    // strength gives 255 * 255 / 256 = 254, not 255. At strength 128, red 200 falls to 100 while
    // green rises to 127. Weak relief gives 255 * 64 / 256 = 63, and a weak shadow turns alpha 200
    // into 100.
    const Case cases[] = {
        {"tint opaque white red", qRgba(255, 255, 255, 255), qRgba(254, 0, 0, 255),
         [](const QImage& i) { return tinted(i, Qt::red, 256); }},
        {"tint half-transparent white red", qRgba(128, 128, 128, 128), qRgba(127, 0, 0, 128),
         [](const QImage& i) { return tinted(i, Qt::red, 256); }},
        {"tint half strength", qRgba(200, 0, 0, 255), qRgba(100, 127, 0, 255),
         [](const QImage& i) { return tinted(i, QColor(0, 255, 0), 128); }},
        {"tint clear pixel", qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0),
         [](const QImage& i) { return tinted(i, Qt::red, 256); }},
        {"gradient on one pixel keeps the first colour", qRgba(255, 255, 255, 255), qRgba(0, 0, 254, 255),
         [](const QImage& i) { return gradientTinted(i, Qt::blue, Qt::red, 45, 256); }},
        {"fade", qRgba(200, 100, 50, 255), qRgba(100, 50, 25, 127),
         [](const QImage& i) { return faded(i, 128); }},
        {"relief of mid-grey", qRgba(64, 64, 64, 128), qRgba(0, 0, 0, 0),
         [](const QImage& i) { return relief(i, 256); }},
        {"relief of white", qRgba(255, 255, 255, 255), qRgba(255, 255, 255, 255),
         [](const QImage& i) { return relief(i, 256); }},
        {"relief of black", qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 255),
         [](const QImage& i) { return relief(i, 256); }},
        {"weak relief of white", qRgba(255, 255, 255, 255), qRgba(63, 63, 63, 63),
         [](const QImage& i) { return relief(i, 64); }},
        {"shadow without blur", qRgba(10, 20, 30, 255), qRgba(0, 0, 255, 255),
         [](const QImage& i) { return shadow(i, 0, 256, Qt::blue); }},
        {"weak shadow without blur", qRgba(10, 20, 30, 200), qRgba(0, 0, 0, 100),
         [](const QImage& i) { return shadow(i, 0, 128, Qt::black); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage source = onePixel(c.source);
        const QImage result = c.operation(source);
        ASSERT_EQ(result.size(), QSize(1, 1));
        EXPECT_EQ(result.pixel(0, 0), c.expected) << std::hex << result.pixel(0, 0);
        EXPECT_EQ(source.pixel(0, 0), c.source); // the source is left alone
    }
}

TEST(DerivedImages, GradientRunsAlongItsAngle)
{
    const QImage column = solidImage(1, 3, Qt::white);
    // Angle 90 runs down the image, as y grows downwards. The first colour sits on the first pixel
    // and the second on the last, so the middle one lies halfway: 255 / 2, cut to 127.
    const QImage down = gradientTinted(column, QColor(0, 0, 0), QColor(255, 0, 0), 90, 256);
    EXPECT_EQ(qRed(down.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(down.pixel(0, 1)), 127);
    EXPECT_EQ(qRed(down.pixel(0, 2)), 254);
    const QImage row = solidImage(3, 1, Qt::white);
    // Angle 180 reverses the row: the first colour is now at the right end.
    const QImage left = gradientTinted(row, QColor(0, 0, 0), QColor(255, 0, 0), 180, 256);
    EXPECT_EQ(qRed(left.pixel(2, 0)), 0);
    EXPECT_EQ(qRed(left.pixel(0, 0)), 254);
    EXPECT_TRUE(gradientTinted(QImage(), Qt::red, Qt::blue, 0, 256).isNull());
}

namespace {

// The blur written out as plain sums, to check the running-sum version.
QImage referenceShadowAlpha(const QImage& source, int r, int intensity)
{
    // The blur spreads each pixel over 2r positions, so the result gains r pixels on every side.
    const int w = source.width() + 2 * r;
    const int h = source.height() + 2 * r;
    // A raised cosine over 2r taps. The cosines cancel over the full turn for r above 1, so the
    // weights add up to 1: for r = 2 they are 0, 1/4, 1/2, 1/4. For r = 1 they are 0 and 1, which
    // also add up to 1 and only move the image by one pixel. r must not be 0, as it is a divisor.
    auto weight = [r](int j) { return (1.0 - std::cos(3.14159265358979323846 * j / r)) / (2.0 * r); };
    std::vector<int> plane(static_cast<std::size_t>(w * h), 0);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < w; ++x) {
            // Horizontal pass over the source rows. The heaviest tap, j = r, reads column x - r,
            // which centres the source in the wider result; columns outside the source count as
            // transparent.
            double sum = 0;
            for (int j = 0; j < 2 * r; ++j) {
                const int sx = x - j;
                if (sx >= 0 && sx < source.width())
                    sum += weight(j) * qAlpha(source.pixel(sx, y));
            }
            // The row is stored r lines further down, leaving the margins above and below at zero.
            // The small addend keeps a sum such as 254.9999999 from being cut to 254.
            plane[static_cast<std::size_t>((y + r) * w + x)] = std::clamp(static_cast<int>(sum + 1e-6), 0, 255);
        }
    QImage alpha(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = 0; j < 2 * r; ++j) {
                // The rows were already moved down by r, so here the heaviest tap, j = r, must
                // read row y itself. Using y - j as in the horizontal pass would shift the shadow
                // down twice.
                const int ty = y + r - j;
                if (ty >= 0 && ty < h)
                    sum += weight(j) * plane[static_cast<std::size_t>(ty * w + x)];
            }
            // The intensity is applied once, after both passes, with 256 meaning unchanged.
            alpha.scanLine(y)[x] = static_cast<uchar>(std::clamp(static_cast<int>(sum * intensity / 256.0 + 1e-6), 0, 255));
        }
    return alpha;
}

} // namespace

TEST(DerivedImages, ShadowBlurMatchesPlainSums)
{
    QImage source(7, 5, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::transparent);
    // A 4 by 3 block whose alpha climbs 60, 120, 180, 240 from left to right. The uneven levels
    // and the off-centre position would reveal a mirrored or shifted blur.
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 6; ++x)
            source.setPixel(x, y, qRgba(0, 0, 0, 60 * (x - 1)));
    for (int r : {1, 2, 3, 5}) {
        SCOPED_TRACE(r);
        const QImage blurred = shadow(source, r, 200, QColor(255, 0, 0));
        ASSERT_EQ(blurred.size(), QSize(7 + 2 * r, 5 + 2 * r));
        const QImage reference = referenceShadowAlpha(source, r, 200);
        for (int y = 0; y < blurred.height(); ++y)
            for (int x = 0; x < blurred.width(); ++x) {
                const int a = qAlpha(blurred.pixel(x, y));
                // One level of difference is allowed for rounding; the position and the shape
                // still have to match at every pixel.
                EXPECT_NEAR(a, reference.constScanLine(y)[x], 1) << x << "," << y;
                // The factor comes to exactly 65536, so the expected red equals the alpha: full
                // red, premultiplied.
                EXPECT_EQ(qRed(blurred.pixel(x, y)), (a * (255 * 65536 / 255)) >> 16);
            }
    }
}

TEST(DerivedImages, ShadowEdgesAndInterior)
{
    const QImage blurred = shadow(solidImage(4, 4, Qt::white), 3, 256, Qt::black);
    ASSERT_EQ(blurred.size(), QSize(10, 10));
    // The border is exactly zero because the first tap weighs nothing. In column 0 only j = 0
    // falls on the source; in column 9 the taps reach back no further than source column 4, just
    // past the last one.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(qAlpha(blurred.pixel(i, 0)), 0);
        EXPECT_EQ(qAlpha(blurred.pixel(i, 9)), 0);
        EXPECT_EQ(qAlpha(blurred.pixel(0, i)), 0);
        EXPECT_EQ(qAlpha(blurred.pixel(9, i)), 0);
    }
    // Deep inside a large opaque image the blur changes nothing.
    const QImage wide = shadow(solidImage(80, 80, Qt::white), 8, 256, Qt::black);
    // The result is 96 pixels wide. At 48 the 16 taps read source columns 33 to 48, all opaque, so
    // the weights add up to the full 255.
    EXPECT_EQ(qAlpha(wide.pixel(48, 48)), 255);
    // A null source gives a soft square of side 2r.
    const QImage square = shadow(QImage(), 4, 256, Qt::black);
    ASSERT_EQ(square.size(), QSize(8, 8));
    EXPECT_EQ(qAlpha(square.pixel(0, 0)), 0);
    // Pixels 3 and 4 are the two middle ones of an even side, so symmetry demands equal values
    // there.
    EXPECT_EQ(qAlpha(square.pixel(3, 3)), qAlpha(square.pixel(4, 4)));
    EXPECT_GT(qAlpha(square.pixel(3, 3)), qAlpha(square.pixel(1, 1)));
}

TEST(DerivedImages, SectorCut)
{
    struct Case
    {
        const char* what;
        // The kept sector runs clockwise on screen from the ray through point1 to the ray through
        // point2. Up to right therefore keeps one quarter, and the same points swapped keep the
        // other three. Only directions count: a second point on the first ray leaves an empty
        // sector, as does a first point at the centre, which has no direction.
        QPointF point1;
        QPointF point2;
        // Which of the four quarters (upper left, upper right, lower right,
        // lower left) keep their pixels.
        bool kept[4];
    };
    const QPointF centre(10, 10);
    const Case cases[] = {
        {"up to right", {10, 0}, {20, 10}, {false, true, false, false}},
        {"right to up (three quarters)", {20, 10}, {10, 0}, {true, false, true, true}},
        {"half turn from up", {10, 0}, {10, 20}, {false, true, true, false}},
        {"second point on the first ray", {10, 0}, {10, 5}, {false, false, false, false}},
        {"first point at the centre", {10, 10}, {20, 10}, {false, false, false, false}},
    };
    // One pixel well inside each quarter, away from the rays, in the same order as kept.
    const QPoint probes[4] = {{4, 4}, {16, 4}, {16, 16}, {4, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image = solidImage(21, 21, Qt::white);
        clearOutsideSector(image, centre, c.point1, c.point2);
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(qAlpha(image.pixel(probes[q])) != 0, c.kept[q]) << q;
    }
    QImage image = solidImage(21, 21, Qt::white);
    // Both bounding rays belong to the sector, so pixels lying exactly on them must survive the
    // cut.
    clearOutsideSector(image, centre, {10, 0}, {20, 10});
    EXPECT_NE(qAlpha(image.pixel(10, 3)), 0); // on the first ray
    EXPECT_NE(qAlpha(image.pixel(17, 10)), 0); // on the second ray
}

// At a pixel ratio of 2 a strip opens its "@2x" twins, marked with ratio 2 so
// they draw at the 1x size; without twins, and at ratio 1, the 1x frames.
TEST_F(PixmapCacheTest, AtRatioTwoTheDoubledTwinsAreOpened)
{
    TestResources resources;
    for (int i = 0; i < 3; ++i) {
        resources.add(QStringLiteral("png/Test/Twin/T_%1.png").arg(i, 2, 10, QLatin1Char('0')),
                      solidImage(4, 3, Qt::red));
        resources.add(QStringLiteral("png/Test/Twin/T_%1@2x.png").arg(i, 2, 10, QLatin1Char('0')),
                      solidImage(8, 6, Qt::green));
    }
    resources.add(QStringLiteral("png/Test/Alone.png"), solidImage(5, 5, Qt::blue));
    ASSERT_TRUE(resources.mount());

    // The size and colour tell which file was opened, and the ratio how it was marked. Alone.png
    // has no twin, so at ratio 2 it must come back as the 1x file with ratio 1.0; marking it 2.0
    // would draw it at half size.
    const struct
    {
        const char* name;
        int ratio;
        std::size_t frames;
        QSize pixels;
        qreal pixelRatio;
        QColor colour;
    } cases[] = {
        {"png/Test/Twin/T_00.png", 1, 3, {4, 3}, 1.0, Qt::red},
        {"png/Test/Twin/T_00.png", 2, 3, {8, 6}, 2.0, Qt::green},
        {"png/Test/Alone.png", 2, 1, {5, 5}, 1.0, Qt::blue},
        {"png/Test/Alone.png", 1, 1, {5, 5}, 1.0, Qt::blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.ratio));
        const FilmStrip strip = openFilmStrip(QString::fromLatin1(c.name), c.ratio);
        ASSERT_EQ(strip.size(), c.frames);
        for (const vxPixmap& frame : strip) {
            EXPECT_EQ(frame.size(), c.pixels);
            EXPECT_EQ(frame.devicePixelRatio(), c.pixelRatio);
            // The twin's 8 by 6 pixels at ratio 2 come to 4 by 3, the same layout size as the 1x
            // frame.
            EXPECT_EQ(RenderData::logicalSize(frame), c.pixels / c.pixelRatio);
            EXPECT_EQ(QColor(frame.pixel(0, 0)), c.colour);
        }
        // openImage() takes just the named file: one frame even for T_00, which openFilmStrip()
        // extends to three.
        const FilmStrip image = openImage(QString::fromLatin1(c.name), c.ratio);
        ASSERT_EQ(image.size(), 1u);
        EXPECT_EQ(image[0].devicePixelRatio(), c.pixelRatio);
    }
    // The marker goes before the file's extension. The dot in the folder "a.b" must not be
    // mistaken for one, as the name without an extension shows.
    EXPECT_EQ(doubledName(QStringLiteral("png/a.b/Knob0000.png")), QStringLiteral("png/a.b/Knob0000@2x.png"));
    EXPECT_EQ(doubledName(QStringLiteral("png/a.b/NoExtension")), QStringLiteral("png/a.b/NoExtension@2x"));
}

// A widget whose window asks for ratio 2 draws its layers from the twins into
// a buffer of twice its size: the twin's own pixels, not the 1x art enlarged,
// and a nine-patch frame keeps its bumps in layout pixels.
TEST_F(PixmapCacheTest, AWindowAtRatioTwoDrawsTheTwinsIntoADoubleBuffer)
{
    TestResources resources;
    resources.add(QStringLiteral("png/Test/Face.png"), solidImage(10, 6, Qt::red));
    QImage twin = solidImage(20, 12, Qt::green);
    twin.setPixel(1, 1, QColor(Qt::blue).rgba()); // a detail the 1x art cannot hold
    resources.add(QStringLiteral("png/Test/Face@2x.png"), twin);
    ASSERT_TRUE(resources.mount());

    // Plain and nine-patch layers must give the same results here, so both go through identical
    // checks.
    for (const bool bumps : {false, true}) {
        SCOPED_TRACE(bumps ? "nine-patch" : "plain");
        QWidget window;
        window.resize(40, 30);
        // Declared after its parent window, so it is destroyed first and detaches itself; in the
        // other order the window would try to delete an object on the stack.
        vxFrame frame(&window, "Face");
        frame.setGeometry(0, 0, 10, 6);
        RenderData& layer = frame.layer(0);
        layer.fromString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/Face.png;") +
                             (bumps ? QStringLiteral("bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;"
                                                     "bumpBottom[int]=2;")
                                    : QString()),
                         true);
        frame.updateBuffer();
        EXPECT_EQ(frame.buffer().size(), QSize(10, 6));
        EXPECT_EQ(QColor(frame.buffer().pixel(0, 0)), QColor(Qt::red));

        // The ratio is a property of the window, not of the frame. It is set between two updates,
        // so updateBuffer() has to notice the change and swap art that is already loaded.
        window.setProperty("artRatio", 2);
        frame.updateBuffer();
        EXPECT_EQ(frame.artRatio(), 2);
        EXPECT_EQ(layer.renderImage(0).devicePixelRatio(), 2.0);
        const QImage& buffer = frame.buffer();
        EXPECT_EQ(buffer.size(), QSize(20, 12));
        EXPECT_EQ(buffer.devicePixelRatio(), 2.0);
        EXPECT_EQ(QColor(buffer.pixel(0, 0)), QColor(Qt::green));
        // The single blue pixel survives only if the twin is copied pixel for pixel. With bumps it
        // lies in the corner, 2 layout pixels or 4 twin pixels wide, which must not be stretched.
        EXPECT_EQ(QColor(buffer.pixel(1, 1)), QColor(Qt::blue));
        EXPECT_EQ(QColor(buffer.pixel(19, 11)), QColor(Qt::green));

        // The way back matters too: the 1x art and the small buffer have to return, with nothing
        // left over from the doubled state.
        window.setProperty("artRatio", 1);
        frame.updateBuffer();
        EXPECT_EQ(frame.buffer().size(), QSize(10, 6));
        EXPECT_EQ(layer.renderImage(0).devicePixelRatio(), 1.0);
    }
}
