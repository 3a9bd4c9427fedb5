#pragma once
// "Dyn3Compressor": a simpler stereo compressor with a soft knee. A peak
// envelope is turned into a base-2 logarithm by table; the gain law is three
// quadratic pieces (below, in and above the knee) whose coefficients glide
// every 8 samples; make-up gain follows. Levels and gains are in log2
// units (one unit is 6.0206 dB).
//
// Threads: the meters are asked for from an editor's thread; they are
// atomics the audio thread raises or lowers and the request reads and
// resets.
#include "engine/core/FourCC.h"
#include "engine/fx-tone/DynamicsMeters.h"
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>

namespace Nox::T8 {

class Dyn3Compressor : public ToneEffect
{
public:
    enum Parameter
    {
        kThreshold, kRatio, kKnee, kAttack, kRelease, kOutput,
        kParameterCount,
    };
    static constexpr int kDataOutputLeft = nox::fourcc("omtl");
    static constexpr int kDataOutputRight = nox::fourcc("omtr");
    static constexpr int kDataReduction = nox::fourcc("rmtl");
    static constexpr int kDataReductionAgain = nox::fourcc("rmtr");
    static constexpr int kDataMeter = nox::fourcc("metr");
    static constexpr int kTableSize = 4097;
    static constexpr int kGlideInterval = 8;
    static const vxParameterInfo kTable[kParameterCount];

    Dyn3Compressor(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    const void* getData(int id, int* length) override;

    // log2 of an envelope by the table (entry 0 is -10), before the knee's
    // lower end is taken off.
    static float logLevel(float envelope);

    // What the gain law works with: the nine coefficients (below, in and
    // above the knee, a b c each), the make-up, the knee's lower end and
    // width.
    struct Law
    {
        float coefficients[9] = {};
        float makeUp = 0.0f;
        float lower = 0.0f;
        float width = 0.0f;
    };

    // Working values, for checks on the audio thread.
    float envelope() const { return m_envelope; }
    float attackCoefficient() const { return m_attack; }
    float releaseCoefficient() const { return m_release; }
    const Law& target() const { return m_target; }
    const Law& smoothed() const { return m_smoothed; }
    float glideFactor() const { return m_glide; }
    // The gain change (log2 units) of the smoothed law at level x over the
    // knee's lower end.
    float gainChange(float x) const;

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the envelope rests at 0 and the meters clear.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void setMakeUp();
    void setSegments();

    float m_threshold = 0.0f;
    float m_ratio = 1.0f;
    float m_knee = 0.0f;
    float m_attack = 1.0f;
    float m_release = 1.0f;
    float m_glide = 0.0f;
    Law m_target;
    Law m_smoothed;
    float m_envelope = 0.0f;
    int m_countdown = 1;
    PeakMeter m_peaks[2];
    // The lowest of 1 - 0.15 o (o the gain change) since it was last moved.
    std::atomic<float> m_reduction{1.0f};
    std::atomic<float> m_lastReduction{1.0f};
    float m_reply = 0.0f;
};

} // namespace Nox::T8
