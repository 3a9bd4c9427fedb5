#pragma once
// The frame the economy, spring and non-linear reverbs share: this
// instance's parameter records, intake with the value a parameter had
// before, the 'PTCC' request that makes a reverb fully wet, and one block's
// silence protocol. Each reverb writes its table, derivations and DSP.
//
// Threads: construction on the side that builds the module (copies the
// table); setData from the non-audio side; setParameter and process on the
// audio thread, without allocation or lock.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"

#include <atomic>

namespace Nox::T8 {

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

protected:
    SmallReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                int mixIndex);

    // Derives working values from the stored value of `index` (in range),
    // knowing the value it had before.
    virtual void parameterChanged(int index, float previous) = 0;
    // The wet and dry targets of a full Mix, on the audio thread.
    virtual void takeFullyWet() {}
    // Derives every stored value in index order (each as if unchanged).
    void deriveAll();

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

    int m_silenceTail = 0;
    int m_tailFrames = 0;

private:
    EffectRecords m_records;
    int m_mixIndex;
    std::atomic<bool> m_fullyWetRequest{false};
};

} // namespace Nox::T8
