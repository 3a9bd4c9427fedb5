#include "engine/instruments/OverlapFFT.h"

#include "engine/instruments/OverlapFFTKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <utility>
#include <vector>

namespace Nox::T8 {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The window's peak share, as the single-precision constant it always was.
constexpr double kWindowScale = double(0.7071f);

// The bins the rotation turns: above the start, below n / 2.
int firstTurned(int start)
{
    return std::max(1, start / 2 + 1);
}

// Turns bin b by (c, s) and its mirror the opposite way.
inline void turnBin(float* buffer, int n, int b, float c, float s)
{
    float* up = buffer + 2 * b;
    float* down = buffer + 2 * (n - b);
    const float ur = up[0], ui = up[1];
    up[0] = ur * c - ui * s;
    up[1] = ur * s + ui * c;
    const float dr = down[0], di = down[1];
    down[0] = dr * c + di * s;
    down[1] = di * c - dr * s;
}

void rotate(float* buffer, int n, const float* table, float scale, int start)
{
    for (int b = firstTurned(start); b < n / 2; ++b) {
        const float angle = scale * table[b];
        turnBin(buffer, n, b, std::cos(angle), std::sin(angle));
    }
}

// The same rotation in two steps: each bin's turn, kept, then the turning.
void turnsOf(float* cosines, float* sines, int n, const float* table, float scale, int start)
{
    for (int b = firstTurned(start); b < n / 2; ++b) {
        const float angle = scale * table[b];
        cosines[b] = std::cos(angle);
        sines[b] = std::sin(angle);
    }
}

void turn(float* buffer, int n, const float* cosines, const float* sines, int start)
{
    for (int b = firstTurned(start); b < n / 2; ++b)
        turnBin(buffer, n, b, cosines[b], sines[b]);
}

// The plain radix-2 transform with its sums in double precision: the
// sizes without a plan, and the reference the vector paths are held to.
void radix2Fft(float* buffer, int n, bool inverse)
{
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

// The x86-64 baseline: four lanes.
struct Sse
{
    using F = __m128;
    static constexpr int kWidth = 4;
    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F a) { _mm_storeu_ps(p, a); }
    static F broadcast(const float* p) { return _mm_load1_ps(p); }
    static F set1(float x) { return _mm_set1_ps(x); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F neg(F a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static F mulAdd(F a, F b, F c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static F mulSub(F a, F b, F c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
    static void deinterleave(const float* p, F& re, F& im)
    {
        const F a = _mm_loadu_ps(p);
        const F b = _mm_loadu_ps(p + 4);
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void interleave(float* p, F re, F im)
    {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
    }
    static void transpose(F (&a)[4]) { _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]); }
    static constexpr int lane(int i) { return i; }
    static constexpr int kRegisters = 16;
};

int bitsOf(int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

int reverseBits(int v, int bits)
{
    int r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

double turnAngle(int m, int n)
{
    return -2.0 * kPi * double(m) / double(n);
}

// cos and sin of turnAngle(m, n), n a planned size, each worked out once at
// the largest size: scaling -2 pi m by a power of two keeps its rounding and
// dividing by one is exact, so the angle of m at size n is bit for bit that
// of m kMaxPlanned / n at the largest size. m past a whole turn there is
// worked out on its own.
class Turns
{
public:
    Turns()
        : m_cos(size_t(fft::kMaxPlanned))
        , m_sin(size_t(fft::kMaxPlanned))
    {
        for (int k = 0; k < fft::kMaxPlanned; ++k) {
            const double angle = turnAngle(k, fft::kMaxPlanned);
            m_cos[size_t(k)] = std::cos(angle);
            m_sin[size_t(k)] = std::sin(angle);
        }
    }

    double cosine(int m, int n) const
    {
        const size_t k = at(m, n);
        return k < m_cos.size() ? m_cos[k] : std::cos(turnAngle(m, n));
    }
    double sine(int m, int n) const
    {
        const size_t k = at(m, n);
        return k < m_sin.size() ? m_sin[k] : std::sin(turnAngle(m, n));
    }

private:
    static size_t at(int m, int n) { return size_t(m) * size_t(fft::kMaxPlanned / n); }

    std::vector<double> m_cos;
    std::vector<double> m_sin;
};

// Every plan, with the tables it points into.
class Plans
{
public:
    Plans()
    {
        const Turns turns;
        for (int n = fft::kMinPlanned; n <= fft::kMaxPlanned; n *= 2) {
            fft::Plan& p = m_plans[bitsOf(n)];
            p.n = n;
            p.rows = 1 << (bitsOf(n) / 2);
            p.cols = n / p.rows;
            for (const bool few : {false, true}) {
                fft::Passes& chain = few ? p.fewRegisters : p.manyRegisters;
                chain.columnPasses = passes(turns, p.rows, chain.columnPass, few);
                chain.rowPasses = passes(turns, p.cols, chain.rowPass, few);
                const int blocks = p.cols / chain.rowPass[chain.rowPasses - 1].radix;
                std::vector<int>& last = indices(size_t(blocks));
                for (int b = 0; b < blocks; ++b)
                    last[size_t(b)] = reverseBits(b, bitsOf(blocks));
                chain.lastBlock = last.data();
            }

            std::vector<float>& re = table(size_t(n));
            std::vector<float>& im = table(size_t(n));
            std::vector<float>& eightRe = table(size_t(n));
            std::vector<float>& eightIm = table(size_t(n));
            for (int r = 0; r < p.rows; ++r)
                for (int c = 0; c < p.cols; ++c) {
                    const size_t at = size_t(r * p.cols + c);
                    re[at] = float(turns.cosine(r * c, n));
                    im[at] = float(turns.sine(r * c, n));
                    // Column c in the lane of its group of 8 that holds it.
                    const int column = c - c % 8 + fft::kEightLaneOrder[c % 8];
                    eightRe[at] = float(turns.cosine(r * column, n));
                    eightIm[at] = float(turns.sine(r * column, n));
                }
            p.gridRe = re.data();
            p.gridIm = im.data();
            p.gridEightRe = eightRe.data();
            p.gridEightIm = eightIm.data();

            std::vector<int>& slot = indices(size_t(p.rows));
            for (int r = 0; r < p.rows; ++r)
                slot[size_t(r)] = reverseBits(r, bitsOf(p.rows));
            p.rowSlot = slot.data();
        }
    }

    const fft::Plan* find(int n) const
    {
        if (n < fft::kMinPlanned || n > fft::kMaxPlanned || (n & (n - 1)) != 0)
            return nullptr;
        const fft::Plan& p = m_plans[bitsOf(n)];
        return p.n == n ? &p : nullptr;
    }

private:
    // Radix 8 while three or more stages remain, four stages as two of 4;
    // for few registers radix 4 until the last pass.
    int passes(const Turns& turns, int length, fft::Pass* out, bool fewRegisters)
    {
        int count = 0;
        int stages = bitsOf(length);
        int size = length;
        while (stages > 0) {
            const int radixBits = stages == 4 || (fewRegisters && stages > 3) ? 2 : std::min(stages, 3);
            fft::Pass& p = out[count++];
            p.size = size;
            p.radix = 1 << radixBits;
            if (size > p.radix) {
                const int span = size / p.radix;
                std::vector<float>& re = table(size_t(span * (p.radix - 1)));
                std::vector<float>& im = table(size_t(span * (p.radix - 1)));
                for (int j = 0; j < span; ++j)
                    for (int t = 1; t < p.radix; ++t) {
                        re[size_t(j * (p.radix - 1) + t - 1)] = float(turns.cosine(j * t, size));
                        im[size_t(j * (p.radix - 1) + t - 1)] = float(turns.sine(j * t, size));
                    }
                p.twiddleRe = re.data();
                p.twiddleIm = im.data();
            }
            size /= p.radix;
            stages -= radixBits;
        }
        return count;
    }

    std::vector<float>& table(size_t size)
    {
        m_tables.emplace_back(size);
        return m_tables.back();
    }

    std::vector<int>& indices(size_t size)
    {
        m_indices.emplace_back(size);
        return m_indices.back();
    }

    fft::Plan m_plans[16];
    // Lists: what they hold stays where it is as they grow.
    std::list<std::vector<float>> m_tables;
    std::list<std::vector<int>> m_indices;
};

// The plans once made; null before. Made by the transform's users rather
// than as the library loads: a process whose modules never transform never
// pays for them. The audio thread only reads this pointer.
std::atomic<const Plans*> madePlans{nullptr};

// Found while the library loads, so the audio thread never waits on a
// first-use guard.
const bool kAvx2 = fft::avx2Available();
const bool kAvx512 = fft::avx512Available();

// -1: the best path.
std::atomic<int> chosenPath{-1};

FftPath bestPath()
{
    return kAvx512 ? FftPath::Avx512 : kAvx2 ? FftPath::Avx2 : FftPath::Baseline;
}

} // namespace

namespace fft {

const Plan* plan(int n)
{
    prepareFftPlans();
    return madePlans.load(std::memory_order_acquire)->find(n);
}

bool avx2Available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool avx512Available()
{
    __builtin_cpu_init();
    return avx2Available() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

} // namespace fft

void prepareFftPlans()
{
    // A second caller while the first makes them waits on the static.
    static const bool made = [] {
        static const Plans plans;
        madePlans.store(&plans, std::memory_order_release);
        return true;
    }();
    (void)made;
}

bool fftPathAvailable(FftPath path)
{
    return path == FftPath::Reference || path == FftPath::Baseline || (path == FftPath::Avx2 && kAvx2) ||
           (path == FftPath::Avx512 && kAvx512);
}

FftPath activeFftPath()
{
    const int chosen = chosenPath.load(std::memory_order_relaxed);
    return chosen < 0 ? bestPath() : FftPath(chosen);
}

void chooseFftPath(FftPath path)
{
    prepareFftPlans();
    if (fftPathAvailable(path))
        chosenPath.store(int(path), std::memory_order_relaxed);
}

void chooseBestFftPath()
{
    chosenPath.store(-1, std::memory_order_relaxed);
}

void complexFft(float* buffer, int n, bool inverse, const float* phaseTable, float rotationScale, int rotationStart)
{
    if (!buffer || n < 2 || (n & (n - 1)) != 0)
        return;
    if (inverse && phaseTable && rotationScale > 0.0f)
        rotate(buffer, n, phaseTable, rotationScale, rotationStart);

    const FftPath path = activeFftPath();
    // Lock-free: the plans, if made, or the plain transform.
    const Plans* plans = madePlans.load(std::memory_order_acquire);
    const fft::Plan* p = path == FftPath::Reference || !plans ? nullptr : plans->find(n);
    if (p && path == FftPath::Avx512 && n >= 64)
        fft::transformAvx512(buffer, *p, inverse);
    else if (p && path == FftPath::Avx2 && n >= 64)
        fft::transformAvx2(buffer, *p, inverse);
    else if (p)
        fft::transform<Sse>(buffer, *p, inverse);
    else
        radix2Fft(buffer, n, inverse);
}

OverlapFFT::OverlapFFT()
{
    prepareFftPlans();
}

void OverlapFFT::prepare()
{
    if (m_size != kSize) {
        m_size = kSize;
        m_window.reset(new float[kSize]);
        m_spectrum.reset(new float[2 * kSize]);
        m_turns.reset(new float[kSize]);
        for (auto& frame : m_frame)
            frame.reset(new float[kSize]);
        const double scale = kWindowScale / std::sqrt(double(kSize));
        for (int i = 0; i < kSize; ++i)
            m_window[i] = float(scale * (1.0 - std::cos(2.0 * kPi * double(i) / double(kSize))));
    }
    m_overlap = 3;
    m_turnTable = nullptr;
    for (int k = 0; k < kFrames; ++k) {
        std::fill(m_frame[k].get(), m_frame[k].get() + kSize, 0.0f);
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

namespace {

// One frame over a run of samples: each position gives up the value the
// last inverse transform left there (windowed into the sum) and takes the
// windowed input. Four lanes do what the one-sample step does, in the same
// order.
void overlapRun(float* frame, const float* window, const float* input, float* sum, int n)
{
    int s = 0;
    for (; s + 4 <= n; s += 4) {
        const __m128 w = _mm_loadu_ps(window + s);
        const __m128 r = _mm_loadu_ps(frame + s);
        _mm_storeu_ps(frame + s, _mm_mul_ps(w, _mm_loadu_ps(input + s)));
        _mm_storeu_ps(sum + s, _mm_add_ps(_mm_loadu_ps(sum + s), _mm_mul_ps(w, r)));
    }
    for (; s < n; ++s) {
        const float r = frame[s];
        frame[s] = window[s] * input[s];
        sum[s] += window[s] * r;
    }
}

} // namespace

void OverlapFFT::transformFrame(int k)
{
    float* frame = m_frame[k].get();
    float* spectrum = m_spectrum.get();
    const __m128 zero = _mm_setzero_ps();
    for (int i = 0; i < m_size; i += 4) {
        const __m128 x = _mm_loadu_ps(frame + i);
        _mm_storeu_ps(spectrum + 2 * i, _mm_unpacklo_ps(x, zero));
        _mm_storeu_ps(spectrum + 2 * i + 4, _mm_unpackhi_ps(x, zero));
    }
    complexFft(spectrum, m_size, false);
    // The spectrum of a real frame, made exactly so: the mirror bins are
    // the conjugates of the lower ones, bins 0 and n / 2 are real. The
    // transform's rounding would otherwise leave a bin and its mirror
    // apart, a hook that weighs the lower half by value (a bin rounded to
    // zero passes) would weigh the mirror alike, and an all-closing gate
    // would let rounding noise through.
    const __m128 conjugate = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
    const int half = m_size / 2;
    for (int b = 1; b + 1 < half; b += 2) {
        const __m128 pair = _mm_loadu_ps(spectrum + 2 * b); // bins b, b + 1
        const __m128 swapped = _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(1, 0, 3, 2));
        _mm_storeu_ps(spectrum + 2 * (m_size - b - 1), _mm_xor_ps(swapped, conjugate));
    }
    spectrum[2 * (half + 1)] = spectrum[2 * (half - 1)];
    spectrum[2 * (half + 1) + 1] = -spectrum[2 * (half - 1) + 1];
    spectrum[1] = 0.0f;
    spectrum[2 * half + 1] = 0.0f;
    processSpectrum(spectrum, m_size);
    // The rotation complexFft would apply, with the turns kept while the
    // table, scale and start stay.
    if (phaseTable && rotationScale > 0.0f) {
        float* cosines = m_turns.get();
        float* sines = cosines + m_size / 2;
        if (phaseTable != m_turnTable || rotationScale != m_turnScale || rotationStart != m_turnStart) {
            turnsOf(cosines, sines, m_size, phaseTable, rotationScale, rotationStart);
            m_turnTable = phaseTable;
            m_turnScale = rotationScale;
            m_turnStart = rotationStart;
        }
        turn(spectrum, m_size, cosines, sines, rotationStart);
    }
    complexFft(spectrum, m_size, true);
    for (int i = 0; i < m_size; i += 4) {
        const __m128 a = _mm_loadu_ps(spectrum + 2 * i);
        const __m128 b = _mm_loadu_ps(spectrum + 2 * i + 4);
        _mm_storeu_ps(frame + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
}

void OverlapFFT::process(const float* const* inputs, float* const* outputs, int frames)
{
    if (frames <= 0 || m_size == 0 || !inputs || !inputs[0] || !outputs)
        return;
    float sum[kRun];
    for (int done = 0; done < frames;) {
        // A run ends where a frame fills: the frames turn in the order
        // they fill, each after its last sample went in.
        const int n = std::min({frames - done, samplesToNextFrame(), kRun});
        std::fill(sum, sum + n, 0.0f);
        for (int k = 0; k < m_overlap; ++k) {
            const int j = m_position[k];
            overlapRun(m_frame[k].get() + j, m_window.get() + j, inputs[0] + done, sum, n);
            m_position[k] = j + n;
        }
        for (int k = 0; k < m_overlap; ++k) {
            if (m_position[k] == m_size) {
                transformFrame(k);
                m_position[k] = 0;
            }
        }
        for (float* out : {outputs[0], outputs[1]})
            if (out)
                std::copy(sum, sum + n, out + done);
        done += n;
    }
}

} // namespace Nox::T8
