/*
 * Repeats, mutes, fades or reverses slices of the input in time with the host. The input is
 * recorded into two rings, and a step is only a read distance, a drift and a level, so nothing is
 * copied when a pattern repeats. process counts the frames to the next step and calls startStep,
 * which works out the place in the pattern from the host position, keeps the old step as
 * m_previous and starts a crossfade. Pattern and length are read only there, so a change to either
 * is heard from the next step on.
 */
#include "engine/fx-time/Slicer.h"

#include "engine/core/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kLengthCount = 11;
// Intervals in beats, two lengths to an entry: the even choice cuts it into 8 steps, the odd one
// into 6. A pattern letter spans two steps, so 1/4 takes 4 beats for four letters, and 1/4T takes
// 2 beats for three.
constexpr float kIntervalBeats[6] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
// The rings reach two of the longest intervals at this tempo, or at the
// prepare's when that is slower.
constexpr double kSlowestSizedTempo = 60.0;
constexpr float kReadWidth = 0.5f;

// The order must match the text in patternType, because the chosen index is used as this enum.
enum Pattern
{
    kAABB, kABCC, kAACD, kABCDot, kADotCDot, kADotCC, kADotsC, kABcccc, kAAccdd, kABDotsdd, kAADotsdd,
    kABCBack, kABDotBack, kAADotBack, kADotBDotCBack, kABBackBack, kAllBack, kAABBFd1, kAABBFd2, kAABBFd3,
};

vxParameterTypeString& patternType()
{
    static vxParameterTypeString type("AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|"
                                      "AB.<|AA.<|A.B.C<|AB<<|<<<<|AABB Fd1|AABB Fd2|AABB Fd3");
    return type;
}

vxParameterTypeString& lengthType()
{
    static vxParameterTypeString type("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");
    return type;
}

const vxParameterInfo kTable[Slicer::kParameterCount] = {
    {0, "Pattern", 0, 0.0f, "Pattern", &patternType(), nullptr, 0, nullptr},
    {1, "StepLength", 0, 0.25f, "IntervalLength", &lengthType(), nullptr, 0, nullptr},
    {2, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// For a step of the interval, the step whose audio is heard. No entry is larger than its own
// index, since a later step has not been recorded yet. In AABB step 2 plays step 0, two steps
// back.
struct Sources
{
    int straight[8];
    int triplet[6];
};

const Sources& sourcesOf(int pattern)
{
    static const Sources kAABBs{{0, 1, 0, 1, 4, 5, 4, 5}, {0, 1, 0, 1, 0, 1}};
    static const Sources kABCCs{{0, 1, 2, 3, 4, 5, 4, 5}, {0, 1, 2, 3, 2, 3}};
    static const Sources kAACDs{{0, 1, 0, 1, 4, 5, 6, 7}, {0, 1, 0, 1, 4, 5}};
    static const Sources kInOrder{{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5}};
    static const Sources kABcccs{{0, 1, 2, 3, 4, 4, 4, 4}, {0, 1, 2, 2, 2, 2}};
    static const Sources kAAccdds{{0, 1, 0, 1, 4, 4, 6, 6}, {0, 1, 0, 1, 4, 4}};
    static const Sources kABdds{{0, 1, 2, 3, 4, 5, 6, 6}, {0, 1, 2, 3, 4, 4}};
    static const Sources kAAdds{{0, 1, 0, 1, 4, 5, 6, 6}, {0, 1, 0, 1, 4, 4}};
    static const Sources kAABack{{0, 1, 0, 1, 4, 5, 6, 7}, {0, 1, 0, 1, 2, 3}};
    switch (pattern) {
    case kAABB: case kAABBFd1: case kAABBFd2: case kAABBFd3:
        return kAABBs;
    case kABCC: case kADotCC:
        return kABCCs;
    case kAACD:
        return kAACDs;
    case kABcccc:
        return kABcccs;
    case kAAccdd:
        return kAAccdds;
    case kABDotsdd:
        return kABdds;
    case kAADotsdd:
        return kAAdds;
    case kAADotBack:
        return kAABack;
    default:
        return kInOrder;
    }
}

} // namespace

int Slicer::source(int pattern, bool triplet, int step)
{
    const Sources& s = sourcesOf(pattern);
    return triplet ? s.triplet[std::clamp(step, 0, 5)] : s.straight[std::clamp(step, 0, 7)];
}

// Takes a step within one interval, unlike level, which counts over two. In ABC< that is the last
// letter: steps 6 and 7 of 8, or 4 and 5 of 6.
bool Slicer::reversed(int pattern, bool triplet, int step)
{
    switch (pattern) {
    case kABCBack: case kABDotBack: case kADotBDotCBack: case kAADotBack:
        return step >= (triplet ? 4 : 6);
    case kABBackBack:
        return step >= (triplet ? 2 : 4);
    case kAllBack:
        return true;
    default:
        return false;
    }
}

// Step runs over two intervals, 0 to 15 straight or 0 to 11 triplet, so that a fade can last for
// both. Mutes that recur in both halves are therefore listed twice, such as 6, 7 and 14, 15.
float Slicer::level(int pattern, bool triplet, int step)
{
    auto in = [step](std::initializer_list<int> silent) {
        return std::find(silent.begin(), silent.end(), step) != silent.end() ? 0.0f : 1.0f;
    };
    if (!triplet) {
        static const float kFd3[16] = {1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f,
                                       0.0f, 0.25f,  0.375f, 0.5f, 0.625f, 0.5f, 0.75f, 0.875f};
        switch (pattern) {
        case kABCDot: return in({6, 7, 14, 15});
        case kADotCDot: return in({2, 3, 6, 7, 10, 11, 14, 15});
        case kADotCC: return in({2, 3, 10, 11});
        case kADotsC: return step % 4 == 0 ? 1.0f : 0.0f;
        case kABDotsdd: case kAADotsdd: case kABDotBack: case kAADotBack: return in({4, 5, 12, 13});
        case kADotBDotCBack: return in({1, 3, 5, 9, 11, 13});
        case kAABBFd1: return 1.0f - float(step % 8) / 8.0f;
        // Falls across both intervals, reaching 0.5 at step 8, while Fd1 above starts again there.
        case kAABBFd2: return 1.0f - float(step) / 16.0f;
        case kAABBFd3: return kFd3[std::clamp(step, 0, 15)];
        default: return 1.0f;
        }
    }
    static const float kFd1[6] = {1.0f, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f};
    static const float kFd2[12] = {1.0f, 0.92f, 0.84f, 0.76f, 0.68f, 0.6f, 0.52f, 0.44f, 0.36f, 0.28f, 0.2f, 0.1f};
    static const float kFd3[12] = {1.0f, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 0.05f, 0.1f, 0.25f, 0.4f, 0.6f, 0.8f};
    switch (pattern) {
    case kABCDot: return in({4, 5, 10, 11});
    case kADotCDot: return in({2, 3, 8, 9});
    case kADotCC: return in({1, 7});
    case kADotsC: return step % 3 == 0 ? 1.0f : 0.0f;
    case kABDotsdd: case kAADotsdd: return in({2, 3, 8, 9});
    case kABDotBack: case kAADotBack: return in({3, 9});
    case kADotBDotCBack: return in({1, 3, 7, 9});
    case kAABBFd1: return kFd1[std::clamp(step, 0, 11) % 6];
    case kAABBFd2: return kFd2[std::clamp(step, 0, 11)];
    case kAABBFd3: return kFd3[std::clamp(step, 0, 11)];
    default: return 1.0f;
    }
}

Slicer::Slicer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    deriveAll();
    m_wet.snap();
    m_dry.snap();
}

Slicer::~Slicer() = default;

bool Slicer::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    if (info) {
        // Two of the longest intervals at 60 BPM, or at the prepare's tempo
        // when slower: a host slowing down later still finds its audio.
        const double tempo = std::min(info->getTempo() > 0.0 ? info->getTempo() : 120.0, kSlowestSizedTempo);
        const double samplesPerBeat = 60.0 * double(rate) / tempo;
        // At 48 kHz and 60 BPM or faster this is 2 * 8 * 48000 = 768000 frames; at 40 BPM it is
        // 1152000. Without stream info the former size stands.
        m_highest = int(2.0 * kIntervalBeats[5] * samplesPerBeat);
    }
    prepareRings({&m_rings[0], &m_rings[1]}, info != nullptr, m_highest);
    m_write = 0;
    m_current = Step();
    m_previous = Step();
    m_untilNext = 0.0f; // the first frame starts a step
    m_fadePosition = 1.0f;
    m_fadeIncrement = 0.0f;
    // The first step fades in as any other.
    m_pendingFade = 1.0f / (0.004f * rate);
    deriveAll();
    m_wet.snap();
    m_dry.snap();
    return true;
}

int Slicer::tailFrames() const
{
    // Reads reach two intervals back.
    const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    // An interval played wholly backwards drifts two frames per frame and so ends two intervals
    // back. The reach is capped at what the rings hold.
    const double reach = 2.0 * m_intervalBeats * samplesPerBeat;
    return std::max(fifthOfSecond, int(std::min(reach, double(m_highest))) + fifthOfSecond);
}

void Slicer::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kPattern:
        m_pattern = choiceIndex(v, kPatternCount);
        break;
    case kStepLength: {
        const int b = choiceIndex(v, kLengthCount);
        // Choice 7, 1/4T, is odd: 6 steps, and entry 7 / 2 = 3 gives an interval of 2 beats.
        m_triplet = (b & 1) != 0;
        m_steps = m_triplet ? 6 : 8;
        m_intervalBeats = kIntervalBeats[b / 2];
        break;
    }
    case kMix:
        // At v = 0.5 wet is 0.375 and dry 0.75; at 1 they are 0.5 and 0.
        m_wet.target = v - 0.5f * v * v;
        m_dry.target = 1.0f - v * v;
        break;
    default:
        break;
    }
}

// Frame is the index in the current block, added to the block's position. Finding the place afresh
// at every step keeps rounding from adding up and lets the pattern follow a tempo change or a jump
// of the host.
void Slicer::startStep(int frame)
{
    m_previous = m_current;
    m_fadeIncrement = m_pendingFade;
    m_fadePosition = 0.0f;

    const float samplesPerBeat = float(samplesPerBeatOf(m_streamInfo, rate));
    const float beatsPerSample = m_streamInfo ? float(m_streamInfo->getPositionStep()) : 1.0f / samplesPerBeat;
    const float interval = m_intervalBeats * samplesPerBeat;
    const float stepFrames = interval / float(m_steps);
    const float p = float(m_blockPosition) + float(frame) * beatsPerSample;
    const float w = m_intervalBeats;
    auto wrappedMod = [](float a, float b) {
        const float r = std::fmod(a, b);
        // fmod keeps the sign of its first argument, so a position before zero is lifted into the
        // range: -0.25 in an interval of 1 becomes 0.75.
        return r < 0.0f ? r + b : r;
    };
    const float e = wrappedMod(p, w) / w * float(m_steps);
    int g = int(e);
    // The same place counted over two intervals; it only tells which half the level is taken from.
    int h = int(wrappedMod(p, 2.0f * w) / w * float(m_steps));
    const float f = e - float(g);
    if (f > 0.5f) {
        // More than halfway through: the next step starts early.
        if (++g >= m_steps)
            g = 0;
        if (++h >= 2 * m_steps)
            h = 0;
        // The countdown can end just before the grid line. At e = 2.9 with steps of 1000 frames,
        // step 3 starts now and lasts 100 + 1000 frames; otherwise step 2 would be started a
        // second time.
        m_untilNext = (1.0f - f) * stepFrames + stepFrames;
    } else {
        m_untilNext = stepFrames - f * stepFrames;
    }
    g = std::clamp(g, 0, m_steps - 1);
    const float fade = std::min(0.004f * rate, 0.8f * m_untilNext);
    // Taken up by the next call, as this step's own fade was set above from the value stored
    // before. It lasts 4 ms at most, and less when steps are short.
    m_pendingFade = fade > 0.0f ? 1.0f / fade : 1.0f;

    m_current.level = level(m_pattern, m_triplet, g + (h >= m_steps ? m_steps : 0));
    // A fixed distance behind the write index plays forwards at normal speed. With steps of 3000
    // frames, step 3 of AABB plays step 1 from 6000 frames back.
    m_current.offset = float(g - source(m_pattern, m_triplet, g)) * stepFrames;
    if (reversed(m_pattern, m_triplet, g)) {
        // The distance grows by two a frame while the write index moves on by one, so the audio
        // runs backwards at normal speed.
        m_current.increment = 2.0f;
        // Carrying the position over lets neighbouring reversed steps run on as one backward
        // stretch. Step 0 starts afresh, as do the even steps of AB.<.
        const bool carries = g > 0 && (m_pattern != kABDotBack || (g & 1));
        if (carries) {
            m_current.offset += 2.0f;
            m_current.position = m_previous.position;
        } else {
            m_current.position = 0.0f;
        }
    } else {
        m_current.increment = 0.0f;
        m_current.position = 0.0f;
    }
}

void Slicer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!recordingBlockStarts(buffers, frames, offset, flags, m_highest > 0, {&m_wet, &m_dry}))
        return;
    const unsigned atStart = *flags;
    m_blockPosition = barPosition();
    float* io[2] = {buffers[0] + offset, buffers[1] + offset};
    float* rings[2] = {m_rings[0].data.get(), m_rings[1].data.get()};
    const int highest = m_highest;
    const float length = float(highest + 1);
    bool passing = false;
    for (int i = 0; i < frames; ++i) {
        // The rings fill downwards, so a larger distance means older audio. The input is stored
        // before the output overwrites it in place, and no output is fed back.
        if (--m_write < 0)
            m_write = highest;
        for (int c = 0; c < 2; ++c) {
            rings[c][m_write] = io[c][i];
            // The first two entries are repeated past the end so that an interpolated read there
            // needs no wrap.
            if (m_write < 2)
                rings[c][highest + 1 + m_write] = io[c][i];
        }
        if (m_untilNext < 0.1f)
            startStep(i);
        m_fadePosition += m_fadeIncrement;
        if (m_fadePosition >= 1.0f) {
            m_fadePosition = 1.0f;
            m_fadeIncrement = 0.0f;
        }
        const float current = m_current.position + m_current.offset;
        const float previous = m_previous.position + m_previous.offset;
        // Beyond the rings the input passes for the rest of the block.
        passing = passing || current < 0.0f || current >= length || previous < 0.0f || previous >= length;
        if (!passing) {
            const bool fading = m_fadeIncrement != 0.0f;
            for (int c = 0; c < 2; ++c) {
                float wet = readInterpolated(current, kReadWidth, m_write, rings[c], highest) * m_fadePosition
                            * m_current.level;
                // The old step is read only during the crossfade; its position still advances
                // below, so a reversed step keeps running backwards as it fades out.
                if (fading)
                    wet += readInterpolated(previous, kReadWidth, m_write, rings[c], highest)
                           * (1.0f - m_fadePosition) * m_previous.level;
                io[c][i] = m_wet.current * wet + m_dry.current * io[c][i];
            }
        }
        m_untilNext -= 1.0f;
        m_current.position += m_current.increment;
        m_previous.position += m_previous.increment;
        m_wet.next();
        m_dry.next();
    }
    blockRendered(buffers, frames, offset, flags, atStart, tailFrames());
}

} // namespace Nox::T8
