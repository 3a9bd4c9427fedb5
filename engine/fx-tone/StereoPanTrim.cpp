/*
 * Mixes a stereo pair through four gains, one per input and output. A parameter change recomputes
 * the two target gains of the input it belongs to and marks work as pending. renderBlock() then
 * sets up the ramps at block start and applies the matrix in place. Pending stays set while a gain
 * still moves. prepare() skips the ramps and starts at the targets.
 */
#include "engine/fx-tone/StereoPanTrim.h"

#include "engine/core/ParameterTypes.h"

namespace Nox::T8 {

namespace {

vxParameterTypeString polarity("+|-");

// The level's v^2 relative to +12 dB: 0.5 is unity.
constexpr float kLevelScale = 4.0f;

} // namespace

// The defaults pass the pair unchanged: a level of 0.5 gives gain 1, and the pans of 0 and 1 send
// each input to its own side.
const vxParameterInfo StereoPanTrim::kTable[kParameterCount] = {
    {kLevelL, "LevelL", 0, 0.5f, "Left Level", &vxTypes::dB12, nullptr, 0, nullptr},
    {kPanL, "PanL", 0, 0.0f, "Left Pan", &vxTypes::percent, nullptr, 0, nullptr},
    {kPhaseLL, "PhaseLL", 0, 0.0f, "L>L Phase", &polarity, nullptr, 0, nullptr},
    {kPhaseLR, "PhaseLR", 0, 0.0f, "L>R Phase", &polarity, nullptr, 0, nullptr},
    {kLevelR, "LevelR", 0, 0.5f, "Right Level", &vxTypes::dB12, nullptr, 0, nullptr},
    {kPanR, "PanR", 0, 1.0f, "Right Pan", &vxTypes::percent, nullptr, 0, nullptr},
    {kPhaseRL, "PhaseRL", 0, 0.0f, "R>L Phase", &polarity, nullptr, 0, nullptr},
    {kPhaseRR, "PhaseRR", 0, 0.0f, "R>R Phase", &polarity, nullptr, 0, nullptr},
};

StereoPanTrim::StereoPanTrim(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    StereoPanTrim::prepare(streamInfo);
}

bool StereoPanTrim::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    deriveAll();
    for (Glide& g : m_gains)
        g.snap();
    m_pending = false;
    return true;
}

// Reads four consecutive parameters from `first`: level, pan and the two polarity switches, so the
// enum order matters. A level of 0.5 with a pan of 0.25 gives 0.75 to the left and 0.25 to the
// right.
void StereoPanTrim::setInput(int first, Glide& toLeft, Glide& toRight)
{
    const float v = loadValue(first);
    const float level = kLevelScale * v * v;
    const float pan = loadValue(first + 1);
    // A path turns over from where its switch shows "-".
    const float signLeft = loadValue(first + 2) < 0.5f ? 1.0f : -1.0f;
    const float signRight = loadValue(first + 3) < 0.5f ? 1.0f : -1.0f;
    toLeft.target = (1.0f - pan) * signLeft * level;
    toRight.target = pan * signRight * level;
}

void StereoPanTrim::parameterChanged(int index)
{
    if (index < kLevelR)
        setInput(kLevelL, m_gains[kLL], m_gains[kLR]);
    else
        setInput(kLevelR, m_gains[kRL], m_gains[kRR]);
    m_pending = true;
}

void StereoPanTrim::renderBlock(float** buffers, int frames, int offset)
{
    // The flag is cleared first and set again by a gain with a non-zero step, so it drops in the
    // first block where nothing moves.
    if (m_pending) {
        m_pending = false;
        for (Glide& g : m_gains) {
            g.beginBlock(controlStep);
            m_pending = m_pending || g.step != 0.0f;
        }
    }
    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = offset; i < offset + frames; ++i) {
        const float ll = m_gains[kLL].next();
        const float lr = m_gains[kLR].next();
        const float rl = m_gains[kRL].next();
        const float rr = m_gains[kRR].next();
        // Both inputs are read before either output is written, because the buffers are processed
        // in place.
        const float inL = left[i];
        const float inR = right[i];
        left[i] = inL * ll + inR * rl;
        right[i] = inL * lr + inR * rr;
    }
}

} // namespace Nox::T8
