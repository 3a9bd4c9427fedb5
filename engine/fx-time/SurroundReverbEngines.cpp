#include "engine/fx-time/SurroundReverbEngines.h"

#include <algorithm>
#include <cstdint>

namespace Nox::T8 {

namespace {

using Line = SurroundEarlyReflections::Line;

// The rows given for Booth (type 1) and Opera (type 13), all five lines.
constexpr RoomTaps kListedRows[2][kSurroundChannels] = {
    {
        {{0.008271f, 0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.022958f, 0.024542f, 0.029354f}, {0.12942f, 0.070794f, 0.05902f, 0.037497f, 0.03767f, 0.035522f, -0.043752f, -0.028906f}}, // 1 left
        {{0.007833f, 0.010333f, 0.010604f, 0.012792f, 0.013875f, 0.017479f, 0.020604f, 0.034708f}, {0.047643f, 0.058681f, 0.06295f, 0.050524f, 0.039627f, 0.024917f, 0.046665f, -0.036224f}}, // 1 right
        {{0.009458f, 0.011771f, 0.012917f, 0.013813f, 0.014604f, 0.017458f, 0.024771f, 0.030542f}, {0.092896f, 0.093433f, 0.052966f, 0.05975f, 0.051522f, 0.037887f, -0.046665f, 0.030164f}}, // 1 centre
        {{0.008452f, 0.0105f, 0.012375f, 0.012583f, 0.015542f, 0.020313f, 0.023438f, 0.032167f}, {0.107647f, 0.072443f, -0.042364f, 0.05761f, 0.047752f, 0.026884f, -0.022156f, -0.023067f}}, // 1 left surround
        {{0.008333f, 0.009875f, 0.010417f, 0.012313f, 0.012646f, 0.0135f, 0.019792f, 0.032354f}, {0.036182f, 0.115611f, -0.044514f, 0.054827f, 0.03069f, 0.031188f, 0.025351f, 0.024745f}}, // 1 right surround
    },
    {
        {{0.020104f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f}, {0.017782f, 0.025556f, 0.037068f, 0.025615f, -0.0203f, 0.051463f, 0.027164f, -0.026363f}}, // 13 left
        {{0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f}, {-0.031988f, 0.028608f, 0.029275f, -0.045446f, 0.025293f, -0.025763f, 0.060743f, -0.041735f}}, // 13 right
        {{0.020083f, 0.027438f, 0.042917f, 0.045313f, 0.061188f, 0.082104f, 0.091583f, 0.109771f}, {-0.022464f, 0.021827f, -0.02751f, -0.028807f, -0.040644f, 0.057477f, 0.037411f, -0.036812f}}, // 13 centre
        {{0.020583f, 0.032229f, 0.044583f, 0.046646f, 0.060625f, 0.082646f, 0.092104f, 0.104938f}, {0.027637f, 0.022672f, 0.02435f, -0.033767f, -0.019701f, 0.042657f, 0.026822f, -0.041162f}}, // 13 left surround
        {{0.0205f, 0.033979f, 0.043313f, 0.046438f, 0.060354f, 0.082729f, 0.091917f, 0.108104f}, {0.052601f, -0.022105f, 0.022803f, -0.033962f, 0.033845f, 0.04102f, -0.02914f, -0.052119f}}, // 13 right surround
    },
};

// Lines that take their tap times from a stereo row: surround type, line,
// stereo type, stereo line.
struct SharedRow
{
    int type, line, stereoType, stereoLine;
};
constexpr SharedRow kSharedRows[] = {
    {4, Line::kLeft, 4, 0},  {9, Line::kLeft, 9, 0},   {11, Line::kLeft, 11, 0},
    {12, Line::kLeft, 12, 0}, {4, Line::kRight, 4, 1}, {11, Line::kRight, 11, 1},
};

// The rule for every other row, so the table is the same in every build:
// a generator of its own (x = x * 214013 + 2531011, 15 bits from bit 16),
// seeded with 1000 * type + line + 1, draws for each row
// - eight times, each the type's shortest time plus a draw's fraction of
//   its span, in whole microseconds, sorted ascending; on the centre line
//   the first and last are the type's bounds, so each type spans them;
// - eight gains: magnitude (0.02 + 0.12 * draw) * (1 - tap / 14), negative
//   when a further draw is below a third. Every gain lies within
//   -0.14..0.14, inside the -0.181..0.258 of the listed rows.
struct RowDraws
{
    std::uint32_t state;
    float next()
    {
        state = state * 214013u + 2531011u;
        return float((state >> 16) & 0x7fffu) / 32767.0f;
    }
};

void makeRow(RoomTaps& row, int type, int line, const SurroundEarlyReflections::Bounds& bounds)
{
    RowDraws draws{std::uint32_t(1000 * type + line + 1)};
    const double shortestUs = double(bounds.shortest) * 1e6;
    const double longestUs = double(bounds.longest) * 1e6;
    double micros[ReverbTapLine::kTaps];
    for (double& t : micros)
        t = std::floor(shortestUs + (longestUs - shortestUs) * double(draws.next()) + 0.5);
    std::sort(micros, micros + ReverbTapLine::kTaps);
    if (line == Line::kCentre) {
        micros[0] = std::floor(shortestUs + 0.5);
        micros[ReverbTapLine::kTaps - 1] = std::floor(longestUs + 0.5);
    }
    for (int k = 0; k < ReverbTapLine::kTaps; ++k) {
        row.seconds[k] = float(micros[k] / 1e6);
        const float magnitude = (0.02f + 0.12f * draws.next()) * (1.0f - float(k) / 14.0f);
        row.gains[k] = draws.next() < 1.0f / 3.0f ? -magnitude : magnitude;
    }
}

} // namespace

const SurroundEarlyReflections::Bounds SurroundEarlyReflections::kTypeBounds[kRoomTypes] = {
    {0.007833f, 0.034708f}, // Booth
    {0.017771f, 0.049021f}, // Club
    {0.010729f, 0.042f},    // Room
    {0.022063f, 0.045f},    // Small Chamber
    {0.019021f, 0.046917f}, // Medium Chamber
    {0.019333f, 0.053396f}, // Large Chamber
    {0.013417f, 0.057896f}, // Small Studio
    {0.024229f, 0.057688f}, // Large Studio
    {0.023021f, 0.045125f}, // Scoring Stage
    {0.019708f, 0.051875f}, // Philharmonic
    {0.028396f, 0.056938f}, // Concert Hall
    {0.026021f, 0.059125f}, // Large Church
    {0.020083f, 0.109771f}, // Opera
    {0.023625f, 0.050708f}, // Stage
    {0.018375f, 0.051125f}, // Small Church
};

const SurroundEarlyReflections::RawTable& SurroundEarlyReflections::rawRooms()
{
    static const RawTable table = [] {
        RawTable t{};
        for (int type = 1; type <= kRoomTypes; ++type)
            for (int line = 0; line < kSurroundChannels; ++line)
                makeRow(t.rows[type - 1][line], type, line, kTypeBounds[type - 1]);
        for (const SharedRow& s : kSharedRows) {
            const RoomTaps& stereo = ReverbEarlyReflections::rooms().rows[s.stereoType - 1][s.stereoLine];
            std::copy(stereo.seconds, stereo.seconds + ReverbTapLine::kTaps, t.rows[s.type - 1][s.line].seconds);
        }
        for (int line = 0; line < kSurroundChannels; ++line) {
            t.rows[0][line] = kListedRows[0][line];
            t.rows[12][line] = kListedRows[1][line];
        }
        return t;
    }();
    return table;
}

float SurroundEarlyReflections::lineScale(int type, int line)
{
    if (type == 10) // Philharmonic
        return 1.41253f;
    if (line == kCentre)
        return 4.0f;
    return line == kLeft || line == kRight ? 5.76f : 6.84f;
}

float SurroundEarlyReflections::typeScale(int type, int line)
{
    static const float scales[kRoomTypes] = {1.26f, 0.75f, 1.122f, 1.778f, 2.0f,   2.985f, 0.7943f, 2.5f,
                                             2.37f, 1.88f, 1.88f,  1.778f, 2.0f,   1.122f, 0.75f};
    if (type == 9 && (line == kLeftSurround || line == kRightSurround)) // Scoring Stage
        return 1.1885f;
    return type >= 1 && type <= kRoomTypes ? scales[type - 1] : 0.0f;
}

const SurroundEarlyReflections::Table& SurroundEarlyReflections::rooms()
{
    static const Table table = [] {
        Table t{};
        const RawTable& raw = rawRooms();
        for (int type = 1; type <= kRoomTypes; ++type)
            for (int line = 0; line < kSurroundChannels; ++line) {
                const RoomTaps& from = raw.rows[type - 1][line];
                RoomTaps& to = t.rows[type - 1][line];
                const float scale = lineScale(type, line) * typeScale(type, line);
                for (int k = 0; k < ReverbTapLine::kTaps; ++k) {
                    to.seconds[k] = from.seconds[k];
                    to.gains[k] = from.gains[k] * scale;
                }
            }
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------------------

const float SurroundReverbTail::kChainSeconds[kSurroundChannels] = {0.07097916f, 0.07514583f, 0.095895834f,
                                                                    0.107895836f, 0.10889583f};
// The primes of a 48 kHz design in seconds: 479, 719, 1061, 1567, 2309, 3407
// samples for chain 0, and so on; chains 2 and 3 those of the stereo tail.
const float SurroundReverbTail::kStageSeconds[kSurroundChannels][ReverbAllpassChain::kStages] = {
    {0.009979167f, 0.014979167f, 0.022104166f, 0.03264583f, 0.048104167f, 0.07097916f},
    {0.010479166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f},
    {0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f},
    {0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f},
    {0.015645834f, 0.022979166f, 0.03389583f, 0.049979165f, 0.073770836f, 0.10889583f},
};

SurroundReverbTail::SurroundReverbTail() : ReverbChains<kSurroundChannels>(kChainSeconds, kStageSeconds) {}

void SurroundReverbTail::render(float* const* io, int frames)
{
    if (fade.fading)
        renderBlock<true>(io, frames);
    else
        renderBlock<false>(io, frames);
    endBlock();
}

template <bool Fading>
void SurroundReverbTail::renderBlock(float* const* io, int frames)
{
    const float w = gainMain, t = gainLow, u = gainHigh;
    const float kL = lowPole, gL = lowGain, kH = highPole, gH = highGain;
    const float mid = midGain, end = endGain;
    DecayPath paths[kSurroundChannels];
    std::copy(m_paths, m_paths + kSurroundChannels, paths);
    float s[kSurroundChannels];
    std::copy(m_outputs, m_outputs + kSurroundChannels, s);
    float d = 1.0f;
    // One frame: the feeds and the loop into the chains, which `run` takes
    // through their stages, giving their third stages' outputs.
    const auto frame = [&](int i, auto&& run) __attribute__((always_inline)) {
        if (Fading)
            d = fade.next();
        // Chains 0..3 form the stereo loop; chain 4 takes the negated sum
        // of chains 0 and 1 and feeds nothing back.
        const float m[kSurroundChannels] = {s[0] - s[1], s[2] - s[3], -s[2] - s[3], s[0] + s[1], -s[0] - s[1]};
        float o[kSurroundChannels];
#pragma GCC unroll 5
        for (int k = 0; k < kSurroundChannels; ++k) {
            float x = io[k][i];
            if (Fading)
                x *= d;
            o[k] = paths[k].total(m[k], kL, gL, kH, gH, w, t, u) + x + ReverbAllpassChain::kDenormalOffset;
        }
        const float* midTaps = run(o);
#pragma GCC unroll 5
        for (int k = 0; k < kSurroundChannels; ++k) {
            io[k][i] = mid * midTaps[k] + end * s[k];
            s[k] = o[k];
        }
    };
    // Short blocks or short delays: spans would cost more than they save,
    // so each chain runs on its own rings.
    bool spans = false;
    if (frames >= kShortestSpan) {
        ReverbChainBank<kSurroundChannels> bank(m_chains);
        spans = bank.shortestDelay >= kShortestSpan;
        for (int done = 0; spans && done < frames;) {
            const int n = bank.spanLength(frames - done);
            bank.begin(n);
            for (int i = done; i < done + n; ++i)
                frame(i, [&](float* o) {
                    bank.run<Fading>(o, done + n - 1 - i, d);
                    return bank.midTap;
                });
            bank.end(n);
            done += n;
        }
        if (spans)
            bank.store(m_chains);
    }
    if (!spans) {
        float midTaps[kSurroundChannels];
        for (int i = 0; i < frames; ++i)
            frame(i, [&](float* o) {
                for (int k = 0; k < kSurroundChannels; ++k) {
                    o[k] = m_chains[k].run<Fading>(o[k], d);
                    midTaps[k] = m_chains[k].midTap;
                }
                return midTaps;
            });
    }
    std::copy(paths, paths + kSurroundChannels, m_paths);
    std::copy(s, s + kSurroundChannels, m_outputs);
}

} // namespace Nox::T8
