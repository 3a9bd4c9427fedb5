// The multi-purpose display: parameter texts under their host names, the
// hide delay and fade, auto-hide.
#include "gui/Dispatcher.h"
#include "shell/Router.h"
#include "shell/TestProduct.h"
#include "shell/editor/MultiPurposeDisplay.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using testproduct::EngineDSP;

namespace {

// Places the display two levels below the frame, which carries the dispatcher and the router as
// void pointers in dynamic properties. The display is given neither directly and has to find them
// through its parents, so the properties are set before it is created.
struct DisplayFixture : ::testing::Test
{
    DisplayFixture()
    {
        router.setDSP(engine);
        // Routes only the child's parameter 2; its other parameters have no host name.
        router.addParameter(new RouterParameterInfo(&child, 2, "Kick ", nullptr));
        frame.setProperty("dispatcher", QVariant::fromValue<void*>(&dispatcher));
        frame.setProperty("router", QVariant::fromValue<void*>(&router));
        display = new MultiPurposeDisplay(inner);
        display->setTextFormat("%n: %v %u");
    }

    Router router;
    EngineDSP* engine = new EngineDSP(4, "Engine"); // owned by the router
    EngineDSP child{4, "Child"};
    nox::Node root;
    Dispatcher dispatcher{&root};
    // Declared after the router and the dispatcher, so the widgets are destroyed while both still
    // exist.
    QWidget frame;
    QWidget* inner = new QWidget(&frame);
    MultiPurposeDisplay* display = nullptr;
};

} // namespace

TEST_F(DisplayFixture, ShowsRoutedParametersUnderTheirHostNames)
{
    EXPECT_EQ(display->router(), &router);

    // Disabled before the first page: nothing shows.
    emit dispatcher.valueChanged(&child, 2, 0.5f);
    EXPECT_TRUE(display->shownText().isEmpty());

    display->setDisplayEnabled(true);
    emit dispatcher.valueChanged(&child, 2, 0.5f);
    const QString routed = display->shownText();
    // The route's prefix "Kick " and the child's own name P2 make up %n. Only the start is
    // compared, which leaves the value text open.
    EXPECT_TRUE(routed.startsWith("Kick P2: ")) << routed.toStdString();

    emit dispatcher.displayValueRequested(&child, 1, 0.0f);
    // Parameter 1 has no route, so its bare name is shown.
    EXPECT_TRUE(display->shownText().startsWith("P1: ")) << display->shownText().toStdString();

    // Nothing for a negative index or no node.
    display->someValueChanged(&child, -1);
    display->someValueChanged(nullptr, 0);
    EXPECT_TRUE(display->shownText().startsWith("P1: "));

    display->setTextFormat(QString());
    emit dispatcher.valueChanged(&child, 1, 0.0f);
    // An empty format clears the text already shown instead of leaving the old one.
    EXPECT_TRUE(display->shownText().isEmpty());
}

TEST_F(DisplayFixture, FadesAndHides)
{
    std::vector<bool> announced;
    QObject scope;
    QObject::connect(display, &MultiPurposeDisplay::showingInfoText, &scope,
                     [&](bool on) { announced.push_back(on); });
    display->setDisplayEnabled(true);
    display->setAutoHide(true);
    // No event loop runs in this test, so the timer cannot fire by itself; the slots are called by
    // hand.
    display->hideTimer().setInterval(2000);

    display->showInfoText("Hello");
    EXPECT_EQ(display->shownIntensity(), 255);
    EXPECT_TRUE(display->hideTimer().isActive());
    EXPECT_EQ(announced, std::vector<bool>{true});

    // The hide timer starts the fade; a value during it restarts at full.
    display->onTimer();
    EXPECT_EQ(display->fadeTimeline().state(), QTimeLine::Running);
    display->onTimeLine(0.5);
    // Half of 255 is 127.5, cut to 127.
    EXPECT_EQ(display->shownIntensity(), 127);
    display->showInfoText("Again");
    EXPECT_EQ(display->shownIntensity(), 255);
    EXPECT_EQ(display->fadeTimeline().state(), QTimeLine::NotRunning);
    EXPECT_TRUE(display->hideTimer().isActive());

    display->onTimeLine(1.0);
    EXPECT_EQ(display->shownIntensity(), 0);
    EXPECT_TRUE(display->isHidden());
    // One true for each text shown and one false at the end of the fade; the half-way step
    // announces nothing. The extra parentheses keep the macro from splitting at the commas.
    EXPECT_EQ(announced, (std::vector<bool>{true, true, false}));

    // A click hides at once.
    display->showInfoText("Click me");
    EXPECT_FALSE(display->isHidden());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the result can be checked on the next line.
    QCoreApplication::sendEvent(display, &press);
    EXPECT_TRUE(display->isHidden());
    EXPECT_EQ(announced.back(), false);

    // Without auto-hide the fade leaves the widget where it is.
    display->setAutoHide(false);
    // The click has hidden the widget, so it must be shown again before the fade can prove
    // anything.
    display->show();
    display->onTimeLine(1.0);
    EXPECT_FALSE(display->isHidden());
}
