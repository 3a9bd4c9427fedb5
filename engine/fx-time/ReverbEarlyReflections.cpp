/*
 * Keeps one ring per channel and reads from it a delayed feed for the late tail and a sum of eight
 * reflection taps. The setters turn their values into sample delays and park them on the lines;
 * staged() commits them at once or, while the fade is live, leaves them to render, which commits
 * through endBlock once the block's audio is done. Until then the audio loops read the committed
 * taps and gains alone. renderBlock works in chunks where the furthest tap leaves room and hands
 * over to renderFrames where it does not; both write the input before they read a tap.
 */
#include "engine/fx-time/ReverbEarlyReflections.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

namespace Nox::T8 {

void ReverbTapLine::prepare(int n)
{
    // At least two places, so the last valid offset, length - 1, is never below 1.
    n = std::max(n, 2);
    memory.allocate(n, 1);
    // Fetched again after every allocate, as a new size may move the memory.
    data = memory.data.get();
    length = n;
    writeIndex = 0;
    reflectionSum = 0.0f;
}

void ReverbTapLine::clear()
{
    if (data)
        std::memset(data, 0, sizeof(float) * size_t(memory.size()));
    writeIndex = 0;
    reflectionSum = 0.0f;
}

// Leaves taps, gains and activeMark alone, so a block rendered before the next commit still hears
// the old room.
void ReverbTapLine::setPending(const int* delays, const float* tapGains, bool mark)
{
    std::copy(delays, delays + kTaps, pendingDelays);
    std::copy(tapGains, tapGains + kTaps, pendingGains);
    pendingMark = mark;
}

// Must run between blocks: renderBlock sizes its chunks from these taps before it starts, and a
// tap moving inside a block would break that limit.
void ReverbTapLine::commit()
{
    // With offsets held to length - 1 and the write index below length, their sum stays under
    // twice the length, so the single subtraction in at() is enough to wrap it.
    const int last = length - 1;
    // preDelay and reverbDelay have no pending twins: the setters overwrite them directly, and the
    // audio notices only once they are folded into tailTap and taps here.
    tailTap = std::min(preDelay + reverbDelay, last);
    for (int k = 0; k < kTaps; ++k) {
        // The pre-delay shifts the reflections as well as the tail, while the reverb delay moves
        // the tail alone.
        taps[k] = std::min(preDelay + pendingDelays[k], last);
        gains[k] = pendingGains[k];
    }
    activeMark = pendingMark;
    reflectionSum = 0.0f;
}

// ---------------------------------------------------------------------------

template <int Lines>
void TapLineEngine<Lines>::prepare(float sampleRate)
{
    // Rates below 32 kHz are treated as 32 kHz, for the ring size as well as for the delays.
    m_rate = std::max(sampleRate, 32000.0f);
    // Half a second plus two places holds both delays at full scale, 0.498 s together. At 44100 Hz
    // the ring has 22052 places and the two delays reach 2 * 10980 = 21960.
    for (ReverbTapLine& line : m_lines)
        line.prepare(2 + int(m_rate * 0.5f));
    m_fade.prepare(m_rate);
    m_spread = 1.0f;
    // On although the type is Off: the gains committed below are all zero, so the reflection
    // outputs are written as silence until the first commit from render takes over the lines'
    // mark.
    m_reflectionsOn = true;
    m_type = 0;
    for (ReverbTapLine& line : m_lines)
        line.preDelay = line.reverbDelay = 0;
    rebuildTaps();
    // Committed directly rather than through staged(), so the reset taps hold from the first block
    // without waiting for a fade.
    for (ReverbTapLine& line : m_lines)
        line.commit();
    m_fade.live = true;
}

// v is already squared by the caller: a control at one half arrives as 0.25 and gives about 2988
// samples at 48 kHz. The clamp keeps an out-of-range v inside the ring; all lines share one
// length, so the first stands for the rest.
template <int Lines>
int TapLineEngine<Lines>::delaySamples(float v) const
{
    // 0.249 s at full scale.
    const int samples = int(m_rate * 0.249f * v);
    return std::clamp(samples, 0, m_lines[0].length - 1);
}

// Called last by every setter, after the new values are on the lines. While live, the old taps
// play on and the commit comes from render; otherwise nothing needs hiding and the lines commit
// here.
template <int Lines>
void TapLineEngine<Lines>::staged()
{
    if (m_fade.live) {
        m_fade.changed();
        return;
    }
    for (ReverbTapLine& line : m_lines)
        line.commit();
}

// The pending reflection delays are stored without the pre-delay, and commit adds it, so
// rebuildTaps is not needed here.
template <int Lines>
void TapLineEngine<Lines>::setPreDelay(float v)
{
    const int samples = delaySamples(v);
    for (ReverbTapLine& line : m_lines)
        line.preDelay = samples;
    staged();
}

template <int Lines>
void TapLineEngine<Lines>::setReverbDelay(float v)
{
    const int samples = delaySamples(v);
    for (ReverbTapLine& line : m_lines)
        line.reverbDelay = samples;
    staged();
}

template <int Lines>
void TapLineEngine<Lines>::setSpread(float v)
{
    m_spread = v;
    rebuildTaps();
    staged();
}

// The index is stored as given; rebuildTaps treats whatever lies outside 1..15 as Off.
template <int Lines>
void TapLineEngine<Lines>::setType(int index)
{
    m_type = index;
    rebuildTaps();
    staged();
}

// Derives the pending taps from type, length and rate. It changes nothing audible by itself, so a
// commit or staged() has to follow.
template <int Lines>
void TapLineEngine<Lines>::rebuildTaps()
{
    const int zeroDelays[ReverbTapLine::kTaps] = {};
    const float zeroGains[ReverbTapLine::kTaps] = {};
    // Also guards the m_type - 1 lookup below. The false mark lets render drop the reflection
    // loops altogether after its next commit.
    if (m_type < 1 || m_type > kRoomTypes) {
        for (ReverbTapLine& line : m_lines)
            line.setPending(zeroDelays, zeroGains, false);
        return;
    }
    // Runs from 0.01 to 1, so the shortest setting still keeps the taps apart: a tap listed at
    // 0.034 s falls near 1632 samples at 48 kHz with full length, and near 16 at zero.
    const float scale = 0.99f * m_spread + 0.01f;
    for (int l = 0; l < Lines; ++l) {
        const RoomTaps& row = m_table.rows[m_type - 1][l];
        int delays[ReverbTapLine::kTaps];
        for (int k = 0; k < ReverbTapLine::kTaps; ++k)
            delays[k] = int(m_rate * row.seconds[k] * scale);
        m_lines[l].setPending(delays, row.gains, true);
    }
}

template <int Lines>
void TapLineEngine<Lines>::clear()
{
    for (ReverbTapLine& line : m_lines)
        line.clear();
}

// Takes the larger of the taps in use and those waiting, so the result covers the sound on both
// sides of a pending change. The waiting sums are not limited to the ring, unlike the committed
// ones.
template <int Lines>
int TapLineEngine<Lines>::longestTap() const
{
    int longest = 0;
    for (const ReverbTapLine& line : m_lines) {
        longest = std::max({longest, line.tailTap, line.preDelay + line.reverbDelay});
        for (int k = 0; k < ReverbTapLine::kTaps; ++k)
            longest = std::max({longest, line.taps[k], line.preDelay + line.pendingDelays[k]});
    }
    return longest;
}

// Both flags are tested once per call and become template arguments, so the sample loops carry no
// test for them.
template <int Lines>
void TapLineEngine<Lines>::render(float* const* io, float* const* reflections, int frames)
{
    if (m_fade.fading) {
        if (m_reflectionsOn)
            renderBlock<true, true>(io, reflections, frames);
        else
            renderBlock<true, false>(io, reflections, frames);
    } else {
        if (m_reflectionsOn)
            renderBlock<false, true>(io, reflections, frames);
        else
            renderBlock<false, false>(io, reflections, frames);
    }
    // Comes after the audio, so new taps and the reflection switch take hold from the next block
    // on and never inside one.
    m_fade.endBlock(0.0f, [this] {
        for (ReverbTapLine& line : m_lines)
            line.commit();
        m_reflectionsOn = m_lines[0].activeMark;
    });
}

namespace {

// The n places of a ring of `length` from index `from` on, wrapping at its
// end: calls use(ring + index, slot, count) for the one or two runs.
template <class Use>
void ringRuns(float* ring, int length, int from, int n, Use use)
{
    // One correction either way suffices: callers start no lower than -(n - 1) and no higher than
    // twice the length less two, with n at most the length.
    if (from < 0)
        from += length;
    else if (from >= length)
        from -= length;
    // With length 10, from 8 and n 5, the runs are two places from 8 (slot 0) and three from 0
    // (slot 2).
    const int first = std::min(n, length - from);
    use(ring + from, 0, first);
    if (first < n)
        use(ring, first, n - first);
}

// sum[i] += gain * x[i], four at a time.
__attribute__((always_inline)) inline void addScaled(float* sum, const float* x, float gain, int n)
{
    const __m128 g = _mm_set1_ps(gain);
    int i = 0;
    // Unaligned loads, because a tap's run may begin at any place of the ring.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(sum + i, _mm_add_ps(_mm_loadu_ps(sum + i), _mm_mul_ps(g, _mm_loadu_ps(x + i))));
    for (; i < n; ++i)
        sum[i] += gain * x[i];
}

// to[i] = from[n - 1 - i], four at a time.
__attribute__((always_inline)) inline void reverseInto(const float* from, int n, float* to)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // Takes the source from its end in groups of four and flips each group. For n = 6, places
        // 2..5 land as 5, 4, 3, 2, and the loop below adds 1 and 0. Source and target must not
        // overlap.
        const __m128 v = _mm_loadu_ps(from + n - 4 - i);
        _mm_storeu_ps(to + i, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    for (; i < n; ++i)
        to[i] = from[n - 1 - i];
}

} // namespace

// A chunk's inputs all go into the lines first; then each tap reads its
// chunk of places as one run (two where the ring wraps), the sums building
// up tap by tap in the same order as sample by sample. Read backwards, as
// the write index counts down: slot t holds the chunk's sample n - 1 - t.
// No tap may read a place a later sample of the same chunk writes, so a
// chunk stays within the room the furthest tap leaves.
template <int Lines>
template <bool Fading, bool Reflections>
void TapLineEngine<Lines>::renderBlock(float* const* io, float* const* reflections, int frames)
{
    constexpr int kChunk = 128;
    if (frames < kShortestChunk) {
        renderFrames<Fading, Reflections>(io, reflections, frames);
        return;
    }
    int room = kChunk;
    for (const ReverbTapLine& line : m_lines) {
        int furthest = line.tailTap;
        if (Reflections)
            for (int k = 0; k < ReverbTapLine::kTaps; ++k)
                furthest = std::max(furthest, line.taps[k]);
        // A tap d places back meets the write made length - d samples later, so a chunk of at most
        // length - d frames never reaches it. With both delays full at 44100 Hz that is 22052 -
        // 21960 = 92 frames.
        room = std::min(room, line.length - furthest);
    }
    if (room < kShortestChunk) {
        renderFrames<Fading, Reflections>(io, reflections, frames);
        return;
    }

    float fade[kChunk];
    float sum[kChunk];
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, room);
        // Drawn once per frame ahead of the line loop, since every next() advances the fade and
        // all lines must share the same gains.
        if (Fading)
            for (int i = 0; i < n; ++i)
                fade[i] = m_fade.next();
        for (int l = 0; l < Lines; ++l) {
            ReverbTapLine& line = m_lines[l];
            float* data = line.data;
            const int length = line.length;
            float* in = io[l] + done;
            // The place sample 0 of the chunk writes, and reads at offset
            // 0, is slot n - 1's.
            const int oldest = line.writeIndex - (n - 1);
            // Slots slot to slot + count - 1 hold samples n - 1 - slot down to n - slot - count,
            // hence the offset. With n = 8 and a wrap after three places, the first run takes
            // samples 5..7 and the second 0..4. The input must be in the ring before the tail
            // overwrites it in place.
            ringRuns(data, length, oldest, n, [&](float* x, int slot, int count) {
                reverseInto(in + (n - slot - count), count, x);
            });
            if (Reflections) {
                std::fill(sum, sum + n, 0.0f);
                for (int k = 0; k < ReverbTapLine::kTaps; ++k) {
                    const float g = line.gains[k];
                    ringRuns(data, length, oldest + line.taps[k], n,
                             [&](const float* x, int slot, int count) { addScaled(sum + slot, x, g, count); });
                }
                // Slot 0 is the chunk's latest sample, so this leaves the value renderFrames would
                // leave, before the fade gain.
                line.reflectionSum = sum[0];
                float* out = reflections[l] + done;
                // The sums lie in ring order, newest first; one reversal after all eight taps
                // saves reversing each tap.
                reverseInto(sum, n, out);
                if (Fading)
                    for (int i = 0; i < n; ++i)
                        out[i] *= fade[i];
            }
            ringRuns(data, length, oldest + line.tailTap, n, [&](const float* x, int slot, int count) {
                reverseInto(x, count, in + (n - slot - count));
            });
            if (Fading)
                for (int i = 0; i < n; ++i)
                    in[i] *= fade[i];
            // Equals the old write index less n, the same as n single steps down, and needs at
            // most one wrap because n does not exceed the length.
            const int w = oldest - 1;
            line.writeIndex = w < 0 ? w + length : w;
        }
        done += n;
    }
}

// The plain form of renderBlock, for short blocks and for taps so near the ring's end that chunks
// would be tiny. A tap at length - 1 works here, as each frame writes one place before reading.
template <int Lines>
template <bool Fading, bool Reflections>
void TapLineEngine<Lines>::renderFrames(float* const* io, float* const* reflections, int frames)
{
    for (int i = 0; i < frames; ++i) {
        float g = 1.0f;
        if (Fading)
            g = m_fade.next();
        for (int l = 0; l < Lines; ++l) {
            ReverbTapLine& line = m_lines[l];
            float* data = line.data;
            // Written first, so a tap at offset 0 returns the present input.
            data[line.writeIndex] = io[l][i];
            if (Reflections) {
                float sum = 0.0f;
                for (int k = 0; k < ReverbTapLine::kTaps; ++k)
                    sum += line.gains[k] * data[line.at(line.taps[k])];
                line.reflectionSum = sum;
                reflections[l][i] = Fading ? sum * g : sum;
            }
            const float tail = data[line.at(line.tailTap)];
            io[l][i] = Fading ? tail * g : tail;
            line.writeIndex = line.writeIndex == 0 ? line.length - 1 : line.writeIndex - 1;
        }
    }
}

// The template bodies live in this source file and the header declares these two extern, so
// another line count needs its own instantiation here.
template class TapLineEngine<2>;
template class TapLineEngine<5>;

// ---------------------------------------------------------------------------

namespace {

// Times in seconds and gains before their scale, left and right line of each
// room type. The taps of a row need not be in ascending order (Church, right).
constexpr RoomTaps kStereoRows[TapLineEngine<2>::kRoomTypes * 2] = {
    {{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034f}, {0.416268f, 0.3470376f, -0.121492f, 0.15068f, 0.127512f, 0.142088f, -0.175008f, 0.097736f}}, // 1 left
    {{0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f}, {0.234724f, 0.2518f, 0.202096f, 0.148612f, 0.158508f, 0.18666f, 0.090272f, 0.0974f}}, // 1 right
    {{0.015354f, 0.017f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f}, {0.1422125f, 0.1161275f, 0.3036975f, 0.1612275f, 0.2220425f, -0.154325f, 0.1599325f, 0.236285f}}, // 2 left
    {{0.015438f, 0.017042f, 0.018104f, 0.01875f, 0.019042f, 0.023f, 0.02875f, 0.032f}, {0.2060325f, 0.12955f, 0.253185f, -0.2482775f, 0.2365575f, 0.2584875f, 0.255235f, 0.1632825f}}, // 2 right
    {{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f}, {0.364812f, -0.176834f, 0.2099265f, 0.1694595f, 0.166943f, -0.137109f, 0.1696555f, -0.1349145f}}, // 3 left
    {{0.01225f, 0.013646f, 0.014729f, 0.01975f, 0.020729f, 0.027667f, 0.034833f, 0.040208f}, {0.356097f, 0.116431f, 0.087108f, 0.261856f, -0.2529695f, 0.1635165f, 0.100359f, 0.1281035f}}, // 3 right
    {{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f}, {-0.125781f, -0.360678f, -0.165621f, -0.123345f, 0.137124f, 0.15744f, 0.121092f, 0.111846f}}, // 4 left
    {{0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.04275f, 0.042813f}, {0.20493f, 0.264588f, -0.22086f, 0.139353f, 0.142599f, 0.165432f, 0.208506f, 0.215586f}}, // 4 right
    {{0.020146f, 0.020375f, 0.023f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f}, {0.262191f, -0.238296f, 0.276132f, -0.333654f, -0.184977f, 0.15105f, 0.151746f, -0.172632f}}, // 5 left
    {{0.019354f, 0.019479f, 0.024188f, 0.026f, 0.026271f, 0.030396f, 0.035458f, 0.04275f}, {-0.340503f, 0.222903f, -0.136494f, -0.126945f, -0.169479f, 0.169674f, -0.138714f, -0.109677f}}, // 5 right
    {{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.04075f, 0.041479f, 0.043042f}, {-0.267375f, -0.501264f, 0.142107f, -0.21633f, 0.322197f, 0.211893f, 0.341289f, 0.177672f}}, // 6 left
    {{0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.03225f, 0.043792f}, {-0.286827f, 0.202125f, -0.181182f, 0.171441f, -0.179109f, 0.196389f, -0.179937f, 0.301386f}}, // 6 right
    {{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f}, {0.180549f, 0.347706f, -0.248955f, -0.24078f, 0.236928f, -0.224709f, -0.214347f, 0.182229f}}, // 7 left
    {{0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f}, {0.286827f, 0.286827f, -0.251547f, -0.278688f, -0.199581f, 0.219087f, 0.229677f, 0.224967f}}, // 7 right
    {{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f}, {0.06667f, 0.6264825f, -0.1345675f, 0.0621475f, 0.0730175f, 0.0499375f, -0.0846125f, 0.0968125f}}, // 8 left
    {{0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f}, {0.1827825f, -0.1119275f, 0.112315f, -0.080805f, 0.0777925f, 0.070135f, 0.68695f, 0.08127f}}, // 8 right
    {{0.023688f, 0.025667f, 0.027042f, 0.0275f, 0.034479f, 0.037729f, 0.040063f, 0.042354f}, {0.216808f, 0.204448f, 0.349208f, 0.246368f, -0.29552f, -0.21756f, -0.186888f, -0.201176f}}, // 9 left
    {{0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041f, 0.043938f}, {0.2653768f, 0.241312f, -0.2496664f, -0.184536f, -0.258576f, -0.137272f, -0.149992f, -0.146752f}}, // 9 right
    {{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f}, {0.161795f, 0.19957f, 0.173365f, 0.3221f, 0.234675f, 0.209875f, 0.12926f, 0.116805f}}, // 10 left
    {{0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f}, {-0.261195f, -0.44557f, -0.23712f, 0.11816f, 0.139145f, -0.1563f, 0.149265f, -0.145535f}}, // 10 right
    {{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.0475f, 0.049896f, 0.056708f}, {0.3419455f, 0.18835f, 0.32171f, 0.195195f, 0.10665f, -0.0703f, 0.069975f, 0.130455f}}, // 11 left
    {{0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f}, {0.122508f, 0.325435f, 0.39808f, -0.2463f, 0.160495f, 0.15921f, 0.098165f, 0.107265f}}, // 11 right
    {{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f}, {0.0521952f, 0.3348352f, 0.2774272f, 0.1395232f, -0.06632f, 0.2286368f, 0.1427744f, 0.0784576f}}, // 12 left
    {{0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f}, {0.0504832f, 0.0965248f, 0.3109184f, 0.1113376f, -0.068176f, 0.2501184f, 0.1048672f, -0.1138016f}}, // 12 right
    {{0.0201f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f}, {0.168929f, 0.127635f, 0.18534f, 0.12822f, -0.1015f, 0.257315f, 0.13755f, -0.131815f}}, // 13 left
    {{0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f}, {-0.15994f, 0.14304f, 0.14654f, -0.22723f, 0.126465f, -0.128665f, 0.303715f, -0.208675f}}, // 13 right
    {{0.034f, 0.048f, 0.082f, 0.094f, 0.104f, 0.0f, 0.0f, 0.0f}, {0.3f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}}, // 14 left
    {{0.034f, 0.066f, 0.082f, 0.09f, 0.098f, 0.0f, 0.0f, 0.0f}, {0.3f, 0.16f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}}, // 14 right
    {{0.1f, 0.13f, 0.162f, 0.174f, 0.184f, 0.0f, 0.0f, 0.0f}, {0.2f, 0.16f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}}, // 15 left
    {{0.1f, 0.148f, 0.162f, 0.17f, 0.178f, 0.0f, 0.0f, 0.0f}, {0.2f, 0.1f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}}, // 15 right
};

} // namespace

// The engine holds a reference to its table, so it has to outlive every engine; a function static
// does, and C++ builds it just once even if several threads arrive together.
const ReverbEarlyReflections::Table& ReverbEarlyReflections::rooms()
{
    static const Table table = [] {
        Table t{};
        for (int type = 0; type < kRoomTypes; ++type) {
            // The vintage types (14, 15) are scaled less.
            const float scale = type < 13 ? 2.0f : 1.41253f;
            for (int l = 0; l < 2; ++l) {
                // Left and right rows alternate: room type 3 has type = 2 here and uses rows 4 and
                // 5.
                const RoomTaps& raw = kStereoRows[type * 2 + l];
                RoomTaps& row = t.rows[type][l];
                for (int k = 0; k < ReverbTapLine::kTaps; ++k) {
                    row.seconds[k] = raw.seconds[k];
                    // Type 1's first left tap becomes 0.416268 * 2 = 0.832536, type 14's 0.3 *
                    // 1.41253 = 0.424. The last three taps of types 14 and 15 have zero gain and
                    // add nothing.
                    row.gains[k] = raw.gains[k] * scale;
                }
            }
        }
        return t;
    }();
    return table;
}

} // namespace Nox::T8
