#pragma once
// The per-voice effects of the sampled drum pads: each pad runs up to three
// slots in series, each slot one of twelve kinds with six generic parameters
// whose label, type and default depend on the kind.
//
// PerVoiceFxParams keeps a slot's coefficients (one set per kind, so a kind
// switched back finds the coefficients it had); PerVoiceFx is the running
// state that processes interleaved stereo frames in place.
//
// Threads: init runs where the owner prepares; setParameter on the thread
// that sets the owner's parameters; reset and process on the audio thread.
// Nothing here allocates or locks; exp and cos run only in setParameter and
// at the control rates.
#include <atomic>
#include <array>

class vxParameterType;

namespace Nox::T8 {

class PerVoiceFxParams
{
public:
    enum Kind
    {
        kNone = 0,
        kEq,
        kParaEq,
        kFilter,
        kLimiter,
        kComp,
        kGate,
        kAutopan,
        kPhaser,
        kClip,
        kTube,
        kCrush,
        kRingMod,
        kKindCount
    };
    static constexpr int kParameters = 6;
    // The choice list of the kind parameter.
    static constexpr const char* kKindChoices =
        "None|EQ|Para EQ|Filter|Limiter|Comp|Gate|Autopan|Phaser|Clip|Tube|Crush|Ring Mod";

    PerVoiceFxParams() = default;
    virtual ~PerVoiceFxParams() = default;

    // Stores the rate, block size and the owner's six values (kept by
    // reference), then computes every kind's coefficients; the kind is left
    // at None.
    void init(float samplePeriod, int maxBlockSize, const float* values);
    // Recomputes the current kind's coefficients that depend on p.
    void setParameter(int p, float x);
    // The type of parameter p under the current kind; writes the kind's
    // label and default. A parameter the kind does not use is a plain 0..1
    // value with default 0.5 and, unless the label names a generic slot
    // parameter ("FX1 P2"), an empty label.
    vxParameterType* getParameterInfo(int p, const char** label, float* defaultValue) const;

    void setKind(int kind) { m_kind = (kind >= 0 && kind < kKindCount) ? kind : kNone; }
    int kind() const { return m_kind; }
    float rampRate() const { return m_rampRate; }

private:
    friend class PerVoiceFx;

    float value(int p) const { return m_values ? m_values[p] : 0.5f; }

    float m_samplePeriod = 1.0f / 44100.0f;
    float m_controlReciprocal = 0.01f;
    int m_controlInterval = 100;
    // Set on the audio thread by the slot's kind switch; an editor's record
    // read follows it from another thread.
    std::atomic<int> m_kind{kNone};
    const float* m_values = nullptr;
    float m_rampRate = 32.0f / 44100.0f;

    // Constants shared by the kinds, set by init.
    float m_filterAttack = 0.0f;
    float m_filterRelease = 0.0f;
    float m_crushSmoothing = 0.0f;

    struct Eq
    {
        float lowGain = 0, lowCoefficient = 0, highGain = 0, highCoefficient = 0, midGain = 0;
        float midDamping = 0.9f, midCoefficient = 0;
    } m_eq;
    struct ParaEq
    {
        float gain = 0, damping = 1, coefficient = 0;
    } m_paraEq;
    struct Filter
    {
        float f0 = 0, damping = 1, mix = 0, envelopeAmount = 0;
        bool highPass = false;
    } m_filter;
    struct Dynamics // Limiter and Comp
    {
        float drive = 1, level = 1, attack = 1, release = 1;
    } m_limiter, m_comp;
    struct Gate
    {
        float threshold = 0, range = 0, attack = 1, release = 1, holdStep = 0;
    } m_gate;
    struct Autopan
    {
        float phaseStep = 0, depth = 0, tremolo = 0, width = 0;
    } m_autopan;
    struct Phaser
    {
        float phaseStep = 0, depth = 0, centre = 0, mix = 0, feedback = 0;
    } m_phaser;
    struct Clip // Clip and Tube
    {
        float drive = 1, tone = 1, level = 0, thru = 0, crossover = 0;
    } m_clip, m_tube;
    struct Crush
    {
        float rate = 1, random = 0, levels = 1, offset = 100.001f, mix = 0;
    } m_crush;
    struct RingMod
    {
        float phaseStep = 0, frequencyModulation = 0, noise = 0, mix = 0;
    } m_ringMod;
};

class PerVoiceFx
{
public:
    // Binds to params (null keeps the current ones), takes over their kind
    // and clears or preloads that kind's state.
    void reset(const PerVoiceFxParams* params);
    // Processes count interleaved stereo frames in place; resets first when
    // the params' kind changed since the last reset.
    void process(float* frames, int count);

    int resetKind() const { return m_kind; }

private:
    // A value that moves to its target in equal steps over a block.
    struct Ramp
    {
        float value = 0.0f;
        float step = 0.0f;
        void begin(float target, float rate)
        {
            const float d = target - value;
            if (d < 0.001f && d > -0.001f) {
                value = target;
                step = 0.0f;
            } else {
                step = d * rate;
            }
        }
        float next() { return value += step; }
    };

    static constexpr int kRamps = 3;
    // The coefficients a kind's ramps follow, in ramp order; null where the
    // kind uses fewer ramps.
    using RampSources = std::array<const float*, kRamps>;
    static RampSources rampSources(const PerVoiceFxParams& p, int kind);

    // The walk of every kind: steps the first `Ramps` ramps once a frame and
    // calls body(frame, first, second, third ramp value) for each
    // interleaved stereo frame; a value past `Ramps` is 0.
    template <int Ramps, class Body>
    void rampedFrames(float* frames, int count, Body body)
    {
        static_assert(Ramps >= 1 && Ramps <= kRamps, "a kind ramps one to three values");
        for (int i = 0; i < count; ++i) {
            float value[kRamps] = {};
            for (int r = 0; r < Ramps; ++r)
                value[r] = m_ramps[r].next();
            body(frames + 2 * i, value[0], value[1], value[2]);
        }
    }

    void processEq(float* frames, int count);
    void processParaEq(float* frames, int count);
    void processFilter(float* frames, int count);
    void processLimiter(float* frames, int count);
    void processComp(float* frames, int count);
    void processGate(float* frames, int count);
    void processAutopan(float* frames, int count);
    void processPhaser(float* frames, int count);
    void processClip(float* frames, int count);
    void processTube(float* frames, int count);
    void processCrush(float* frames, int count);
    void processRingMod(float* frames, int count);

    const PerVoiceFxParams* m_params = nullptr;
    int m_kind = PerVoiceFxParams::kNone;
    int m_counter = 0;
    float m_state[24] = {};
    Ramp m_ramps[kRamps];
};

} // namespace Nox::T8
