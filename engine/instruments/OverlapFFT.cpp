#include "engine/instruments/OverlapFFT.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Nox::T8 {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The window's peak share, as the single-precision constant it always was.
constexpr double kWindowScale = double(0.7071f);

void rotate(float* buffer, int n, const float* table, float scale, int start)
{
    for (int b = start / 2 + 1; b < n / 2; ++b) {
        const float angle = scale * table[b];
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        float* up = buffer + 2 * b;
        float* down = buffer + 2 * (n - b);
        const float ur = up[0], ui = up[1];
        up[0] = ur * c - ui * s;
        up[1] = ur * s + ui * c;
        const float dr = down[0], di = down[1];
        down[0] = dr * c + di * s;
        down[1] = di * c - dr * s;
    }
}

} // namespace

void complexFft(float* buffer, int n, bool inverse, const float* phaseTable, float rotationScale, int rotationStart)
{
    if (!buffer || n < 2 || (n & (n - 1)) != 0)
        return;
    if (inverse && phaseTable && rotationScale > 0.0f)
        rotate(buffer, n, phaseTable, rotationScale, rotationStart);

    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j) {
            std::swap(buffer[2 * i], buffer[2 * j]);
            std::swap(buffer[2 * i + 1], buffer[2 * j + 1]);
        }
    }

    for (int m = 1; m < n; m *= 2) {
        const double theta = (inverse ? kPi : -kPi) / double(m);
        const double stepRe = std::cos(theta);
        const double stepIm = std::sin(theta);
        double wRe = 1.0, wIm = 0.0;
        for (int k = 0; k < m; ++k) {
            for (int i = k; i < n; i += 2 * m) {
                float* a = buffer + 2 * i;
                float* b = buffer + 2 * (i + m);
                const double tRe = wRe * b[0] - wIm * b[1];
                const double tIm = wRe * b[1] + wIm * b[0];
                const double aRe = a[0], aIm = a[1];
                a[0] = float(aRe + tRe);
                a[1] = float(aIm + tIm);
                b[0] = float(aRe - tRe);
                b[1] = float(aIm - tIm);
            }
            const double next = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = next;
        }
    }
}

void OverlapFFT::prepare()
{
    if (m_size != kSize) {
        m_size = kSize;
        m_window.reset(new float[kSize]);
        for (auto& frame : m_frame)
            frame.reset(new float[2 * kSize]);
        const double scale = kWindowScale / std::sqrt(double(kSize));
        for (int i = 0; i < kSize; ++i)
            m_window[i] = float(scale * (1.0 - std::cos(2.0 * kPi * double(i) / double(kSize))));
    }
    m_overlap = 3;
    for (int k = 0; k < kFrames; ++k) {
        std::fill(m_frame[k].get(), m_frame[k].get() + 2 * kSize, 0.0f);
        m_position[k] = k * kSize / 3;
    }
}

int OverlapFFT::samplesToNextFrame() const
{
    if (m_size == 0)
        return 0;
    int next = m_size;
    for (int k = 0; k < m_overlap; ++k)
        next = std::min(next, m_size - m_position[k]);
    return next;
}

void OverlapFFT::process(const float* const* inputs, float* const* outputs, int frames)
{
    if (frames <= 0 || m_size == 0 || !inputs || !inputs[0] || !outputs)
        return;
    const float* in = inputs[0];
    const float* w = m_window.get();
    for (int s = 0; s < frames; ++s) {
        const float x = in[s];
        float y = 0.0f;
        for (int k = 0; k < m_overlap; ++k) {
            float* frame = m_frame[k].get();
            int j = m_position[k];
            const float r = frame[2 * j];
            frame[2 * j] = w[j] * x;
            frame[2 * j + 1] = 0.0f;
            y += w[j] * r;
            if (++j == m_size) {
                complexFft(frame, m_size, false);
                processSpectrum(frame, m_size);
                complexFft(frame, m_size, true, phaseTable, rotationScale, rotationStart);
                j = 0;
            }
            m_position[k] = j;
        }
        if (outputs[0])
            outputs[0][s] = y;
        if (outputs[1])
            outputs[1][s] = y;
    }
}

} // namespace Nox::T8
