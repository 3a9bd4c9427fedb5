/*
 * Exercises the modulation code from its settings to its output: the matrix that routes sources to
 * destinations, the parameters and point shape of a modulator, its running state, and the fade
 * weights of a key range. Matrix cells are written one at a time, and derived values such as the
 * scaled depth must follow each write. A modulator needs its parameters prepared with a sample
 * rate and a tick rate, then startModulator to set up a state, and only then tick for one output
 * at a time. Random spreads are seeded, so those runs repeat.
 */
#include "engine/core/Modulation.h"

#include "engine/core/StreamInfo.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr int kSource = 0, kModifier = 1, kAmount = 2, kDestination = 3, kDepth = 4;

// Flat index of a matrix cell, as setCell expects it. The setCell calls pass both a number and a
// choice: amount and depth cells use the number, while source, modifier and destination cells use
// the integer choice.
int cell(int row, int field) { return row * ModMatrix::kFieldsPerRow + field; }

// ---------------------------------------------------------------------------
// ModMatrix

TEST(ModMatrix, InitLeavesEveryRowOff)
{
    ModMatrix m;
    // Gives row 3 a destination first, so that init has something to clear and the zero counts
    // below are not just those of a new matrix.
    m.setCell(cell(3, kDestination), 0.0f, ModDestination::Pan);
    m.init();
    EXPECT_EQ(m.usedRows, 0);
    EXPECT_EQ(m.changeCount, 0);
    for (const ModMatrixRow& row : m.rows) {
        EXPECT_EQ(row.source, 0);
        EXPECT_EQ(row.modifier, 0);
        EXPECT_EQ(row.amount, 0.5f);
        EXPECT_EQ(row.destination, 0);
        EXPECT_EQ(row.depth, 0.0f);
        EXPECT_EQ(row.modifierCode, 0);
        // The raw depth is the stored 0..1 position, whose middle, 0.5, means no modulation; that
        // is why it goes with a scaled depth of 0.
        EXPECT_EQ(row.rawDepth, 0.5f);
    }
}

TEST(ModMatrix, UsedRowsFollowTheLastRowWithADestination)
{
    ModMatrix m;
    m.setCell(cell(1, kDestination), 0.0f, ModDestination::Pitch);
    m.setCell(cell(4, kDestination), 0.0f, ModDestination::Pan);
    m.setCell(cell(6, kDestination), 0.0f, ModDestination::Amp);
    // usedRows is the index of the last row with a destination plus one, so row 6 gives 7 even
    // though rows 0, 2, 3 and 5 are empty.
    EXPECT_EQ(m.usedRows, 7);
    m.setCell(cell(4, kDestination), 0.0f, ModDestination::None); // not the last: no change
    EXPECT_EQ(m.usedRows, 7);
    // Rows 5 and 4 have no destination by now, so the search goes back to row 1 and the count
    // falls from 7 to 2 in one write.
    m.setCell(cell(6, kDestination), 0.0f, ModDestination::None); // shrinks past rows 5 and 4
    EXPECT_EQ(m.usedRows, 2);
    m.setCell(cell(1, kDestination), 0.0f, ModDestination::None);
    EXPECT_EQ(m.usedRows, 0);

    // Every cell counts as a change.
    for (int index = 0; index < ModMatrix::kRows * ModMatrix::kFieldsPerRow; ++index) {
        const int before = m.changeCount;
        // The destinations are all None already, so this also shows that writing the value a cell
        // already holds still raises the count.
        m.setCell(index, 0.5f, 0);
        EXPECT_EQ(m.changeCount, before + 1) << index;
    }
}

TEST(ModMatrix, OutsideIndicesAndChoicesAreRefusedOrLimited)
{
    ModMatrix m;
    for (const int index : {-1, 80, 1000}) {
        m.setCell(index, 1.0f, 5);
        EXPECT_EQ(m.changeCount, 0) << index;
    }
    m.setCell(cell(0, kSource), 0.0f, 99);
    m.setCell(cell(0, kModifier), 0.0f, -4);
    m.setCell(cell(0, kDestination), 0.0f, 500);
    // Choices out of range are limited to the nearest valid one, 99 to the last source and -4 to
    // 0, whereas a cell index out of range is ignored and leaves the change count alone.
    EXPECT_EQ(m.rows[0].source, ModSource::Count - 1);
    EXPECT_EQ(m.rows[0].modifier, 0);
    EXPECT_EQ(m.rows[0].destination, ModDestination::Count - 1);
}

TEST(ModMatrix, DepthIsScaledForTheDestination)
{
    // Pitch, cutoff and LFO rate depths are natural logarithms of a ratio, so full depth means a
    // factor of 2, 2000 or 10 and the lowest depth means its inverse.
    const float ln2 = std::log(2.0f), ln2000 = std::log(2000.0f), ln10 = std::log(10.0f);
    struct Case
    {
        int destination;
        float low, middle, high;
    } cases[] = {
        {ModDestination::Delay, -1.0f, 0.0f, 1.0f},
        {ModDestination::Pitch, -ln2, 0.0f, ln2},
        {ModDestination::Cutoff, -ln2000, 0.0f, ln2000},
        {ModDestination::Reso, -1.0f, 0.0f, 1.0f},
        {ModDestination::Amp, -1.0f, 0.0f, 1.0f},
        {ModDestination::FilterRelease, -1.0f, 0.0f, 1.0f},
        {ModDestination::Lfo3Rate, -ln10, 0.0f, ln10},
        {ModDestination::Lfo4Rate, -ln10, 0.0f, ln10},
        {ModDestination::BusB, -1.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ModMatrix m;
        m.setCell(cell(2, kDestination), 0.0f, c.destination);
        const float d[] = {0.0f, 0.5f, 1.0f};
        const float expected[] = {c.low, c.middle, c.high};
        for (int i = 0; i < 3; ++i) {
            m.setCell(cell(2, kDepth), d[i], 0);
            EXPECT_NEAR(m.rows[2].depth, expected[i], 2e-4f) << c.destination << " at " << d[i];
        }
    }
    // Pitch depth is quadratic: a quarter of the way gives a quarter of the range.
    ModMatrix m;
    m.setCell(cell(0, kDestination), 0.0f, ModDestination::Pitch);
    // 0.75 lies halfway between the neutral middle and the top, a signed position of 0.5; squared,
    // that is 0.25, so the depth is ln2 / 4. The sign survives the squaring, as the low end of
    // -ln2 in the table shows.
    m.setCell(cell(0, kDepth), 0.75f, 0);
    EXPECT_NEAR(m.rows[0].depth, ln2 / 4.0f, 1e-5f);

    // A new destination rescales the stored depth without a new depth value.
    m.setCell(cell(0, kDepth), 1.0f, 0);
    // Rescaling has to start from rawDepth: the old scaled depth was ln2, which fits only the
    // Pitch law, while the raw 1.0 gives the full ln2000 for Cutoff.
    m.setCell(cell(0, kDestination), 0.0f, ModDestination::Cutoff);
    EXPECT_NEAR(m.rows[0].depth, ln2000, 2e-4f);
    EXPECT_EQ(m.rows[0].rawDepth, 1.0f);
}

TEST(ModMatrix, ModifierCodes)
{
    // For Amp the code also depends on the kind of source: velocity counts as 0, LFO and random as
    // 1, key and pitch bend as 2. With no modifier, kinds 0, 1 and 2 give codes 2, 1 and 0. With a
    // source as modifier the two kinds are or-ed first, and 3 gives 1. Other modifiers add 256 for
    // velocity or 512 for an LFO or random source, so Lfo1 with Scale is 512 + 35. The other
    // destinations listed add nothing.
    struct Case
    {
        int source, modifier, destination, code;
    } cases[] = {
        {ModSource::Lfo1, ModModifier::Scale, ModDestination::Amp, 512 + 35},
        {ModSource::Velocity, ModModifier::None, ModDestination::Amp, 2},
        {ModSource::Key, ModModifier::None, ModDestination::Amp, 0},
        {ModSource::Lfo1, ModModifier::None, ModDestination::Amp, 1},
        {ModSource::Velocity, ModModifier::Scale, ModDestination::Amp, 256 + 35},
        {ModSource::Velocity, ModSource::Lfo2, ModDestination::Amp, 1},      // 0 | 1
        {ModSource::Lfo1, ModSource::Key, ModDestination::Amp, 1},           // 1 | 2 = 3
        {ModSource::Key, ModSource::PitchBend, ModDestination::Amp, 0},      // 2 | 2
        {ModSource::Random, ModModifier::Lag, ModDestination::Amp, 512 + 48},
        {ModSource::Velocity, ModModifier::Scale, ModDestination::Cutoff, 35},
        {ModSource::Velocity, ModSource::Lfo1, ModDestination::Cutoff, 0},
        {ModSource::Lfo1, ModModifier::PeakHold, ModDestination::Pitch, 50},
    };
    for (const Case& c : cases) {
        ModMatrix m;
        // Order of the cells does not matter: the code follows every change.
        m.setCell(cell(5, kDestination), 0.0f, c.destination);
        m.setCell(cell(5, kSource), 0.0f, c.source);
        m.setCell(cell(5, kModifier), 0.0f, c.modifier);
        EXPECT_EQ(m.rows[5].modifierCode, c.code) << c.source << "/" << c.modifier << "/" << c.destination;
    }
}

// ---------------------------------------------------------------------------
// ModulatorParams

TEST(ModulatorParams, ConstructorSetsEveryField)
{
    for (const unsigned char fill : {0x00, 0x5A, 0xFF}) {
        // Building the object over memory filled with a known byte exposes any checked field the
        // constructor forgets: it would still hold the fill pattern, and no single fill could hide
        // that in all three rounds. The alignas is needed because a plain byte array may be placed
        // at an address unfit for the type.
        alignas(ModulatorParams) unsigned char memory[sizeof(ModulatorParams)];
        std::memset(memory, fill, sizeof(memory));
        const ModulatorParams* p = new (memory) ModulatorParams;
        EXPECT_EQ(p->changeCount, 1);
        EXPECT_NEAR(p->rate, 44100.0f / 32.0f, 1e-3f);
        EXPECT_NEAR(p->tickRatio, 1.0f / 32.0f, 1e-9f);
        EXPECT_NEAR(p->tickTime * p->rate, 1.0f, 1e-6f);
        EXPECT_NEAR(p->sampleTime * 44100.0f, 1.0f, 1e-6f);
        // Compared as raw bytes, because this is also the start of a stored shape block: version
        // 1, byte order 0, then 33, four points, a loop from point 0 to point 3, and a step grid
        // of 0.
        const uint8_t header[8] = {1, 0, 33, 4, 0, 3, 0, 0};
        EXPECT_EQ(std::memcmp(&p->header, header, 8), 0);
        EXPECT_EQ(p->points[1].value, 1.0f);
        // The default shape uses only points 0 to 3, yet the last slot of the array must be filled
        // as well.
        EXPECT_EQ(p->points[32].time, 1.0f);
        EXPECT_EQ(p->on, 1);
        EXPECT_EQ(p->stepMode, 0);
        EXPECT_EQ(p->sync, 0);
        EXPECT_EQ(p->rateValue, 0.5f);
        EXPECT_EQ(p->delayTicks, 0.0f);
        EXPECT_EQ(p->fadeIncrement, 1.0f);
        EXPECT_EQ(p->randomRate, 0.0f);
        EXPECT_EQ(p->randomDepth, 0.0f);
        EXPECT_EQ(p->randomStart, 0.0f);
        EXPECT_EQ(p->trigger, 0);
        EXPECT_EQ(p->streamInfo, nullptr);
        EXPECT_EQ(p->freePhase, 0.0);
        EXPECT_EQ(p->freePhaseStep, 0.0);
        EXPECT_EQ(p->syncPhase, 0.0);
        EXPECT_NEAR(p->cyclesPerTick * p->rate, 1.0, 1e-6); // 1 Hz
        EXPECT_NEAR(p->cyclesPerSample * 44100.0, 1.0, 1e-6);
        EXPECT_EQ(p->cyclesPerBeat, 0.75); // rate 0.5 picks "2T"
        // Placement new leaves destruction to the caller; the memory itself is a local array and
        // needs no delete.
        p->~ModulatorParams();
    }
}

TEST(ModulatorParams, RateLaw)
{
    vxStreamInfo info;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    // Without sync, 0 to 0.5 runs from 0.01 Hz to 1 Hz in a straight line, so 0.25 gives 0.01 +
    // 0.99 / 2 = 0.505 Hz; the top is 20 Hz. With sync the rate picks a note length: 120 beats per
    // minute are 2 per second, so "8/4" takes eight beats, or 0.25 Hz, and "16" runs four cycles
    // per beat, or 8 Hz.
    struct Case
    {
        float rate;
        bool sync;
        double hertz;
    } cases[] = {
        {0.5f, false, 1.0}, {0.0f, false, 0.01}, {1.0f, false, 20.0}, {0.25f, false, 0.505},
        {0.6f, true, 2.0},    // k = 9: one cycle per beat at 2 beats per second
        {0.0f, true, 0.25},   // "8/4"
        {1.0f, true, 8.0},    // "16"
        {0.03f, true, 0.25},  // rounds to k = 0
    };
    for (const Case& c : cases) {
        ModulatorParams p;
        // 48000 samples and 1500 ticks per second make 32 samples per tick. The same frequency
        // must come out of both the per-tick and the per-sample step.
        p.prepare(48000.0f, 1500.0f, &info);
        p.setParameter(2, c.sync ? 1.0f : 0.0f);
        p.setParameter(3, c.rate);
        EXPECT_NEAR(p.cyclesPerTick * 1500.0, c.hertz, c.hertz * 1e-5) << c.rate << (c.sync ? " synced" : "");
        EXPECT_NEAR(p.cyclesPerSample * 48000.0, c.hertz, c.hertz * 1e-5);
    }

    // Tempo changes reach a synced modulator through updateRate.
    ModulatorParams p;
    p.prepare(48000.0f, 1500.0f, &info);
    p.setParameter(2, 1.0f);
    p.setParameter(3, 0.6f);
    const double faster = 180.0;
    info.setTempo(&faster);
    // The tempo alone does not promise a new step; this call picks it up. At 180 beats per minute,
    // 3 per second, one cycle per beat is 3 Hz.
    p.updateRate();
    EXPECT_NEAR(p.cyclesPerTick * 1500.0, 3.0, 1e-5);
}

TEST(ModulatorParams, ParameterTable)
{
    ModulatorParams p;
    p.prepare(44100.0f, 100.0f, nullptr);
    struct Case
    {
        int index;
        float x;
        // A pointer to a member lets one loop check a different field for each row of the table.
        float ModulatorParams::*field;
        float expected;
    } cases[] = {
        {5, 0.0f, &ModulatorParams::delayTicks, 0.0f},
        {5, 0.5f, &ModulatorParams::delayTicks, 100.0f},   // 1 s
        {5, 1.0f, &ModulatorParams::delayTicks, 1000.0f},  // 10 s
        {6, 0.0f, &ModulatorParams::fadeIncrement, 1.0f},
        {6, 0.5f, &ModulatorParams::fadeIncrement, 1.0f / 101.0f},
        {7, 1.0f, &ModulatorParams::randomRate, 1.1513f},
        {8, 0.5f, &ModulatorParams::randomDepth, 1.0f},
        {9, 0.3f, &ModulatorParams::randomStart, 0.3f},
    };
    for (const Case& c : cases) {
        p.setParameter(c.index, c.x);
        EXPECT_NEAR(p.*c.field, c.expected, 1e-4f) << c.index << " " << c.x;
    }
    // The trigger value behaves as x doubled, rounded and limited to 0..2: 0.3 becomes 0.6 and
    // then 1, 0.8 becomes 1.6 and then 2, while 5 and -3 stop at the ends.
    const struct
    {
        float x;
        int trigger;
    } triggers[] = {{0.0f, 0}, {0.3f, 1}, {0.5f, 1}, {0.8f, 2}, {5.0f, 2}, {-3.0f, 0}};
    for (const auto& t : triggers) {
        p.setParameter(4, t.x);
        EXPECT_EQ(p.trigger, t.trigger) << t.x;
    }
    const int before = p.changeCount;
    // None of the indices used in these tests is 42, yet the call still counts as one change.
    p.setParameter(42, 1.0f);
    EXPECT_EQ(p.changeCount, before + 1);

    // Delay and fade follow a new tick rate.
    p.setParameter(5, 0.5f);
    p.setParameter(6, 0.5f);
    // Delay and fade are kept in ticks, so prepare has to derive them again from the stored
    // positions. One second is now 1500 ticks, and the fade takes one step more than its length,
    // hence 1 / 1501.
    p.prepare(48000.0f, 1500.0f, nullptr);
    EXPECT_NEAR(p.delayTicks, 1500.0f, 1e-2f);
    EXPECT_NEAR(p.fadeIncrement, 1.0f / 1501.0f, 1e-7f);
}

// A modulator at 100 ticks per second, 1 Hz: one cycle is 100 ticks.
class ModulatorFixture : public ::testing::Test
{
protected:
    void SetUp() override { params.prepare(44100.0f, 100.0f, nullptr); }

    // A block holding `points` (time, value pairs) with the given header.
    static std::vector<uint8_t> block(int count, int loopStart, int loopEnd, const std::vector<float>& points,
                                      bool reversed = false, int stepGrid = 0)
    {
        // Eight header bytes come first, then four bytes per float; a point is a time and a value,
        // so three points make 8 + 24 = 32 bytes.
        std::vector<uint8_t> b(8 + 4 * points.size(), 0);
        b[0] = 1;
        b[1] = reversed ? 1 : 0;
        b[2] = 33;
        // The count is passed separately from the points so that a block can claim more than it
        // holds. Negative arguments wrap in the cast, -3 to 253, and must be read back as signed.
        b[3] = static_cast<uint8_t>(count);
        b[4] = static_cast<uint8_t>(loopStart);
        b[5] = static_cast<uint8_t>(loopEnd);
        b[6] = static_cast<uint8_t>(stepGrid);
        for (size_t i = 0; i < points.size(); ++i) {
            uint8_t raw[4];
            std::memcpy(raw, &points[i], 4);
            // Byte order 1 stores each float with its four bytes reversed; order 0 stores them as
            // they lie in memory.
            for (int k = 0; k < 4; ++k)
                b[8 + 4 * i + k] = reversed ? raw[3 - k] : raw[k];
        }
        // Pads to 24 bytes, the size of a header and two points.
        if (b.size() < 24)
            b.resize(24, 0);
        return b;
    }

    void load(const std::vector<uint8_t>& b) { params.loadData(b.data(), static_cast<int>(b.size())); }

    ModulatorParams params;
    // One run of the shape. tick takes no parameters object, so startModulator must have set the
    // state up first.
    ModulatorState state;
};

TEST_F(ModulatorFixture, DefaultShapeIsALoopingTriangle)
{
    EXPECT_NEAR(startModulator(state, params, true), 0.0f, 1e-6f);
    struct Point
    {
        int tick;
        float value;
    } expected[] = {{10, 0.4f}, {25, 1.0f}, {50, 0.0f}, {75, -1.0f}, {100, 0.0f}, {125, 1.0f}, {275, -1.0f}};
    int tick = 0;
    for (const Point& e : expected) {
        float out = 0.0f;
        // Ticks accumulate from one row to the next, so the rows must have rising tick numbers: a
        // row with no tick to run would compare the initial 0. Tick 125 is one cycle past tick 25
        // and shows the wrap.
        while (tick < e.tick) {
            out = state.tick();
            ++tick;
        }
        EXPECT_NEAR(out, e.value, 1e-3f) << "tick " << e.tick;
    }
}

TEST_F(ModulatorFixture, StepModeHoldsEachPoint)
{
    params.setParameter(1, 1.0f);
    startModulator(state, params, true);
    struct Point
    {
        int tick;
        // The points lie at ticks 0, 25, 75 and 100. The checks stand beside these, where rounding
        // of the running position cannot decide which point is held, and compare exactly because a
        // held value is not interpolated.
        float value;
    } expected[] = {{1, 0.0f}, {24, 0.0f}, {26, 1.0f}, {74, 1.0f}, {76, -1.0f}, {99, -1.0f}, {101, 0.0f}};
    int tick = 0;
    for (const Point& e : expected) {
        float out = 0.0f;
        while (tick < e.tick) {
            out = state.tick();
            ++tick;
        }
        EXPECT_EQ(out, e.value) << "tick " << e.tick;
    }
}

TEST_F(ModulatorFixture, DelayAndFade)
{
    // No delay, no fade: full gain at once.
    params.setParameter(5, 0.0f);
    params.setParameter(6, 0.0f);
    startModulator(state, params, true);
    EXPECT_EQ(state.gain, 1.0f);

    // One second of delay: 100 silent ticks, the shape still for 99.
    params.setParameter(5, 0.5f);
    startModulator(state, params, true);
    // The delay is a negative gain that rises by one per tick and silences the output until it is
    // above 0. From -100 it reaches 0 on tick 100 and 1 on tick 101.
    EXPECT_NEAR(state.gain, -100.0f, 1e-3f);
    const float remaining = state.remaining;
    for (int tick = 1; tick <= 100; ++tick) {
        EXPECT_EQ(state.tick(), 0.0f) << tick;
        if (tick <= 99) {
            EXPECT_EQ(state.remaining, remaining) << tick;
        }
    }
    // The shape already moves on tick 100, when the gain is 0 and the output still silent, so the
    // first audible tick is one step into the shape.
    EXPECT_LT(state.remaining, remaining);
    EXPECT_NE(state.tick(), 0.0f);
    EXPECT_EQ(state.gain, 1.0f);

    // Switched off: silent, whatever the shape does.
    params.setParameter(0, 0.0f);
    EXPECT_EQ(startModulator(state, params, true), 0.0f);
    // The delay of 100 ticks is still set, so 300 ticks are needed to show that the silence comes
    // from the switch.
    for (int tick = 0; tick < 300; ++tick)
        EXPECT_EQ(state.tick(), 0.0f);
}

TEST_F(ModulatorFixture, StartPhaseFollowsTheTriggerMode)
{
    params.freePhase = 0.5;
    params.syncPhase = 0.25;
    struct Case
    {
        int trigger;
        bool sync;
        bool firstVoice;
        float expected; // the first output
        double freePhaseAfter;
    } cases[] = {
        {0, false, false, 0.0f, 0.5},  // free-running phase 0.5
        {0, true, false, 1.0f, 0.5},   // tempo phase 0.25
        {2, false, false, 0.0f, 0.5},  // every voice from 0
        {1, false, false, 0.0f, 0.5},  // later voices join the free phase
        {1, false, true, 0.0f, 0.0},   // the first voice restarts it
    };
    for (const Case& c : cases) {
        // Set again for each case, since the first voice in trigger mode 1 writes 0 to this shared
        // phase.
        params.freePhase = 0.5;
        params.setParameter(4, c.trigger * 0.5f);
        params.setParameter(2, c.sync ? 1.0f : 0.0f);
        EXPECT_NEAR(startModulator(state, params, c.firstVoice), c.expected, 1e-5f) << c.trigger;
        EXPECT_EQ(params.freePhase, c.freePhaseAfter) << c.trigger;
    }
    // Phase 0.5 is on the falling side, phase 0 on the rising one.
    params.setParameter(4, 0.0f);
    params.setParameter(2, 0.0f);
    params.freePhase = 0.5;
    startModulator(state, params, false);
    // Phases 0 and 0.5 both give an output of 0, so the table above cannot tell them apart; the
    // sign of the next tick can.
    EXPECT_LT(state.tick(), 0.0f);
    params.setParameter(4, 1.0f);
    startModulator(state, params, false);
    EXPECT_GT(state.tick(), 0.0f);
}

TEST_F(ModulatorFixture, SharedPhasesAdvancePerBlock)
{
    params.setParameter(3, 0.5f); // 1 Hz
    params.prepare(1000.0f, 100.0f, nullptr);
    // Each call applies the step stored by the call before and then stores its own. 250 samples at
    // 1000 per second and 1 Hz are a quarter cycle, so the second call is the first to move the
    // phase.
    params.advancePhases(250, 0.0);  // takes the step of the previous block (none)
    EXPECT_EQ(params.freePhase, 0.0);
    params.advancePhases(250, 0.0);
    EXPECT_NEAR(params.freePhase, 0.25, 1e-7);
    for (int i = 0; i < 3; ++i)
        params.advancePhases(250, 0.0);
    EXPECT_GE(params.freePhase, 0.0);
    EXPECT_LT(params.freePhase, 1.0);
    // The phase after a whole cycle may be just above 0 or just below 1. Shifting by half a cycle
    // brings both near 0: 0.9999 becomes 0.4999 and then -0.0001.
    EXPECT_NEAR(std::fmod(params.freePhase + 0.5, 1.0) - 0.5, 0.0, 1e-7); // a whole cycle

    params.setParameter(3, 0.6f); // one cycle per beat
    params.advancePhases(0, 2.75);
    EXPECT_NEAR(params.syncPhase, 0.75, 1e-9);
    // The sync phase is taken directly from the beat position and must stay in 0..1 before the
    // start of the song too: -8.25 lies 0.75 above -9, where a plain remainder would give -0.25.
    params.advancePhases(0, -8.25);
    EXPECT_NEAR(params.syncPhase, 0.75, 1e-9);
}

TEST_F(ModulatorFixture, ShapesAreReadInEitherByteOrder)
{
    const std::vector<float> points = {0.0f, -1.0f, 0.5f, 1.0f, 1.0f, -1.0f};
    for (const bool reversed : {false, true}) {
        load(block(3, 0, 2, points, reversed));
        EXPECT_EQ(params.header.pointCount, 3);
        EXPECT_EQ(params.points[1].time, 0.5f) << reversed;
        EXPECT_EQ(params.points[1].value, 1.0f) << reversed;
        EXPECT_EQ(params.points[2].value, -1.0f) << reversed;
        EXPECT_EQ(params.header.byteOrder, 0);
        EXPECT_EQ(params.points[3].time, 1.0f); // the default shape's fourth point
    }

    // Written back: byte order 0, 8 + 8 n bytes, read again unchanged.
    uint8_t out[8 + 8 * 33];
    // Three points need 32 bytes, so a buffer of 10 is refused with a result of 0 instead of a
    // partial block.
    EXPECT_EQ(params.writeData(out, 10), 0);
    ASSERT_EQ(params.writeData(out, sizeof(out)), 8 + 8 * 3);
    EXPECT_EQ(out[1], 0);
    ModulatorParams copy;
    copy.loadData(out, 8 + 8 * 3);
    EXPECT_EQ(std::memcmp(copy.points, params.points, sizeof(ModulatorPoint) * 3), 0);
}

TEST_F(ModulatorFixture, MalformedShapesAreRefusedOrLimited)
{
    std::vector<float> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(i / 39.0f);
        many.push_back(i % 2 ? 1.0f : -1.0f);
    }
    const std::vector<float> four = {0.0f, 0.0f, 0.5f, 1.0f, 0.75f, -1.0f, 1.0f, 0.0f};
    const float nan = std::nanf("");
    // The first four blocks are rejected and bring back the default shape; the others are kept
    // with limits. A count of 40 stops at the 33 slots of the array, and a count of 20 stops at
    // the four points the block really holds, each pulling the loop end back to the last point.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        bool resets;
        int count, loopStart, loopEnd;
    } cases[] = {
        {"23 bytes", std::vector<uint8_t>(23, 1), true, 4, 0, 3},
        {"version 2", [&] { auto b = block(4, 0, 3, four); b[0] = 2; return b; }(), true, 4, 0, 3},
        {"one point", block(1, 0, 0, four), true, 4, 0, 3},
        {"negative count", block(-3, 0, 0, four), true, 4, 0, 3},
        {"count above the array", block(40, 0, 39, many), false, 33, 0, 32},
        {"count beyond the block", block(20, 0, 19, four), false, 4, 0, 3},
        {"loop end beyond the shape", block(4, 1, 25, four), false, 4, 1, 3},
        {"negative loop points", block(4, -2, -1, four), false, 4, 0, 0},
        {"non-finite points", block(2, 0, 1, {nan, nan, INFINITY, -INFINITY}), false, 2, 0, 1},
    };
    for (const Case& c : cases) {
        params.reset();
        // A flat shape at 0.5 is loaded first, because the reset check looks for 1.0 at point 1
        // and would prove nothing if the default were still there.
        load(block(3, 0, 2, {0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f})); // not the default
        const int before = params.changeCount;
        params.loadData(c.data.data(), static_cast<int>(c.data.size()));
        EXPECT_GT(params.changeCount, before) << c.what;
        EXPECT_EQ(params.header.pointCount, c.count) << c.what;
        EXPECT_EQ(params.header.loopStart, c.loopStart) << c.what;
        EXPECT_EQ(params.header.loopEnd, c.loopEnd) << c.what;
        if (c.resets) {
            EXPECT_EQ(params.points[1].value, 1.0f) << c.what;
        }
        for (int i = 0; i < params.header.pointCount; ++i) {
            // Comparisons with NaN are false, so these range checks catch NaN as well as
            // infinities.
            EXPECT_TRUE(params.points[i].time >= 0.0f && params.points[i].time <= 1.0f) << c.what;
            EXPECT_TRUE(params.points[i].value >= -1.0f && params.points[i].value <= 1.0f) << c.what;
        }
        // Whatever was loaded runs.
        startModulator(state, params, true);
        for (int tick = 0; tick < 500; ++tick)
            ASSERT_TRUE(std::isfinite(state.tick())) << c.what;
    }
    params.loadData(nullptr, 100);
    // The last case left two points, so a count of 4 shows that a null block restores the default
    // shape rather than being ignored.
    EXPECT_EQ(params.header.pointCount, 4);
}

TEST_F(ModulatorFixture, LoopsWithoutLengthEnd)
{
    // Here a tick cannot finish by simply using up segment lengths: the loop has no length, the
    // times run backwards, or the step is huge or not a number. Each tick must still return, with
    // a finite value within -1..1.
    struct Case
    {
        const char* what;
        std::vector<float> points;
        int count, loopStart, loopEnd;
        float rateFactor;
    } cases[] = {
        {"every point at one time", {0.5f, 0.2f, 0.5f, 0.9f, 0.5f, -0.3f, 0.5f, 0.1f}, 4, 0, 3, 1.0f},
        {"zero-length loop after a ramp", {0.0f, 0.0f, 0.6f, 1.0f, 0.6f, -1.0f, 0.6f, 0.5f}, 4, 1, 3, 1.0f},
        {"times falling back", {0.0f, 0.0f, 0.8f, 1.0f, 0.2f, -1.0f, 0.2f, 0.5f}, 4, 1, 3, 1.0f},
        {"a step of many cycles", {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f}, 3, 0, 2, 1e6f},
        {"an infinite step", {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f}, 3, 0, 2, INFINITY},
        {"a NaN step", {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f}, 3, 0, 2, std::nanf("")},
    };
    for (const Case& c : cases) {
        load(block(c.count, c.loopStart, c.loopEnd, c.points));
        startModulator(state, params, true);
        for (int tick = 0; tick < 1000; ++tick) {
            const float out = state.tick(c.rateFactor);
            ASSERT_TRUE(std::isfinite(out)) << c.what << " tick " << tick;
            ASSERT_LE(std::fabs(out), 1.0f) << c.what;
        }
        // A normal step afterwards still runs.
        for (int tick = 0; tick < 10; ++tick)
            ASSERT_TRUE(std::isfinite(state.tick())) << c.what;
    }

    // Many cycles in one tick land where whole cycles would.
    load(block(3, 0, 2, {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f}));
    startModulator(state, params, true);
    // The argument scales this one step of 0.01 cycle: 100025 steps are 1000.25 cycles. A quarter
    // of the way along a rise that peaks at 0.5 gives 0.5.
    state.tick(25.0f + 100.0f * 1000.0f); // 1000 cycles and a quarter
    EXPECT_NEAR(state.output(), 0.5f, 1e-2f);
}

TEST_F(ModulatorFixture, ReleaseLeavesTheLoop)
{
    // Loop over the first two segments, then a release point at -0.5.
    load(block(4, 0, 2, {0.0f, 0.0f, 0.25f, 1.0f, 0.5f, 0.0f, 1.0f, -0.5f}));
    startModulator(state, params, true);
    // The loop spans 50 ticks and stays between 0 and 1, so 170 ticks pass its end three times; a
    // negative output would mean the run had slipped on towards the last point.
    for (int tick = 0; tick < 170; ++tick) // loops: never reaches the release point
        ASSERT_GE(state.tick(), -1e-6f);
    // Release takes effect on the very next tick, which already gives the value of the last point
    // without a ramp towards it.
    state.release();
    for (int tick = 0; tick < 300; ++tick)
        EXPECT_FLOAT_EQ(state.tick(), -0.5f);

    // Without a loop the run holds the last point.
    load(block(3, 2, 2, {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.25f}));
    startModulator(state, params, true);
    for (int tick = 0; tick < 100; ++tick)
        state.tick();
    for (int tick = 0; tick < 300; ++tick)
        EXPECT_FLOAT_EQ(state.tick(), 0.25f);
}

TEST_F(ModulatorFixture, RandomSpreadsStayInRange)
{
    platform::seedRandom15(7);
    params.setParameter(7, 1.0f); // rate spread up to e^+-1.1513
    params.setParameter(8, 0.5f); // depth factor 0..1
    params.setParameter(9, 1.0f);
    params.setParameter(1, 1.0f); // step mode
    // Five points a quarter apart match a step grid of 4. A random start on that grid leaves
    // either a whole segment of 0.25 to run, or nothing at the very end.
    load(block(5, 0, 4, {0.0f, 0.2f, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 0.8f, 1.0f, 1.0f}, false, 4));
    double lowest = 10.0, highest = 0.0;
    for (int run = 0; run < 200; ++run) {
        startModulator(state, params, true);
        EXPECT_GE(state.depthFactor, 0.0f);
        EXPECT_LE(state.depthFactor, 1.0f);
        lowest = std::min(lowest, state.rateFactor);
        highest = std::max(highest, state.rateFactor);
        // The random start lands on the step grid, the points' times.
        EXPECT_TRUE(std::fabs(state.remaining) < 1e-6f || std::fabs(state.remaining - 0.25f) < 1e-6f)
            << state.remaining;
    }
    EXPECT_GE(lowest, std::exp(-1.1513) - 1e-6);
    EXPECT_LE(highest, std::exp(1.1513) + 1e-6);
    // The bounds above would also hold if the factor never varied. These two ask that 200 runs
    // really spread, within a possible range of about 0.32 to 3.16.
    EXPECT_LT(lowest, 0.6);
    EXPECT_GT(highest, 1.8);
}

// ---------------------------------------------------------------------------
// KeyRange

TEST(KeyRange, FadeWeights)
{
    KeyRange range;
    range.low = 40;
    range.high = 60;
    // The factor is one over the fade length in keys, and the edge key already counts as one step:
    // key 40 has weight 1/5, key 42 has 3/5 and key 44 reaches 1. Keys outside low..high weigh 0.
    range.fadeInFactor = 1.0f / 5.0f;
    range.fadeOutFactor = 1.0f / 1.0f;
    const struct
    {
        int key;
        float weight;
    } cases[] = {{39, 0.0f}, {40, 0.2f}, {42, 0.6f}, {44, 1.0f}, {50, 1.0f}, {60, 1.0f}, {61, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(range.fadeWeight(c.key), c.weight, 1e-6f) << c.key;

    // The upper edge mirrors this: with a length of 3, key 60 has weight 1/3 and key 58 is back at
    // 1. The earlier length of 1 meant no fade, as key 60 kept its full weight.
    range.fadeOutFactor = 1.0f / 3.0f;
    EXPECT_NEAR(range.fadeWeight(60), 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(range.fadeWeight(58), 1.0f, 1e-6f);
}

} // namespace
