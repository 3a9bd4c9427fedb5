#pragma once
// The frame the economy, spring and non-linear reverbs share: this
// instance's parameter records, intake with the value a parameter had
// before, the 'PTCC' request that makes a reverb fully wet, one block's
// silence protocol, the Width and Mix law, the wet gain's mute while a
// rebuild is pending, and the pre-delay type. Each reverb writes its table,
// derivations and DSP.
//
// Threads: construction on the side that builds the module (copies the
// table); setData from the non-audio side; setParameter and process on the
// audio thread, without allocation or lock.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"

#include <atomic>

namespace Nox::T8 {

// The memory of the economy and spring reverbs: the input ring that the
// pre-delay and the diffusers read, and four lines. Sized on the non-audio
// side.
struct ReverbLines
{
    DelayBuffer ring;
    DelayBuffer lines[4];
    int ringWrap = 0;
    int lineWrite = 0;
    int lineLength = 0;

    // Empty, the ring holding `ringSeconds` and one frame more, each line
    // `lineSeconds` and `lineExtra` frames more.
    void size(float rate, double ringSeconds, double lineSeconds, int lineExtra);
    void lineData(float* out[4])
    {
        for (int k = 0; k < 4; ++k)
            out[k] = lines[k].data.get();
    }
};

class SmallReverb : public T8Effect
{
public:
    static constexpr int kNoMix = -1;

    ~SmallReverb() override;

    // An index outside the table is ignored; the value is made sane, stored
    // (observers hear of it) and derived with the value it replaces.
    void setParameter(int index, float value) override;
    // 'PTCC' (a reverb with a Mix) makes this instance fully wet: its Mix
    // default and stored value become 1, and the wet and dry targets of a
    // full Mix are taken at the next block.
    bool setData(int id, const void* data, int length) override;

    // How long the output may stay above 1e-5 after the input stopped.
    int tailFrames() const override { return m_tailFrames; }

    // The pre-delay type of the three tables: 0 to 250 ms, squared.
    static vxParameterTypeSquared& preDelayType();

    // For tests and displays.
    bool rebuildPending() const { return m_rebuildPending; }
    float wetTarget() const { return m_wet.target; }
    float dryTarget() const { return m_dry.target; }
    float widthTarget() const { return m_width.target; }
    float currentWet() const { return m_wet.current; }

protected:
    // Width sets the cross gain 0.5 - 0.5 w; Mix m the dry gain 1 - m^2 and
    // the wet gain (wet - widthDip w) times the shaped mix.
    struct MixLaw
    {
        int width;
        int mix;
        float wet;
        float widthDip;
    };
    // Values that move less than this between two settings rebuild nothing.
    static constexpr float kChangeThreshold = 0.001f;
    // Added where the networks would decay into denormals.
    static constexpr float kBias = 1e-8f;

    SmallReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                int mixIndex, const MixLaw& mixLaw);

    // Derives working values from the stored value of `index` (in range),
    // knowing the value it had before.
    virtual void parameterChanged(int index, float previous) = 0;
    // The wet and dry targets of a full Mix, on the audio thread.
    virtual void takeFullyWet() {}
    // Derives every stored value in index order (each as if unchanged).
    void deriveAll();

    // One output frame of the Width and Mix law: `centre` on both sides,
    // `left` and `right` each on its own and crossed by Width, over the dry
    // input.
    void mixFrame(float centre, float left, float right, float x0, float x1, float& out0, float& out1)
    {
        const float width = m_width.next();
        const float wet = m_wet.next();
        const float dry = m_dry.next();
        const float cross = (right - left) * width;
        out0 = (centre + left + cross) * wet + dry * x0;
        out1 = (centre + right - cross) * wet + dry * x1;
    }

    // Start of process: false when there is nothing to process into.
    static bool usable(float** buffers, int frames, const unsigned* flags)
    {
        return flags && frames > 0 && buffers && buffers[0] && buffers[1];
    }
    // Silence protocol at a block's start with the countdown reloaded at
    // `silenceTail`: true when the block runs, while the tail runs or
    // `pending` work needs it (then `audible` is false: the output is marked
    // silent at the end). Takes up a fully-wet request.
    bool beginBlock(float** buffers, int frames, int offset, unsigned* flags, bool pending, bool& audible);
    // End of a block that ran: the flags say so and an audible tail (above
    // 1e-6) reloads the countdown.
    void endBlock(float** buffers, int frames, int offset, unsigned* flags, unsigned flagsAtStart, bool audible);

    // Samples per second as the one-pole coefficient of `hz` wants it.
    float coefficientOf(float hz) const { return onePoleCoefficient(hz * inverseRate); }
    float mixValue() const { return m_mixIndex >= 0 ? loadValue(m_mixIndex) : 0.0f; }

    // Applies Width or Mix when `index` is one of them.
    void mixChanged(int index);
    // The mix law's shape of m: 2 m^2 below a half, m above.
    virtual float shapedMix(float m) const { return m < 0.5f ? 2.0f * m * m : m; }
    // Width, dry and wet gains take their targets.
    void settleMix();
    // Start of process of a reverb whose memory is `sized`: usable, then
    // beginBlock with a pending rebuild, then serveRebuild with `below`.
    bool startBlock(float** buffers, int frames, int offset, unsigned* flags, bool sized, float below,
                    bool& audible);
    // After beginBlock: a pending rebuild takes place once the wet gain has
    // fallen below `below`; the mute counts down.
    void serveRebuild(int frames, float below);
    // Rebuilds the network from the stored values.
    virtual void rebuild() = 0;
    // The wet gain's glide for a block: towards 0 while a rebuild is pending
    // or the mute runs.
    void beginWetGlide();
    // Width, dry and wet glides for a block, the wet one as above.
    void beginMixGlides()
    {
        m_width.beginBlock(controlStep);
        m_dry.beginBlock(controlStep);
        beginWetGlide();
    }

    Glide m_wet, m_dry, m_width;
    int m_muteCountdown = 0;
    bool m_rebuildPending = false;

    int m_silenceTail = 0;
    int m_tailFrames = 0;

private:
    void applyMix();

    EffectRecords m_records;
    int m_mixIndex;
    MixLaw m_mixLaw;
    std::atomic<bool> m_fullyWetRequest{false};
};

} // namespace Nox::T8
