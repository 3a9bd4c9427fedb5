#pragma once
// "VintageTremolo": a stereo tremolo and auto-panner with one LFO, a smooth
// or a square gain curve and optional sync to the host's bar grid.
//
// Other modules build one into themselves (the electric piano's tremolo and
// pan stage): the owner constructs it with itself as parent and its own
// stream information, calls its prepare at the start of its own, forwards
// transportChanged, sets Depth, Sync (then Rate again), Rate and Mode through
// setParameter, runs process in place over its own output buffers with the
// same frames, offset and flags, and deletes it through the virtual
// destructor. Nothing else is part of that contract.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter, transportChanged and process on the audio thread (expf only
// in setParameter). No allocation, no lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class VintageTremolo : public TimeEffect
{
public:
    static constexpr int kParameterCount = 6;
    enum Index { kDepth, kSync, kRate, kShape, kSyncPhase, kMode };

    VintageTremolo(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~VintageTremolo() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // LFO phase (0..1) as the next block starts from; for tests and displays.
    float lfoPhase() const { return m_phase; }
    float lfoIncrement() const { return m_increment; }

private:
    void parameterChanged(int index) override;
    void applyRate();
    void lockToBar();

    bool m_square = false;
    Glide m_depthGlide; // 1.3 x Depth, for the smooth curve
    float m_depth = 0.0f;
    float m_increment = 0.0f;    // cycles per sample
    float m_syncedFactor = 0.0f; // cycles per beat
    float m_syncPhaseOffset = 0.0f;
    float m_rightOffset = 0.0f;
    float m_rise = 0.0f;
    float m_threshold = 0.0f;
    float m_fall = 0.0f;
    float m_phase = 1.0f;
    float m_gainLeft = 1.0f;
    float m_gainRight = 1.0f;
};

} // namespace Nox::T8
