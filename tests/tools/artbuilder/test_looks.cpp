// The images agree with the widgets that show them: dial pointers at the
// knob's angles, switch levers at their positions, lights that light up in
// the order the widgets step through them.
#include "ArtMeasures.h"

#include "gui/Pixmap.h"
#include "resources/ArtResources.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

// Measures the compiled-in images pixel by pixel and checks that what they show fits the position
// or state their frame number stands for. The fixture registers the resources and empties the
// pixmap cache around each test, and the tests load their frames through loadFilmStrip(). They
// reduce a frame to a few numbers, such as an angle, a centre of brightness or a mean light, and
// compare these with a formula, a fixed limit or the neighbouring frames. The dial test goes
// through pointerAngle(), which calls knobAngle() for the pixels it weighs, and then through
// angleBetween() for the tolerance.
constexpr double kPi = 3.14159265358979323846;

class ArtLooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerArtResources();
        // Emptied here and again in TearDown(), so that frames cached by one test are not what the
        // next one measures.
        pixmapCache().clear();
    }
    void TearDown() override { pixmapCache().clear(); }

    static std::vector<vxPixmap> strip(const char* name) { return loadFilmStrip(QString::fromLatin1(name)); }
};

// The knob's angle of a point: clockwise from straight down, 0..360 degrees.
double knobAngle(double dx, double dy)
{
    // Image rows grow downwards, so dy is negated to get the usual counterclockwise angle from the
    // right.
    const double a = std::atan2(-dy, dx);
    // Both branches turn the direction round and move zero to straight down; the split at -90
    // degrees keeps the result from going negative in the lower left quadrant. Left gives 90, up
    // 180 and right 270; the lower left diagonal (-1, 1) has a = -135 degrees and gives -90 + 135
    // = 45. Straight down gives 360, which the fmod below turns into 0.
    const double radians = a >= -kPi / 2 ? 3 * kPi / 2 - a : -kPi / 2 - a;
    return std::fmod(radians * 180 / kPi + 360, 360);
}

// The pointer's angle in one frame, found from what differs from a frame
// whose pointer points elsewhere: polarity +1 for a light pointer, -1 for a
// dark one. Only the ring between the hub and the skirt counts.
double pointerAngle(const QImage& frame, const QImage& reference, int polarity)
{
    const double cx = frame.width() / 2.0;
    const double cy = frame.height() / 2.0;
    // The ring scales with the frame, so the same fractions serve the twice-size strips: radius
    // 4.8 to 14.4 in a 40 pixel frame, 9.6 to 28.8 in an 80 pixel one.
    const double inner = 0.12 * frame.width();
    const double outer = 0.36 * frame.width();
    double sx = 0;
    double sy = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // The half pixel measures from the pixel's centre; without it the angle would lean
            // towards the upper left.
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            const double r = std::hypot(dx, dy);
            if (r < inner || r > outer)
                continue;
            // Positive where this frame has its own pointer. Where the reference has its pointer
            // the sign is the opposite, and parts drawn alike in both cancel to zero. Both images
            // must have the same size.
            const double weight =
                polarity * (arttest::luminance(frame.pixel(x, y)) - arttest::luminance(reference.pixel(x, y)));
            if (weight <= 0)
                continue;
            // The angles are summed as vectors, weighted by the difference in light, because a
            // plain average fails across the wrap: 350 and 10 degrees would average to 180 instead
            // of 0.
            const double angle = knobAngle(dx, dy) * kPi / 180;
            sx += weight * std::cos(angle);
            sy += weight * std::sin(angle);
        }
    }
    // atan2 gives -180 to 180, and adding 360 before fmod brings that to 0 up to 360. If no pixel
    // differed, both sums are zero and the result is 0 degrees, which lies 30 degrees from the
    // nearest angle the dial test expects.
    return std::fmod(std::atan2(sy, sx) * 180 / kPi + 360, 360);
}

double angleBetween(double a, double b)
{
    // Takes the shorter way round the circle: for 350 and 10 the difference is 340, so the result
    // is 20.
    const double d = std::fmod(std::fabs(a - b), 360);
    return std::min(d, 360 - d);
}

} // namespace

TEST_F(ArtLooksTest, DialPointersSitAtTheKnobsAngleForEachFrame)
{
    struct Dial
    {
        const char* name;
        int polarity;
    };
    const Dial dials[] = {
        {"png/Zoka/BlackDial/BlackDial0000.png", +1},
        {"png/Zoka/SmallSilverDial/SmallSilverDial0000.png", -1},
        {"png/Zoka/BigSilverDial/BigSilverDial0000.png", -1},
        {"png/Zoka/Adjusterdial/AdjusterDial0000.png", +1},
        {"png/Zoka/BlackDial/BlackDial0000@2x.png", +1},
        {"png/Zoka/SmallSilverDial/SmallSilverDial0000@2x.png", -1},
        {"png/Zoka/BigSilverDial/BigSilverDial0000@2x.png", -1},
        {"png/Zoka/Adjusterdial/AdjusterDial0000@2x.png", +1},
    };
    for (const Dial& dial : dials) {
        SCOPED_TRACE(dial.name);
        const std::vector<vxPixmap> frames = strip(dial.name);
        // With at least three frames the first, middle and last are distinct, and n - 1 below is
        // not zero.
        ASSERT_GT(frames.size(), 2u);
        const int n = static_cast<int>(frames.size());
        const int middle = (n - 1) / 2;
        for (int k : {0, middle, n - 1}) {
            SCOPED_TRACE(k);
            // The reference must point elsewhere, or the pointers would cancel out. The middle
            // frame is measured against the first, and both ends against the middle.
            const int reference = k == middle ? 0 : middle;
            // The sweep runs from 30 to 330 degrees clockwise from straight down. With 65 frames,
            // frame 0 is at 30, frame 32 at 180 (straight up) and frame 64 at 330.
            const double expected = 30.0 + 300.0 * k / (n - 1);
            const double found = pointerAngle(frames[static_cast<std::size_t>(k)],
                                              frames[static_cast<std::size_t>(reference)], dial.polarity);
            // Three degrees is less than one step of a 65-frame strip (300 / 64, about 4.7), so a
            // pointer drawn one frame off fails.
            EXPECT_LE(angleBetween(found, expected), 3.0) << "found " << found << ", expected " << expected;
        }
    }
}

TEST_F(ArtLooksTest, SwitchLeversStepDownFromTheTop)
{
    for (const char* name : {"png/Zoka/2StateVertSwitch0000.png", "png/Zoka/3StateVertSwitch0000.png"}) {
        SCOPED_TRACE(name);
        const std::vector<vxPixmap> frames = strip(name);
        ASSERT_GE(frames.size(), 2u);
        // Makes the first comparison below ask for a lever centre under row 7.
        double previous = -1;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // The lever is the bright cap on the dark slot.
            const QImage& frame = frames[k];
            double sum = 0;
            double count = 0;
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x) {
                    if (qAlpha(frame.pixel(x, y)) > 200 && arttest::luminance(frame.pixel(x, y)) > 120) {
                        sum += y + 0.5;
                        count += 1;
                    }
                }
            }
            ASSERT_GT(count, 20);
            // The mean row of the bright, nearly opaque pixels, taken as the lever's centre.
            const double lever = sum / count;
            // Position k of n from the top: the k-th of n equal parts.
            const double slot = frame.height() / static_cast<double>(frames.size());
            EXPECT_GT(lever, slot * static_cast<double>(k)) << "frame " << k;
            EXPECT_LT(lever, slot * static_cast<double>(k + 1)) << "frame " << k;
            EXPECT_GT(lever, previous + 8);
            previous = lever;
        }
    }
}

TEST_F(ArtLooksTest, TriggerLightFadesFromFullyLitToDark)
{
    const std::vector<vxPixmap> frames = strip("png/Zoka/LEDAnimation/LedAnimation_00.png");
    ASSERT_EQ(frames.size(), 7u);
    for (std::size_t k = 1; k < frames.size(); ++k)
        EXPECT_LT(arttest::meanLight(frames[k]), arttest::meanLight(frames[k - 1])) << "frame " << k;
    // The last frame must keep less than a quarter of the first one's light; a fade that falls
    // steadily but stops half lit fails here.
    EXPECT_LT(arttest::meanLight(frames[6]) * 4, arttest::meanLight(frames[0]));
}

TEST_F(ArtLooksTest, AutomationLightIsOffThenThreeDistinctColours)
{
    const std::vector<vxPixmap> frames = strip("png/Zoka/AutomationLED/AutoLEDsmall00.png");
    ASSERT_EQ(frames.size(), 4u);
    // The middle four pixels of the 6 by 6 image. QRect's bottom() and right() are the last row
    // and column inside it, hence the <= in the loops and the division by 4 below.
    const QRect lens(2, 2, 2, 2);
    std::vector<QColor> colours;
    for (const vxPixmap& frame : frames) {
        int r = 0, g = 0, b = 0;
        for (int y = lens.top(); y <= lens.bottom(); ++y) {
            for (int x = lens.left(); x <= lens.right(); ++x) {
                const QRgb pixel = frame.pixel(x, y);
                r += qRed(pixel);
                g += qGreen(pixel);
                b += qBlue(pixel);
            }
        }
        colours.push_back(QColor(r / 4, g / 4, b / 4));
    }
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_LT(colours[0].value() + 60, colours[k].value()) << "state " << k << " lights up";
        // Hue means little in a nearly grey colour, so the hue comparison below needs a strongly
        // saturated one.
        EXPECT_GT(colours[k].saturation(), 120) << "state " << k;
        for (std::size_t j = 1; j < k; ++j) {
            // Hue is a circle of 360 degrees: 350 and 20 differ by 330 one way but by 30 the
            // other, and the shorter way counts.
            const int d = std::abs(colours[k].hue() - colours[j].hue());
            EXPECT_GE(std::min(d, 360 - d), 30) << "states " << j << " and " << k;
        }
    }
}

TEST_F(ArtLooksTest, PlayKeyShowsStoppedThenPlaying)
{
    for (const char* name : {"png/Zoka/EventKeys/PlayTabUp0000.png", "png/Zoka/EventKeys/PlayTabDown0000.png"}) {
        SCOPED_TRACE(name);
        const std::vector<vxPixmap> frames = strip(name);
        ASSERT_EQ(frames.size(), 2u);
        // Playing lights the key green: more green light, not more red.
        const QImage& stopped = frames[0];
        const QImage& playing = frames[1];
        // Signed sums over the whole key, so pixels that get darker count against those that get
        // lighter.
        double greenGain = 0;
        double redGain = 0;
        for (int y = 0; y < stopped.height(); ++y) {
            for (int x = 0; x < stopped.width(); ++x) {
                greenGain += qGreen(playing.pixel(x, y)) - qGreen(stopped.pixel(x, y));
                redGain += qRed(playing.pixel(x, y)) - qRed(stopped.pixel(x, y));
            }
        }
        EXPECT_GT(greenGain, 2000);
        // Rules out a key that merely gets brighter or turns yellow: a green gain of 2600 needs a
        // red gain below 2000.
        EXPECT_GT(greenGain, 1.3 * redGain);
    }
}

TEST_F(ArtLooksTest, PatternCellsSitWhereTheStepDisplayAddressesThem)
{
    const std::vector<vxPixmap> frames = strip("png/Zoka/DrumPatternElements.png");
    ASSERT_EQ(frames.size(), 1u);
    const QImage& cells = frames[0];
    // The sheet is a grid of 13 pixel squares without gaps: cell(2, 7) starts at x 26, y 91.
    const auto cell = [](int column, int row) { return QRect(column * 13, row * 13, 13, 13); };
    // A set step at its three levels, brighter with each.
    const double level0 = arttest::meanLight(cells, cell(0, 0));
    const double level1 = arttest::meanLight(cells, cell(0, 1));
    const double level2 = arttest::meanLight(cells, cell(0, 2));
    EXPECT_LT(level0, level1);
    EXPECT_LT(level1, level2);
    // The empty step is drawn, and darker than any set step.
    const double empty = arttest::meanLight(cells, cell(0, 4));
    int emptyInk = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x)
            emptyInk += qAlpha(cells.pixel(x, 4 * 13 + y));
    // Asks for a mean alpha above 40 of 255 over the 169 pixels, so an empty step left nearly
    // transparent does not count as drawn.
    EXPECT_GT(emptyInk, 13 * 13 * 40);
    EXPECT_LT(empty, level0);
    // The glow from faintest (row 0, still visible) to brightest (row 7).
    double previous = 0;
    for (int row = 0; row < 8; ++row) {
        const double glow = arttest::meanLight(cells, cell(2, row));
        EXPECT_GT(glow, previous) << "row " << row;
        previous = glow;
    }
}

TEST_F(ArtLooksTest, PadsAndPadNumbersLightUpByLevel)
{
    // Pads: frame 0 unlit, 1 to 3 lit dim to bright; the backlight is warm.
    for (const char* name :
         {"png/Zoka/EventKeys/EventKey_Off_0000.png", "png/Zoka/EventKeys/EventKey_On_0000.png",
          "png/Zoka/EventKeys/EventKeyBlack_Off_0000.png", "png/Zoka/EventKeys/EventKeyBlack_On_0000.png"}) {
        SCOPED_TRACE(name);
        const std::vector<vxPixmap> frames = strip(name);
        ASSERT_EQ(frames.size(), 4u);
        // Lower than any sum a 39 by 41 frame can give, so the unlit frame passes and only sets
        // the base for the next. Its warmth may well be negative.
        double previous = -1e9;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            double warmth = 0;
            for (int y = 0; y < frames[k].height(); ++y)
                for (int x = 0; x < frames[k].width(); ++x)
                    warmth += qRed(frames[k].pixel(x, y)) - qBlue(frames[k].pixel(x, y));
            EXPECT_GT(warmth, previous + 500) << "frame " << k;
            previous = warmth;
        }
    }
    // Pad numbers: eleven 24-row frames, level 0 unlit to 10 brightest.
    for (int n = 1; n <= 16; ++n) {
        SCOPED_TRACE(n);
        const std::vector<vxPixmap> frames =
            loadFilmStrip(QStringLiteral("png/Zoka/EventNumbers/EventNumbers%1.png").arg(n));
        // The levels are stacked in one image, 11 * 24 = 264 rows, and are not separate frames. A
        // count of one also shows that EventNumbers2.png is not taken for the next frame of
        // EventNumbers1.png.
        ASSERT_EQ(frames.size(), 1u);
        // Level 0 must already give more than no light, so an unlit number still has to be
        // visible.
        double previous = 0;
        for (int level = 0; level <= 10; ++level) {
            const double light = arttest::meanLight(frames[0], QRect(0, level * 24, 31, 24));
            EXPECT_GT(light, previous) << "level " << level;
            previous = light;
        }
    }
}

TEST_F(ArtLooksTest, SelectedColumnGlowsAroundTheStripWithoutHidingIt)
{
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const std::vector<vxPixmap> frames = loadFilmStrip(QStringLiteral("png/Zoka/SelectedColumn%1.png").arg(n));
        ASSERT_EQ(frames.size(), 1u);
        const QImage& glow = frames[0];
        const int middleY = glow.height() / 2;
        // The strip that shows it is 56 pixels wide (the tenth image is wider).
        const int stripWidth = 56;
        // A bright rim along the sides, a faint veil over the controls.
        int left = 0;
        int right = 0;
        for (int x = 0; x < 4; ++x) {
            // The brightest of the four outermost columns counts, so the rim need not peak on the
            // very edge.
            left = std::max(left, qAlpha(glow.pixel(x, middleY)));
            // Counted from the strip's width and not the image's: in the 60 pixel wide tenth image
            // these are columns 55 down to 52, where the strip ends.
            right = std::max(right, qAlpha(glow.pixel(stripWidth - 1 - x, middleY)));
        }
        EXPECT_GT(left, 100);
        EXPECT_GT(right, 100);
        // Samples a coarse grid that stays 10 rows and 8 columns clear of the rim; each sample
        // must be less than about a quarter opaque.
        for (int y = 10; y < glow.height() - 10; y += 7)
            for (int x = 8; x < stripWidth - 8; x += 5)
                ASSERT_LT(qAlpha(glow.pixel(x, y)), 64) << x << ", " << y;
    }
}
