/*
 * Mixes decaying square-wave clicks into the signal at positions computed from the host transport.
 * For each block, process turns the stream info into a Grid, asks nextClick whether anything will
 * sound, and lets renderBlock alternate between ringing out the current click and starting the
 * next. There is one voice: a new click replaces the one still sounding, and its amplitude,
 * countdown and eighth number carry over to the next block. Changes of the on state travel through
 * a ring from process to idle, which passes them to the patch's parent.
 */
#include "engine/fx-tone/Metronome.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/fx-tone/ToneFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Nox::T8 {

namespace {

vxParameterTypeExp pitchType(nullptr, "Hz", 250.0f, 4000.0f);
vxParameterTypeOff123 busType("Patch", nullptr, 0, 16);

constexpr float kSilentBelow = 1e-4f;   // gains and amplitudes below this make no sound
constexpr float kPitchSpan = 2.7725887f; // ln 16: 250 Hz to 4 kHz of sign flips
constexpr float kAccentSpan = 1.3863f;   // ln 4: up to two octaves higher
constexpr float kLowestFlipRate = 250.0f;
constexpr float kAccentShare = 0.7f;
// Absorbs rounding in the position: a beat computed at 240.0000001 samples still starts on sample
// 240 and not on 241.
constexpr double kSameSample = 1e-6;     // samples: a beat this close to a sample falls on it
constexpr double kLongestBar = 1e6;      // quarter notes
constexpr double kFarthestPosition = 1e14;

} // namespace

const vxParameterInfo Metronome::kTable[kParameterCount] = {
    {kOn, "On", 0, 0.0f, "On", &vxTypes::onOff, nullptr, 0, nullptr},
    {kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kDecay, "Decay", 0, 0.5f, "Decay", &vxTypes::percent, nullptr, 0, nullptr},
    {kPitch, "Pitch", 0, 0.5f, "Pitch", &pitchType, nullptr, 0, nullptr},
    {kAccent, "Accent", 0, 0.2f, "Accent Level", &vxTypes::percent, nullptr, 0, nullptr},
    {kAccentPitch, "AccentPitch", 0, 0.5f, "Accent Pitch", &vxTypes::percent, nullptr, 0, nullptr},
    {kOutputBus, "OutputBus", 0, 0.0f, "Output Bus", &busType, nullptr, 0, nullptr},
};

// Either pointer may be null, and the code using them checks. m_patchParent is read from m_patch,
// so m_patch must stay declared ahead of it.
Metronome::Metronome(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo), m_patch(patchAbove(parent)),
      m_patchParent(m_patch ? m_patch->getDSPParent() : nullptr)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Metronome::prepare(streamInfo);
}

bool Metronome::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    for (int i = 0; i < kParameterCount; ++i)
        derive(i);
    // A metronome that is switched on is therefore reported again by the first block after
    // prepare.
    m_reportedOn = false;
    m_amplitude = 0.0f;
    m_countdown = 0.0f;
    m_lastEighth = kNoEighth;
    m_hasLastPosition = false;
    return true;
}

void Metronome::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    const float v = saneNormalised(value, &kTable[index]);
    storeValue(index, v);
    derive(index);
    notifyParameterChanged(index, v);
}

void Metronome::derive(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kOn:
    case kLevel: {
        m_on = vxTypes::onOff.toIndex(loadValue(kOn)) == 1;
        const float level = loadValue(kLevel);
        // Squared level: 0.5 gives 0.25, about -12 dB. Off is simply a gain of 0, which also stops
        // nextClick from finding clicks.
        m_gain = m_on ? level * level : 0.0f;
        break;
    }
    case kDecay:
        // The decay's time constant is about 0.9 ms at 0, 8.7 ms at 0.5 and 82 ms at 1.
        m_decay = std::exp(-std::exp(7.0f - 4.5f * v) * inverseRate);
        break;
    case kPitch:
    case kAccentPitch:
        // Samples between sign flips, so the tone has half the flip rate. Pitch 0.5 gives 1000
        // flips a second, 44.1 samples at 44100 Hz; accent pitch 0.5 halves that to 22.05, an
        // octave up. Both cases come here because the accent interval is built on the plain one.
        m_flipInterval = rate / (kLowestFlipRate * std::exp(kPitchSpan * loadValue(kPitch)));
        m_accentFlipInterval = m_flipInterval * std::exp(-kAccentSpan * loadValue(kAccentPitch));
        break;
    case kAccent:
        m_accent = kAccentShare * v;
        break;
    case kOutputBus:
        m_bus = busType.toIndex(v);
        break;
    default:
        break;
    }
}

// Keeps the transport history as well as building the grid, so it has to run once per block even
// while the metronome is off. An invalid grid means that no click may start, though one already
// sounding still rings out.
Metronome::Grid Metronome::blockGrid(int frames)
{
    Grid grid;
    const vxStreamInfo* info = m_streamInfo;
    if (!info)
        return grid;
    const double position = info->position - info->barOffset;
    const double step = info->positionStep;
    // A transport that went back may click its eighths again.
    if (m_hasLastPosition && position < m_lastPosition)
        m_lastEighth = kNoEighth;
    // Compared before m_lastPosition is overwritten just below; the check for a transport that
    // went back depends on the same order.
    grid.standing = m_hasLastPosition && m_lastFrames > 0 && position == m_lastPosition;
    m_lastPosition = position;
    m_hasLastPosition = std::isfinite(position);
    m_lastFrames = frames;

    const double bar = info->barLength;
    const double tempo = info->tempo;
    // At least a sample between eighths bounds the clicks of a block.
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !(bar > 0.0) || !(bar < kLongestBar) || !(step > 0.0) ||
        !std::isfinite(step) || !(info->samplesPerBeat >= 2.0) || !std::isfinite(info->samplesPerBeat) ||
        !(std::fabs(position) < kFarthestPosition))
        return grid;
    // Rounded to whole eighths: a bar of 3.5 quarters gives 7, one of 4 gives 8. A bar too short
    // to round up to one eighth leaves the grid invalid, which also keeps startClick from dividing
    // by zero.
    grid.eighthsPerBar = static_cast<long long>(bar * 2.0 + 0.5);
    if (grid.eighthsPerBar <= 0)
        return grid;
    grid.valid = true;
    grid.position = position;
    grid.samplesPerQuarter = info->samplesPerBeat;
    // The next eighth from just before the block, so that one on its first
    // sample is this block's.
    const double x = (position - step) * 2.0;
    // Finds the smallest whole number above x, also below zero: 3.7 gives 4, -0.5 gives 0, and
    // exactly 4.0 gives 5, because that eighth fell to the sample before. The limits on position
    // keep the conversion in range.
    const double whole = std::trunc(x);
    grid.first = static_cast<long long>(whole) + (x - whole >= 0.0 ? 1 : 0);
    // Rounding or a small overlap between blocks can offer the last eighth again; the search then
    // starts after it. A standing transport has nothing after it to reach, so it gets no eighth.
    if (grid.first <= m_lastEighth)
        grid.first = grid.standing ? kNoEighth : m_lastEighth + 1;
    if (grid.first == kNoEighth)
        grid.valid = false;
    return grid;
}

int Metronome::nextClick(const Grid& grid, long long& eighth, int frames) const
{
    if (!grid.valid || m_gain < kSilentBelow)
        return -1;
    for (;; ++eighth) {
        // Standing still, nothing beyond the first eighth is reached.
        if (grid.standing && eighth > grid.first)
            return -1;
        const double samples = (double(eighth) * 0.5 - grid.position) * grid.samplesPerQuarter;
        // An eighth just before the block starts on sample 0. Limiting to the block length before
        // the conversion keeps a distant beat from overflowing the int. With 24000 samples per
        // quarter and a position of 1.99, eighth 4 lands on sample 240.
        const int at = samples <= 0.0 ? 0 : int(std::min(std::ceil(samples - kSameSample), double(frames)));
        if (at >= frames)
            return -1;
        // Bars of whole quarter notes click on the quarters only.
        if (grid.eighthsPerBar % 2 == 0 && (eighth & 1))
            continue;
        return at;
    }
}

void Metronome::startClick(const Grid& grid, long long eighth)
{
    // The second modulo handles positions before the bar origin, where % gives a negative result:
    // with 8 eighths per bar, eighth -1 becomes 7 and not -1. Beat 0 gets the accent; at the
    // default of 0.2 the factors are 1.14 and 0.86.
    const long long beat = ((eighth % grid.eighthsPerBar) + grid.eighthsPerBar) % grid.eighthsPerBar;
    if (beat == 0) {
        m_amplitude = (1.0f + m_accent) * m_gain;
        m_interval = m_accentFlipInterval;
    } else {
        m_amplitude = (1.0f - m_accent) * m_gain;
        m_interval = m_flipInterval;
    }
    m_countdown = m_interval;
    m_lastEighth = eighth;
}

// Adds to the buffers and returns as soon as the click has faded below the threshold.
void Metronome::render(float* left, float* right, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (!(std::fabs(m_amplitude) > kSilentBelow))
            return;
        m_countdown -= 1.0f;
        if (m_countdown < 0.0f) {
            // Adding the interval, not resetting to it, carries the fraction over, so flips 44.1
            // samples apart keep their pitch on average.
            m_countdown += m_interval;
            m_amplitude = -m_amplitude;
        }
        m_amplitude *= m_decay;
        left[i] += m_amplitude;
        right[i] += m_amplitude;
    }
}

// Click positions count from the start of the block, so offset is added just where the buffers are
// indexed. Each stretch up to a click is rendered with the old voice before startClick replaces
// it.
void Metronome::renderBlock(const Grid& grid, float* left, float* right, int frames, int offset)
{
    long long eighth = grid.first;
    int done = 0;
    for (int at; (at = nextClick(grid, eighth, frames)) >= 0; ++eighth) {
        render(left, right, offset + done, offset + at);
        startClick(grid, eighth);
        done = at;
    }
    render(left, right, offset + done, offset + frames);
}

void Metronome::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || frames <= 0)
        return;
    // The state counts as reported once the ring has taken it; if the push fails, the next block
    // tries again. Without a parent there is nobody to tell.
    if (m_on != m_reportedOn && (!m_patchParent || m_playMessages.push(m_on ? 1 : 0)))
        m_reportedOn = m_on;
    if (m_gain < kSilentBelow)
        m_amplitude = 0.0f;

    const Grid grid = blockGrid(frames);
    // A copy for the look ahead: nextClick moves it on, while renderBlock starts again from
    // grid.first.
    long long eighth = grid.first;
    const bool clicking = std::fabs(m_amplitude) > kSilentBelow || nextClick(grid, eighth, frames) >= 0;
    const bool input = !(*flags & kProcessNoInput);

    T8StreamManager* streams = m_bus > 0 && m_patch ? m_patch->streamManager() : nullptr;
    if (streams) {
        // The click goes to an output bus; the patch's buffers pass as they are.
        if (clicking) {
            // Bus 0 stands for the patch itself, so the setting is one above the bus index.
            float** bus = streams->getBusBuffers(m_bus - 1, 2);
            if (bus && bus[T8StreamManager::FrontLeft] && bus[T8StreamManager::FrontRight])
                renderBlock(grid, bus[T8StreamManager::FrontLeft], bus[T8StreamManager::FrontRight], frames, offset);
        }
        if (input)
            EffectSilence::rendered(flags);
        else
            EffectSilence::goneSilent(flags);
        return;
    }

    const bool tail = EffectSilence::tailRunning(*flags, frames, counter, tailFrames());
    if (!tail && !clicking) {
        EffectSilence::goneSilent(flags);
        return;
    }
    // Has to come before renderBlock, which adds the click to whatever the buffers hold.
    EffectSilence::clearUnrendered(buffers, std::max(processChannelCount(*flags), 2), frames, offset, *flags);
    if (buffers[0] && buffers[1])
        renderBlock(grid, buffers[0], buffers[1], frames, offset);
    EffectSilence::rendered(flags);
}

// Empties the ring in the order the switches were made, one message for each.
void Metronome::idle()
{
    unsigned char on = 0;
    while (m_patchParent && m_playMessages.pop(on))
        m_patchParent->setData(nox::fourcc("play"), &on, 1);
    T8Effect::idle();
}

} // namespace Nox::T8
