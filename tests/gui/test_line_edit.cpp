// The line edit: typed values through the value-text formats, steps by keys
// and wheel, deferred value texts, focus and the double-click mode.
#include "ControlTestSupport.h"

#include "gui/vxApplication.h"
#include "gui/vxLineEdit.h"
#include "platform/os/KeyState.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFocusEvent>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using namespace controls;

namespace {

// Gathers the edit's signals into one log in the order they arrive, so a test can check values,
// their number and their sequence together. The router sits in a static slot of the edit's class,
// so the constructor fills that slot and the destructor has to empty it for the next test.
struct LineEditTest : ::testing::Test
{
    LineEditTest()
    {
        vxLineEdit::setTextEntryRouter(&router);
        editor.resize(200, 40);
        QObject::connect(&edit, &vxLineEdit::valueChanged, [this](double x) { log.add("value", x); });
        QObject::connect(&edit, &vxLineEdit::textEditFinished,
                         [this](QString text) { log.entries.push_back("finished " + text.toStdString()); });
        QObject::connect(&edit, &vxLineEdit::done, [this](bool accept) { log.add(accept ? "done yes" : "done no"); });
        QObject::connect(&edit, &vxLineEdit::clicked, [this] { log.add("clicked"); });
    }
    ~LineEditTest() override
    {
        // The static slot outlives this fixture and must not keep a pointer to the router member,
        // which is destroyed after this body. Pending repaints are carried out here for the same
        // reason: the edit still exists.
        vxLineEdit::setTextEntryRouter(nullptr);
        RepaintScheduler::flushRepaints();
    }

    // Sends one key event for each character. The key code is the upper-case character, which is
    // how Qt numbers letter keys, while the event's text keeps the case as given, so "loud"
    // arrives in lower case.
    void type(const QString& text)
    {
        for (QChar ch : text)
            key(&edit, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
    }

    // Sends the event straight to the edit, so the tests need no shown or active window to gain
    // and lose focus.
    void focusOut()
    {
        QFocusEvent event(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(&edit, &event);
    }
    void focusIn()
    {
        QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(&edit, &event);
    }

    // Waits until the log holds an entry that starts with `prefix`, at most
    // `limit` milliseconds; answers the time waited.
    qint64 waitFor(const std::string& prefix, qint64 limit)
    {
        QElapsedTimer clock;
        clock.start();
        // The log is searched before events are processed, so an entry already present answers at
        // once. Event processing is limited to 10 ms a turn to keep the time limit effective.
        while (clock.elapsed() < limit) {
            for (const std::string& e : log.entries)
                if (e.rfind(prefix, 0) == 0)
                    return clock.elapsed();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // A timeout must differ from an immediate hit, which can answer 0; callers therefore test
        // for at least 0.
        return -1;
    }

    // Members are destroyed in reverse order. The edit goes before the editor, its parent, which
    // would otherwise try to delete a child that is a plain member; the router is declared first
    // and outlives both.
    vxEventRouter router;
    QWidget editor;
    vxLineEdit edit{&editor};
    SignalLog log;
};

} // namespace

// Each row types a text under one format, commits it with Return and checks the value sent, the
// text left in the field and the closing signals.
TEST_F(LineEditTest, TypedNumbersTurnIntoValuesThroughTheFormat)
{
    struct Case
    {
        const char* format;
        const char* typed;
        double sent; // negative: nothing sent
        const char* shownAfter;
    };
    // Decibels turn into a gain of 10^(dB/20): -6 gives 10^-0.3, and -12.5 gives 10^-0.625. For
    // "%f", 2/3 is the place of 2000 on a logarithmic scale from 20 to 20000, log(100)/log(1000).
    // Below a lower bound the value is held, so 50 under >100<1000 sends 0. With *2 the typed 50
    // is halved first: 25 of 100 is 0.25.
    const Case cases[] = {
        {"%d", "-6", std::pow(10.0, -0.3), "-6"},
        {"%d", "20", 1.0, "20"},                      // limited to the maximum 0 dB
        {"%d", "-200", std::pow(10.0, -7.2), "-200"}, // limited to -144 dB
        {"%.1d", " -12.5 dB", std::pow(10.0, -0.625), " -12.5 dB"},
        {"%f", "2000", 2.0 / 3.0, "2000"},
        {"%>100<1000f", "50", 0.0, "50"},
        {"%>0<100l", "25", 0.25, "25"},
        {"%*2>0<100l", "50", 0.25, "50"},
        {"%<6d", "6", 1.0, "6"},                      // 2.0 would leave the range
        {"%d", "loud", -1, "-6.02"},                  // no number: the value's text again
        {"%>5<5l", "3", -1, "5.00"},                  // no range to map into
        {"text only", "12", -1, "12"},                // no conversion: nothing to send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " / " + c.typed);
        edit.setProperty("format", QString::fromLatin1(c.format));
        // Every row starts at 0.5, which "%d" shows as 20*log10(0.5) = -6.02. That is the text the
        // "loud" row must fall back to.
        edit.setValue(0.5);
        // Cleared after the value is set, so only what the typing causes is counted.
        log.clear();
        // With everything selected, the first typed character replaces the old text instead of
        // being added to it.
        edit.selectAll();
        type(QString::fromLatin1(c.typed));
        key(&edit, Qt::Key_Return);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.shownAfter));
        if (c.sent >= 0) {
            // ASSERT stops the test here, because reading the first value of an empty list below
            // would be undefined.
            ASSERT_EQ(log.values.size(), 1u);
            EXPECT_NEAR(log.values[0], c.sent, 1e-9);
        } else {
            EXPECT_TRUE(log.values.empty());
        }
        const std::string finished = std::string("finished ") + c.shownAfter;
        EXPECT_EQ(std::count(log.entries.begin(), log.entries.end(), finished), 1);
        // Return closes with "done yes" even when nothing could be sent.
        EXPECT_EQ(log.entries.back(), "done yes");
    }
}

// Without a number conversion in the format, the two receiver signals translate between text and
// value; both hand over a reference that the receiver may change.
TEST_F(LineEditTest, ValueTextsGoThroughTheReceivers)
{
    edit.setValue(0.5);
    edit.selectAll();
    type(QStringLiteral("seven"));
    key(&edit, Qt::Key_Return);
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_DOUBLE_EQ(log.values[0], 0.5); // no receiver: the value again

    // The value is left untouched for texts the receiver does not know.
    QObject::connect(&edit, &vxLineEdit::getValueFromText, [](QString text, double& value) {
        if (text == QLatin1String("seven"))
            value = 0.7;
    });
    // The text arrives with "%v" still in it, and the receiver puts its own wording in that place.
    QObject::connect(&edit, &vxLineEdit::getValueText, [](QString& text, double value) {
        text.replace(QStringLiteral("%v"), QStringLiteral("v=") + QString::number(value));
    });
    log.clear();
    edit.setValue(0.25);
    EXPECT_EQ(edit.text(), QStringLiteral("v=0.25"));
    edit.selectAll();
    type(QStringLiteral("seven"));
    key(&edit, Qt::Key_Return);
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_DOUBLE_EQ(log.values[0], 0.7);

    // "%t" is the field's own text.
    edit.setProperty("format", QStringLiteral("[%t]"));
    // Changing the format keeps the text committed last, so "%t" still finds "seven".
    EXPECT_EQ(edit.text(), QStringLiteral("[seven]"));
}

// Connecting a receiver does not refresh the text by itself; showing the field does, which serves
// receivers connected after the value was set.
TEST_F(LineEditTest, AReceiverOfValueTextsRefreshesTheTextWhenShown)
{
    vxLineEdit field;
    field.setValue(0.3);
    EXPECT_EQ(field.text(), QStringLiteral("%v")); // nobody answers yet
    QObject::connect(&field, &vxLineEdit::getValueText,
                     [](QString& text, double) { text = QStringLiteral("thirty"); });
    EXPECT_EQ(field.text(), QStringLiteral("%v"));
    field.setVisible(true);
    EXPECT_EQ(field.text(), QStringLiteral("thirty"));
    field.setVisible(false);

    EXPECT_NE(field.qt_metacast("ValueStringRequester"), nullptr);
    // qt_metacast answers an untyped pointer, so it must already point at the RepaintScheduler
    // part of the object. Comparing both sides as that base type catches a missing adjustment for
    // multiple inheritance.
    EXPECT_EQ(static_cast<RepaintScheduler*>(field.qt_metacast("RepaintScheduler")),
              static_cast<RepaintScheduler*>(&field));
    EXPECT_EQ(field.minimumSizeHint(), QSize(1, 1));
}

TEST_F(LineEditTest, TypedNumbersIgnoreTheProcessLocale)
{
    // Copied into a string, because a later setlocale call may overwrite the text its earlier
    // result points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // when installed; the C locale otherwise
    edit.setProperty("format", QStringLiteral("%d"));
    edit.setValue(0.5);
    edit.selectAll();
    // Under a decimal comma, a parser that follows the locale would stop at the point and read -6.
    // The expected 10^-0.325 needs the full -6.5.
    type(QStringLiteral("-6.5"));
    key(&edit, Qt::Key_Return);
    // Restored before the checks: a failing ASSERT leaves the function and would carry the German
    // locale into later tests.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_NEAR(log.values[0], std::pow(10.0, -0.325), 1e-9);
}

TEST_F(LineEditTest, UpAndDownStepTheValueWithinItsRange)
{
    struct Case
    {
        int steps;
        int key;
        Qt::KeyboardModifiers held; // the keyboard now
        Qt::KeyboardModifiers carried; // the event's own modifiers
        double start;
        double sent;
    };
    // With 4 steps a key press moves the value by 0.2. With -1 it moves by 0.01, or 0.001 while
    // Ctrl is held. Results are held between 0 and 1, so 0.9 + 0.2 sends 1.0, and Down at 0 still
    // sends 0.
    const Case cases[] = {
        {4, Qt::Key_Up, Qt::NoModifier, Qt::NoModifier, 0.5, 0.7},
        {4, Qt::Key_Down, Qt::NoModifier, Qt::NoModifier, 0.5, 0.3},
        {4, Qt::Key_Up, Qt::ControlModifier, Qt::NoModifier, 0.5, 0.7}, // Ctrl only for continuous steps
        {-1, Qt::Key_Up, Qt::NoModifier, Qt::NoModifier, 0.5, 0.51},
        {-1, Qt::Key_Up, Qt::ControlModifier, Qt::NoModifier, 0.5, 0.501},
        {-1, Qt::Key_Down, Qt::NoModifier, Qt::ControlModifier, 0.5, 0.49}, // read from the keyboard, not the event
        {4, Qt::Key_Up, Qt::NoModifier, Qt::NoModifier, 0.9, 1.0},
        {-1, Qt::Key_Down, Qt::NoModifier, Qt::NoModifier, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // Sets the keyboard state the edit reads for this row only; it ends with the loop body.
        platform::ScopedKeyState held(c.held);
        edit.setSteps(c.steps);
        edit.setValue(c.start);
        log.clear();
        key(&edit, c.key, c.carried);
        ASSERT_EQ(log.values.size(), 1u);
        EXPECT_NEAR(log.values[0], c.sent, 1e-12) << c.steps << " " << c.start;
        // The edit only proposes a value; its own changes when the owner calls setValue.
        EXPECT_EQ(edit.value(), c.start); // waits for the echo
    }
}

TEST_F(LineEditTest, WheelStepsAndFinishesHalfASecondAfterTheLastNotch)
{
    edit.setValue(0.5);
    wheelNotches(&edit, 1);
    wheelNotches(&edit, 1, Qt::ControlModifier);
    // The first two notches both started from 0.5, since nothing echoes the sent values: 0.5 +
    // 0.02, then 0.5 + 0.002 with Ctrl. These next starts lie closer to the ends than one notch,
    // so the results are held at 1 and 0.
    edit.setValue(0.99);
    wheelNotches(&edit, 1);
    edit.setValue(0.01);
    wheelNotches(&edit, -1);
    const double expected[] = {0.52, 0.502, 1.0, 0.0};
    ASSERT_EQ(log.values.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(log.values[i], expected[i], 1e-6) << i;

    // Each notch restarts the wait: one finish, half a second after the last.
    QCoreApplication::processEvents();
    // Lets the finish of the notches above arrive first, so it cannot be counted in the
    // measurement below.
    EXPECT_GE(waitFor("finished", 2000), 0);
    log.clear();
    QElapsedTimer sinceLast;
    std::vector<qint64> finishedAfter;
    QObject::connect(&edit, &vxLineEdit::textEditFinished,
                     [&](QString) { finishedAfter.push_back(sinceLast.elapsed()); });
    wheelNotches(&edit, 1);
    QElapsedTimer between;
    between.start();
    // 200 ms is less than the half second, so the first wait is still running at the second notch.
    // Were it not restarted, the finish would come about 300 ms after that notch and miss the 500
    // ms bound.
    while (between.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sinceLast.start(); // before the notch: the timer cannot have started earlier
    wheelNotches(&edit, 1);
    EXPECT_GE(waitFor("finished", 3000), 0);
    ASSERT_EQ(finishedAfter.size(), 1u);
    EXPECT_GE(finishedAfter[0], 500);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"value", "value", "finished"}));
}

TEST_F(LineEditTest, FormatShowsAtOnceAndValuesWithTheNextFlush)
{
    int changes = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&changes](const QString&) { ++changes; });
    edit.setValue(0.0);
    // Starts with nothing pending, so a pending repaint seen later comes from the steps below.
    RepaintScheduler::flushRepaints();
    changes = 0;
    edit.setProperty("format", QStringLiteral("%.1>0<10l"));
    EXPECT_EQ(edit.text(), QStringLiteral("0.0"));
    EXPECT_EQ(edit.format(), QStringLiteral("%.1>0<10l"));
    EXPECT_FALSE(RepaintScheduler::isPending(&edit));
    EXPECT_EQ(changes, 1);

    edit.setValue(0.25);
    EXPECT_EQ(edit.text(), QStringLiteral("2.5"));
    EXPECT_TRUE(RepaintScheduler::isPending(&edit));
    // The edit's text changes here without textChanged, which a format change does emit.
    EXPECT_EQ(changes, 1); // set quietly
    RepaintScheduler::flushRepaints();
    EXPECT_FALSE(RepaintScheduler::isPending(&edit));

    // The same text asks for nothing; upper case applies to new texts.
    edit.setValue(0.25);
    EXPECT_FALSE(RepaintScheduler::isPending(&edit));
    edit.setProperty("format", QStringLiteral("level %.1>0<10l"));
    edit.setUpperCase(true);
    edit.setValue(0.5);
    EXPECT_EQ(edit.text(), QStringLiteral("LEVEL 5.0"));
    // NaN is replaced by 0.0 and never stored.
    edit.setValue(std::nan(""));
    EXPECT_EQ(edit.value(), 0.0);
}

TEST_F(LineEditTest, FocusLossCommitsAndClearsTheTextEntryFlag)
{
    edit.setValue(0.5);
    focusIn();
    EXPECT_TRUE(router.textEntryActive);
    focusOut();
    EXPECT_FALSE(router.textEntryActive);
    // Losing focus finishes the entry but, unlike Return, does not emit done.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"finished"})); // nothing typed: nothing sent

    log.clear();
    edit.setProperty("format", QStringLiteral("%>0<100l"));
    focusIn();
    edit.selectAll();
    type(QStringLiteral("40"));
    focusOut();
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_DOUBLE_EQ(log.values[0], 0.4);
    EXPECT_EQ(log.entries.back(), "finished 40");
}

// Until a double click the field ignores typed characters and does not claim text entry, yet still
// answers step keys, Return, Escape and clicks.
TEST_F(LineEditTest, DoubleClickModeIsALabelUntilADoubleClick)
{
    edit.setProperty("format", QStringLiteral("%>0<100l"));
    edit.setDoubleClickToEdit(true);
    EXPECT_EQ(edit.cursor().shape(), Qt::ArrowCursor);
    edit.setValue(0.5);
    RepaintScheduler::flushRepaints();
    focusIn();
    EXPECT_FALSE(router.textEntryActive);

    edit.selectAll();
    type(QStringLiteral("7"));
    EXPECT_EQ(edit.text(), QStringLiteral("50.00"));
    key(&edit, Qt::Key_Up);
    key(&edit, Qt::Key_Escape);
    key(&edit, Qt::Key_Enter);
    press(&edit, {5, 5});
    release(&edit, {5, 5});
    // The step is sent and Enter closes with "done yes", but no "finished" appears because no
    // entry was open.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 0.51", "done no", "done yes", "clicked"}));

    log.clear();
    sendMouse(&edit, QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(edit.isEditing());
    EXPECT_TRUE(router.textEntryActive);
    // The text still belongs to 0.5, since the 0.51 sent above was not echoed. All of it is
    // selected, so typing replaces it.
    EXPECT_EQ(edit.selectedText(), QStringLiteral("50.00"));
    EXPECT_EQ(edit.cursor().shape(), Qt::IBeamCursor);
    type(QStringLiteral("75"));
    EXPECT_EQ(edit.text(), QStringLiteral("75"));
    // Losing focus both commits the entry, 75 of 100 as 0.75, and turns the field back into a
    // label.
    focusOut();
    EXPECT_FALSE(edit.isEditing());
    EXPECT_FALSE(router.textEntryActive);
    EXPECT_EQ(edit.cursor().shape(), Qt::ArrowCursor);
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_DOUBLE_EQ(log.values[0], 0.75);
}

TEST_F(LineEditTest, ContextMenuAndTab)
{
    QPoint asked;
    QObject::connect(&edit, &vxLineEdit::contextMenuRequested, [&asked](QPoint at) { asked = at; });
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 4), QPoint(103, 204));
    QApplication::sendEvent(&edit, &menu);
    // The signal carries the global position, not the one inside the widget.
    EXPECT_EQ(asked, QPoint(103, 204));

    std::vector<bool> backtabs;
    QObject::connect(&edit, &vxLineEdit::requestSwallowTab, [&backtabs](bool backtab, bool& swallow) {
        backtabs.push_back(backtab);
        swallow = true;
    });
    edit.setText(QStringLiteral("abc"));
    // Starts without a selection, so the one checked at the end comes from the tab keys. They
    // select the whole text even though the receiver swallows them.
    edit.deselect();
    key(&edit, Qt::Key_Tab);
    key(&edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(backtabs, (std::vector<bool>{false, true}));
    EXPECT_EQ(edit.selectedText(), QStringLiteral("abc"));
}
