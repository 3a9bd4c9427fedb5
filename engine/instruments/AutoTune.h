#pragma once
// Pitch correction of a monophonic voice toward the nearest note of a key
// and scale: one AutoTuneVoice tracks the mono sum of the input and sings
// at the corrected pitch; a gentle high shelf brightens the result, which
// goes to both channels.
//
// Threads: parameters, prepare and process on the audio thread; getData
// may come from an editor and reads only the atomic meter value.
#include "engine/core/Effect.h"
#include "engine/core/FourCC.h"
#include "engine/instruments/AutoTuneCorrection.h"
#include "engine/instruments/AutoTuneInput.h"
#include "engine/instruments/AutoTuneVoice.h"

#include <atomic>

namespace Nox::T8 {

class AutoTune : public T8Effect, public AutoTuneVoiceUser
{
public:
    enum Parameter
    {
        kRetuneTime,
        kDetection,
        kRange,
        kKey,
        kScale,
        kReference,
        kParameterCount
    };
    static const vxParameterInfo kTable[kParameterCount];
    static constexpr int kDataTune = nox::fourcc("tune");

    AutoTune(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const void* getData(int id, int* length) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override { return m_tail; }

    float targetNote(int voiceIndex, bool voiced, float frequency, float elapsedMs) override;

    const AutoTuneVoice& voice() const { return m_voice; }
    const PitchCorrection& correction() const { return m_correction; }
    int range() const { return m_range; }

private:
    void applyRange();
    void computeShelf();

    AutoTuneVoice m_voice;
    AutoTuneInputStage m_input;
    PitchCorrection m_correction;
    int m_range = 2;
    bool m_rangeChanged = true;
    int m_tail = 0;
    float m_b0 = 1.0f, m_b1 = 0.0f, m_b2 = 0.0f, m_a1 = 0.0f, m_a2 = 0.0f;
    float m_shelf1 = 0.0f, m_shelf2 = 0.0f;
    std::atomic<float> m_meter{0.5f};
    float m_meterReply = 0.5f;
};

} // namespace Nox::T8
