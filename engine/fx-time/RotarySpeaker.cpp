/*
 * Sums a stereo input to one mono signal, splits it into a drum and a horn band and mixes two wet
 * channels back in place. Work runs at two rates: controlTick moves the rotors every 16 rendered
 * frames and sets ramps and targets, which the sample loop in process then follows.
 * parameterChanged turns settings into targets and coefficients that depend on the rate, so
 * prepare derives them once the rate is known. The horn memory is written downwards, and two heads
 * follow the write index at changing distances, which bends the pitch.
 */
#include "engine/fx-time/RotarySpeaker.h"

#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Rotation curve over the horn's 16 segments, the last repeating the first.
constexpr int kSegments = 16;
constexpr float kCurve[kSegments + 1] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                         0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};
// Second head: 5/16 of a turn on.
constexpr int kSecondHeadSegments = 5;
// Frames between control ticks. Head::aim divides by it, so a ramp set at one tick lands on its
// target just as the next tick runs.
constexpr int kTick = 16;

// Reflection coefficients of the horn's lattice, first stage first: up to
// 46 kHz (after halving the rate into 64 kHz) and above.
constexpr float kLatticeLow[RotarySpeaker::kLatticeOrder] = {
    -0.486413f, 0.418845f, 0.190945f, 0.295647f, 0.014368f, 0.232066f, 0.268487f, 0.156058f, 0.275748f, 0.212702f,
    0.108999f,  0.026464f, 0.236691f, 0.23234f,  -0.0814f,  0.179234f, 0.069965f, 0.258535f, -0.078043f, 0.236505f};
constexpr float kLatticeHigh[RotarySpeaker::kLatticeOrder] = {
    -0.470516f, 0.273727f, 0.270388f,  0.210434f, 0.149565f,  0.047009f, 0.272814f, 0.213043f, 0.108029f, 0.314345f,
    0.127739f,  0.153639f, -0.043008f, 0.209059f, 0.216511f, 0.004638f, -0.030756f, 0.149969f, 0.039422f, 0.152509f};
constexpr float kLatticeSplitRate = 46000.0f;
constexpr float kLatticeTopRate = 64000.0f;
// Doubled with each halving of the rate in prepare: 3 rows at 44.1 kHz, 6 at 96 kHz, 12 at 192
// kHz.
constexpr int kLatticeBaseRows = 3;
constexpr float kLatticeGainLow = 0.3556f;
constexpr float kLatticeGainHigh = 0.4028f;

// Rotor speeds: horn in segments per tick, drum in turns per tick, times
// the speed in hertz over the rate.
constexpr float kHornSlow = 217.6f;
constexpr float kDrumSlow = 22.72f;
// The Fast setting enters as v + 0.5, so at v = 0.5 the horn makes 1669.12 / (16 segments * 16
// frames) = 6.52 turns a second.
constexpr float kHornFast = 1669.12f;
constexpr float kDrumFast = 92.32f;
// Divided by the rate squared in prepare, since both the speed per tick and the ticks per second
// depend on it. The horn thus gains 22000 / 4096 = 5.37 turns a second per second at any rate, the
// drum 300 / 256 = 1.17.
constexpr float kHornAcceleration = 22000.0f;
constexpr float kDrumAcceleration = 300.0f;
// Where Stop parks the rotors, and how fast they get there.
constexpr float kHornRest = 2.2f;
constexpr float kHornRestTurn = 2.3f;
// A horn past segment 2.3 is drawn on towards 16.1, not back to 2.2. The target lies beyond 16
// because the pull only approaches it: at 16 controlTick wraps the phase, and the horn then
// settles at 2.2.
constexpr float kHornRestBeyond = 16.1f;
constexpr float kDrumRest = 0.33f;
constexpr float kLargestPull = 0.1f;

// Added inside the recursive filters so that their states do not decay into denormal numbers,
// which are slow to compute with.
constexpr float kBias = 1e-8f;
constexpr float kCabinetHz = 20000.0f;
// The crossover coefficient is also the horn filter's integrator step; at
// the lowest rates the top Crossover settings would take it to 1.5, past
// where that filter rings up at low Fla Mix (about 1.49). Held at 1, which
// only rates below 24 kHz reach.
constexpr float kLargestCrossover = 1.0f;
constexpr float kBalanceScale = 0.333f;
constexpr float kBalanceFollow = 0.01f;
constexpr float kPanFollow = 0.002f;
constexpr float kPanSpan = 0.7f;
constexpr float kPanFloor = 0.05f;
constexpr float kSecondHeadDelay = 1.25f;

// The low share first: "70:30".
class LoHiBalanceType : public vxParameterTypeFloat
{
public:
    using vxParameterTypeFloat::vxParameterTypeFloat;

    void getValueText(char* out, float x) const override
    {
        char high[kTextSize] = {};
        vxNumberText::printNumber(out, "%.0f", 100.0f - 100.0f * x);
        vxNumberText::printNumber(high, "%.0f", 100.0f * x);
        std::size_t n = std::strlen(out);
        // The colon and the terminator must both fit; a longer high share is cut to the room left.
        if (n + 1 < std::size_t(kTextSize)) {
            out[n++] = ':';
            const std::size_t room = std::size_t(kTextSize) - 1 - n;
            const std::size_t length = std::min(std::strlen(high), room);
            std::memcpy(out + n, high, length);
            out[n + length] = '\0';
        }
    }
    // Takes a ratio of any scale or the low share alone: "70:30" and "70" both give 0.3, "2:1"
    // gives 0.333. Unreadable text, or a pair that does not sum above zero, leaves x as it was.
    float parseText(const char* text, float x) const override
    {
        float low = 0.0f, high = 0.0f;
        const char* end = nullptr;
        if (!vxNumberText::readFloat(text, low, &end))
            return x;
        if (*end != ':' || !vxNumberText::readFloat(end + 1, high))
            return std::clamp(1.0f - low / 100.0f, 0.0f, 1.0f);
        return low + high > 0.0f ? std::clamp(high / (low + high), 0.0f, 1.0f) : x;
    }
};

// A function-local static is built on first call, so the type exists by the time kTable's
// initialiser takes its address.
vxParameterTypeString& speedType()
{
    static vxParameterTypeString type("Slow|Stop|Fast");
    return type;
}

vxParameterTypeFloat& slowType()
{
    static vxParameterTypeFloat type("%.1f", "Hz", 0.5f, 1.5f);
    return type;
}

vxParameterTypeFloat& fastType()
{
    static vxParameterTypeFloat type("%.1f", "Hz", 3.0f, 9.0f);
    return type;
}

vxParameterTypeExp& crossoverType()
{
    static vxParameterTypeExp type(nullptr, "Hz", 400.0f, 1600.0f);
    return type;
}

LoHiBalanceType& balanceType()
{
    static LoHiBalanceType type(nullptr, nullptr, 0.0f, 100.0f);
    return type;
}

vxParameterTypeString& modelType()
{
    static vxParameterTypeString type("A|B");
    return type;
}

const vxParameterInfo kTable[RotarySpeaker::kParameterCount] = {
    {0, "Speed", 0, 1.0f, "Speed", &speedType(), nullptr, 0, nullptr},
    {1, "Slow", 0, 0.5f, "Slow Speed", &slowType(), nullptr, 0, nullptr},
    {2, "Fast", 0, 0.5f, "Fast Speed", &fastType(), nullptr, 0, nullptr},
    {3, "Xover", 0, 0.5f, "Crossover", &crossoverType(), nullptr, 0, nullptr},
    {4, "Balance", 0, 0.5f, "Lo/Hi Balance", &balanceType(), nullptr, 0, nullptr},
    {5, "Drive", 0, 0.2f, "Overdrive", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {7, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {8, "Model", 0, 0.0f, "Model", &modelType(), nullptr, 0, nullptr},
    {9, "Chorus", 0, 0.5f, "Chorus", &vxTypes::percent, nullptr, 0, nullptr},
    {10, "FlaDepth", 0, 0.45f, "Fla Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {11, "ChoDepth", 0, 0.5f, "Cho Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Segment must be 0 to 15, as the next entry is read too; the repeated seventeenth value closes
// the turn without a jump.
inline float curveAt(int segment, float fraction)
{
    return kCurve[segment] + (kCurve[segment + 1] - kCurve[segment]) * fraction;
}

// Rises from 0 to 0.5 at half a turn and falls back, so 0.2 and 0.8 both give 0.2.
inline float triangle(float p)
{
    return p > 0.5f ? 1.0f - p : p;
}

// A rotor's speed moves one acceleration per tick towards its target; at
// the target it keeps stepping around it.
inline void accelerate(float& speed, float target, float acceleration)
{
    speed += target <= speed ? -acceleration : acceleration;
}

} // namespace

// Sets both ramps for the coming 16 frames. It must be called once per tick, or the level runs
// past its target.
void RotarySpeaker::Head::aim(float a, float delay, float balance, int write, int memoryLength)
{
    levelStep = ((1.5f * a + 0.2f) * balance - level) / float(kTick);
    int distance = read - write;
    if (distance < 0)
        distance += memoryLength;
    // The write index drops by one a frame, so -1 holds the distance and anything above it
    // lengthens the delay. From 20 frames to 28 gives 8 / 16 - 1 = -0.5. The cap at 0 means a head
    // can wait for the write index but never turn back, which take relies on.
    increment = std::min(0.0f, (delay - fraction - float(distance)) / float(kTick) - 1.0f);
}

float RotarySpeaker::Head::take(const float* memory, int memoryLength)
{
    const float value = memory[read] + (memory[read + 1] - memory[read]) * fraction;
    fraction += increment;
    // Only a fraction below zero is carried into the index. A step may be longer than one frame
    // when the delay shrinks, hence the loop.
    while (fraction < 0.0f) {
        fraction += 1.0f;
        if (--read < 0)
            read = memoryLength - 1;
    }
    return value;
}

RotarySpeaker::RotarySpeaker(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    // The last three are stored values without host parameters.
    setParameterTable(getParameterTable(), kPublicCount, kParameterCount);
}

RotarySpeaker::~RotarySpeaker() = default;

bool RotarySpeaker::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    int rows = kLatticeBaseRows;
    float latticeRate = rate;
    // 96 kHz is halved to 48 kHz and takes the high table; 88.2 kHz becomes 44.1 kHz and takes the
    // low one.
    while (latticeRate > kLatticeTopRate) {
        latticeRate *= 0.5f;
        rows *= 2;
    }
    const bool high = latticeRate > kLatticeSplitRate;
    m_latticeGain = high ? kLatticeGainHigh : kLatticeGainLow;
    m_latticeTable = high ? kLatticeHigh : kLatticeLow;
    m_lattice.configure(m_latticeTable, kLatticeOrder, &m_latticeGain, rows);
    m_lattice.clearState();

    m_hornAcceleration = kHornAcceleration * inverseRate * inverseRate;
    m_drumAcceleration = kDrumAcceleration * inverseRate * inverseRate;
    m_baseDelay = 0.0004f * rate + 1.0f;
    m_length = std::max(1, int(0.05f * rate));
    // Index m_length holds a copy of index 0, so that a head at the last index can interpolate
    // without wrapping.
    m_memory.allocate(m_length + 2, 0);
    m_cabinetCoefficient = belowNyquist(kCabinetHz * inverseRate);
    m_cabinetSmoothingCoefficient = 1200.0f * inverseRate;
    resetState();

    // Comes after the rate-dependent set-up, and the snaps come after it: they jump to the targets
    // of the present settings, so that loading does not start with a sweep.
    deriveAll();
    m_mix.snap();
    m_driveGain.snap();
    m_driveBlend.snap();
    m_balance = m_balanceTarget;
    m_startupBlocks = 2;
    return true;
}

void RotarySpeaker::resetState()
{
    // The first rendered frame then runs controlTick at once, before the heads are read.
    m_countdown = 1;
    m_hornPhase = m_hornSpeed = m_drumPhase = m_drumSpeed = 0.0f;
    m_write = 0;
    for (Head& h : m_head)
        h = Head{};
    m_pan[0] = m_pan[1] = m_panTarget[0] = m_panTarget[1] = 0.0f;
    m_horn[0] = m_horn[1] = 0.0f;
    m_crossoverBand = m_crossoverLow = 0.0f;
    m_driveState = 0.0f;
    m_cabinetBand = m_cabinetLow = m_cabinetSmoothing = 0.0f;
}

void RotarySpeaker::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kSpeed:
    case kSlow:
    case kFast:
        applySpeeds();
        break;
    case kXover:
        // Rises fourfold over the range, from about 6003 to 24000 over the rate; v = 0.5 at 48 kHz
        // gives 0.25.
        m_crossoverCoefficient = std::min(std::exp(1.386f * v + 8.7f) * inverseRate, kLargestCrossover);
        break;
    case kBalance:
        m_balanceTarget = v + kBias;
        break;
    case kDrive:
        m_driveGain.target = 8.0f * v;
        // At v = 0.2 the gain is 1.6 and the blend 0.18; at v = 1 they are 8 and 0.5.
        m_driveBlend.target = v - 0.5f * v * v;
        m_driveCoefficient = (5000.0f * v * v + 3160.0f) * inverseRate;
        break;
    case kWidth:
        // At v = 0 the factor 0.5 brings both wet sides to their mean, which is mono. Near 0.77 it
        // is zero and leaves them alone; at 1 it is -0.15 and spreads them apart.
        m_widthFactor = 0.5f - 0.65f * v;
        break;
    case kMix:
        m_mix.target = v;
        break;
    case kModel:
        m_modelB = choiceIndex(v, 2) == 1;
        break;
    case kChorus:
        // Frames of delay added per unit of the curve. At 48 kHz and v = 0.5 this is 32.6, so the
        // first head moves between about 21.8 and 51.9 frames.
        m_dopplerDepth = 0.00136f * rate * v;
        break;
    case kFlaDepth:
        m_hornDamping = 0.6f - 0.35f * v;
        break;
    default:
        break; // ChoDepth is read where it is used
    }
}

// Only the targets change here; controlTick ramps the speeds towards them, so switching between
// Slow and Fast is heard as a run-up or run-down.
void RotarySpeaker::applySpeeds()
{
    switch (choiceIndex(loadValue(kSpeed), 3)) {
    case kSlowSpeed: {
        const float o = (loadValue(kSlow) + 0.5f) * inverseRate;
        m_hornTarget = kHornSlow * o;
        m_drumTarget = kDrumSlow * o;
        break;
    }
    case kStop:
        m_hornTarget = m_drumTarget = 0.0f;
        break;
    default: {
        const float o = (loadValue(kFast) + 0.5f) * inverseRate;
        m_hornTarget = kHornFast * o;
        m_drumTarget = kDrumFast * o;
        break;
    }
    }
}

void RotarySpeaker::controlTick()
{
    accelerate(m_hornSpeed, m_hornTarget, m_hornAcceleration);
    m_hornPhase += m_hornSpeed;
    if (m_hornPhase >= float(kSegments))
        m_hornPhase -= float(kSegments);

    const float balance = kBalanceScale * m_balance;
    // Stepping around a zero target can leave the phase slightly negative, and rounding can bring
    // it close to 16. The clamp keeps the index within 0 to 15.
    const float position = std::clamp(m_hornPhase, 0.0f, float(kSegments) - 1e-3f);
    const int i = int(position);
    const float f = m_hornPhase - float(i);
    m_head[0].aim(curveAt(i, f), curveAt(i, f) * m_dopplerDepth + m_baseDelay, balance, m_write, m_length);
    const int j = (i + kSecondHeadSegments) % kSegments;
    m_head[1].aim(curveAt(j, f), curveAt(j, f) * m_dopplerDepth + kSecondHeadDelay * m_baseDelay, balance, m_write,
                  m_length);

    accelerate(m_drumSpeed, m_drumTarget, m_drumAcceleration);
    m_drumPhase += m_drumSpeed;
    if (m_drumPhase > 1.0f)
        m_drumPhase -= 1.0f;

    // Moved after the heads were aimed, by a hundredth of the gap per tick, so that a Balance
    // change glides.
    m_balance += (m_balanceTarget - m_balance) * kBalanceFollow;

    const float share = (1.0f - m_balance) * kPanSpan;
    m_panTarget[1] = share * triangle(m_drumPhase) + kPanFloor;
    // A quarter turn ahead of the other side, wrapped into one turn: 0.8 becomes 0.05.
    const float other = m_drumPhase > 0.75f ? m_drumPhase - 0.75f : m_drumPhase + 0.25f;
    m_panTarget[0] = share * triangle(other) + kPanFloor;
}

void RotarySpeaker::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1] || !m_memory.data)
        return;
    // The share of the gap closed per block, in proportion to its length: 512 frames at 48 kHz
    // give 0.0107. The parking time therefore hardly depends on the block size.
    const float pull = std::min(kLargestPull, float(frames) * inverseRate);
    if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond)) {
        EffectSilence::goneSilent(flags);
        // Only the horn keeps turning while the input is silent.
        m_hornSpeed += pull * (m_hornTarget - m_hornSpeed);
        // The speed counts segments per tick, so frames are divided by 16; fmod also copes with a
        // block long enough for several turns.
        m_hornPhase = std::fmod(float(frames) * 0.0625f * m_hornSpeed + m_hornPhase, float(kSegments));
        m_mix.snap();
        m_driveGain.snap();
        m_driveBlend.snap();
        m_balance = m_balanceTarget;
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    m_mix.beginBlock(controlStep);
    m_driveGain.beginBlock(controlStep);
    m_driveBlend.beginBlock(controlStep);
    if (m_startupBlocks > 0) {
        // A freshly loaded speaker starts at speed.
        --m_startupBlocks;
        m_hornSpeed = m_hornTarget;
        m_drumSpeed = m_drumTarget;
        if (m_hornTarget == 0.0f) {
            m_hornPhase = kHornRest;
            m_drumPhase = kDrumRest;
        }
    }
    if (m_hornTarget == 0.0f) {
        const float rest = m_hornPhase <= kHornRestTurn ? kHornRest : kHornRestBeyond;
        m_hornPhase += (rest - m_hornPhase) * pull;
        m_drumPhase += (kDrumRest - m_drumPhase) * pull;
    }

    float* memory = m_memory.data.get();
    const int length = m_length;
    const float flaDepth = loadValue(kFlaDepth);
    const float choDepth = loadValue(kChoDepth);
    const float crossover = m_crossoverCoefficient;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    for (int i = 0; i < frames; ++i) {
        if (--m_countdown <= 0) {
            controlTick();
            m_countdown = kTick;
        }
        const float balance = kBalanceScale * m_balance;
        const float fla = balance * flaDepth;
        const float cho = balance * choDepth;
        const float inL = left[i], inR = right[i];

        // Overdrive: a cubic curve on the limited input, blended in.
        float s = 2.0f * (inL + inR);
        // The cubic x - x^3 / 12 is flat at 2, where it peaks at 1.333, so limiting to 2 adds no
        // corner.
        const float driven = std::clamp(m_driveGain.next() * s, -2.0f, 2.0f);
        // The state low-passes the difference between the shaped and the plain signal, so the
        // blend changes mainly the lower frequencies.
        m_driveState += (driven - 0.083333f * driven * driven * driven - s - m_driveState + kBias) * m_driveCoefficient;
        s += m_driveState * m_driveBlend.current;
        m_driveBlend.next();

        if (!m_modelB) {
            // The low output settles at minus the input, so model A inverts the signal. Adding its
            // slow average doubles the bass: a steady 0.5 comes out as -1.
            m_cabinetBand -= (m_cabinetLow + s + m_cabinetBand + kBias) * m_cabinetCoefficient;
            m_cabinetLow += m_cabinetBand * m_cabinetCoefficient;
            m_cabinetSmoothing += (m_cabinetLow - m_cabinetSmoothing) * m_cabinetSmoothingCoefficient;
            s = m_cabinetSmoothing + m_cabinetLow;
        }

        // The horn band is what the crossover's two states leave over, and it is also what drives
        // them, so this line has to precede both updates.
        const float horn = s - (m_crossoverBand + m_crossoverLow);
        m_crossoverBand += 0.33f * crossover * horn;
        m_crossoverLow += 0.33f * crossover * m_crossoverBand;
        const float drum = m_crossoverLow;

        float j;
        if (m_modelB) {
            const float previous = m_horn[0];
            // Adding the previous output to the new one cancels a signal at half the rate and
            // doubles a steady one.
            m_horn[0] += (horn + kBias - m_horn[0]) * crossover;
            j = m_lattice.tick(m_horn[0] + previous);
        } else {
            m_horn[0] -= (m_horn[0] * m_hornDamping + m_horn[1] + horn + kBias) * crossover;
            m_horn[1] += m_horn[0] * crossover;
            j = m_horn[0];
        }
        memory[m_write] = j;
        if (--m_write < 0) {
            // The copy is renewed as soon as index 0 is written, before the heads below can read
            // across the end.
            memory[length] = memory[0];
            m_write = length - 1;
        }

        const float k = m_head[0].take(memory, length);
        const float m = m_head[1].take(memory, length);
        for (int c = 0; c < 2; ++c)
            m_pan[c] += (m_panTarget[c] - m_pan[c]) * kPanFollow;
        const float mix = m_mix.next();

        // Beside its own head, a side gets some of the undelayed horn, scaled by Cho Mix, and of
        // the other side's head, scaled by Fla Mix.
        const float wetL = (j * cho + k) * m_head[0].level + drum * m_pan[0] + m * fla;
        const float wetR = (j * cho + m) * m_head[1].level + drum * m_pan[1] + k * fla;
        const float d = (wetR - wetL) * m_widthFactor;
        left[i] = inL + (wetL + d - inL) * mix;
        right[i] = inR + (wetR - d - inR) * mix;
        for (Head& h : m_head)
            h.level += h.levelStep;
    }
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        // The rotors turn on; only the signal's states start again.
        std::fill(memory, memory + m_memory.size(), 0.0f);
        // A non-finite value in a recursive filter feeds itself for ever, so the states that hold
        // signal are cleared together; levels and pans come from the rotors and can stay.
        m_lattice.clearState();
        m_horn[0] = m_horn[1] = 0.0f;
        m_crossoverBand = m_crossoverLow = 0.0f;
        m_driveState = 0.0f;
        m_cabinetBand = m_cabinetLow = m_cabinetSmoothing = 0.0f;
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
