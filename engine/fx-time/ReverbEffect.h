#pragma once
// What the stereo and surround reverb modules share: their parameter list
// and its types, per-instance records, parameter intake, the width curve,
// the glide of the four mix gains, the decay limit a disabled patch asks
// for ('T8zz'), the tail estimate, the work buffers, how the parameters
// both apply alike reach their engines, and the start of a block.
//
// Threads: construction on the side that builds the module (allocates);
// setParameter, prepare's re-application and process on the audio thread;
// setData may come from any thread: its requests are atomic and served at
// the next block.
#include "engine/core/EffectFrame.h"
#include "engine/core/FourCC.h"
#include "engine/fx-time/ReverbTail.h"
#include "engine/fx-time/TimeFrame.h"

#include <atomic>

namespace Nox::T8 {

// The reverb time (v + 0.45) / (1 - v) seconds: shown with one decimal and
// "+inf" above 0.99; a typed time t reads back as (t - 0.45) / (t + 1),
// limited to 0..1.
class vxParameterTypeW2RevT : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeW2RevT() : vxParameterTypeFloat("%.1f", "s", 0.45f, 144.0f) {}

    static float seconds(float v) { return (v + 0.45f) / (1.0f - v); }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// The surround module's own reverb-time type; it shows and parses alike.
class vxParameterTypeW5RevT : public vxParameterTypeW2RevT
{
public:
    using vxParameterTypeW2RevT::vxParameterTypeW2RevT;
};

// A symmetric width matrix: (x, y) becomes (a x + b y, b x + a y).
struct ReverbWidth
{
    float a = 1.0f;
    float b = 0.0f;

    // From a normalised width v: v = 0 nearly mono (0.5082, 0.4918), 0.5
    // (0.8716, 0.0013), 1 wide (1.1912, -0.5956).
    static ReverbWidth of(float v);
};

// The choice texts and types of one module's table. Built once per module
// type at first use, then only read.
struct ReverbTypes
{
    vxParameterTypeSquared preDelay{"%.0f", "ms", 0.0f, 250.0f};
    vxParameterTypeSquared reverbDelay{"%.0f", "ms", 0.0f, 250.0f};
    vxParameterTypeExp highFrequency{nullptr, "Hz", 2000.0f, 20000.0f};
    vxParameterTypeExp lowFrequency{nullptr, "Hz", 20.0f, 2000.0f};
    vxParameterTypeString roomTypes;

    explicit ReverbTypes(const char* choices) : roomTypes(choices) {}
};

class ReverbEffect : public T8Effect
{
public:
    enum Index {
        kPreDelay, kERGain, kRoomSize, kRTimeMain, kRTimeHigh, kRTFreqHigh, kHighCut, kMix, kInWidth,
        kERType, kERSpread, kReverbDelay, kDensity, kAmbience, kRTimeLow, kRTFreqLow, kOutWidth,
        kParameterCount
    };
    static constexpr int kDecayLimit = nox::fourcc("T8zz");
    // Above these the decay limit holds the tail's settings.
    static constexpr float kLimitMain = 0.7f;
    static constexpr float kLimitBand = 0.5f;

    ~ReverbEffect() override;

    void setParameter(int index, float value) override;
    // 'T8zz': the tail decays no longer than at "Rev Time" 70 % and both band
    // settings at 50 %, from the next block, while the stored values stay;
    // the next change of such a parameter lifts its limit.
    bool setData(int id, const void* data, int length) override;

    // The 17 records of a module's table, with that module's types.
    static void fillTable(vxParameterInfo* table, ReverbTypes& types, vxParameterType& revTime, std::int32_t erFlags);

    // For tests and displays.
    ReverbWidth outputWidth() const { return m_outputWidth; }
    float targetGain(int which) const { return m_gains[which].target; }
    int allocatedBlock() const { return m_allocatedBlock; }

protected:

    // `publicCount` of the records are host-visible.
    ReverbEffect(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int publicCount,
                 ReverbTailControl& tail);

    // Applies the stored value of `index` to the engines.
    virtual void parameterChanged(int index) = 0;
    // Every stored value in index order.
    void deriveAll();
    // Start of a block: the decay limit when one was asked for.
    void serveDecayLimit();
    // The frames the output may go on after the input stops: the silence
    // countdown, the longest tap, and as many passes through the longest
    // chain as the loop gain needs to fall 120 dB.
    int estimateTail(int longestTap, int longestPass) const;

    // The mix gains: dry, wet, reflections, tail.
    enum Gain { kDry, kWet, kReflections, kTail, kGains };
    void snapGains();
    void beginGlides();

    // Sizes `count` work buffers for the stream's largest block when it grew
    // (non-audio side).
    void sizeWork(const vxStreamInfo* info, DelayBuffer* work, int count);
    // The end of prepare: every stored value applied at once while the
    // engines are not live, then the gains settled.
    template <class Early, class Tail>
    void applyAllAtOnce(Early& early, Tail& tail)
    {
        early.setLive(false);
        tail.setLive(false);
        deriveAll();
        early.setLive(true);
        tail.setLive(true);
        snapGains();
    }
    // Applies a parameter that both reverbs take alike to the engines and
    // gains; the High Cut and the input width are each module's own.
    template <class Early, class Tail>
    void applyShared(int index, Early& early, Tail& tail);
    // Start of process: true when the block renders, while the tail runs or
    // an engine still fades a change; then buffers nobody rendered into are
    // zeroed and non-finite input reads as silence. Otherwise the output is
    // marked silent. Input reloads the countdown with a fifth of a second
    // past the longest pre-delay and reflection, so the silent gap before
    // the first reflection of a lone sound does not cut it; the end-of-block
    // scan then keeps it running while the output sounds.
    template <class Early, class Tail>
    bool blockRenders(float** buffers, int channels, int frames, int offset, unsigned* flags, const Early& early,
                      const Tail& tail)
    {
        if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond + early.longestTap()) &&
            !early.pending() &&
            !tail.pending()) {
            EffectSilence::goneSilent(flags);
            return false;
        }
        dropNonFiniteInput(buffers, channels, frames, offset, *flags);
        EffectSilence::clearUnrendered(buffers, channels, frames, offset, *flags);
        return true;
    }

    EffectRecords m_records;
    Glide m_gains[kGains];
    ReverbWidth m_outputWidth;
    int m_allocatedBlock = 0;

private:
    ReverbTailControl& m_tailControl;
    std::atomic<bool> m_limitRequest{false};
};

template <class Early, class Tail>
void ReverbEffect::applyShared(int index, Early& early, Tail& tail)
{
    const float v = loadValue(index);
    const vxParameterInfo* record = m_records.record(index);
    switch (index) {
    case kPreDelay:
        early.setPreDelay(v * v);
        break;
    case kERGain:
        m_gains[kReflections].target = reverbGainCurve(v);
        m_gains[kTail].target = reverbGainCurve(1.0f - v);
        break;
    case kRoomSize:
        tail.setSize(v);
        break;
    case kRTimeMain:
        tail.decayMain = v;
        tail.updateDecayGains();
        break;
    case kRTimeHigh:
        tail.decayHigh = v;
        tail.updateDecayGains();
        break;
    case kRTFreqHigh:
        tail.setHighCrossover(2.0f * record->type->toPlain(v) * inverseRate);
        break;
    case kMix:
        m_gains[kDry].target = reverbGainCurve(v);
        m_gains[kWet].target = reverbGainCurve(1.0f - v);
        break;
    case kERType:
        early.setType(record->type->toIndex(v));
        break;
    case kERSpread:
        early.setSpread(v);
        break;
    case kReverbDelay:
        early.setReverbDelay(v * v);
        break;
    case kDensity:
        tail.setDensity(v);
        break;
    case kAmbience:
        tail.setAmbience(v);
        break;
    case kRTimeLow:
        tail.decayLow = v;
        tail.updateDecayGains();
        break;
    case kRTFreqLow:
        tail.setLowCrossover(2.0f * record->type->toPlain(v) * inverseRate);
        break;
    case kOutWidth:
        m_outputWidth = ReverbWidth::of(v);
        break;
    default:
        break;
    }
}

} // namespace Nox::T8
