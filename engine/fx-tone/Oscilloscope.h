#pragma once
// "Oscilloscope": lets an editor draw a triggered picture of the signal
// passing through. The audio is left untouched; the module keeps the last
// quarter second of left plus right in a ring, remembers where the latest
// upward zero crossing fell, and on request fills the caller's array with
// scaled minimum/maximum pairs of the 20 ms before that crossing. It has no
// parameters.
//
// After its input falls silent it writes silence into the ring until the
// ring holds nothing else, so the picture settles to a flat line, then it
// leaves the buffers alone.
//
// Threads: prepare allocates the ring (non-audio side); process runs on the
// audio thread. A request (setData 0) comes from an editor's thread and
// reads the ring without a lock, each value whole: a read while the ring is
// written can only mis-draw the picture.
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class Oscilloscope : public ToneEffect
{
public:
    static constexpr int kDataPicture = 0;
    static constexpr int kMaxPoints = 1000;
    // The request: int32 count, 4 bytes, then a pointer to count pairs of
    // int16 (minimum, maximum).
    struct Request
    {
        std::int32_t count;
        std::int32_t unused;
        std::int16_t* points;
    };
    static_assert(sizeof(Request) == 16, "the request is passed as 16 bytes");

    Oscilloscope(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Oscilloscope() override;

    bool prepare(vxStreamInfo* info) override;
    bool setData(int id, const void* data, int length) override;
    // No tail: a silent input has nothing left to show.
    int tailFrames() const override { return 0; }

    int ringLength() const { return m_ring.length; }
    float triggerPosition() const { return m_trigger.load(std::memory_order_relaxed); }

protected:
    void parameterChanged(int) override {}
    int renderedChannels() const override { return 2; }
    bool workPending() const override { return m_silenceOwed > 0; }
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void reset();
    bool fill(std::int16_t* out, int count) const;

    DelayBuffer m_ring;
    std::atomic<int> m_write{0};
    std::atomic<float> m_trigger{0.0f};
    std::atomic<float> m_rate{44100.0f};
    float m_previous = 0.0f;
    bool m_silentInput = false;
    // Frames of silence still to write before the ring holds only silence.
    int m_silenceOwed = 0;
};

} // namespace Nox::T8
