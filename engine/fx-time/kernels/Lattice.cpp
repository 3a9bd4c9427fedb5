/*
 * Filter kernels that carry their state from sample to sample. The lattice reads coefficients and
 * gain through its owner's pointers, so an array refilled by levinsonDurbin48 takes effect without
 * another configure. The shifter sends each sample through two all-pass chains, one for the
 * in-phase and one for the quadrature output. TransientState needs setMode before design, because
 * the design depends on the mode, and step relies on both.
 */
#include "engine/fx-time/kernels/Lattice.h"

#include "engine/core/EffectFormulas.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

void LatticeFilter::configure(const float* coefficients, int order, const float* gain, int rows)
{
    m_coefficients = coefficients;
    m_gain = gain;
    rows = std::max(1, rows);
    order = std::max(0, order);
    // A call with unchanged sizes keeps the filter's history and only swaps the sources.
    if (order != m_order || rows != m_rows || !m_state) {
        m_order = order;
        m_rows = rows;
        m_row = 0;
        const int width = order + 1;
        // Order 48 with one row gives 3 x 49 = 147 zeroed values: the state row, then the work
        // rows at 49 and 98.
        m_state.reset(new float[size_t((rows + 2) * width)]());
        m_work0 = m_state.get() + rows * width;
        m_work1 = m_work0 + width;
    }
    m_rows = rows;
}

void LatticeFilter::clearState()
{
    if (m_state)
        std::fill(m_state.get(), m_state.get() + m_rows * (m_order + 1), 0.0f);
}

void LatticeFilter::process720(float* buffer)
{
    const float gain = *m_gain;
    for (int i = 0; i < kFrame720; ++i)
        buffer[i] = tick(buffer[i], gain);
}

float levinsonDurbin48(float* k, const float* r)
{
    constexpr int kOrder = 48;
    float a[kOrder] = {};
    float next[kOrder];
    // Raising r[0] by 0.1 % acts like a faint noise floor and steadies the recursion on nearly
    // pure tones. With r[0] = 1 and r[1] = 0.5, k[0] is about -0.4995 and e falls to about 0.751.
    float e = r[0] * 1.001f;
    for (int i = 0; i < kOrder; ++i) {
        float acc = -r[i + 1];
        for (int j = 0; j < i; ++j)
            acc -= a[j] * r[i - j];
        // Entries of k from i on stay unwritten here, so after an answer of 0 the array may still
        // hold older values.
        if (std::fabs(e) < 1e-20f)
            return 0.0f;
        k[i] = acc / e;
        // The update reads a from both ends, so it cannot be done in place in this simple order.
        for (int j = 0; j < i; ++j)
            next[j] = a[j] + k[i] * a[i - 1 - j];
        std::copy(next, next + i, a);
        a[i] = k[i];
        e *= 1.0f - k[i] * k[i];
    }
    // A negative or NaN e also answers 0.
    return e >= 1e-20f ? std::sqrt(e) : 0.0f;
}

// ---------------------------------------------------------------------------

namespace {
constexpr float kChainA[HilbertShifter::kSections] = {0.0638359487f, 0.422101229f, 0.73875016f,
                                                      0.898276269f,  0.963409722f, 0.989318132f};
constexpr float kChainB[HilbertShifter::kSections] = {0.225621775f, 0.600833118f, 0.835030317f,
                                                      0.938383281f, 0.979095101f, 0.99672395f};

// Six all-pass sections in z^-2 over one chain's states; answers the last
// output and shifts the histories.
float runChain(float (*y)[2], const float* a, float u, float u2)
{
    float in = u, in2 = u2;
    for (int j = 0; j < HilbertShifter::kSections; ++j) {
        const float out = a[j] * (in - y[j][1]) + in2;
        // A section's output history is the next section's input history, so the value from two
        // samples ago is saved before the shift.
        in2 = y[j][1];
        y[j][1] = y[j][0];
        y[j][0] = out;
        in = out;
    }
    return in;
}
} // namespace

// Needed before the first process: until then both coefficient sets are zero and the chains merely
// delay.
void HilbertShifter::reset()
{
    m_u1 = m_u2 = 0.0f;
    for (int j = 0; j < kSections; ++j) {
        m_a[j][0] = m_a[j][1] = m_b[j][0] = m_b[j][1] = 0.0f;
        m_coefficientsA[j] = kChainA[j];
        m_coefficientsB[j] = kChainB[j];
    }
    m_register[0] = 1.0f;
    m_register[1] = -1.0f;
    m_register[2] = -1.0f;
    m_register[3] = 1.0f;
    m_quadrature = m_inPhase = 0.0f;
    m_offset = kInputOffset;
}

float HilbertShifter::process(float x)
{
    float* r = m_register;
    // r[0] runs 1, 1, -1, -1, which shifts the spectrum by a quarter of the sample rate; the same
    // sign on the in-phase output shifts it back.
    const float u = (x + m_offset) * r[0];
    // Read before chain B runs, so the quadrature path uses that chain's output from one sample
    // earlier.
    const float previousB = m_b[kSections - 1][0];
    m_inPhase = runChain(m_a, m_coefficientsA, u, m_u2) * r[0];
    runChain(m_b, m_coefficientsB, u, m_u2);
    m_quadrature = previousB * r[3];
    const float r3 = r[3];
    r[3] = r[2];
    r[2] = r[1];
    r[1] = r[0];
    r[0] = r3;
    // Both chains read the input from two samples ago, so its history may move only after they
    // have run.
    m_u2 = m_u1;
    m_u1 = u;
    return m_quadrature;
}

// ---------------------------------------------------------------------------

void TransientState::ChannelState::reset()
{
    // The taps point into this same object, which a member-wise copy would leave aimed at the
    // source.
    tapA = tapB = &low;
    held = low = band = smoothedHigh = secondStage = firstStage = 0.0f;
}

void TransientState::reset()
{
    mode = 1;
    spare = inputOffset = kInputOffset;
    for (ChannelState& c : channels)
        c.reset();
}

void TransientState::setMode(int m)
{
    mode = m;
    for (ChannelState& c : channels) {
        if (m == kModeDetector) {
            c.tapA = &c.smoothedHigh;
            c.tapB = &c.held;
        } else if (m == kModeClipper) {
            c.tapA = &c.secondStage;
            c.tapB = &c.low;
        } else {
            c.tapA = c.tapB = &c.low;
        }
    }
}

void TransientState::design(float frequency)
{
    float phi = prewarpFrequency(3.14159265f * frequency);
    damping = 1.5f;
    f1 = phi;
    if (phi > 0.75f) {
        // For phi 1.25 in mode 1, t is 0.5, damping 1.11 and the limit 1.062, so phi and f1 drop
        // to 1.062 and f2 becomes about 1.004.
        const float t = std::min(phi - 0.75f, 1.0f);
        const float q = mode <= 1 ? 0.72f : 0.25f;
        damping = (q - 1.5f) * t + 1.5f;
        const float limit = 1.95f - 0.8f * damping;
        if (phi > limit) {
            phi = limit;
            f1 = phi;
        }
    }
    f2 = phi;
    // Both factors reach 1 at damping 1, so f2 meets phi there without a jump.
    if (mode <= 2 && damping > 1.0f)
        f2 = (mode == 0 ? 2.1f - 1.1f * damping : 1.5f - 0.5f * damping) * phi;
    smoothing = std::min(phi, 1.0f);
}

void TransientState::step(ChannelState& c, float x) const
{
    if (mode == kModeClipper) {
        // The first stage reads low before it moves; the second stage only
        // the first, so it may follow the whole step.
        c.firstStage += (c.low - c.secondStage - c.firstStage) * smoothing;
        stateVariableStep(x, c.held, c.low, c.band, f1, f2, damping, inputOffset);
        c.secondStage += c.firstStage * smoothing;
        return;
    }
    const float high = stateVariableStep(x, c.held, c.low, c.band, f1, f2, damping, inputOffset);
    // With smoothing from 0 to 1 the factor runs from 1.9 to 0.9, below the 2 at which this
    // one-pole would stop decaying.
    if (mode == kModeDetector)
        c.smoothedHigh += (high - c.smoothedHigh) * (1.9f - smoothing);
}

} // namespace Nox::T8
