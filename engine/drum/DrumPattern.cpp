#include "engine/drum/DrumPattern.h"

#include "engine/core/SequencerSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Nox::T8 {

namespace {

// One digit per step, lane by lane: 0 off, d > 0 on at level d - 1.
const char* const kFactorySteps[kDrumPatternCount][kDrumLaneCount] = {
    {"3000300030003000", "0000200000002000", "0000000330000000", "0000300000003000", "3122312132233121", "0000000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000003000"},
    {"3000300030003000", "0000200001002000", "0000320330000000", "0000300000003000", "3122312132233121", "0000000000000000", "0000000000000010", "0010000000000000", "0000000000000000", "0000000000003000"},
    {"3000300030033000", "0000200000002200", "0000000330000000", "0000300000003000", "3120312132233121", "0030000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000003000"},
    {"3000300030003300", "0000200000003000", "3233030330000000", "0000300000003000", "3120312132233121", "0030000300000000", "0000000000000010", "0000000000100000", "0000000000000000", "0000000000003000"},
    {"3000300030003000", "0000200000002000", "0000000330000000", "0000300000003000", "3002000300300301", "0000000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3000300030003000", "0000200000002000", "0000320330000000", "0000300001003000", "3003003003000022", "0000000000000000", "0000000000000010", "0010000000000000", "0000000000000000", "0000000000000000"},
    {"3000300130023000", "0000200000002000", "0000000330000000", "0000300000003200", "3020030010020300", "0000000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3000300030003000", "0000200000002000", "3233030330000000", "0000300000001002", "3003010030030021", "0030000300000000", "0000000000000010", "0000000000100000", "3000000000000000", "0000000000002000"},
    {"3003000002300000", "0000200002000000", "0000000330000000", "0000300000003000", "0001300230012000", "0000000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000000000"},
    {"3000000030030000", "0000200000002000", "0000320230000000", "0000300001003000", "3000003003000000", "0000000000000000", "0000000000000000", "0030000000000000", "0000000000000000", "0000000000000000"},
    {"3000000000023000", "0000200000002000", "0000000000000000", "0000300000003200", "3020000001300300", "0030000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3000000000300000", "0000200000002000", "3232030330000000", "0000300000003000", "3000010030000001", "0000000100000000", "0000000000000010", "0000000000100000", "0000000000000000", "0000000000000000"},
    {"3030030003300000", "0000200200200000", "0123012330300000", "0000300200000000", "3122312132300000", "0000000000000000", "0000000000000010", "0000000000000010", "0000000000000000", "0000000000000000"},
    {"3000000000203000", "0000000000003000", "3122030330000000", "0000000000003000", "3020302032233121", "0000000000000000", "0000000000000010", "0000000000100000", "0000000000000000", "0000000000003000"},
    {"3000302030030030", "0000202001003001", "0000000330300300", "0000300000003000", "3002030300300301", "0000000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3003000002030000", "0000000000002000", "0000000000000000", "0000000000303123", "0000000130202023", "0000000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000003000"},
};

// General MIDI percussion keys 36 to 59 folded onto the ten lanes.
const int kLaneOfKey[24] = {0, 2, 1, 3, 1, 7, 4, 7, 4, 6, 5, 6, 6, 9, 6, 8, -1, -1, -1, -1, -1, -1, -1, -1};

void putInt(std::uint8_t* out, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
    out[2] = static_cast<std::uint8_t>(u >> 16);
    out[3] = static_cast<std::uint8_t>(u >> 24);
}

void putFloat(std::uint8_t* out, float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    putInt(out, static_cast<std::int32_t>(u));
}

std::int32_t getInt(const std::uint8_t* in)
{
    return static_cast<std::int32_t>(std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) |
                                     (std::uint32_t(in[2]) << 16) | (std::uint32_t(in[3]) << 24));
}

float getFloat(const std::uint8_t* in)
{
    const auto u = static_cast<std::uint32_t>(getInt(in));
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Reads bounded by the end of the stored form.
struct Reader
{
    const std::uint8_t* at;
    const std::uint8_t* end;

    bool has(int bytes) const { return end - at >= bytes; }
};

} // namespace

void clearDrumLane(DrumLane& lane, bool triplets)
{
    lane.stepLength = kDrumStepLength;
    lane.stepCount = triplets ? kDrumTripletStepCount : kDrumStepCount;
    lane.active = 0;
    for (DrumStep& step : lane.steps)
        step = kDefaultDrumStep;
}

void clearDrumPattern(DrumPattern& pattern, bool triplets)
{
    pattern.length = kDrumPatternLength;
    pattern.reserved = 0;
    for (DrumLane& lane : pattern.lanes)
        clearDrumLane(lane, triplets);
}

void applyFactorySteps(int index, DrumPattern& pattern)
{
    if (index < 0 || index >= kDrumPatternCount)
        return;
    for (int l = 0; l < kDrumLaneCount; ++l) {
        DrumLane& lane = pattern.lanes[l];
        const char* digits = kFactorySteps[index][l];
        bool any = false;
        for (int s = 0; s < kDrumStepCount; ++s) {
            const int d = digits[s] - '0';
            lane.steps[s] = kDefaultDrumStep;
            if (d > 0) {
                lane.steps[s] = DrumStep{1, d - 1};
                any = true;
            }
        }
        if (any)
            lane.active = 1;
    }
}

bool laneHasSteps(const DrumLane& lane)
{
    for (const DrumStep& step : lane.steps)
        if (step.isOn())
            return true;
    return false;
}

int serializeDrumPattern(const DrumPattern& pattern, std::uint8_t* out)
{
    std::uint8_t* at = out;
    putFloat(at, pattern.length);
    putInt(at + 4, pattern.reserved);
    at += 8;
    for (const DrumLane& lane : pattern.lanes) {
        putFloat(at, lane.stepLength);
        putInt(at + 4, lane.stepCount);
        putInt(at + 8, lane.active);
        at += 12;
        for (int group = 0; group < 2; ++group) {
            std::uint8_t* mask = at++;
            *mask = 0;
            for (int k = 0; k < 8; ++k) {
                const DrumStep& step = lane.steps[group * 8 + k];
                if (step == kDefaultDrumStep)
                    continue;
                *mask = static_cast<std::uint8_t>(*mask | (1u << k));
                putInt(at, step.flags);
                putInt(at + 4, step.level);
                at += 8;
            }
        }
    }
    return static_cast<int>(at - out);
}

bool deserializeDrumPattern(const void* data, int length, DrumPattern& out)
{
    if (!data || length < 8)
        return false;
    Reader in{static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length};
    DrumPattern read;
    read.length = getFloat(in.at);
    read.reserved = 0;
    in.at += 8;
    // Written as a negated range test so that NaN fails it too.
    if (!(read.length >= kDrumMinPatternLength && read.length <= kDrumMaxPatternLength))
        return false;
    for (DrumLane& lane : read.lanes) {
        if (!in.has(12))
            return false;
        lane.stepLength = getFloat(in.at);
        lane.stepCount = getInt(in.at + 4);
        lane.active = getInt(in.at + 8);
        in.at += 12;
        if (!(lane.stepLength > 0.0f && lane.stepLength <= kDrumMaxPatternLength))
            return false;
        if (lane.stepCount < 1 || lane.stepCount > kDrumStepCount)
            return false;
        for (int group = 0; group < 2; ++group) {
            if (!in.has(1))
                return false;
            const std::uint8_t mask = *in.at++;
            for (int k = 0; k < 8; ++k) {
                DrumStep& step = lane.steps[group * 8 + k];
                step = kDefaultDrumStep;
                if (!(mask & (1u << k)))
                    continue;
                if (!in.has(8))
                    return false;
                step.flags = getInt(in.at);
                step.level = getInt(in.at + 4);
                in.at += 8;
                if (!step.isOn())
                    step.level = kDefaultDrumStep.level;
            }
        }
    }
    out = read;
    return true;
}

int PatternChain::count() const
{
    int n = 0;
    for (std::int32_t o : order)
        if (o >= 0)
            ++n;
    return n;
}

void PatternChain::clear()
{
    for (int i = 0; i < kCapacity; ++i) {
        order[i] = -1;
        list[i] = 0;
    }
    nextOrder = 0;
    publish();
}

void PatternChain::add(int pattern)
{
    if (valid(pattern))
        order[pattern] = nextOrder++;
    publish();
}

void PatternChain::remove(int pattern)
{
    if (valid(pattern))
        order[pattern] = -1;
    publish();
}

void PatternChain::publish()
{
    std::uint32_t bits = 0;
    for (int i = 0; i < kCapacity; ++i)
        if (order[i] >= 0)
            bits |= 1u << i;
    m_members.store(bits, std::memory_order_relaxed);
}

int PatternChain::next(int current) const
{
    const std::int32_t v = valid(current) ? order[current] : -1;
    int after = -1;
    int first = -1;
    for (int i = 0; i < kCapacity; ++i) {
        const std::int32_t o = order[i];
        if (o < 0)
            continue;
        if (o > v && (after < 0 || o < order[after]))
            after = i;
        if (first < 0 || o < order[first])
            first = i;
    }
    if (after >= 0)
        return after;
    return first >= 0 ? first : current;
}

int PatternChain::fillList()
{
    int n = 0;
    for (int i = 0; i < kCapacity; ++i)
        if (order[i] >= 0)
            list[n++] = i;
    return n;
}

int drumLaneForKey(int key)
{
    if (key < 36 || key >= 60)
        return -1;
    return kLaneOfKey[key - 36];
}

double drumSwingDelay(double t, double grooveDepth)
{
    const double e = std::fmod(t, 0.5);
    const int k = static_cast<int>(4.0 * e);
    double w = 0.0;
    if (k == 0)
        w = e * 0.333333;
    else if (k == 1)
        w = 0.08333325 - (e - 0.25) * 0.333333;
    return w * grooveDepth;
}

int drumStepVelocity(int level, double dynamics)
{
    if (level == 0)
        return 127 - static_cast<int>(dynamics * 126.0);
    if (level == 1)
        return 127 - static_cast<int>(dynamics * 63.0);
    return 127;
}

std::int32_t drumStepDueTime(double t, double swing, double lanePosition, double samplesPerBeat)
{
    return sequencerDueTime(t, swing, lanePosition, samplesPerBeat);
}

} // namespace Nox::T8
