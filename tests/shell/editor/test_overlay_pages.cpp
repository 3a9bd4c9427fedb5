// Overlay pages, the blur, and the page actions that open them.
#include "EditorTestSupport.h"

#include "platform/os/Random.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MultiPurposeDisplay.h"
#include "shell/editor/PageActions.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using editortest::CounterPage;
using editortest::OverlayPage;

TEST(Blur, WeightTableAndNormaliser)
{
    // The entries add up to 3275, a little under the divisor checked below, so a full window over
    // a uniform image lands just below its level.
    const int expected[5][5] = {{0, 116, 138, 116, 0},
                                {116, 180, 205, 180, 116},
                                {138, 205, 255, 205, 138},
                                {116, 180, 205, 180, 116},
                                {0, 116, 138, 116, 0}};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            EXPECT_EQ(blurWeight(dx, dy), expected[dy + 2][dx + 2]) << dx << "," << dy;
    EXPECT_EQ(blurNormaliser(), 3283);
}

TEST(Blur, UniformGreyKeepsItsLevelInsideAndDarkensTheEdges)
{
    QImage image(12, 9, QImage::Format_ARGB32);
    image.fill(qRgba(120, 120, 120, 255));
    blurImage(image);
    ASSERT_EQ(image.format(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The kernel reaches two pixels each way, so only pixels two or more from each edge
            // have a full window: x from 2 to 9 and y from 2 to 6 in this 12 by 9 image.
            const bool inside = x >= 2 && y >= 2 && x < image.width() - 2 && y < image.height() - 2;
            if (inside) {
                // Level 120 becomes 120 * 3275 / 3283, about 119.7, and alpha 255 about 254.4, so
                // a tolerance of one admits rounding either way.
                EXPECT_LE(std::abs(qRed(p) - 120), 1) << x << "," << y;
                EXPECT_LE(std::abs(qAlpha(p) - 255), 1) << x << "," << y;
            } else {
                EXPECT_LT(qRed(p), 119) << x << "," << y;
                EXPECT_LT(qAlpha(p), 254) << x << "," << y;
            }
        }
    }
    // Against the fixed divisor, the corner's window holds weights of 1353 and that of (1, 1)
    // holds 2535, which puts alpha near 105 and 197.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), qAlpha(image.pixel(1, 1)));

    // Not four bytes a pixel: left alone.
    QImage grey(6, 6, QImage::Format_Grayscale8);
    grey.fill(200);
    // QImage copies share their pixels until one is written to, so a write through blurImage would
    // detach grey and leave this copy with the old values to compare.
    const QImage before = grey;
    blurImage(grey);
    EXPECT_EQ(grey, before);
    QImage empty;
    blurImage(empty);
    EXPECT_TRUE(empty.isNull());
}

namespace {

// A seed whose first draw has the wanted remainder modulo 6.
unsigned seedFor(int remainder)
{
    // There is no other way out of the loop, so the remainder must lie between 0 and 5. The search
    // leaves the generator one draw past the seed it returns, and a caller has to seed again to
    // get that draw.
    for (unsigned seed = 1;; ++seed) {
        platform::seedRandom15(seed);
        if (platform::random15() % 6 == remainder)
            return seed;
    }
}

} // namespace

TEST(Blur, BlurredImageDesaturatesAndSometimesDarkens)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 40, 255));
    // Saturation is (200 - 40) / 200 = 0.8 and value is 200 / 255, about 0.78; the centre should
    // therefore end near a saturation of 0.16 with its value kept.
    const QColor original(200, 40, 40);

    struct Case
    {
        // The remainder of the first draw picks the outcome: 2 leaves the image undarkened, 0 and
        // 1 darken the corner. The centreDark flag only skips the centre checks; no check demands
        // a dark centre.
        int remainder;
        bool cornerDark;
        bool centreDark;
    } cases[] = {{2, false, false}, {0, true, true}, {1, true, false}};
    for (const Case& c : cases) {
        platform::seedRandom15(seedFor(c.remainder));
        const QImage out = makeBlurredImage(image);
        const QColor centre = QColor::fromRgba(out.pixel(20, 15));
        // Three pixels in from both edges is past the two-pixel border that blurImage darkens, so
        // a drop in value here comes from the gradient.
        const QColor corner = QColor::fromRgba(out.pixel(3, 3));
        if (!c.centreDark) {
            EXPECT_NEAR(centre.hsvSaturationF(), original.hsvSaturationF() * 0.2, 0.02) << c.remainder;
            EXPECT_NEAR(centre.valueF(), original.valueF(), 0.03) << c.remainder;
        }
        // The diagonal gradient is clear in the middle: check along the diagonal.
        if (c.remainder == 0) {
            EXPECT_LT(QColor::fromRgba(out.pixel(10, 7)).valueF(), original.valueF() - 0.1);
        }
        if (c.cornerDark) {
            EXPECT_LT(corner.valueF(), original.valueF() - 0.2) << c.remainder;
        } else {
            EXPECT_NEAR(corner.valueF(), original.valueF(), 0.02) << c.remainder;
        }
    }
}

namespace {

struct OverlayFixture : ::testing::Test
{
    OverlayFixture()
    {
        // The page types are registered before any action can ask for them by name, and the area
        // has its size before the controller gets it, since the tests expect overlays and
        // snapshots of 120 by 80.
        editortest::registerTestPages();
        area.resize(120, 80);
        controller = std::make_unique<CFoundryController>(nullptr, nullptr, nullptr, nullptr, false);
        controller->setPageArea(&area);
        controller->registerAction("MainPage", new CreatePageAction(controller.get(), "PageA"));
        toggle = new TogglePageAction(controller.get(), "Overlay");
        controller->registerAction("SetupPage", toggle);
    }
    // A test may end with a blur still running; waiting here, before the members are destroyed,
    // keeps the thread from outliving the controller.
    ~OverlayFixture() override { controller->waitForBlurThreads(); }

    // Delivers the blur thread's queued result.
    void deliverBlur()
    {
        // Waiting comes first because the result is posted by the thread; sending posted events
        // any earlier could find nothing to deliver.
        controller->waitForBlurThreads();
        QCoreApplication::sendPostedEvents();
    }

    // Declared before the controller so that it is destroyed after it, as the controller holds its
    // address.
    QWidget area;
    std::unique_ptr<CFoundryController> controller;
    TogglePageAction* toggle = nullptr;
};

} // namespace

TEST_F(OverlayFixture, ToggleOpensOverTheSnapshotAndReturns)
{
    int closed = 0;
    // The connection's context: it is destroyed before the counter declared above it, which cuts
    // the connection while the toggle lives on in the fixture.
    QObject scope;
    QObject::connect(toggle, &TogglePageAction::pageClosed, &scope, [&] { ++closed; });
    controller->showPage("MainPage");
    // A value set by hand, so that its return after the overlay closes shows that the page's state
    // was kept.
    qobject_cast<CounterPage*>(controller->currentPage())->value = 21;

    toggle->trigger();
    auto* overlay = qobject_cast<OverlayPage*>(controller->currentPage());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 120, 80));
    EXPECT_EQ(toggle->returnAction(), "MainPage");
    EXPECT_EQ(controller->currentActionName(), "SetupPage");
    // The sharp snapshot is there as soon as trigger() returns, while the blurred one needs
    // deliverBlur(); the overlay has to cope with the time between.
    ASSERT_EQ(overlay->unaltered.size(), 1u);
    EXPECT_EQ(overlay->unaltered[0].size(), QSize(120, 80));
    EXPECT_TRUE(overlay->backgrounds.empty());

    deliverBlur();
    ASSERT_EQ(overlay->backgrounds.size(), 1u);
    EXPECT_EQ(overlay->backgrounds[0].size(), QSize(120, 80));
    EXPECT_EQ(overlay->fadeTimeline().state(), QTimeLine::Running);
    // Called directly so the result doesn't depend on the running clock: a quarter of the way, 255
    // * 0.75 = 191.25 gives 191 for layer 0.
    overlay->onTimeLine(0.25);
    EXPECT_EQ(overlay->layer(0).drawIntensity, 191);
    EXPECT_EQ(overlay->layer(0).frames.size(), 1u);
    EXPECT_EQ(overlay->layer(1).frames.size(), 1u);

    toggle->trigger();
    EXPECT_EQ(closed, 1);
    auto* page = qobject_cast<CounterPage*>(controller->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->value, 21);
    EXPECT_EQ(controller->currentActionName(), "MainPage");
}

TEST_F(OverlayFixture, OverlayWithoutAPageBeforeGetsAnEmptyBackground)
{
    toggle->trigger();
    auto* overlay = qobject_cast<OverlayPage*>(controller->currentPage());
    ASSERT_NE(overlay, nullptr);
    deliverBlur();
    // With no page to capture, both deliveries still happen, once each, but carry null images.
    ASSERT_EQ(overlay->unaltered.size(), 1u);
    EXPECT_TRUE(overlay->unaltered[0].isNull());
    ASSERT_EQ(overlay->backgrounds.size(), 1u);
    EXPECT_TRUE(overlay->backgrounds[0].isNull());

    // With no return action the page stays, but says it was closed.
    int closed = 0;
    QObject scope;
    QObject::connect(toggle, &TogglePageAction::pageClosed, &scope, [&] { ++closed; });
    toggle->trigger();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(controller->currentPage(), overlay);
}

TEST_F(OverlayFixture, PageDeletedBeforeItsBlurArrives)
{
    controller->showPage("MainPage");
    toggle->trigger();
    // Replaces the overlay while its blur may still be running or waiting in the queue.
    controller->showPage("MainPage");
    deliverBlur(); // the queued result finds no receiver
    EXPECT_NE(qobject_cast<CounterPage*>(controller->currentPage()), nullptr);
}

TEST_F(OverlayFixture, ShowVersionGoesToTheDisplayOrATooltip)
{
    EXPECT_EQ(ShowVersionAction::versionText(), "Zoka V1.4.0.15ceeea");
    controller->action("ShowVersion")->trigger();
    EXPECT_EQ(QToolTip::text(), "Zoka V1.4.0.15ceeea");
    // The tooltip text is global to the application, so it is cleared before the display takes
    // over.
    QToolTip::hideText();

    MultiPurposeDisplay display;
    controller->setDisplay(&display);
    controller->showPage("MainPage"); // enables the display
    EXPECT_TRUE(display.displayEnabled());
    controller->action("ShowVersion")->trigger();
    EXPECT_EQ(display.shownText(), "Zoka V1.4.0.15ceeea");
    // The display is local and goes before the fixture's controller, which must not keep a pointer
    // to it.
    controller->setDisplay(nullptr);
}
