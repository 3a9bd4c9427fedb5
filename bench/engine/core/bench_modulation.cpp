// Per-voice modulation cost of one control tick: two envelopes, four
// drawn-shape modulators and the slots of a full matrix (two fixed slots and
// sixteen rows), as the synthesizer base runs them for each sounding voice.
#include "engine/core/Envelope.h"
#include "engine/core/ModulationSlots.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kSampleRate = 48000.0f;
// One control tick stands for 32 samples, so this is 48000 / 32 = 1500 ticks a second.
constexpr float kTickRate = kSampleRate / 32.0f;
constexpr int kFixedSlots = 2;

// Settings shared by all voices of a run. They are filled once, outside the timed loops; a voice
// takes what it needs in start(), and tick() is not given the owner again.
struct Owner
{
    Owner()
    {
        for (EnvelopeParams* e : {&filterEnvelope, &ampEnvelope}) {
            e->rate = kTickRate;
            e->setValue(0.3f, 1);
            e->setValue(0.2f, 3);
            e->setValue(0.4f, 9);
            e->setValue(0.6f, 12);
            e->setValue(0.4f, 14);
        }
        for (ModulatorParams& m : lfos) {
            m.prepare(kSampleRate, kTickRate, nullptr);
            m.setParameter(3, 0.7f);
            m.setParameter(8, 0.3f); // random depth per cycle
        }
        // Sixteen rows mixing plain sums, stateful modifiers and amplitude forms.
        const int modifiers[] = {0, 35, 48, 49, 0, 44, 41, 0, 34, 50, 43, 40, 0, 38, 39, 42};
        // A row takes five consecutive cells; integer settings go in the last argument and
        // fractional ones in the middle, with the other left at 0. Row 6, for example, fills cells
        // 30 to 34 with 1, 41, 0.42, 7 and 0.7. The modifier table must have an entry for each of
        // the kRows rows.
        for (int row = 0; row < ModMatrix::kRows; ++row) {
            matrix.setCell(row * 5 + 0, 0.0f, 1 + row % 6);
            matrix.setCell(row * 5 + 1, 0.0f, modifiers[row]);
            matrix.setCell(row * 5 + 2, 0.3f + 0.02f * row, 0);
            matrix.setCell(row * 5 + 3, 0.0f, 1 + row % 16);
            matrix.setCell(row * 5 + 4, 0.7f, 0);
        }
    }

    EnvelopeParams filterEnvelope;
    EnvelopeParams ampEnvelope;
    ModulatorParams lfos[4];
    ModMatrix matrix;
    ModSlotTiming timing{kTickRate};
};

// The slots are set up with addresses inside the voice's own sources and destinations, so a voice
// must stay where it is once started: a copied or moved one would have slots still working on the
// old arrays.
struct Voice
{
    void start(Owner& owner, float velocity, float key)
    {
        // These three are written once and hold for the voice's life; tick() refreshes only the
        // envelope and modulator entries.
        sources[ModSource::Velocity] = velocity;
        sources[ModSource::Key] = key;
        sources[ModSource::Constant] = 1.0f;
        filterEnvelope.start(owner.filterEnvelope, velocity, key);
        ampEnvelope.start(owner.ampEnvelope, velocity, key);
        for (int i = 0; i < 4; ++i)
            startModulator(lfos[i], owner.lfos[i], i == 0);
        configureModSlot(slots[0], &sources[ModSource::Lfo1], &sources[ModSource::ModWheel], 0.5f,
                         &destinations[ModDestination::Pitch], 0.1f, 0, owner.timing);
        configureModSlot(slots[1], &sources[ModSource::Lfo2], nullptr, 0.5f, &destinations[ModDestination::Amp],
                         0.3f, 3, owner.timing);
        // Matrix rows follow the fixed slots: row 0 lands in slots[2], and sixteen used rows give
        // a slotCount of 18.
        for (int row = 0; row < owner.matrix.usedRows; ++row)
            configureModSlotFromRow(slots[kFixedSlots + row], owner.matrix.rows[row], sources, destinations,
                                    owner.timing);
        slotCount = kFixedSlots + owner.matrix.usedRows;
    }

    void tick()
    {
        // Destinations restart from neutral values on each tick, zero except for Amp at one, so
        // the previous tick's results do not carry over.
        for (float& d : destinations)
            d = 0.0f;
        destinations[ModDestination::Amp] = 1.0f;
        sources[ModSource::FilterEnvelope] = filterEnvelope.advance();
        sources[ModSource::AmpEnvelope] = ampEnvelope.advance();
        sources[ModSource::Lfo1] = lfos[0].tick();
        sources[ModSource::Lfo2] = lfos[1].tick();
        sources[ModSource::Lfo3] = lfos[2].tick();
        sources[ModSource::Lfo4] = lfos[3].tick();
        // Runs last, so the slots see the envelope and modulator values of this tick and not those
        // of the one before.
        runModSlots(slots, slotCount);
    }

    EnvelopeState filterEnvelope;
    EnvelopeState ampEnvelope;
    ModulatorState lfos[4];
    float sources[ModSource::Count] = {};
    float destinations[ModDestination::Count] = {};
    ModSlot slots[kFixedSlots + ModMatrix::kRows];
    int slotCount = 0;
};

// One control tick of N voices; the items processed are voice ticks.
void BM_VoiceModulationTick(benchmark::State& state)
{
    Owner owner;
    // Sized in full before any voice starts, because growing the vector later would relocate
    // voices their slots point into.
    std::vector<Voice> voices(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < voices.size(); ++i)
        voices[i].start(owner, 0.5f + 0.01f * static_cast<float>(i % 40), 0.05f * static_cast<float>(i % 24));
    for (auto _ : state) {
        for (Voice& v : voices)
            v.tick();
        benchmark::DoNotOptimize(voices.data());
        benchmark::ClobberMemory();
    }
    // With 64 voices an iteration counts 64 items. At 1500 ticks a second, 1.5 million items per
    // second equals 1000 voices in real time.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VoiceModulationTick)->Arg(1)->Arg(16)->Arg(64);

// Rebuilding a voice's slots after a matrix change.
void BM_ConfigureSlots(benchmark::State& state)
{
    Owner owner;
    Voice voice;
    voice.start(owner, 0.8f, 0.0f);
    for (auto _ : state) {
        // Starts past the fixed slots, which stay as start() left them.
        for (int row = 0; row < owner.matrix.usedRows; ++row)
            configureModSlotFromRow(voice.slots[kFixedSlots + row], owner.matrix.rows[row], voice.sources,
                                    voice.destinations, owner.timing);
        benchmark::DoNotOptimize(voice.slots);
    }
}
BENCHMARK(BM_ConfigureSlots);

} // namespace
