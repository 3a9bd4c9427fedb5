#pragma once
// "ParametricEQ": the stereo eight-band parametric equaliser, with peak
// meters of its output and a twin that draws the curve of the settings the
// owning patch stores (as opposed to the live ones automation moves).
//
// Threads: meters and curves are asked for from an editor's thread. The
// peaks are atomics the audio thread raises and the reader halves. The twin
// is built and filled on the requesting thread and published by an atomic
// pointer; the audio thread never touches it, and the live bands are never
// set from the requesting thread.
#include "engine/core/FourCC.h"
#include "engine/fx-tone/ParametricEQBase.h"

#include <atomic>

namespace Nox::T8 {

class ParametricEQ : public ParametricEQBase
{
public:
    static constexpr int kDataTwinCurve = 28;
    static constexpr int kDataMeterLeft = nox::fourcc("ltmo");
    static constexpr int kDataMeterRight = nox::fourcc("rtmo");

    ParametricEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~ParametricEQ() override;

    bool prepare(vxStreamInfo* info) override;
    const void* getData(int id, int* length) override;

    // Null until the first twin request.
    const ParametricEQ* twin() const { return m_twin.load(std::memory_order_acquire); }

protected:
    int renderedChannels() const override { return 2; }
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    const void* twinCurve(int* length);
    const void* readMeter(int side, int* length);

    std::atomic<float> m_peak[2] = {};
    std::atomic<float> m_previousPeak[2] = {};
    float m_meterReply = 0.0f;
    std::atomic<bool> m_metering{false};
    std::atomic<ParametricEQ*> m_twin{nullptr};
    std::atomic<bool> m_twinBusy{false};
};

} // namespace Nox::T8
