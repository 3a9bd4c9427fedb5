#include "engine/instruments/SuperAnalog.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

namespace Nox::T8 {

namespace {

constexpr int kTableSize = kSawImpulseTaps * kSawImpulsePhases;

// ---------------------------------------------------------------------------
// The impulse table, built at load time so the audio thread never builds it.
//
// A Blackman-windowed sinc (cut off at the Nyquist frequency, 32 taps,
// oversampled 64 times) turned minimum phase through its folded real
// cepstrum and faded to 0 by tap 29. Its first nine taps at phase 0 are then
// drawn onto the published values with windowed sincs that vanish at the
// other whole taps, and each phase's tail is evened out so the phase sums to
// 1: a transition steps by exactly its height.

using Complex = std::complex<double>;

void fft(std::vector<Complex>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * M_PI / double(len) * (inverse ? 1.0 : -1.0);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            Complex w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    if (inverse)
        for (Complex& x : a)
            x /= double(n);
}

std::array<float, kTableSize> makeSawImpulse()
{
    constexpr size_t kFft = 16384;
    constexpr double kCutoff = 1.0; // of the Nyquist frequency
    std::vector<Complex> h(kFft, Complex(0.0));
    for (int n = 0; n < kTableSize; ++n) {
        const double x = (double(n) - (kTableSize - 1) * 0.5) / kSawImpulsePhases;
        const double a = M_PI * kCutoff * x;
        const double sinc = x == 0.0 ? 1.0 : std::sin(a) / a;
        const double w = 2.0 * M_PI * (double(n) + 0.5) / kTableSize;
        const double window = 0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2.0 * w);
        h[size_t(n)] = kCutoff * sinc * window;
    }
    // Minimum phase: the causal fold of the log magnitude's cepstrum.
    fft(h, false);
    for (Complex& x : h)
        x = std::log(std::max(std::abs(x), 1e-9));
    fft(h, true);
    for (size_t n = 1; n < kFft / 2; ++n) {
        h[n] *= 2.0;
        h[kFft - n] = 0.0;
    }
    fft(h, false);
    for (Complex& x : h)
        x = std::exp(x);
    fft(h, true);

    std::array<double, kTableSize> curve{};
    constexpr int kFadeFrom = 20 * kSawImpulsePhases, kFadeTo = 29 * kSawImpulsePhases;
    for (int n = 0; n < kTableSize; ++n) {
        double v = h[size_t(n)].real();
        if (n >= kFadeTo)
            v = 0.0;
        else if (n > kFadeFrom)
            v *= 0.5 + 0.5 * std::cos(M_PI * double(n - kFadeFrom) / double(kFadeTo - kFadeFrom));
        curve[size_t(n)] = v;
    }
    // The published head: each tap's difference is added as a windowed sinc
    // centred on it, 0 at every other whole tap and band-limited like the
    // rest of the curve.
    constexpr double kHead[] = {0.0, 0.0082, 0.2383, 0.7953, 0.1084, -0.3116, 0.2929, -0.2306, 0.1716};
    constexpr int kHeadTaps = int(std::size(kHead));
    constexpr int kSpan = 8 * kSawImpulsePhases;
    std::array<double, kTableSize> shaped = curve;
    for (int t = 0; t < kHeadTaps; ++t) {
        const double difference = kHead[t] - curve[size_t(t * kSawImpulsePhases)];
        for (int d = -kSpan + 1; d < kSpan; ++d) {
            const int n = t * kSawImpulsePhases + d;
            if (n < 0 || n >= kFadeTo)
                continue;
            const double x = M_PI * double(d) / kSawImpulsePhases;
            const double sinc = d == 0 ? 1.0 : std::sin(x) / x;
            const double w = M_PI * double(d) / kSpan;
            const double window = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2.0 * w);
            shaped[size_t(n)] += difference * sinc * window;
        }
    }
    // Each phase sums to 1 through its tail alone (taps past the head, less
    // towards tap 29), so the head stays as published.
    constexpr int kLastTap = kFadeTo / kSawImpulsePhases;
    std::array<float, kTableSize> table{};
    for (int p = 0; p < kSawImpulsePhases; ++p) {
        double sum = 0.0, weights = 0.0;
        for (int t = 0; t < kSawImpulseTaps; ++t)
            sum += shaped[size_t(t * kSawImpulsePhases + p)];
        for (int t = kHeadTaps; t < kLastTap; ++t)
            weights += double(kLastTap - t);
        for (int t = 0; t < kSawImpulseTaps; ++t) {
            const size_t n = size_t(t * kSawImpulsePhases + p);
            const double evened = t >= kHeadTaps && t < kLastTap ? (1.0 - sum) * double(kLastTap - t) / weights : 0.0;
            table[n] = float(shaped[n] + evened);
        }
    }
    return table;
}

// Built on first use, not at library load: a process that never makes this
// synthesizer (the drum machine) never pays for the transforms.
const std::array<float, kTableSize>& sawImpulse()
{
    static const std::array<float, kTableSize> table = makeSawImpulse();
    return table;
}

float sawImpulseEntry(int n)
{
    return n >= 0 && n < kTableSize ? sawImpulse()[size_t(n)] : 0.0f;
}

// The impulse laid out for the interpolation an edge does: for each phase
// 0..64 its 32 taps side by side, as the entry before (index 64 t + p - 1)
// and the difference to the entry at 64 t + p, with the table's ends read
// as 0. The values are those the edge formed from the table itself.
struct SawInterpolation
{
    static constexpr int kRows = kSawImpulsePhases + 1;
    float before[kRows][kSawImpulseTaps];
    float step[kRows][kSawImpulseTaps];

    SawInterpolation()
    {
        for (int phase = 0; phase < kRows; ++phase)
            for (int tap = 0; tap < kSawImpulseTaps; ++tap) {
                const int n = kSawImpulsePhases * tap + phase;
                before[phase][tap] = sawImpulseEntry(n - 1);
                step[phase][tap] = sawImpulseEntry(n) - before[phase][tap];
            }
    }
};

const SawInterpolation& sawInterpolation()
{
    static const SawInterpolation table;
    return table;
}

const vxParameterInfo kModuleRows[4] = {
    {0, "Detune", 0, 0.5f, "Detune", &vxTypes::percent, "Oscillator detune", 0, nullptr},
    {1, "Shape", 0, 0.0f, "Shape", &vxTypes::percent, "Saw to Square wave", 0, nullptr},
    {2, "Sub", 0, 0.0f, "Sub", &vxTypes::percent, "Sub-oscillator mix", 0, nullptr},
    {195, "PrivateParameterPlaceholder", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

} // namespace

const float* sawImpulseTable()
{
    return sawImpulse().data();
}

const float SuperAnalog::kSideFactor[SuperAnalogVoiceState::kSides] = {-0.2775f, 0.04995f, 0.17205f,
                                                                       -0.06105f, 0.2775f, -0.160025f};

SuperAnalog::SuperAnalog(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : DetuneShapeSynth(parent, streamInfo)
{
    setSynthParameterTable(kModuleRows, 4);
    // The tables are built here, off the audio thread.
    sawInterpolation();
    SuperAnalog::prepare(streamInfo);
}

bool SuperAnalog::startVoice(const SynthNoteEvent& event, bool glide)
{
    T8Voice* voice = startSynthVoice(event, glide);
    // Without a free voice the pool has nothing to play it on; the note is
    // still taken.
    if (!voice)
        return true;
    auto& s = static_cast<SuperAnalogVoiceState&>(*synthVoice(voice).big);
    std::fill(std::begin(s.ring), std::end(s.ring), 0.0f);
    s.ringPosition = 0;
    s.output = -3.0f;
    s.masterPhase = 1.0f;
    s.nextIndex = SuperAnalogVoiceState::kCentre;
    s.nextTime = 1.0f;
    for (int i = 0; i < SuperAnalogVoiceState::kSides; ++i) {
        s.time[i] = float(platform::random15()) * (1.0f / 32768.0f);
        s.square[i] = 0.707f;
        s.sub[i] = 0.707f;
    }
    s.square[SuperAnalogVoiceState::kCentre] = 1.0f;
    s.sub[SuperAnalogVoiceState::kCentre] = 1.0f;
    s.filter = LadderChannel();
    return true;
}

void SuperAnalog::addImpulse(SuperAnalogVoiceState& s, float delay, float height)
{
    // Written so that NaN lands on 0 too.
    if (!(delay >= 0.0f))
        delay = 0.0f;
    if (delay > 1.0f)
        delay = 1.0f;
    const float p = delay * kSawImpulsePhases;
    const int phase = std::min(int(p), kSawImpulsePhases);
    const float t = p - float(phase);
    const SawInterpolation& table = sawInterpolation();
    const float* before = table.before[phase];
    const float* step = table.step[phase];
    // The ring from the head to its end, then from its start: two straight runs.
    const int head = s.ringPosition;
    const int first = kSawImpulseTaps - head;
    float* ring = s.ring;
    for (int tap = 0; tap < first; ++tap)
        ring[head + tap] += height * (before[tap] + step[tap] * t);
    for (int tap = first; tap < kSawImpulseTaps; ++tap)
        ring[tap - first] += height * (before[tap] + step[tap] * t);
}

void SuperAnalog::passTransitions(SuperAnalogVoiceState& s, float inc)
{
    while (s.masterPhase > s.nextTime) {
        const int n = s.nextIndex;
        addImpulse(s, (s.masterPhase - s.nextTime) / inc, s.sawPart + s.square[n] + s.sub[n] * s.subPart);
        s.square[n] = -s.square[n];
        if (s.square[n] > 0.0f)
            s.sub[n] = -s.sub[n];
        if (n == SuperAnalogVoiceState::kCentre) {
            for (float& t : s.time)
                if (t >= 1.0f)
                    t -= 1.0f;
            s.masterPhase -= 1.0f;
        }
        // The earliest next transition; a later candidate wins only when
        // strictly earlier, so ties go to the first in this order.
        int next = 0;
        float nextTime = s.time[0];
        if (1.0f < nextTime) {
            next = SuperAnalogVoiceState::kCentre;
            nextTime = 1.0f;
        }
        for (int i = 1; i < SuperAnalogVoiceState::kSides; ++i) {
            if (s.time[i] < nextTime) {
                next = i;
                nextTime = s.time[i];
            }
        }
        if (next != SuperAnalogVoiceState::kCentre)
            s.time[next] += 1.0f + kSideFactor[next] * s.detuneAmount;
        s.nextIndex = next;
        s.nextTime = nextTime;
    }
}

float SuperAnalog::oscillatorSample(SuperAnalogVoiceState& s, float inc)
{
    s.masterPhase += inc;
    passTransitions(s, inc);
    const float r = s.ring[s.ringPosition];
    s.ring[s.ringPosition] = 0.0f;
    s.ringPosition = (s.ringPosition + 1) & (kSawImpulseTaps - 1);
    s.output = s.output + r - inc * (s.output + s.slope);
    return s.output;
}

void SuperAnalog::oscillatorTick(SynthVoice& v, SuperAnalogVoiceState& s)
{
    v.pitch = std::min(v.pitch, kPitchCap);
    // The routes to "Detune" have added to the voice's value.
    const float b = m_detune + s.detune;
    s.detuneAmount = b < 0.0f ? 0.0f : std::min(0.25f * b * b, 2.0f);
    s.sawPart = 1.0f - m_shape;
    s.subPart = m_subSquared;
    s.slope = (0.2243f * s.detuneAmount * s.detuneAmount + 7.0f) * (1.0f - m_shape);
    Sampler::filterCoefficients(v.cutoff, v.resonance, s.g, s.k);
}

void SuperAnalog::reserveVoiceStates(int capacity)
{
    if (capacity != m_states.capacity())
        m_states.reserve(capacity);
    const int slots = std::clamp(capacity, 0, kLanes * kLaneGroups);
    if (slots != m_laneSlots) {
        const size_t groups = size_t(slots + kLanes - 1) / kLanes;
        m_laneScratch.reset(slots > 0 ? new float[groups * kLaneArrays * kLaneFrames * kLanes]() : nullptr);
        m_laneSlots = slots;
    }
    m_pendingCount = 0;
}

void SuperAnalog::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    m_pendingCount = 0;
    m_collecting = true;
    T8Synth::process(context, buffers, frames, flags, offset);
    m_collecting = false;
    filterPending();
}

bool SuperAnalog::collectVoice(T8Voice* voice, float* left, float* right, int frames)
{
    SynthVoice& v = synthVoice(voice);
    auto& s = static_cast<SuperAnalogVoiceState&>(*v.big);
    const int slot = m_pendingCount++;
    float* input = laneArray(slot, kInput);
    float* g = laneArray(slot, kG);
    float* k = laneArray(slot, kK);
    float* gainLeft = laneArray(slot, kGainLeft);
    float* gainRight = laneArray(slot, kGainRight);
    for (int i = 0; i < frames;) {
        if (--v.controlCountdown <= 0) {
            v.controlCountdown = kControlBlock;
            controlTick(voice, v);
            oscillatorTick(v, s);
        }
        // The frames up to the next control tick: oscillatorSample with the
        // clock and the integrator held in registers.
        const int run = std::min(frames - i, v.controlCountdown);
        v.controlCountdown -= run - 1;
        const float inc = v.pitch, slope = s.slope, gi = s.g, ki = s.k;
        float phase = s.masterPhase, nextTime = s.nextTime, output = s.output;
        float gainNowLeft = v.gainLeft, gainNowRight = v.gainRight;
        const float stepLeft = v.gainStepLeft, stepRight = v.gainStepRight;
        int position = s.ringPosition;
        for (const int end = i + run; i < end; ++i) {
            phase += inc;
            if (phase > nextTime) {
                s.masterPhase = phase;
                s.ringPosition = position;
                passTransitions(s, inc);
                phase = s.masterPhase;
                nextTime = s.nextTime;
            }
            const float r = s.ring[position];
            s.ring[position] = 0.0f;
            position = (position + 1) & (kSawImpulseTaps - 1);
            output = output + r - inc * (output + slope);
            const size_t at = size_t(i) * kLanes;
            input[at] = 0.5f * output;
            g[at] = gi;
            k[at] = ki;
            gainLeft[at] = gainNowLeft;
            gainRight[at] = gainNowRight;
            gainNowLeft += stepLeft;
            gainNowRight += stepRight;
        }
        v.gainLeft = gainNowLeft;
        v.gainRight = gainNowRight;
        s.masterPhase = phase;
        s.ringPosition = position;
        s.output = output;
    }
    m_pending[slot] = {&s.filter, left, right, frames};
    return s.ampEnv.stage < EnvelopeState::kFinished;
}

void SuperAnalog::filterPending()
{
    for (int first = 0; first < m_pendingCount; first += kLanes)
        filterGroup(first, std::min(kLanes, m_pendingCount - first));
    m_pendingCount = 0;
}

namespace {

using Lanes = float __attribute__((vector_size(4 * SuperAnalog::kLanes)));

// Wider than a register on the baseline target: no lane vector crosses a
// call by value.
inline void loadLanes(Lanes& x, const float* p)
{
    std::memcpy(&x, p, sizeof x);
}

} // namespace

void SuperAnalog::filterGroup(int first, int count)
{
    const PendingVoice* pending = m_pending + first;
    bool together = true;
    for (int lane = 1; lane < count; ++lane)
        together = together && pending[lane].frames == pending[0].frames && pending[lane].left == pending[0].left
                   && pending[lane].right == pending[0].right;
    if (!together) {
        // Voices that started inside the block: one at a time.
        for (int lane = 0; lane < count; ++lane) {
            const PendingVoice& p = pending[lane];
            const int slot = first + lane;
            const float* input = laneArray(slot, kInput);
            const float* g = laneArray(slot, kG);
            const float* k = laneArray(slot, kK);
            const float* gainLeft = laneArray(slot, kGainLeft);
            const float* gainRight = laneArray(slot, kGainRight);
            for (int i = 0; i < p.frames; ++i) {
                const size_t at = size_t(i) * kLanes;
                const float out = p.filter->run(input[at], g[at], k[at]);
                p.left[i] += out * gainLeft[at];
                p.right[i] += out * gainRight[at];
            }
        }
        return;
    }
    const int frames = pending[0].frames;
    // Idle lanes run on zeros (their coefficients too), so they stay at 0.
    for (int lane = count; lane < kLanes; ++lane)
        for (int array = 0; array < kLaneArrays; ++array) {
            float* a = laneArray(first + lane, LaneArray(array));
            for (int i = 0; i < frames; ++i)
                a[size_t(i) * kLanes] = 0.0f;
        }
    const float* input = laneArray(first, kInput);
    const float* g = laneArray(first, kG);
    const float* k = laneArray(first, kK);
    const float* gainLeft = laneArray(first, kGainLeft);
    const float* gainRight = laneArray(first, kGainRight);
    Lanes s1{}, s2{}, s3{}, s4{}, previousInput{};
    for (int lane = 0; lane < count; ++lane) {
        const LadderChannel& f = *pending[lane].filter;
        s1[lane] = f.s1;
        s2[lane] = f.s2;
        s3[lane] = f.s3;
        s4[lane] = f.s4;
        previousInput[lane] = f.previousInput;
    }
    // LadderChannel::run on every lane at once, step for step.
    const Lanes plusTwo = Lanes{} + 2.0f, minusTwo = -plusTwo;
    float* left = pending[0].left;
    float* right = pending[0].right;
    for (int i = 0; i < frames; ++i) {
        const size_t at = size_t(i) * kLanes;
        Lanes x, gi, ki, gl, gr;
        loadLanes(x, input + at);
        loadLanes(gi, g + at);
        loadLanes(ki, k + at);
        loadLanes(gl, gainLeft + at);
        loadLanes(gr, gainRight + at);
        x += 1e-8f;
        Lanes e = s4 - x;
        e = e >= 2.0f ? plusTwo : (e <= -2.0f ? minusTwo : e);
        const Lanes u = x - ki * (e - e * e * e * (1.0f / 12.0f));
        const Lanes o1 = s1, o2 = s2, o3 = s3;
        s1 += gi * (u + previousInput - 2.0f * s1);
        s2 += gi * (s1 + o1 - 2.0f * s2);
        s3 += gi * (s2 + o2 - 2.0f * s3);
        s4 += gi * (s3 + o3 - 2.0f * s4);
        previousInput = u;
        const Lanes outLeft = s4 * gl;
        const Lanes outRight = s4 * gr;
        // Voice by voice into the outputs, in the order they render.
        float l = left[i], r = right[i];
        for (int lane = 0; lane < count; ++lane) {
            l += outLeft[lane];
            r += outRight[lane];
        }
        left[i] = l;
        right[i] = r;
    }
    for (int lane = 0; lane < count; ++lane) {
        LadderChannel& f = *pending[lane].filter;
        f.s1 = s1[lane];
        f.s2 = s2[lane];
        f.s3 = s3[lane];
        f.s4 = s4[lane];
        f.previousInput = previousInput[lane];
    }
}

bool SuperAnalog::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    // Inside process the filters wait for the lanes; past the lanes' room a
    // voice renders whole here.
    if (m_collecting && m_pendingCount < m_laneSlots && frames <= kLaneFrames)
        return collectVoice(voice, left, right, frames);
    SynthVoice& v = synthVoice(voice);
    auto& s = static_cast<SuperAnalogVoiceState&>(*v.big);
    for (int i = 0; i < frames; ++i) {
        if (--v.controlCountdown <= 0) {
            v.controlCountdown = kControlBlock;
            controlTick(voice, v);
            oscillatorTick(v, s);
        }
        const float out = s.filter.run(0.5f * oscillatorSample(s, v.pitch), s.g, s.k);
        left[i] += out * v.gainLeft;
        right[i] += out * v.gainRight;
        v.gainLeft += v.gainStepLeft;
        v.gainRight += v.gainStepRight;
    }
    return s.ampEnv.stage < EnvelopeState::kFinished;
}

} // namespace Nox::T8
