#pragma once
// "Spectral": each channel through its own 2,048-point overlap-add engine
// whose frames are band-limited, gated by level with attack and release,
// randomly dissolved bin by bin (free or on the note grid), optionally
// reduced to the bins near the harmonics of the last played note, and
// turned by random phases above a frequency to widen the image. The dry
// path is delayed by the engine's latency, so the mix lines up.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter, handleEvent and process on the audio thread. The Rate
// record is this instance's own; its type is swapped whole when Sync moves.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/instruments/OverlapFFT.h"

namespace Nox::T8 {

// One channel's engine with the gate's per-bin work as its frame hook.
class SpectralOverlapFFT : public OverlapFFT
{
public:
    static constexpr int kBins = kSize / 2;

    // Every bin's power and gain to 1, gates open, the accumulator to 0.
    void reset();

    // Band limits in float positions (two per bin); a minimum above the
    // maximum stops the band between them.
    int minIndex = 0;
    int maxIndex = kSize;
    // On bin power.
    float minThreshold = 0.0f;
    float maxThreshold = 1.0f;
    // Per frame: 1 follows at once.
    float attack = 1.0f;
    float release = 1.0f;
    float dissolve = 0.0f;
    // Accumulator step per frame; above 1 the gates are drawn again.
    float rate = 1.0f;
    float accumulator = 0.0f;
    float inverseRate = 1.0f / 44100.0f;
    float harmonizeThreshold = 1000.0f;
    bool harmonizeOn = false;
    float fundamental = 220.0f;

    float gain(int bin) const { return m_gain[bin]; }
    bool gated(int bin) const { return m_gate[bin] != 0; }

protected:
    void processSpectrum(float* spectrum, int n) override;

private:
    // How far bin frequency f lies from the harmonics of the fundamental.
    float harmonicDistance(float f) const;

    float m_power[kBins] = {};
    float m_gain[kBins] = {};
    unsigned char m_gate[kBins] = {};
};

class Spectral : public T8Effect
{
public:
    enum Parameter
    {
        kMinFreq, kMaxFreq, kMinLev, kMaxLev, kAttack, kRelease, kDissolve, kSync, kRate, kStereo, kStereoLP,
        kHarm, kHarmOn, kMix, kGain,
        kParameterCount
    };
    static const vxParameterInfo kTable[kParameterCount];
    static constexpr int kLatency = OverlapFFT::kSize;
    static constexpr int kSyncChoices = 11;
    // Note lengths of the sync choices, in beats.
    static const float kNoteBeats[kSyncChoices];

    Spectral(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    // The Rate record as this instance's Sync last chose it.
    const vxParameterInfo* getParameterInfo(int index) override { return m_records.record(index); }
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // The latency and the last frame's memory come after the input stops.
    int tailFrames() const override { return fifthOfSecond + 2 * OverlapFFT::kSize; }

    const SpectralOverlapFFT& engine(int channel) const { return m_engine[channel]; }
    const float* phaseTable(int channel) const { return m_phases[channel]; }
    float mixTarget() const { return m_mix.target; }
    float gainTarget() const { return m_gain.target; }
    bool synced() const { return m_sync; }

private:
    // The engines run on copies of this many input samples at a time.
    static constexpr int kChunk = 256;
    static constexpr int kDryLength = kLatency;

    void apply(int index, float v);
    // The engines' output and the delayed dry signal to the block, with the
    // mix and gain gliding or (the same sums, in vectors) at rest.
    void mixGliding(float* left, float* right, int n);
    void mixSteady(float* left, float* right, int n);
    void applyRate();
    // The transform frames and the dry line, after a block that held a
    // non-finite sample; gains, gates and parameters stay.
    void clearSignal();
    int binIndex(float v) const;

    EffectRecords m_records;
    SpectralOverlapFFT m_engine[2];
    float m_phases[2][OverlapFFT::kSize];
    // The chunk's input, left and right, then the engines' output.
    float m_block[4][kChunk];
    float m_dry[2][kDryLength];
    int m_dryPosition = 0;
    Glide m_mix;
    Glide m_gain;
    bool m_sync = false;
    float m_noteBeats = 1.0f;
    double m_beatsPerSample = 0.0;
};

} // namespace Nox::T8
