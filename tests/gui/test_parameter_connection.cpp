// A widget joined to one DSP parameter.
#include "BindingEngine.h"

#include "gui/ParameterConnection.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

using namespace binding;

namespace {

// The lambda and the caller share the counter, so it stays valid whichever goes first. No receiver
// object is given, so the link lasts as long as the connection object itself.
template <class Signal>
std::shared_ptr<int> countEmissions(ParameterConnection* connection, Signal signal)
{
    auto count = std::make_shared<int>(0);
    QObject::connect(connection, signal, [count] { ++*count; });
    return count;
}

struct ConnectionFixture : ::testing::Test
{
    Engine engine;
    TestKnob knob;

    // A null node means the engine's own synth. The result holds a raw pointer to the fixture's
    // knob; as a local of the test body it is destroyed before the fixture members.
    std::unique_ptr<ParameterConnection> bind(int index, vxDSP* node = nullptr)
    {
        return std::make_unique<ParameterConnection>(&knob, vxDSP::vxParameter(node ? node : engine.syn.get(), index));
    }
};

} // namespace

TEST_F(ConnectionFixture, SendsValueOffsetAndDefaultAtConstruction)
{
    struct Case
    {
        int index;
        bool offsetExpected; // stepped parameters get none at first
    };
    const Case cases[] = {{kLevel, true}, {kMode, false}, {kRaw, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The knob outlives each pass, so its records are emptied here; the sizes checked below
        // then count only what this construction sent.
        knob.shown.clear();
        knob.offsets.clear();
        knob.defaults.clear();
        engine.syn->setParameter(c.index, 0.3f);
        engine.syn->offsets[c.index] = 0.125f;
        auto connection = bind(c.index);
        ASSERT_EQ(knob.shown.size(), 1u);
        EXPECT_FLOAT_EQ(knob.shown[0], 0.3f); // as stored: not on the steps
        EXPECT_EQ(knob.offsets.size(), c.offsetExpected ? 1u : 0u);
        ASSERT_EQ(knob.defaults.size(), 1u);
        EXPECT_FLOAT_EQ(knob.defaults[0], kTable[c.index].defaultValue);
    }
}

TEST_F(ConnectionFixture, GesturesSetTheParameter)
{
    auto connection = bind(kTune);
    auto begins = countEmissions(connection.get(), &ParameterConnection::signalBeginValueChange);
    auto changes = countEmissions(connection.get(), &ParameterConnection::signalValueChange);
    auto ends = countEmissions(connection.get(), &ParameterConnection::signalEndValueChange);

    emit knob.beginValueChange();
    emit knob.valueChanged(0.75);
    emit knob.endValueChange();
    EXPECT_FLOAT_EQ(engine.syn->getParameter(kTune), 0.75f);
    EXPECT_EQ(*begins, 1);
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(*ends, 1);

    // Automation travels the other way: emitted on the connection, it must arrive at the knob.
    emit connection->setAutomationState(2);
    EXPECT_EQ(knob.automationStates, std::vector<int>{2});
    EXPECT_EQ(knob.automationState(), 2);
}

TEST_F(ConnectionFixture, AWidgetWithoutValueChangedOnlyShows)
{
    Display display;
    engine.syn->setParameter(kTune, 0.6f);
    ParameterConnection connection(&display, vxDSP::vxParameter(engine.syn.get(), kTune));
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_FLOAT_EQ(display.shown[0], 0.6f);
    // The display gains a second entry while the parameter stays at 0.6, so showing a value never
    // writes it back.
    emit connection.setValue(0.2);
    EXPECT_EQ(display.shown.size(), 2u);
    EXPECT_FLOAT_EQ(engine.syn->getParameter(kTune), 0.6f);
}

TEST_F(ConnectionFixture, ValueTextComesFromTheParameterType)
{
    auto level = bind(kLevel);
    EXPECT_EQ(knob.requestValueString(QStringLiteral("%n: %v %u"), 1.0), QStringLiteral("Level: 0.0 dB"));
    EXPECT_EQ(knob.requestValueString(QString(), 1.0), QString());
    // The first connection must go before the next is bound, or two would answer the same knob's
    // request.
    level.reset();
    auto raw = bind(kRaw);
    EXPECT_EQ(knob.requestValueString(QStringLiteral("%v"), 0.25), QStringLiteral("25 %"));
}

TEST_F(ConnectionFixture, TypedTextIsParsedByTheTypeWhateverTheLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // German uses a decimal comma, so a locale-bound parser would stop "-12.04" at -12. On the
    // curve 40 * log10(value), which fits both numeric cases, that gives 0.5012 and misses 0.5 by
    // more than the 1e-3 tolerance.
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // when installed; the C locale otherwise

    auto connection = bind(kLevel);
    engine.syn->setParameter(kLevel, 0.9f);
    struct Case
    {
        const char* typed;
        double expected;
    };
    const Case cases[] = {
        {"0", 1.0},
        {"-12.04", 0.5},
        {"not a number", 0.9}, // the current value stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A start value outside the expected results exposes a handler that never writes its
        // output argument.
        double value = -1.0;
        emit knob.getValueFromText(QString::fromLatin1(c.typed), value);
        EXPECT_NEAR(value, c.expected, 1e-3);
    }
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(ConnectionFixture, MuteAndSoloHaveFixedRecords)
{
    // These two are addressed by a four-character code instead of a table index.
    auto mute = bind(nox::fourcc("mute"));
    EXPECT_EQ(knob.requestValueString(QStringLiteral("%n"), 0.0), QStringLiteral("Mute/Bypass"));
    ASSERT_EQ(knob.defaults.size(), 1u);
    EXPECT_EQ(knob.defaults[0], 0.0);
    mute.reset();
    auto solo = bind(nox::fourcc("solo"));
    EXPECT_EQ(knob.requestValueString(QStringLiteral("%n"), 0.0), QStringLiteral("Solo"));
}

TEST_F(ConnectionFixture, AfterTheDSPWentAwayOnlyTheSignalRemains)
{
    auto* node = new EngineNode(nullptr, "doomed");
    auto connection = bind(kTune, node);
    auto changes = countEmissions(connection.get(), &ParameterConnection::signalValueChange);
    node->release(); // tells its observers, then deletes itself
    EXPECT_EQ(connection->dsp(), nullptr);

    emit knob.valueChanged(0.4);
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(knob.requestValueString(QStringLiteral("%n: %v %u"), 0.4), QStringLiteral("--: - "));
    // With no parameter left to parse "50", the caller's value must come back untouched.
    double value = 0.7;
    emit knob.getValueFromText(QStringLiteral("50"), value);
    EXPECT_EQ(value, 0.7);
}

TEST_F(ConnectionFixture, ReleaseCutsTheWidgetOff)
{
    auto connection = bind(kTune);
    // Unlike losing the DSP, this happens while the parameter still exists, so its unchanged 0.5
    // shows that the gesture no longer gets through.
    connection->release();
    emit knob.valueChanged(0.9);
    EXPECT_FLOAT_EQ(engine.syn->getParameter(kTune), 0.5f);
}
