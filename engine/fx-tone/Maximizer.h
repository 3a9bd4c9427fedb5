#pragma once
// "Maximizer": a look-ahead loudness maximizer. The input is raised by the
// threshold gain, its lows are optionally folded to mono, and the sum and
// difference paths are delayed by the look-ahead while the gain is planned
// ahead of every peak; the delayed signal is multiplied by the gain and the
// ceiling. "Hard" limits at the ceiling, "Soft" saturates below it. Below a
// tenth of its range the look-ahead is short (8 frames) and the gain follows
// a decaying envelope over the frames that look-ahead holds.
//
// The stored signal is the sum of both channels, not their average: a
// centred signal comes out at twice a channel's level.
//
// Threads: process and setParameter on the audio thread. Data requests come
// from an editor's thread: the meters are atomics the audio thread writes,
// and what 'LAH5' or the first 'ltcy' set up for process reaches it at the
// start of its next block.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/FourCC.h"
#include "engine/fx-tone/PeakControlMeters.h"
#include "engine/fx-tone/ToneFrame.h"

#include <algorithm>
#include <atomic>

namespace Nox::T8 {

class Maximizer : public ToneEffect
{
public:
    enum Parameter
    {
        kThreshold, kCeiling, kLookAhead, kRelease, kKnee, kLowMono,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    static constexpr int kDataLatencySetUp = nox::fourcc("LAH5");
    static constexpr int kDataLatency = nox::fourcc("ltcy");
    static constexpr int kDataPeak = nox::fourcc("metr");
    static constexpr int kDataPeakLeft = nox::fourcc("omtl");
    static constexpr int kDataPeakRight = nox::fourcc("omtr");
    static constexpr int kDataGain = nox::fourcc("met2");
    static constexpr int kDataReductionLeft = nox::fourcc("rmtl");
    static constexpr int kDataReductionRight = nox::fourcc("rmtr");

    // Shaping of the planned reduction over the eight chunks of the look-ahead.
    static const float kShape[8];

    Maximizer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // The frame's tail, or the LF-mono filter's decay from full scale to the
    // silence floor when that is longer (over two seconds with LF mono off:
    // its 1 Hz corner lets go of the side's lows slowly).
    int tailFrames() const override { return std::max(ToneEffect::tailFrames(), m_lowMonoTail); }
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // Working values, for checks on the audio thread.
    int lookAheadFrames() const { return m_lookAhead; }
    bool shortMode() const { return m_short; }
    float smoothedGain() const { return m_smoothed; }
    const Glide& inputGain() const { return m_inputGain; }
    const Glide& ceiling() const { return m_ceiling; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    void tailEnded(int frames) override;

    // Once per block: a look-ahead set up by a request is taken here.
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void setLookAhead(int chunk, bool shortMode);
    // The look-ahead 'LAH5' asks for, announced as the stored value.
    int takeLatencySetUp();
    void render(float* left, float* right, int frames);
    // The gain of each frame just written, oldest first, and the delayed
    // output under it; `first` is where the oldest was written.
    void planLong(float* left, float* right, int frames, int first, float& lowest);
    void planShort(float* left, float* right, int frames, int first, float& lowest);
    void emit(float* left, float* right, int frame, float gain);
    void stepRead(int nextWrite);
    int wrap(int index) const;
    const void* answer(float value, int* length);

    // The two delay lines (sum plus high difference, sum minus it), written
    // backwards.
    DelayBuffer m_lineA, m_lineB;
    int m_span = 0;      // lines' length
    int m_capacity = 0;  // longest piece a render takes
    int m_write = 0;
    int m_read0 = 0, m_read1 = 0;
    float m_fade = 0.0f;

    Glide m_inputGain, m_ceiling;
    float m_lowMono = 0.0f;
    int m_lowMonoTail = 0;
    float m_l1 = 0.0f, m_l2 = 0.0f;
    float m_knee = 0.0f;
    float m_releaseSet = 0.0f;
    float m_releaseUsed = 0.0f;
    int m_chunk = 1;
    int m_lookAhead = 8;
    bool m_short = true;
    // Frames still to go out after a change of the look-ahead that the plan
    // may not have seen (read at the old delay, or written before the
    // change): each is held to the knee's law on its own.
    int m_unplanned = 0;

    int m_chunkCount = 0;
    float m_chunkPeak = 0.0f;
    float m_schedule[8] = {};
    float m_base = 1.0f;
    float m_increment = 0.0f;
    float m_smoothed = 1.0f;
    float m_previousSum = 0.0f;
    // The short mode's envelope: the newest peaks, from the frame going out
    // on, and the decay per frame away from it.
    DelayBuffer m_recent;
    int m_recentAt = 0;
    float m_shortKeep = 1.0f;
    float m_shortCloser = 1.0f;
    float m_shortNewest = 1.0f;

    HeldPeakMeter m_peak, m_peakLeft, m_peakRight;
    LowestGainMeter m_lowest;
    std::atomic<float> m_lastGainReading{1.0f};
    std::atomic<int> m_latency{8};
    std::atomic<bool> m_latched{false};
    // Chunk length set up by a request, -1 when none is waiting.
    std::atomic<int> m_pendingChunk{-1};
    float m_reply = 0.0f;
    int m_latencyReply = 0;
};

} // namespace Nox::T8
