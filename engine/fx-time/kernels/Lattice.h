#pragma once
// Kernels that effect and instrument modules embed by value: an all-pole
// lattice synthesis filter with the recursion that feeds it, the quadrature
// network of the frequency shifter, and the state block of the inline
// state-variable filter of the transient shaper and the diode clipper.
//
// Threads: audio thread only, except LatticeFilter::configure, which may
// allocate and belongs in the owner's prepare. No lock anywhere.
#include <memory>

namespace Nox::T8 {

class LatticeFilter
{
public:
    static constexpr int kFrame720 = 720;

    LatticeFilter() = default;
    LatticeFilter(const LatticeFilter&) = delete;
    LatticeFilter& operator=(const LatticeFilter&) = delete;

    // Stores the owner's coefficient and gain sources (which must outlive
    // the filter's use) and the row count. Only a changed order or row count
    // reallocates and zeroes the state rows. Prepare side.
    void configure(const float* coefficients, int order, const float* gain, int rows);

    // One sample with the owner's gain read now. With N rows every state
    // delay spans N samples.
    float tick(float x) { return tick(x, *m_gain); }
    float tick(float x, float gain)
    {
        if (m_rows > 1 && ++m_row >= m_rows)
            m_row = 0;
        float* v = m_state.get() + m_row * (m_order + 1);
        const float* k = m_coefficients;
        float c = gain * x;
        for (int i = m_order - 1; i >= 0; --i) {
            c -= k[i] * v[i];
            v[i + 1] = k[i] * c + v[i];
        }
        v[0] = c;
        return c;
    }
    // 720 samples in place with the gain read once.
    void process720(float* buffer);

    // Zeroes the state rows (not the work rows).
    void clearState();

    int order() const { return m_order; }
    int rows() const { return m_rows; }
    // Row r of order + 1 values; r = rows and rows + 1 are the work rows.
    float* row(int r) { return m_state.get() + r * (m_order + 1); }
    float* workRow(int which) { return which == 0 ? m_work0 : m_work1; }

private:
    int m_rows = 0;
    int m_row = 0;
    int m_order = -1;
    const float* m_gain = nullptr;
    const float* m_coefficients = nullptr;
    std::unique_ptr<float[]> m_state;
    float* m_work0 = nullptr;
    float* m_work1 = nullptr;
};

// 48 reflection coefficients from 49 autocorrelation values; answers the
// residual gain, 0 for a silent or degenerate frame.
float levinsonDurbin48(float* reflection, const float* autocorrelation);

class HilbertShifter
{
public:
    static constexpr int kSections = 6;
    static constexpr float kInputOffset = -1e-10f;

    void reset();
    // One sample; answers the quadrature output, both stay readable.
    float process(float x);

    float quadrature() const { return m_quadrature; }
    float inPhase() const { return m_inPhase; }
    const float* signRegister() const { return m_register; }

private:
    float m_u1 = 0.0f, m_u2 = 0.0f;
    float m_a[kSections][2] = {}; // outputs at n-1, n-2
    float m_b[kSections][2] = {};
    float m_register[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    float m_quadrature = 0.0f;
    float m_inPhase = 0.0f;
    float m_offset = kInputOffset;
    float m_coefficientsA[kSections] = {};
    float m_coefficientsB[kSections] = {};
};

class TransientState
{
public:
    static constexpr int kChannels = 8;
    static constexpr float kInputOffset = 1e-8f;
    // Modes with tap bindings of their own.
    static constexpr int kModeClipper = 0;
    static constexpr int kModeDetector = 6;

    struct ChannelState
    {
        float* tapA = nullptr;
        float* tapB = nullptr;
        float held = 0.0f; // previous input plus the offset
        float low = 0.0f;
        float band = 0.0f;
        float smoothedHigh = 0.0f;
        float secondStage = 0.0f;
        float firstStage = 0.0f;

        ChannelState() { reset(); }
        ChannelState(const ChannelState&) = delete;
        ChannelState& operator=(const ChannelState&) = delete;
        // Both taps on low, states 0.
        void reset();
    };

    // Mode 1, offsets 1e-8, every channel reset; the design stays.
    void reset();
    // Sets the mode and binds every channel's taps as the mode wants them.
    void setMode(int mode);
    // frequency is 2 f / sampleRate.
    void design(float frequency);
    // The channel update of the current mode.
    void step(ChannelState& c, float x) const;

    int mode = 1;
    float spare = kInputOffset;
    float f1 = 0.0f;
    float f2 = 0.0f;
    float damping = 1.5f;
    float smoothing = 0.0f;
    float inputOffset = kInputOffset;
    ChannelState channels[kChannels];
};

} // namespace Nox::T8
