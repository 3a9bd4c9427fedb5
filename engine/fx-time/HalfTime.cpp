/*
 * Plays the input slowed down, in loops locked to the host's bar position. Input goes into one
 * ring per channel, and a read lag that grows by m_lag a sample makes playback fall behind; at a
 * loop boundary the lag returns to 0 while a second reader fades out the old position. process
 * finds the next boundary, then processPiece writes, reads, filters and mixes up to kPiece frames
 * at a time. parameterChanged and deriveTempo supply the steps and gains used there.
 */
#include "engine/fx-time/HalfTime.h"

#include "engine/core/DspHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kLoopCount = 15;
constexpr float kLoopBeats[kLoopCount] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f,
                                          1.5f,  2.0f,        3.0f,   4.0f, 6.0f,        8.0f,  16.0f};
// Growth of the read lag per sample. Playback speed is one minus this: 0.75, 0.5 and 0.25.
constexpr float kLag[3] = {0.25f, 0.5f, 0.75f};
constexpr int kFadeCount = 9;
constexpr double kSlowestTempo = 50.0;
constexpr float kBandwidth = 1.414f;
enum FilterType { kLowPass = 2, kHighPass = 3 };

// An exponential frequency whose end reads "Off" (and has no unit).
class FilterOffType : public vxParameterTypeExp
{
public:
    constexpr FilterOffType(float offAt) : vxParameterTypeExp("%.0f", "Hz", 20.0f, 20000.0f), m_offAt(offAt) {}

    void getValueText(char* out, float x) const override
    {
        // Just the exact end reads Off, in line with the v > 0 and v < 1 tests that switch the
        // filters on.
        if (x == m_offAt)
            std::snprintf(out, kTextSize, "Off");
        else
            vxParameterTypeExp::getValueText(out, x);
    }
    void getUnitText(char* out, float x) const override
    {
        if (x == m_offAt)
            out[0] = '\0';
        else
            vxParameterTypeExp::getUnitText(out, x);
    }
    float parseText(const char* text, float x) const override
    {
        return text && std::strcmp(text, "Off") == 0 ? m_offAt : vxParameterTypeExp::parseText(text, x);
    }

private:
    float m_offAt;
};

FilterOffType& highPassType()
{
    static FilterOffType type(0.0f);
    return type;
}

FilterOffType& lowPassType()
{
    static FilterOffType type(1.0f);
    return type;
}

vxParameterTypeString& loopType()
{
    static vxParameterTypeString type("1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars");
    return type;
}

vxParameterTypeString& modeType()
{
    static vxParameterTypeString type("1.5|2|4");
    return type;
}

vxParameterTypeString& fadeType()
{
    static vxParameterTypeString type("Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars");
    return type;
}

vxParameterTypeExp& smoothType()
{
    static vxParameterTypeExp type("%.1f", "ms", 1.0f, 200.0f);
    return type;
}

const vxParameterInfo kTable[HalfTime::kParameterCount] = {
    {0, "On", 0, 0.0f, "On", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "LoopLength", 0, 0.5f, "LoopLength", &loopType(), nullptr, 0, nullptr},
    // "2": the number stored patches and presets hold.
    {2, "Mode", 0, 0.58f, "Mode", &modeType(), nullptr, 0, nullptr},
    {3, "FadeInTime", 0, 0.0f, "Fade In", &fadeType(), nullptr, 0, nullptr},
    {4, "FadeOutTime", 0, 0.0f, "Fade Out", &fadeType(), nullptr, 0, nullptr},
    {5, "Smooth", 0, 0.3f, "Xfade", &smoothType(), nullptr, 0, nullptr},
    {6, "HPF", 0, 0.0f, "HPF", &highPassType(), nullptr, 0, nullptr},
    {7, "LPF", 0, 1.0f, "LPF", &lowPassType(), nullptr, 0, nullptr},
    {8, "Band", 0, 0.0f, "Band", &vxTypes::onOff, nullptr, 0, nullptr},
    {9, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

HalfTime::HalfTime(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    // processPiece works in these buffers, so a piece may not exceed kPiece frames.
    for (auto& s : m_scratch)
        s.assign(kPiece, 0.0f);
    if (m_streamInfo)
        m_effectiveTempo = m_streamInfo->getTempo() > 0.0 ? m_streamInfo->getTempo() : 120.0;
    for (EqBand* band : {&m_slowHigh, &m_slowLow, &m_above, &m_below})
        band->init(rate);
    deriveAll();
}

HalfTime::~HalfTime() = default;

bool HalfTime::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // Twelve beats at the slowest effective tempo, and half a second.
    if (info)
        m_highest = int((720.0 / kSlowestTempo + 0.5) * double(rate));
    // The longest loop, 16 beats, at the largest lag growth of 0.75 ends 12 beats back, which is
    // 14.4 seconds at 50 BPM.
    prepareRings({&m_rings[0], &m_rings[1]}, info != nullptr, m_highest);
    for (auto& s : m_scratch)
        std::fill(s.begin(), s.end(), 0.0f);
    m_write = 0;
    m_a = m_b = 0.0f;
    m_on = 1.0f;
    m_fadeStep = 0.0f;
    m_crossPosition = 1.0f;
    m_crossIncrement = 0.0f;
    m_justRestarted = m_pending = false;
    m_untilRestart = 0.0f;
    // With m_switchedOn matching the stored switch and no fade running, parameterChanged sets m_on
    // outright instead of fading.
    m_switchedOn = vxTypes::onOff.isOn(loadValue(kOn));
    deriveTempo();
    for (EqBand* band : {&m_slowHigh, &m_slowLow, &m_above, &m_below}) {
        band->init(rate);
        // With ramping off the filters take their designs at once instead of gliding from the init
        // state; the glides are snapped below to the same end.
        band->setRamping(false);
    }
    deriveAll();
    for (EqBand* band : {&m_slowHigh, &m_slowLow, &m_above, &m_below})
        band->setRamping(true);
    for (Glide* g : {&m_hpfSide, &m_lpfSide, &m_wet, &m_dry})
        g->snap();
    return true;
}

// Doubles a slow tempo until it reaches at least 50 BPM, which bounds the lag the ring must hold,
// and keeps the factor for framesToRestart. 40 BPM becomes 80 with m_multiplier 2, so a 16-beat
// loop lasts 8 host beats. applyFades comes last because it needs the new m_samplesPerBeat.
void HalfTime::deriveTempo()
{
    // Before the first transport notice: the host's tempo, no doubling.
    double tempo = m_streamInfo && m_streamInfo->getTempo() > 0.0 ? m_streamInfo->getTempo() : 120.0;
    float multiplier = 1.0f;
    while (m_transportSeen && tempo < kSlowestTempo) {
        tempo *= 2.0;
        multiplier *= 2.0f;
    }
    m_effectiveTempo = tempo;
    m_multiplier = multiplier;
    m_samplesPerBeat = 60.0 * double(rate) / tempo;
    // The slowest crossfade fills half the loop: 1 beat at 120 BPM and 48 kHz gives 1/12000 a
    // sample.
    m_loopIncrement = float(1.0 / (double(m_loopBeats) * 0.5 * m_samplesPerBeat));
    applyFades();
}

void HalfTime::transportChanged(int kind, float value)
{
    TimeEffect::transportChanged(kind, value);
    m_transportSeen = true;
    deriveTempo();
}

// Turns the two fade choices into steps per sample for m_on. Hard jumps in one sample, Soft takes
// 10 ms, and the others double from a sixteenth: choice 2 is 0.25 beats, choice 8 is 16.
void HalfTime::applyFades()
{
    auto step = [this](float v) {
        const int k = choiceIndex(v, kFadeCount);
        if (k == 0)
            return 1.0f;
        if (k == 1)
            return 100.0f * inverseRate;
        return float(1.0 / (std::ldexp(1.0, k - 2) * 0.25 * m_samplesPerBeat));
    };
    m_fadeInStep = step(loadValue(kFadeIn));
    m_fadeOutStep = step(loadValue(kFadeOut));
}

// With Band off, the unslowed signal outside the filtered band is added back; with Band on, just
// the slowed band remains. A filter at its Off end adds no side.
void HalfTime::applyBandSides()
{
    const bool band = vxTypes::onOff.isOn(loadValue(kBand));
    m_hpfSide.target = loadValue(kHpf) > 0.0f && !band ? 1.0f : 0.0f;
    m_lpfSide.target = loadValue(kLpf) < 1.0f && !band ? 1.0f : 0.0f;
}

void HalfTime::setBand(EqBand& band, float frequency, int type, bool on)
{
    // A band switched on from passing the signal takes its design at once:
    // the glide from the pass-through design to a low corner runs through
    // resonant designs many times louder than either end.
    const bool ramping = band.ramping();
    if (on && !band.latestActive())
        band.setRamping(false);
    band.set(frequency, kBandwidth, 0.0f, type, on);
    // Puts back the caller's mode, so prepare can keep ramping off through several calls.
    band.setRamping(ramping);
}

void HalfTime::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    // A changed switch starts a fade. The same value repeated during a fade refreshes its step,
    // and with no fade running it sets m_on directly.
    case kOn: {
        const bool on = vxTypes::onOff.isOn(v);
        if (on != m_switchedOn)
            m_fadeStep = on ? m_fadeInStep : -m_fadeOutStep;
        else if (m_fadeStep != 0.0f)
            m_fadeStep = on ? m_fadeInStep : -m_fadeOutStep;
        else
            m_on = on ? 1.0f : 0.0f;
        m_switchedOn = on;
        break;
    }
    case kLoopLength:
        m_loopBeats = kLoopBeats[choiceIndex(v, kLoopCount)];
        m_loopIncrement = float(1.0 / (double(m_loopBeats) * 0.5 * m_samplesPerBeat));
        break;
    case kMode:
        m_lag = kLag[choiceIndex(v, 3)];
        break;
    case kFadeIn:
    case kFadeOut:
        applyFades();
        break;
    case kSmooth:
        // 10 ms at 48 kHz gives 1/480 a sample.
        m_smoothIncrement = 1.0f / (smoothType().toPlain(v) * 0.001f * rate);
        break;
    case kHpf: {
        // Relative to half the sample rate: 1200 Hz at 48 kHz is 0.05. The slowed signal gets the
        // high-pass and the unslowed copy the low-pass at the same corner, so the two complement
        // each other.
        const float f = 2.0f * highPassType().toPlain(v) * inverseRate;
        setBand(m_slowHigh, f, kHighPass, v > 0.0f);
        setBand(m_below, f, kLowPass, v > 0.0f);
        applyBandSides();
        break;
    }
    case kLpf: {
        const float f = 2.0f * lowPassType().toPlain(v) * inverseRate;
        setBand(m_slowLow, f, kLowPass, v < 1.0f);
        setBand(m_above, f, kHighPass, v < 1.0f);
        applyBandSides();
        break;
    }
    case kBand:
        applyBandSides();
        break;
    case kMix:
        // Mix 0.5 gives wet 0.375 and dry 0.75; Mix 1 gives 0.5 and 0.
        m_wet.target = v - 0.5f * v * v;
        m_dry.target = 1.0f - v * v;
        break;
    default:
        break;
    }
}

// Samples from a frame of this block to the next loop boundary, measured on the bar position. A
// held-back restart returns 0 and so stays due.
int HalfTime::framesToRestart(int frame)
{
    if (m_pending)
        return 0;
    const double loop = m_loopBeats;
    const double beatsPerSample = m_streamInfo ? m_streamInfo->getPositionStep() : 2.0 / 44100.0;
    double into = std::fmod((m_blockPosition + frame * beatsPerSample) * m_multiplier, loop);
    // fmod keeps the sign of a position before 0, so the remainder is lifted into the loop.
    if (into < 0.0)
        into += loop;
    double d = (loop - into) * m_samplesPerBeat;
    const double whole = loop * m_samplesPerBeat;
    // Rounding can place the position just before the boundary already taken. In a loop of 24000
    // samples, d = 0.48 would then restart at once; m_justRestarted adds a whole loop and gives
    // 24000. The flag drops once the next boundary is at least a quarter loop away.
    if (d >= 0.25 * whole)
        m_justRestarted = false;
    else if (m_justRestarted)
        d += whole;
    return int(d + 0.5);
}

void HalfTime::processPiece(float* left, float* right, int frames, int at)
{
    float* rings[2] = {m_rings[0].data.get(), m_rings[1].data.get()};
    float* slowed[2] = {m_scratch[0].data(), m_scratch[1].data()};
    float* above[2] = {m_scratch[2].data(), m_scratch[3].data()};
    float* below[2] = {m_scratch[4].data(), m_scratch[5].data()};
    float* io[2] = {left, right};
    const int highest = m_highest;
    // A held-back restart lets the lag grow past a loop; reads stay inside
    // the ring (two guard samples and the read width behind the top).
    const float reach = float(highest - 2);
    for (int i = 0; i < frames; ++i) {
        if (--m_write < 0)
            m_write = highest;
        for (int c = 0; c < 2; ++c) {
            above[c][i] = below[c][i] = io[c][i];
            rings[c][m_write] = io[c][i];
            // Samples 0 and 1 are repeated above the top, so a read there finds its neighbours
            // without wrapping.
            if (m_write < 2)
                rings[c][highest + 1 + m_write] = io[c][i];
        }
        const bool fading = m_crossIncrement != 0.0f;
        if (fading) {
            m_crossPosition += m_crossIncrement;
            if (m_crossPosition >= 1.0f) {
                m_crossPosition = 1.0f;
                m_crossIncrement = 0.0f;
            }
        }
        for (int c = 0; c < 2; ++c) {
            float s = readInterpolated(m_a, m_lag, m_write, rings[c], highest);
            if (fading)
                s = (1.0f - m_crossPosition) * readInterpolated(m_b, m_lag, m_write, rings[c], highest)
                    + m_crossPosition * s;
            slowed[c][i] = s;
        }
        // Both lags grow, so the reader being faded out keeps playing at the slowed speed.
        m_a = std::min(m_a + m_lag, reach);
        m_b = std::min(m_b + m_lag, reach);
        m_untilRestart -= 1.0f;
        if (m_untilRestart <= 0.0f) {
            // The running crossfade still needs m_b, so the restart waits. The countdown stays at
            // or below 0 and the test repeats on the next sample.
            if (m_crossIncrement != 0.0f) {
                m_pending = true;
            } else {
                // The old position passes to the second reader, and m_a starts again at the newest
                // sample.
                m_b = m_a;
                m_a = 0.0f;
                m_crossPosition = 0.0f;
                // The larger step wins, so the fade lasts the Xfade time or half a loop, whichever
                // is shorter.
                m_crossIncrement = std::max(m_loopIncrement, m_smoothIncrement);
                // Both flags are set before framesToRestart reads them. A pending restart would
                // make it return 0, and without m_justRestarted the boundary just taken could
                // count again.
                m_justRestarted = true;
                m_pending = false;
                m_untilRestart = float(framesToRestart(at + i));
            }
        }
    }
    m_slowHigh.process(slowed[0], slowed[1], frames);
    m_slowLow.process(slowed[0], slowed[1], frames);
    m_above.process(above[0], above[1], frames);
    m_below.process(below[0], below[1], frames);
    for (int i = 0; i < frames; ++i) {
        // The step is cleared at either end, which parameterChanged takes to mean that no fade is
        // running.
        if (m_fadeStep != 0.0f) {
            m_on += m_fadeStep;
            if (m_on >= 1.0f || m_on <= 0.0f) {
                m_on = std::clamp(m_on, 0.0f, 1.0f);
                m_fadeStep = 0.0f;
            }
        }
        for (int c = 0; c < 2; ++c) {
            const float wet = slowed[c][i] + m_lpfSide.current * above[c][i] + m_hpfSide.current * below[c][i];
            // The band filters' decay after the input stops reaches subnormals.
            io[c][i] = flushTiny(m_on * (m_wet.current * wet + m_dry.current * io[c][i]) + (1.0f - m_on) * io[c][i]);
        }
        for (Glide* g : {&m_hpfSide, &m_lpfSide, &m_wet, &m_dry})
            g->next();
    }
}

void HalfTime::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!recordingBlockStarts(buffers, frames, offset, flags, m_highest > 0,
                              {&m_hpfSide, &m_lpfSide, &m_wet, &m_dry}))
        return;
    const unsigned atStart = *flags;
    m_blockPosition = barPosition();
    // Counted anew from the host position in each block, so a transport jump moves the next
    // restart with it.
    m_untilRestart = float(framesToRestart(0));
    for (int at = 0; at < frames; at += kPiece) {
        const int n = std::min(kPiece, frames - at);
        processPiece(buffers[0] + offset + at, buffers[1] + offset + at, n, at);
    }
    blockRendered(buffers, frames, offset, flags, atStart, tailFrames());
}

} // namespace Nox::T8
