// The synthesizer base through the Sampler: its index space and table, the
// types that follow the instance's values, the derived figures and the
// matrix's rows in use.
#include "InstrumentRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace instruments_test;
namespace ModDestination = Nox::T8::ModDestination;
using Nox::T8::ModMatrix;
using Nox::T8::PatchState;

namespace {

// The unit can depend on the instance's other values, so the tests ask again after each change.
// The record must have a type, which the stored-data records from index 189 on do not.
std::string unitOf(const vxParameterInfo* info, float x)
{
    char text[vxParameterType::kTextSize] = {};
    info->type->getUnitText(text, x);
    return text;
}

// Returns 0 for a type without a list of choices, which the tests use to tell a continuous value
// from a list.
int choiceCount(const vxParameterInfo* info)
{
    int n = 0;
    return info->type->getChoices(&n) ? n : 0;
}

} // namespace

TEST(SynthBase, IndexSpaceHasTheModuleRowsAroundTheBlock)
{
    SamplerRig s;
    ASSERT_NE(s.sampler, nullptr);
    vxDSP* m = s.sampler;
    // Three module rows come first, then 186 block rows at 3 + 0 to 3 + 185, which makes 189. The
    // records at 189 to 195 exist but are not counted here.
    EXPECT_EQ(m->getParameterCount(false), 189);
    struct Row { int index; const char* key; const char* label; float def; };
    for (const Row& r : {Row{0, "Detune", "Detune", 0.5f}, Row{1, "Shape", "Shape", 0.0f}, Row{2, "Sub", "Sub", 0.0f},
                         Row{3, "MidiMute", "MIDI Mute", 0.0f}, Row{3 + 19, "Delay", "Delay", 0.0f},
                         Row{3 + 23, "PitchKeytrack", "Keytrack", 0.5f}, Row{3 + 31, "FilterRootKey", "Filter Keytrack Root", 0.475f},
                         Row{3 + 36, "FiltInitLevel", "Filt Env Init Level", 0.0f},
                         Row{3 + 48, "FiltSustain", "Filt Env Sustain Level", 0.0f},
                         Row{3 + 57, "FiltSync", "Filt Env Sync", 0.0f}, Row{3 + 58, "Level", "Level", 0.5f},
                         Row{3 + 74, "AmpRelease", "Release", 0.158f}, Row{3 + 81, "AmpSync", "Amp Env Tempo Sync", 0.0f},
                         Row{3 + 85, "OneShotAbove", "One-Shot Above", 0.0f}, Row{3 + 95, "Mod3RandomStart", "LFO3 Random Start", 0.0f},
                         Row{3 + 99, "Mod4Rate", "LFO4 Rate", 0.5f}, Row{3 + 106, "ModSource1", "Source 1", 0.0f},
                         Row{3 + 185, "ModDepth16", "Depth 16", 0.5f}}) {
        const vxParameterInfo* info = m->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key) << r.index;
        EXPECT_STREQ(info->label, r.label) << r.index;
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        // A fresh instance must hold the default its record announces, so both are compared with
        // the same figure.
        EXPECT_FLOAT_EQ(m->getParameter(r.index), r.def) << r.key;
    }
    for (const auto& [index, key] : {std::pair{189, "Mod3Name"}, std::pair{194, "AmpEnvName"}, std::pair{195, "Content"}}) {
        const vxParameterInfo* info = m->getParameterInfo(index);
        ASSERT_NE(info, nullptr) << index;
        EXPECT_STREQ(info->key, key);
        // These records stand for stored data rather than a number between 0 and 1, so they have
        // no type to format a value with. Code that walks past the counted rows must check for
        // this.
        EXPECT_EQ(info->type, nullptr);
    }
    EXPECT_EQ(m->getParameterInfo(195)->controlHint, nox::fourcc("text"));
    EXPECT_STREQ(m->getParameterInfo(3 + 12)->help, "Limit simultaneous voices per key");
    // One index past the last record gives null, not a repeated or empty record.
    EXPECT_EQ(m->getParameterInfo(196), nullptr);
}

TEST(SynthBase, TypesFollowTheInstancesOwnSwitches)
{
    SamplerRig a, b;
    vxDSP* m = a.sampler;
    const int delay = 3 + T8Synth::kDelay;
    EXPECT_EQ(unitOf(m->getParameterInfo(delay), 0.5f), "s");
    // set takes the row counted from the start of the block, while getParameterInfo takes the full
    // index, hence the added 3 in one and not in the other.
    a.set(T8Synth::kDelaySync, 1.0f);
    EXPECT_EQ(unitOf(m->getParameterInfo(delay), 0.5f), "/16th");
    // The other instance's record is its own.
    EXPECT_EQ(unitOf(b.sampler->getParameterInfo(delay), 0.5f), "s");

    for (int first : {T8Synth::kFilterEnvFirst, T8Synth::kAmpEnvFirst}) {
        for (int k : {T8Synth::kEnvAttack, T8Synth::kEnvHold, T8Synth::kEnvDecay, T8Synth::kEnvRelease}) {
            EXPECT_EQ(unitOf(m->getParameterInfo(3 + first + k), 0.5f), "s");
            a.set(first + T8Synth::kEnvSync, 1.0f);
            EXPECT_EQ(unitOf(m->getParameterInfo(3 + first + k), 0.5f), "/16th");
            // One switch governs all four times of an envelope. It goes back off here because the
            // next pass begins by expecting seconds again.
            a.set(first + T8Synth::kEnvSync, 0.0f);
        }
    }
    for (int lfo : {T8Synth::kMod3First, T8Synth::kMod4First}) {
        // The row at +3 is continuous while the switch at +2 is off and becomes a list of 16
        // choices once it is on.
        EXPECT_EQ(choiceCount(m->getParameterInfo(3 + lfo + 3)), 0);
        a.set(lfo + 2, 1.0f);
        EXPECT_EQ(choiceCount(m->getParameterInfo(3 + lfo + 3)), 16);
    }
}

TEST(SynthBase, MatrixAmountTypeFollowsEachModifier)
{
    SamplerRig s;
    const int row = 2;
    // The cells of a matrix row are source, modifier, amount, destination and depth, in that
    // order. The modifier is cell 1, the amount follows it, and the destination and depth come
    // next.
    const int modifierIndex = 3 + T8Synth::kMatrixRow + 5 * row + 1;
    const int amountIndex = modifierIndex + 1;
    const vxParameterInfo* modifierInfo = s.sampler->getParameterInfo(modifierIndex);
    ASSERT_EQ(choiceCount(modifierInfo), 51);
    struct Expect { const char* unit; int choices; };
    // The list has 51 choices, so 50 is the last. The loop covers the upper part of the list,
    // where the kind of amount changes from one modifier to another.
    for (int modifier = 33; modifier <= 50; ++modifier) {
        s.sampler->setParameter(modifierIndex, modifierInfo->type->fromIndex(modifier));
        // Makes sure the 0 to 1 value was decoded to the intended choice, otherwise the unit
        // checks below would test some other modifier.
        ASSERT_EQ(s.sampler->matrix().rows[row].modifier, modifier);
        const vxParameterInfo* amount = s.sampler->getParameterInfo(amountIndex);
        // Percent is the rule and the branches are the exceptions: 33, 34, 36, 37, 41 and 42 fall
        // through to it. The order matters only in that 43 is handled before the range from 44 up.
        Expect e{"%", 0};
        if (modifier == 35 || modifier == 38 || modifier == 39)
            e = {"x", 0};
        else if (modifier == 40)
            e = {"", 20};
        else if (modifier == 43)
            e = {"steps", 0};
        else if (modifier >= 44)
            e = {"s", 0};
        EXPECT_EQ(choiceCount(amount), e.choices) << modifier;
        if (e.choices == 0) {
            EXPECT_EQ(unitOf(amount, 0.5f), e.unit) << modifier;
        }
    }
    // A source as modifier keeps the percent amount; the depth follows "Pitch".
    s.sampler->setParameter(modifierIndex, modifierInfo->type->fromIndex(3));
    EXPECT_EQ(unitOf(s.sampler->getParameterInfo(amountIndex), 0.5f), "%");
    const int destIndex = amountIndex + 1;
    const vxParameterInfo* dest = s.sampler->getParameterInfo(destIndex);
    ASSERT_EQ(choiceCount(dest), 20); // the Sampler's list ends with "Detune"
    s.sampler->setParameter(destIndex, dest->type->fromIndex(ModDestination::Pitch));
    EXPECT_EQ(unitOf(s.sampler->getParameterInfo(destIndex + 1), 0.5f), "semi");
}

TEST(SynthBase, DerivedFiguresComeOutExactly)
{
    SamplerRig s;
    // The offset of 0.0001 is part of the figure: a plain 1 or -1 would fail, as the comparison
    // allows only a few units in the last place.
    EXPECT_FLOAT_EQ(s.sampler->pitchKeytrack(), 1.0001f);
    s.set(T8Synth::kPitchKeytrack, 0.0f);
    EXPECT_FLOAT_EQ(s.sampler->pitchKeytrack(), -0.9999f);

    EXPECT_LT(s.sampler->glideCoeff(), 1.0f);
    s.set(T8Synth::kGlideTime, 0.0f);
    // A glide time of 0 gives exactly 1, not a value close to it, so this is an exact comparison.
    EXPECT_EQ(s.sampler->glideCoeff(), 1.0f);
    s.set(T8Synth::kGlideTime, 0.25f);
    PatchState state{};
    // The parameter asks for a glide again, but the patch's own glide time of 0 wins and the
    // coefficient returns to exactly 1.
    state.glideTime = 0.0f;
    ASSERT_TRUE(s.sampler->setData(nox::fourcc("T8ps"), &state, sizeof state));
    EXPECT_EQ(s.sampler->glideCoeff(), 1.0f);

    s.set(T8Synth::kFilterEnvDepth, 0.5f);
    // The depth curve is (x^4 + x) * 3.80045. At 0.5 the fourth power is 0.0625, which gives about
    // 2.138.
    const float amount = (0.0625f + 0.5f) * 3.80045f;
    EXPECT_FLOAT_EQ(s.sampler->filterEnvAmount(), amount);
    s.set(T8Synth::kFiltEnvOn, 0.0f);
    EXPECT_EQ(s.sampler->filterEnvAmount(), 0.0f);
    // Changing the depth while the envelope is off must not bring the amount back. The new depth
    // is kept, though, and counts as soon as the envelope is switched on, giving about 4.597.
    s.set(T8Synth::kFilterEnvDepth, 0.8f);
    EXPECT_EQ(s.sampler->filterEnvAmount(), 0.0f);
    s.set(T8Synth::kFiltEnvOn, 1.0f);
    EXPECT_FLOAT_EQ(s.sampler->filterEnvAmount(), (0.8f * 0.8f * 0.8f * 0.8f + 0.8f) * 3.80045f);

    // The patch's mono override: 2 forces mono, 1 forces poly.
    state.glideTime = 1.0f;
    state.monoMode = 2;
    s.sampler->setData(nox::fourcc("T8ps"), &state, sizeof state);
    EXPECT_TRUE(s.sampler->isMono());
    state.monoMode = 1;
    // The parameter now says mono while the patch says poly, and the patch wins. With the override
    // at 0 below, the same parameter value decides and the synth is mono again.
    s.set(T8Synth::kMono, 1.0f);
    // The struct here is the test's own, so a changed field reaches the sampler only when the
    // struct is set again.
    s.sampler->setData(nox::fourcc("T8ps"), &state, sizeof state);
    EXPECT_FALSE(s.sampler->isMono());
    state.monoMode = 0;
    s.sampler->setData(nox::fourcc("T8ps"), &state, sizeof state);
    EXPECT_TRUE(s.sampler->isMono());
}

TEST(SynthBase, MatrixDepthAndRowsInUse)
{
    SamplerRig s;
    const auto cell = [&](int row, int field) { return 3 + T8Synth::kMatrixRow + 5 * row + field; };
    const vxParameterInfo* dest = s.sampler->getParameterInfo(cell(0, 3));
    s.sampler->setParameter(cell(0, 3), dest->type->fromIndex(ModDestination::Pitch));
    s.sampler->setParameter(cell(0, 4), 0.75f);
    // The depth grows with the square of the distance from the middle: 0.75 is halfway from 0.5 to
    // 1, so a quarter of ln 2, about 0.1733. Full depth gives ln 2, one octave as a natural
    // logarithm.
    EXPECT_NEAR(s.sampler->matrix().rows[0].depth, 0.1733f, 1e-4f);
    s.sampler->setParameter(cell(0, 4), 1.0f);
    EXPECT_NEAR(s.sampler->matrix().rows[0].depth, std::log(2.0f), 1e-5f);

    s.sampler->setParameter(cell(4, 3), dest->type->fromIndex(ModDestination::Cutoff));
    // usedRows is the highest row with a destination plus one, not a count of such rows: rows 1 to
    // 3 are still empty here. Row 4 counts although its depth was never touched.
    EXPECT_EQ(s.sampler->matrix().usedRows, 5);
    s.sampler->setParameter(cell(4, 3), 0.0f);
    // Clearing the last row moves the limit back over the empty rows to row 0. When that one is
    // cleared too nothing is left, even though its depth is still at full.
    EXPECT_EQ(s.sampler->matrix().usedRows, 1);
    s.sampler->setParameter(cell(0, 3), 0.0f);
    EXPECT_EQ(s.sampler->matrix().usedRows, 0);
}

TEST(SynthBase, StoredNamesAndShapes)
{
    SamplerRig s;
    const int name = 3 + T8Synth::kMod3Name;
    // The length includes the terminator, so 1 leaves no room for a letter: the call succeeds but
    // the name is empty and reads back as null with length 0. "Wobble" needs 7 for its six
    // letters.
    EXPECT_TRUE(s.sampler->setData(name, "A", 1));
    int length = -1;
    EXPECT_EQ(s.sampler->getData(name, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(s.sampler->setData(name, "Wobble", 7));
    const char* text = static_cast<const char*>(s.sampler->getData(name, &length));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Wobble");
    EXPECT_EQ(length, 7);

    // A shape the modulator refuses leaves the LFO at its default shape.
    const int data = 3 + T8Synth::kMod3Data;
    int defaultLength = 0;
    const void* defaults = s.sampler->getData(data, &defaultLength);
    ASSERT_NE(defaults, nullptr);
    // The bytes are copied before anything is set, so the later comparison does not depend on what
    // the returned pointer refers to by then.
    const std::vector<unsigned char> before(static_cast<const unsigned char*>(defaults),
                                            static_cast<const unsigned char*>(defaults) + defaultLength);
    const unsigned char junk[5] = {1, 2, 3, 4, 5};
    // True means the index is one the synth handles, not that the shape was taken: these five
    // bytes are refused and the default stays. An unknown key, as below, returns false.
    EXPECT_TRUE(s.sampler->setData(data, junk, sizeof junk));
    const void* after = s.sampler->getData(data, &length);
    ASSERT_EQ(length, defaultLength);
    EXPECT_EQ(std::memcmp(after, before.data(), size_t(length)), 0);
    EXPECT_FALSE(s.sampler->setData(nox::fourcc("zzzz"), junk, 5));

    // An accepted shape comes back as set and is taken by the audio side.
    std::vector<unsigned char> shape = before;
    ASSERT_GE(shape.size(), 16u);
    const float value = 0.25f;
    // Starting from the default bytes keeps the rest of the shape acceptable, and only the float
    // at bytes 12 to 15 changes. That is why at least 16 bytes are required.
    std::memcpy(shape.data() + 12, &value, 4);
    EXPECT_TRUE(s.sampler->setData(data, shape.data(), int(shape.size())));
    // Rendering a block gives the audio side the chance to take the new shape, and idle runs after
    // it. The stored bytes must read back unchanged once both have happened.
    s.render(64);
    s.sampler->idle();
    const void* stored = s.sampler->getData(data, &length);
    ASSERT_EQ(length, int(shape.size()));
    EXPECT_EQ(std::memcmp(stored, shape.data(), shape.size()), 0);
}
