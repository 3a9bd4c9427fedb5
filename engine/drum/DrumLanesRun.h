#pragma once
// The lane run, written once over a vector type and compiled once per path
// (DrumLanesBaseline.cpp, DrumLanesAvx2.cpp). Everything here has internal
// linkage and uses nothing but intrinsics: a shared inline function compiled
// with the wider flags could otherwise be the copy the linker keeps for the
// baseline callers too.
#include "engine/drum/DrumLanes.h"

#include <immintrin.h>

namespace Nox::T8::drumlanes {
namespace {

// Keeps the recursive states off denormals; the value of the one-voice code.
constexpr float kRunBias = 0.00000001f;
// How many samples the reading runs ahead of the filter (see runLanes):
// two to four measured alike.
constexpr int kLead = 3;

// For vector types that keep a register of left gains and one of right
// gains: no register of both side by side to run.
struct GainsApart
{
    static constexpr bool kPairedGains = false;
    // Whether fma is one fused instruction (else a product, then a sum).
    static constexpr bool kFused = true;
    struct P
    {
    };
    template <class F>
    static P pairUp(F, F)
    {
        return {};
    }
    template <class F>
    static void unpair(P, F&, F&)
    {
    }
    static P addPairs(P a, P) { return a; }
    static P mulPairs(P a, P) { return a; }
    template <class F>
    static P twice(F)
    {
        return {};
    }
    static void storeBoth(float*, P) {}
};

// Plain: no lane fades in and none takes its input from elsewhere. Reads:
// the lanes of the last vector in use, a half or a quarter of it where the
// rest are unused: their values are not read (they stay zero, as an unused
// lane's read ones are).
template <class V, bool Regrouped, int Vectors, bool Modes, bool Plain, int Reads>
void runLanes(LaneBlock& b, const float* decoded, int first, int count)
{
    using F = typename V::F;
    using I = typename V::I;
    constexpr int W = V::kWidth;
    const F one = V::set1(1.0f);
    const F bias = V::set1(kRunBias);
    const F two = V::set1(2.0f);
    const F modeBand = V::set1(1.0f);
    const F modeHigh = V::set1(2.0f);
    const F modeEq = V::set1(3.0f);

    F fraction[Vectors], last[Vectors], current[Vectors];
    I index[Vectors];
    F external[Vectors];
    // The pre-filter and the interpolation are regrouped only where the
    // products fuse: without, the regrouping shortens no chain and costs
    // the baseline's few registers.
    constexpr bool Fused = Regrouped && V::kFused;
    // The rates, then what the regrouped pre-filter derives from them.
    enum { kKeep = kRates, kPreBias, kAllRates };
    F rate[kAllRates][Vectors];
    const auto derive = [&](int v) {
        rate[kKeep][v] = V::sub(one, rate[kPre][v]);
        rate[kPreBias][v] = V::mul(rate[kPre][v], bias);
    };
    F y[Vectors], previous[Vectors], band[Vectors], low[Vectors], saturation[Vectors];
    // The low before the last; at the start, `low` itself (as if taken
    // there by a frequency of 0).
    F lowBefore[Vectors];
    // The band's factor in the regrouped recursion, 1 - f * q - f * f',
    // f' the frequency that took the low to its last value: `fresh` for the
    // first sample after the rates were taken, `steady` from then on while
    // they hold. Only the samples where rates change use a fresh one, so it
    // takes no register across samples.
    F steady[Vectors];
    const auto couple = [&](int v, F before, F* fresh) {
        const F f = rate[kFrequency][v];
        const F q = rate[kDamping][v];
        fresh[v] = V::sub(V::sub(one, V::mul(f, q)), V::mul(f, before));
        steady[v] = V::sub(V::sub(one, V::mul(f, q)), V::mul(f, f));
    };
    // The largest fraction that the increment takes to 1 at most: the sum
    // passes 1 exactly when the fraction before it passes this (the sum
    // rounds monotonically), so the wrap's test need not wait for the sum.
    // With d = 1 - increment (exact where the increment is 0.5 or more,
    // within half a step otherwise), d + 2^-24 is that fraction or the one
    // above it; the increment lies in [0, 1] wherever the lanes read.
    F threshold[Vectors];
    const F tiny = V::set1(0x1p-24f);
    const auto limit = [&](int v) {
        const F increment = rate[kIncrement][v];
        const F t = V::add(V::sub(one, increment), tiny);
        const F below = V::castFloat(V::subInt(V::castInt(t), V::set1Int(1)));
        threshold[v] = V::select(V::greater(V::add(t, increment), one), below, t);
    };
    F left[Vectors], right[Vectors], fade[Vectors], fadeStep[Vectors];
    // Where the vector type has them: each lane's left and right gain side
    // by side in one register, and their steps, as the output takes them.
    using P = typename V::P;
    P gains[Vectors], steps[Vectors];
    // A lane's rates from a slot on, but for the gains' steps (see ramp):
    // the reading's increment (external lanes stand still, their reading
    // done elsewhere), then the filter's.
    const auto takeIncrement = [&](int v, F mask, int slot) {
        rate[kIncrement][v] = V::select(mask, V::load(b.rates[slot][kIncrement] + W * v), rate[kIncrement][v]);
        if constexpr (!Plain)
            rate[kIncrement][v] = V::andNot(external[v], rate[kIncrement][v]);
    };
    const auto takeRates = [&](int v, F mask, int slot) {
#pragma GCC unroll 8
        for (int r = kPre; r < kLeftStep; ++r)
            rate[r][v] = V::select(mask, V::load(b.rates[slot][r] + W * v), rate[r][v]);
        if constexpr (Fused)
            derive(v);
    };
    for (int v = 0; v < Vectors; ++v) {
        const int at = W * v;
        // A plain run's lanes have no external input and a fade of 1: what
        // serves those stays out of the registers.
        if constexpr (!Plain)
            external[v] = V::castFloat(V::loadInt(b.external + at));
#pragma GCC unroll 8
        for (int r = 0; r < kRates; ++r)
            rate[r][v] = V::load(b.rates[0][r] + at);
        if constexpr (!Plain)
            rate[kIncrement][v] = V::andNot(external[v], rate[kIncrement][v]);
        limit(v);
        if constexpr (Fused)
            derive(v);
        fraction[v] = V::load(b.fraction + at);
        last[v] = V::load(b.last + at);
        current[v] = V::load(b.current + at);
        index[v] = V::loadInt(b.index + at);
        y[v] = V::load(b.statePre + at);
        previous[v] = V::load(b.statePrevious + at);
        band[v] = V::load(b.stateBand + at);
        low[v] = V::load(b.stateLow + at);
        lowBefore[v] = low[v];
        steady[v] = one; // set at the first sample
        saturation[v] = V::load(b.saturation + at);
        left[v] = V::load(b.left + at);
        right[v] = V::load(b.right + at);
        if constexpr (!Plain) {
            fade[v] = V::load(b.fade + at);
            fadeStep[v] = V::load(b.fadeStep + at);
        }
        if constexpr (V::kPairedGains) {
            gains[v] = V::pairUp(left[v], right[v]);
            steps[v] = V::pairUp(rate[kLeftStep][v], rate[kRightStep][v]);
        }
    }

    // A value between two read ones; fused where the products fuse.
    const auto interpolate = [](F from, F to, F at) __attribute__((always_inline)) {
        if constexpr (Fused)
            return V::fma(V::sub(to, from), at, from);
        else
            return V::add(from, V::mul(V::sub(to, from), at));
    };

    // The reading's output, a few samples ahead of the filter (see below).
    F xs[kChunk][Vectors];
    // One sample's reading of every vector: its input to the filter.
    const auto read = [&](int k) __attribute__((always_inline)) {
        for (int v = 0; v < Vectors; ++v) {
            const F increment = rate[kIncrement][v];
            // Two interpolated sub-samples; at most one step each, so the
            // two values after the current one are all the sample may reach.
            F next, afterNext;
            if constexpr (Reads < W) {
                if (v == Vectors - 1)
                    V::template pairsOf<Reads>(decoded, index[v], next, afterNext);
                else
                    V::pairs(decoded, index[v], next, afterNext);
            } else {
                V::pairs(decoded, index[v], next, afterNext);
            }
            // The wrap takes 1 from the sum (exactly, the sum lying in
            // (1, 2]), tested on the fraction before it.
            F sub[2];
            const F first = V::greater(fraction[v], threshold[v]);
            fraction[v] = V::sub(V::add(fraction[v], increment), V::andMask(first, one));
            last[v] = V::select(first, current[v], last[v]);
            current[v] = V::select(first, next, current[v]);
            sub[0] = interpolate(last[v], current[v], fraction[v]);
            const F second = V::greater(fraction[v], threshold[v]);
            fraction[v] = V::sub(V::add(fraction[v], increment), V::andMask(second, one));
            last[v] = V::select(second, current[v], last[v]);
            current[v] = V::select(second, V::select(first, afterNext, next), current[v]);
            sub[1] = interpolate(last[v], current[v], fraction[v]);
            // A step's mask is -1.
            index[v] = V::subInt(V::subInt(index[v], V::castInt(first)), V::castInt(second));
            F x = V::add(sub[0], sub[1]);
            if constexpr (!Plain)
                x = V::select(external[v], V::load(b.input[k] + W * v), x);
            xs[k][v] = x;
        }
    };

    // One sample's filter and gains of every vector, with the band's
    // factors `coupling`.
    const auto filter = [&](int k, const F* coupling) __attribute__((always_inline)) {
        for (int v = 0; v < Vectors; ++v) {
            const F pre = rate[kPre][v];
            const F frequency = rate[kFrequency][v];
            const F damping = rate[kDamping][v];
            const F x = xs[k][v];
            if constexpr (Fused) {
                // y * (1 - p) + p * x + p * bias: one fused product on the
                // chain from sample to sample instead of three operations.
                y[v] = V::fma(y[v], rate[kKeep][v], V::fma(pre, x, rate[kPreBias][v]));
            } else {
                // y += p * (x + bias - y)
                y[v] = V::add(y[v], V::mul(pre, V::sub(V::add(x, bias), y[v])));
            }
            F input;
            if constexpr (Regrouped) {
                // band += f * (y + previous - q * band - low), with the last
                // low written out (lowBefore + fBefore * band): the band's
                // own recursion is then one product and one sum.
                const F sum = V::add(y[v], previous[v]);
                if constexpr (Modes)
                    input = V::sub(V::sub(sum, V::mul(damping, band[v])), low[v]);
                const F b = V::fma(band[v], coupling[v], V::mul(frequency, V::sub(sum, lowBefore[v])));
                // b - saturation * b^3, as (saturation * b) * b^2
                band[v] = V::fnma(V::mul(saturation[v], b), V::mul(b, b), b);
                lowBefore[v] = low[v];
                low[v] = V::fma(frequency, band[v], low[v]);
            } else {
                // input = y + previous - q * band - low
                input = V::sub(V::sub(V::add(y[v], previous[v]), V::mul(damping, band[v])), low[v]);
                band[v] = V::add(band[v], V::mul(frequency, input));
                band[v] = V::sub(band[v], V::mul(V::mul(V::mul(saturation[v], band[v]), band[v]), band[v]));
                low[v] = V::add(low[v], V::mul(frequency, band[v]));
            }
            previous[v] = y[v];
            F o = low[v];
            if constexpr (Modes) {
                const F high = V::add(V::mul(V::sub(y[v], x), rate[kHighPass][v]), input);
                const F eq = V::sub(V::mul(two, y[v]), band[v]);
                o = V::select(V::equal(rate[kMode][v], modeBand), band[v], o);
                o = V::select(V::equal(rate[kMode][v], modeHigh), high, o);
                o = V::select(V::equal(rate[kMode][v], modeEq), eq, o);
            }

            // The fade-in while below 1, the gains one step on (a fade of 1
            // changes no product).
            if constexpr (V::kPairedGains) {
                gains[v] = V::addPairs(gains[v], steps[v]);
                P both = V::mulPairs(V::twice(o), gains[v]);
                if constexpr (!Plain) {
                    fade[v] = V::select(V::less(fade[v], one), V::min(V::add(fade[v], fadeStep[v]), one), fade[v]);
                    both = V::mulPairs(both, V::twice(fade[v]));
                }
                V::storeBoth(b.out[k] + 2 * W * v, both);
                continue;
            }
            left[v] = V::add(left[v], rate[kLeftStep][v]);
            right[v] = V::add(right[v], rate[kRightStep][v]);
            if constexpr (Plain) {
                V::storePairs(b.out[k] + 2 * W * v, V::mul(o, left[v]), V::mul(o, right[v]));
            } else {
                fade[v] = V::select(V::less(fade[v], one), V::min(V::add(fade[v], fadeStep[v]), one), fade[v]);
                V::storePairs(b.out[k] + 2 * W * v, V::mul(V::mul(o, left[v]), fade[v]),
                              V::mul(V::mul(o, right[v]), fade[v]));
            }
        }
    };

    // The steps of the lanes an update reaches at this sample: from the
    // gains as they stand to its targets in kRampSamples steps.
    const F allSet = V::castFloat(V::set1Int(-1));
    const F stepFactor = V::set1(1.0f / float(kRampSamples));
    const auto ramp = [&](int v, F updated, F second) {
        if constexpr (V::kPairedGains)
            V::unpair(gains[v], left[v], right[v]);
        const F leftTarget = V::select(second, V::load(b.rates[2][kLeftStep] + W * v),
                                       V::load(b.rates[1][kLeftStep] + W * v));
        const F rightTarget = V::select(second, V::load(b.rates[2][kRightStep] + W * v),
                                        V::load(b.rates[1][kRightStep] + W * v));
        rate[kLeftStep][v] = V::select(updated, V::mul(V::sub(leftTarget, left[v]), stepFactor), rate[kLeftStep][v]);
        rate[kRightStep][v] =
            V::select(updated, V::mul(V::sub(rightTarget, right[v]), stepFactor), rate[kRightStep][v]);
        if constexpr (V::kPairedGains)
            steps[v] = V::pairUp(rate[kLeftStep][v], rate[kRightStep][v]);
    };

    // The reading runs kLead samples ahead of the filter: the two chains
    // from sample to sample (the fraction's and the band's) are then both
    // in flight at once, where in one sample after the other each waited
    // for the other's room in the processor's queues. Every value is worked
    // out as before, in the same order.
    const auto readAhead = [&](int k) __attribute__((always_inline)) {
        if (b.changed[k] & kRowRates) {
            for (int v = 0; v < Vectors; ++v) {
                const I slot = V::loadInt(b.change[k] + W * v);
                takeIncrement(v, V::castFloat(V::equalInt(slot, V::set1Int(1))), 1);
                takeIncrement(v, V::castFloat(V::equalInt(slot, V::set1Int(2))), 2);
                limit(v);
            }
        }
        read(k);
    };
    // The rows where a lane changes anything, and those where a lane takes
    // new rates (the reading's only concern), a bit each: between them the
    // samples run without a test of their own.
    std::uint64_t changedRows = 0, rateRows = 0;
    for (int r = 0; r < kChunk; r += 16) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.changed + r));
        const __m128i zero = _mm_setzero_si128();
        const unsigned none = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(row, zero)));
        const __m128i rates = _mm_and_si128(row, _mm_set1_epi8(char(kRowRates)));
        const unsigned noRates = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(rates, zero)));
        changedRows |= std::uint64_t(none ^ 0xFFFFu) << r;
        rateRows |= std::uint64_t(noRates ^ 0xFFFFu) << r;
    }
    // The first row of `rows` from `row` on (kChunk: none).
    const auto nextOf = [](std::uint64_t rows, int row) {
        const std::uint64_t from = row < kChunk ? rows >> row : 0;
        return from != 0 ? row + __builtin_ctzll(from) : kChunk;
    };
    const int end = first + count;
    int ahead = first;
    for (; ahead < end && ahead < first + kLead; ++ahead)
        readAhead(ahead);
    for (int k = first; k < end; ++k) {
        if (ahead < end)
            readAhead(ahead++);
        if (k != first && !b.changed[k]) {
            filter(k, steady);
        } else {
            F fresh[Vectors];
            for (int v = 0; v < Vectors; ++v) {
                // No frequency took the low anywhere before the first sample.
                const F before = k == first ? V::set1(0.0f) : rate[kFrequency][v];
                if (b.changed[k]) {
                    const I slot = V::loadInt(b.change[k] + W * v);
                    // The slot whose gains' targets a lane ramps to, whether
                    // or not it takes the other rates from there too.
                    const I targets = V::castInt(V::andMask(V::castFloat(slot), V::castFloat(V::set1Int(kGainsOnly - 1))));
                    const F second = V::castFloat(V::equalInt(targets, V::set1Int(2)));
                    const F updated = V::andNot(V::castFloat(V::equalInt(slot, V::set1Int(0))), allSet);
                    if (b.changed[k] & kRowRates) {
                        takeRates(v, V::castFloat(V::equalInt(slot, V::set1Int(1))), 1);
                        takeRates(v, V::castFloat(V::equalInt(slot, V::set1Int(2))), 2);
                    }
                    ramp(v, updated, second);
                }
                couple(v, before, fresh);
            }
            filter(k, fresh);
        }
        // Then the samples up to the next change, the reading's or the
        // filter's, or to the reading's end, with no test of their own:
        // the same steps in the same order.
        const int unchanged = nextOf(changedRows, k + 1) - (k + 1);
        const int readable = nextOf(rateRows, ahead) - ahead;
        int run = end - ahead;
        run = unchanged < run ? unchanged : run;
        run = readable < run ? readable : run;
#pragma GCC unroll 2
        for (; run > 0; --run) {
            read(ahead++);
            filter(++k, steady);
        }
    }

    for (int v = 0; v < Vectors; ++v) {
        const int at = W * v;
        V::store(b.fraction + at, fraction[v]);
        V::store(b.last + at, last[v]);
        V::store(b.current + at, current[v]);
        V::storeInt(b.index + at, index[v]);
        V::store(b.statePre + at, y[v]);
        V::store(b.statePrevious + at, previous[v]);
        V::store(b.stateBand + at, band[v]);
        V::store(b.stateLow + at, low[v]);
        if constexpr (V::kPairedGains)
            V::unpair(gains[v], left[v], right[v]);
        V::store(b.left + at, left[v]);
        V::store(b.right + at, right[v]);
        V::store(b.rates[0][kLeftStep] + at, rate[kLeftStep][v]);
        V::store(b.rates[0][kRightStep] + at, rate[kRightStep][v]);
        if constexpr (!Plain)
            V::store(b.fade + at, fade[v]);
    }
}

// The kernels of a path for 1 to MaxVectors vectors, without and with the
// other filter modes, plain or not.
template <class V, bool Regrouped, int Vectors, int Reads>
constexpr Kernel kernelOf(bool modes, bool plain)
{
    return modes ? (plain ? &runLanes<V, Regrouped, Vectors, true, true, Reads>
                          : &runLanes<V, Regrouped, Vectors, true, false, Reads>)
                 : (plain ? &runLanes<V, Regrouped, Vectors, false, true, Reads>
                          : &runLanes<V, Regrouped, Vectors, false, false, Reads>);
}

template <class V, bool Regrouped, int MaxVectors, int Reads = V::kWidth>
Kernel kernelTable(int vectors, bool modes, bool plain)
{
    static_assert(MaxVectors >= 1 && MaxVectors <= 4, "one to four vectors");
    constexpr int two = MaxVectors >= 2 ? 2 : 1;
    constexpr int three = MaxVectors >= 3 ? 3 : 1;
    constexpr int four = MaxVectors >= 4 ? 4 : 1;
    switch (vectors) {
    case 1: return kernelOf<V, Regrouped, 1, Reads>(modes, plain);
    case 2: return MaxVectors >= 2 ? kernelOf<V, Regrouped, two, Reads>(modes, plain) : nullptr;
    case 3: return MaxVectors >= 3 ? kernelOf<V, Regrouped, three, Reads>(modes, plain) : nullptr;
    case 4: return MaxVectors >= 4 ? kernelOf<V, Regrouped, four, Reads>(modes, plain) : nullptr;
    default: return nullptr;
    }
}

} // namespace
} // namespace Nox::T8::drumlanes
