#pragma once
// The pitch meter effect (registered as "PitchDetector"): passes its input
// through untouched and, once per block, finds the period of the mono sum
// with a PeriodFinder, published as a note text ('txTg', for example
// "A4 +0.3 (440.077 Hz)", "--" without a period) and a frequency meter
// ('tune', 100 Hz reads 0 and 600 Hz reads 1).
//
// Threads: parameters, prepare and process on the audio thread; getData
// may come from an editor and reads only the atomic period.
#include "engine/core/Effect.h"
#include "engine/core/FourCC.h"
#include "engine/instruments/AutoTuneVoice.h"

#include <atomic>

namespace Nox::T8 {

class PitchDetectorDisplay : public T8Effect
{
public:
    enum Parameter
    {
        kRange,
        kParameterCount
    };
    static const vxParameterInfo kTable[kParameterCount];
    static constexpr int kDataText = nox::fourcc("txTg");
    static constexpr int kDataTune = nox::fourcc("tune");
    static constexpr int kTextSize = 68;

    PitchDetectorDisplay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const void* getData(int id, int* length) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // The last period in samples, -1 when none.
    float period() const { return m_period.load(std::memory_order_relaxed); }
    const PeriodFinder& finder() const { return m_finder; }
    // The note text of a period at a rate into `out` (kTextSize bytes);
    // answers its length.
    static int noteText(char* out, float period, float rate);

private:
    PeriodFinder m_finder;
    bool m_allocated = false;
    int m_hint = -1;
    std::atomic<float> m_period{-1.0f};
    std::atomic<float> m_rateForText{44100.0f};
    char m_text[kTextSize] = {};
    float m_meterReply = 0.5f;
};

} // namespace Nox::T8
