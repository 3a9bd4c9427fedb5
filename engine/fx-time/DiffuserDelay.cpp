/*
 * Renders a mono-fed echo from two taps and four all-pass stages in one circular memory, for two
 * models told apart by a DiffuserLayout. setParameter stores a value and derive turns it into
 * working values; times and diffusion land in target fields while a change counter goes up.
 * process compares that counter with the last one applied, fades to the dry input, empties the
 * memory, copies the targets to the active fields and fades back. prepare must have sized the
 * memory, or process returns without touching the buffers.
 */
#include "engine/fx-time/DiffuserDelay.h"

#include "engine/fx-time/TimeFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Goes with the 1.5 margin in deriveDelay: 1.51 / 1.5 is about 1.007 s, so the longest free time
// of 1000 ms fits without being halved.
constexpr float kMemorySeconds = 1.51f;
constexpr int kMemorySlack = 100;
// Memories of rates above this are not sized longer; the halving keeps the
// times inside them.
constexpr float kLargestRate = 768000.0f;

const vxParameterInfo kTable[DiffuserDelay::kParameterCount] = {
    {0, "Mix", 0, 0.4f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.4f, "Delay", &noteDivisorChoices(), nullptr, 0, nullptr},
    {2, "Fdbk", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "HiDamp", 0, 0.35f, "High Damp", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Diffusion", 0, 0.4f, "Diffusion", &vxTypes::percent, nullptr, 0, nullptr},
};

// A -1 matches no row number, so derive passes over those branches, and the -1 for sync also makes
// secondModel() false.
const DiffuserLayout kLayout = {DiffuserDelay::kParameterCount, -1, DiffuserDelay::kDelay, DiffuserDelay::kFeedback,
                                DiffuserDelay::kDamp, -1, -1, -1, DiffuserDelay::kDiffusion};

} // namespace

DiffuserEngine::DiffuserEngine(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table,
                               const DiffuserLayout& layout)
    : T8Effect(parent, streamInfo), m_records(table, layout.count), m_layout(layout)
{
    setParameterTable(m_records.table(), layout.count, layout.count);
}

DiffuserEngine::~DiffuserEngine() = default;

bool DiffuserEngine::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_fadeStep = controlStep;
    if (info) {
        m_length = int(std::min(rate, kLargestRate) * kMemorySeconds);
        m_memory.allocate(m_length + kMemorySlack, 0);
        if (!m_memory.data)
            m_length = 9;
    } else if (m_memory.data) {
        std::memset(m_memory.data.get(), 0, sizeof(float) * size_t(m_memory.size()));
    }
    for (int i = 0; i < m_layout.count; ++i)
        derive(i);
    // The active values jump to their targets, so playback starts on the new geometry without a
    // fade. The counters are zeroed after the derive loop because that loop may have raised them.
    m_diffusion = m_diffusionTarget;
    m_long = m_longTarget;
    m_short = m_shortTarget;
    m_write = 0;
    m_damping = 0.0f;
    m_changes = m_applied = 0;
    m_fadingIn = false;
    m_fade = 0.0f;
    m_lowState[0] = m_lowState[1] = 0.0f;
    m_tail = fifthOfSecond;
    counter = 0;
    return true;
}

void DiffuserEngine::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    vxDSP::setParameter(index, saneNormalised(value, record));
    derive(index);
}

void DiffuserEngine::transportChanged(int, float)
{
    deriveDelay();
    notifyParameterChanged(m_layout.delay, loadValue(m_layout.delay));
}

void DiffuserEngine::derive(int index)
{
    const float v = loadValue(index);
    if (index == kMix) {
        m_mix = v;
    } else if (index == m_layout.sync) {
        m_synced = vxTypes::onOff.isOn(v);
        deriveDelay();
        delayTypeChanged(m_synced);
    } else if (index == m_layout.delay) {
        deriveDelay();
    } else if (index == m_layout.feedback) {
        m_feedback = v * 0.995f;
    } else if (index == m_layout.damp) {
        // A higher value damps less: the rate constant is 5000 per second at 0, 16875 at 0.5 and
        // nears 100000 at the top. From 0.98 up the coefficient is 1 and the low-pass hands its
        // input through.
        m_dampCoefficient = v >= 0.98f ? 1.0f : 1.0f - std::exp(-(5000.0f + 95000.0f * v * v * v) * inverseRate);
    } else if (index == m_layout.lowCut) {
        m_lowCoefficient = onePoleCoefficient(vxTypes::expLow.toPlain(v) * inverseRate);
    } else if (index == m_layout.pan) {
        m_gain[0] = v <= 0.5f ? 1.0f : 2.0f - 2.0f * v;
        m_gain[1] = v <= 0.5f ? 2.0f * v : 1.0f;
    } else if (index == m_layout.width) {
        m_width = v;
    } else if (index == m_layout.diffusion) {
        const float before = m_diffusionTarget;
        m_diffusionTarget = v * v;
        deriveDelay();
        // Counted apart from the taps because a small change can leave both whole-frame taps where
        // they were while the stage offsets still move. Counting twice with deriveDelay makes no
        // difference, as process tests for inequality.
        if (m_diffusionTarget != before)
            ++m_changes;
    }
}

void DiffuserEngine::deriveDelay()
{
    const float v = loadValue(m_layout.delay);
    float d;
    // The first model always takes note values; the second takes milliseconds when Sync is off.
    // The square law gives 250.75 ms at 0.5, which is 12036 frames at 48000 Hz.
    if (!secondModel() || m_synced)
        d = float(samplesPerBeatOf(m_streamInfo, rate) / double(NoteDivisors[choiceIndex(v, kNoteDivisorCount)]));
    else
        d = ((1000.0f - 1.0f) * v * v + 1.0f) * rate * 0.001f;
    // Halving keeps a synced echo in step with the beat where a plain clamp would not. At 48000 Hz
    // the memory is about 72480 frames, so 60000 becomes 30000; the 1.5 leaves room for the spread
    // added below.
    while (1.5f * d > float(m_length - 1) && d > 1.0f)
        d *= 0.5f;
    // At Diffusion 1 the taps move 40 ms each way, 1920 frames at 48000 Hz. If that exceeds the
    // time itself the shorter tap stays unspread: 1000 frames give 2920 and 1000.
    const int spread = int(m_diffusionTarget * rate * 0.04f);
    const int longer = int(d) + spread;
    const int shorter = int(d) - spread < 0 ? int(d) : int(d) - spread;
    if (longer != m_longTarget || shorter != m_shortTarget)
        ++m_changes;
    m_longTarget = longer;
    m_shortTarget = shorter;
}

int DiffuserEngine::tailFrames() const
{
    const int longest = std::max({m_long, m_short, m_longTarget, m_shortTarget, 1});
    return echoTailFrames(m_tail, m_feedback, longest) + longest;
}

// The +1 keeps the offsets distinct even at Diffusion 0, where they are 1, 2, 3 and 4. With a
// shorter tap of 1000 frames and m_diffusion 1, s is 400 and they are 150, 263, 556 and 957, still
// short of the tap.
void DiffuserEngine::stageOffsets(int offsets[4]) const
{
    const float s = 0.4f * float(std::min(m_long, m_short)) * m_diffusion;
    offsets[0] = int(0.3747f * s) + 1;
    offsets[1] = offsets[0] + int(0.2823f * s) + 1;
    offsets[2] = offsets[1] + int(0.7309f * s) + 1;
    offsets[3] = offsets[2] + int(s) + 1;
}

void DiffuserEngine::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1] || !m_memory.data || m_length <= 9)
        return;
    const unsigned atStart = *flags;
    // The echoes ring on after the input falls silent, as the other delays'
    // do: the countdown covers the gap before the next echo and is reloaded
    // while the output is audible.
    const int tail = m_tail + std::max({m_long, m_short, m_longTarget, m_shortTarget, 1});
    if (!EffectSilence::tailRunning(atStart, frames, counter, tail)) {
        EffectSilence::goneSilent(flags);
        // A change waiting for its fade would empty the memory after the
        // next sound arrived: with nothing left to hear it is taken now.
        if (m_changes != m_applied || m_fadingOut || m_fadingIn) {
            std::memset(m_memory.data.get(), 0, sizeof(float) * size_t(m_memory.size()));
            m_applied = m_changes;
            m_diffusion = m_diffusionTarget;
            m_long = m_longTarget;
            m_short = m_shortTarget;
            m_fade = 0.0f;
            m_fadingOut = m_fadingIn = false;
        }
        return;
    }
    dropNonFiniteInput(buffers, 2, frames, offset, atStart);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, atStart);

    const int length = m_length;
    float* memory = m_memory.data.get();
    auto wrap = [length](int i) { return i > length - 1 ? i - length : i; };
    auto down = [length](int& i) {
        if (--i < 0)
            i = length - 1;
    };
    int w = m_write;
    // All positions count down, so a higher index holds an older sample and w + m_long is the one
    // written m_long frames ago.
    int rl = wrap(w + m_long), rs = wrap(w + m_short);
    int stage[4];
    stageOffsets(stage);
    int a1 = wrap(w + stage[0]), a2 = wrap(w + stage[1]), a3 = wrap(w + stage[2]), a4 = wrap(w + stage[3]);
    const float dry = 1.0f - m_mix * m_mix;
    const float wet = 2.0f * m_mix - m_mix * m_mix;
    const bool fromLong = m_long > m_short;
    const bool second = secondModel();
    float* out0 = buffers[0] + offset;
    float* out1 = buffers[1] + offset;

    for (int i = 0; i < frames; ++i) {
        const float x0 = out0[i], x1 = out1[i];
        // A new fade waits until the running one has ended. Changes made during a fade-out are
        // taken over at its end; those made during a fade-in start another round.
        if (!m_fadingOut && !m_fadingIn && m_changes != m_applied) {
            m_fadingOut = true;
            m_fade = 0.0f;
        }
        const float tl = memory[rl], ts = memory[rs];
        down(rl);
        down(rs);
        float y0, y1;
        if (!second) {
            y0 = wet * tl + dry * x0;
            y1 = wet * ts + dry * x1;
        } else {
            m_lowState[0] += (tl - m_lowState[0]) * m_lowCoefficient;
            m_lowState[1] += (ts - m_lowState[1]) * m_lowCoefficient;
            const float hl = flushTiny(tl - m_lowState[0]);
            const float hs = flushTiny(ts - m_lowState[1]);
            // At width 1 the left gets the short tap and the right the long one, the reverse of
            // the first model; at width 0 both get the mean.
            const float mid = (hs + hl) * 0.5f;
            const float side = (hs - hl) * m_width * 0.5f;
            y0 = (mid + side) * m_gain[0] * wet + dry * x0;
            y1 = (mid - side) * m_gain[1] * wet + dry * x1;
        }
        const bool fading = m_fadingOut || m_fadingIn;
        if (fading) {
            y0 = (1.0f - m_fade) * y0 + m_fade * x0;
            y1 = (1.0f - m_fade) * y1 + m_fade * x1;
        }
        out0[i] = y0;
        out1[i] = y1;
        m_damping += ((fromLong ? tl : ts) * m_feedback + (x0 + x1) * 0.5f + kDelayBias - m_damping) * m_dampCoefficient;
        // What is written fades as well, to nothing at the switch and up from it afterwards, so
        // the rebuilt echoes begin without a step.
        const float v = fading ? m_damping * (1.0f - m_fade) : m_damping;
        // Four all-pass stages with coefficient 0.5 over the one memory.
        const float u1 = memory[a1] - 0.5f * v;
        // Each position is read before it is overwritten, so the order of these lines matters. The
        // last one stores the diffuser's output, which the taps reach later.
        memory[w] = v + 0.5f * u1;
        const float u2 = memory[a2] - 0.5f * u1;
        memory[a1] = u1 + 0.5f * u2;
        const float u3 = memory[a3] - 0.5f * u2;
        memory[a2] = u2 + 0.5f * u3;
        const float u4 = memory[a4] - 0.5f * u3;
        memory[a3] = u3 + 0.5f * u4;
        memory[a4] = u4;
        down(w);
        down(a1);
        down(a2);
        down(a3);
        down(a4);
        if (m_fadingOut) {
            m_fade += m_fadeStep;
            if (m_fade > 0.999f) {
                // The new geometry starts from an empty memory at the next
                // block; this block's positions stay.
                std::memset(memory, 0, sizeof(float) * size_t(m_memory.size()));
                m_applied = m_changes;
                m_diffusion = m_diffusionTarget;
                m_long = m_longTarget;
                m_short = m_shortTarget;
                // At 1 the output is fully dry, which hides the switch; the fade-in counts down
                // from here on the next frame.
                m_fade = 1.0f;
                m_fadingOut = false;
                m_fadingIn = true;
            }
        } else if (m_fadingIn) {
            m_fade -= m_fadeStep;
            if (m_fade < 0.001f) {
                m_fade = 0.0f;
                m_fadingIn = false;
            }
        }
    }
    m_write = w;
    EffectSilence::rendered(flags);
    EffectSilence::rescanTail(buffers, 2, frames, offset, atStart, counter, tail);
}

DiffuserDelay::DiffuserDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : DiffuserEngine(parent, streamInfo, kTable, kLayout)
{
}

} // namespace Nox::T8
