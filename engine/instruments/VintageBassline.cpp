/*
 * Renders a one-voice bass line and adds it to the stereo output. Note events go onto a stack that
 * picks the sounding key and sets a target phase increment; process glides towards it, integrates
 * band-limited impulses into a waveform, filters that under a decaying cutoff, then applies
 * amplitude envelope, drive, level and pan. Parameters become ready coefficients in apply, and
 * prepare rebuilds them all once the sample rate is known. The display works from relaxed copies
 * of the voice state, and the randomizer writes its values back through the module's parameters.
 */
#include "engine/instruments/VintageBassline.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/core/RelaxedValue.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Nox::T8 {

// ---------------------------------------------------------------------------
// Shared pieces of the bass lines

float BasslineOscillator::step(float inc, float waveFactor, float subLevel, bool withSub)
{
    // The phase runs down from 1 to 0 and gives an impulse at the wrap and, unless waveFactor is
    // 1, another near the middle. The caller integrates them: a middle impulse of -1 (waveFactor
    // 0) makes a square, none makes a saw, +1 (waveFactor 2) a saw an octave up.
    phase -= inc;
    if (!halfDone && phase <= halfPoint) {
        // The second argument is how far past the edge this sample lies, in samples: halfPoint
        // 0.5, phase 0.498 and inc 0.01 give 0.2.
        addBandLimitedImpulse(&ring, (halfPoint - phase) / inc, waveFactor - 1.0f);
        halfDone = true;
    } else if (phase < 0.0f) {
        if (withSub) {
            addBandLimitedImpulse(&ring, -phase / inc, subSign + 1.0f);
            // The sign flips at each wrap, so impulses alternate between 1 + subLevel and 1 -
            // subLevel, a pattern that repeats every two cycles, an octave down. A changed
            // subLevel is picked up on the next positive turn.
            subSign = subSign > 0.0f ? -subSign : subLevel;
        } else {
            addBandLimitedImpulse(&ring, -phase / inc, 1.0f);
        }
        phase += 1.0f;
        if (waveFactor != 1.0f)
            halfDone = false;
        // Between saw and square the middle edge moves off centre: waveFactor 0.8 puts it at
        // 0.436, while 0 and anything from 1 up keep it at 0.5.
        halfPoint = waveFactor >= 1.0f ? 0.5f : 0.5f - 0.1f * waveFactor * waveFactor;
    }
    float& slot = ring.samples[ring.head];
    const float r = slot;
    // The slot is cleared once read so that it can collect new impulses when the ring comes round.
    // The mask below requires kImpulseTaps to be a power of two.
    slot = 0.0f;
    ring.head = (ring.head + 1) & (kImpulseTaps - 1);
    return r;
}

namespace bassline {

float noteIncrement(float semitonesFromA440, float sampleRate)
{
    // Zero semitones gives 110 Hz, which the resting pitch factor of 0.5 then halves to 55 Hz.
    const float hz = 110.0f * std::exp2(semitonesFromA440 / 12.0f);
    // NaN lands on the limit too.
    return (hz < 8000.0f ? hz : 8000.0f) / sampleRate;
}

// A one-pole coefficient per sample: the time constant runs from about 4 ms at x = 0 to about 220
// ms at x = 1.
float glideCoefficient(float x, float sampleRate) { return 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) / sampleRate); }

// The same form as the glide, with time constants from about 8 ms at x = 0 to about 0.8 s at x =
// 1.
float decayCoefficient(float x, float sampleRate) { return 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) / sampleRate); }

namespace {

// Semitones from A 440 of a stacked or incoming note: engine note events
// carry a transpose and a fine offset.
float semitonesOf(const unsigned char* event)
{
    std::int32_t transpose = 0;
    float offset = 0.0f;
    const int kind = event[0] & 0xF0;
    if (kind == 0x10 || kind == 0x60) {
        std::memcpy(&transpose, event + 4, 4);
        std::memcpy(&offset, event + 8, 4);
        if (!std::isfinite(offset))
            offset = 0.0f;
    }
    return float((event[1] & 0x7F) + transpose - 69) + offset;
}

} // namespace

// An engine event must supply kEntrySize bytes, a MIDI message just three; the rest of the record
// stays zero. The result is the pitch of the pushed note.
float pushNote(NoteStack& stack, const unsigned char* event, bool engineEvent, float sampleRate)
{
    PartEvent record{};
    std::memcpy(record.bytes, event, engineEvent ? size_t(NoteStack::kEntrySize) : 3);
    record.bytes[0] = std::uint8_t(event[0] & 0xF0);
    stack.push(record);
    return noteIncrement(semitonesOf(record.bytes), sampleRate);
}

// When no key is left, increment is not touched, so the last pitch holds through the release.
bool releaseNote(NoteStack& stack, int key, float sampleRate, float& increment)
{
    const NoteStack::Entry* sounding = stack.release(key);
    if (!sounding)
        return false;
    increment = noteIncrement(semitonesOf(sounding->bytes), sampleRate);
    return true;
}

void readPitchEvent(const unsigned char* event, float& position, float& tuning)
{
    std::memcpy(&position, event + 4, 4);
    std::memcpy(&tuning, event + 8, 4);
    // Clamping alone would let a NaN through, hence the finite test.
    position = std::isfinite(position) ? std::clamp(position, -1.0f, 1.0f) : 0.0f;
    if (!std::isfinite(tuning))
        tuning = 0.0f;
}

bool outputChannels(float** buffers, int offset, int frames, const unsigned* flags, float*& left, float*& right)
{
    left = buffers && buffers[0] ? buffers[0] + offset : nullptr;
    right = buffers && buffers[1] ? buffers[1] + offset : nullptr;
    if (!left || !right)
        return false;
    // The voice adds to the buffers, so contents marked as uninitialised have to be zeroed first.
    if (flags && (*flags & noxPlugin::IDSPInterface::kOutputsUninitialised)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    return true;
}

} // namespace bassline

namespace {

vxParameterTypeExp g_glideType("%.2f", "s", 0.01f, 2.0f);
vxParameterTypeExp g_cutoffType("%.0f", "Hz", 20.0f, 20000.0f);
vxParameterTypeString g_driveType("Full|Bright");
vxParameterTypedB g_levelType("%+.1f", "dB", -100.0f, 6.0f);

const vxParameterInfo kTable[VintageBassline::kParameterCount] = {
    {0, "Wave", 0, 0.5f, "Waveform", &vxTypes::biPercent, "Saw Octaves...Saw ... Square", 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &vxTypes::percent, nullptr, 0, nullptr},
    {2, "Glide", 0, 0.5f, "Glide Time", &g_glideType, nullptr, 0, nullptr},
    {3, "Cutoff", 0, 0.5f, "Cutoff", &g_cutoffType, nullptr, 0, nullptr},
    {4, "Reso", 0, 0.5f, "Reso", &vxTypes::percent, nullptr, 0, nullptr},
    {5, "EnvMod", 0, 0.5f, "Env Mod", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "Invert", 0, 0.0f, "Env Invert", &vxTypes::onOff, nullptr, vxParameterInfo::kStepped, nullptr},
    {7, "Decay", 0, 0.5f, "Decay", &vxTypes::percent, nullptr, 0, nullptr},
    {8, "AccentDecay", 0, 0.35f, "Accent Decay", &vxTypes::biPercent, "Accent to Filt Env Decay", 0, nullptr},
    {9, "AccentLevel", 0, 0.5f, "Accent Level", &vxTypes::percent, "Accent to Amp Env Level", 0, nullptr},
    {10, "Drive", 0, 0.0f, "Drive", &vxTypes::percent, nullptr, 0, nullptr},
    {11, "DriveType", 0, 0.0f, "Drive Type", &g_driveType, nullptr, vxParameterInfo::kStepped, nullptr},
    {12, "Level", 0, 0.7071f, "Level", &g_levelType, nullptr, 0, nullptr},
};

constexpr float kSilent = 0.000001f;

float clampAbs(float x, float limit) { return x > limit ? limit : (x < -limit ? -limit : x); }

} // namespace

// ---------------------------------------------------------------------------
// Module

VintageBassline::VintageBassline(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    m_stack.mode = NoteStack::kLastPressed;
    setParameterTable(kTable, kParameterCount, kParameterCount);
    m_randomizer = std::make_unique<VintageBasslineRandomizer>(this);
    VintageBassline::prepare(streamInfo);
}

VintageBassline::~VintageBassline() = default;

bool VintageBassline::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f)
        m_sr = m_streamInfo->sampleRate;
    const int maxBlock = m_streamInfo && m_streamInfo->maxBlockSize > 0 ? m_streamInfo->maxBlockSize : 8192;
    m_stack.count = 0;
    m_portamentoArmed = m_retriggerNext = false;
    m_osc = BasslineOscillator();
    m_filter = BasslineFilter();
    m_oscOut = 0.0f;
    m_pitchFactor = 0.5f;
    // 65.406395 Hz is what noteIncrement gives for note 60, nine semitones below its 110 Hz.
    m_targetInc = m_currentInc = m_lastInc = 65.406395f / m_sr;
    m_ampEnv = m_ampSmooth = 0.0f;
    m_panTarget = m_pan = 0.5f;
    m_panStep = 200.0f / m_sr;
    m_noteDecay = std::exp(-0.583f / m_sr);
    m_accentFall = std::exp(-10.0f / m_sr);
    m_leak = 440.0f / m_sr;
    m_dcState = 0.0f;
    // Needs m_sr, which most of these coefficients divide by. The gains below are set afterwards
    // so that they start at their targets instead of ramping.
    for (int i = 0; i < kParameterCount; ++i)
        apply(i, value(i));
    // The slower of two ramps wins: at 44100 Hz with blocks of 8192 the factor is 1/8192 and not
    // 32/44100, about 1/1378.
    m_rampFactor = std::min(32.0f / m_sr, 1.0f / float(maxBlock));
    m_driveGain = m_driveTarget;
    m_outGain = m_volume * m_level;
    m_idleTime = 100.0f;
    publishDisplay();
    return true;
}

void VintageBassline::setParameter(int index, float x)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // The randomizer compares this with the exact value it wrote, so it is told before
    // saneNormalised can change x.
    if (m_randomizer)
        m_randomizer->parameterSet(index, x);
    x = saneNormalised(x, &kTable[index]);
    vxDSP::setParameter(index, x);
    apply(index, x);
}

// Cases that feed a shared coefficient call the dependent case or read the partner with value(),
// so the parameters may arrive in any order. These calls do not lead back to their caller, so the
// recursion ends.
void VintageBassline::apply(int index, float x)
{
    switch (index) {
    case kWave:
        m_waveFactor = bassline::waveFactor(x);
        m_releaseCoeff = std::exp((-400.0f - 1200.0f * (1.0f - x) * (1.0f - x)) / m_sr);
        apply(kLevel, value(kLevel));
        break;
    case kSub: m_subLevel = 0.71f * x; break;
    case kGlide: m_glideCoeff = bassline::glideCoefficient(x, m_sr); break;
    case kCutoff: {
        const float e = value(kEnvMod);
        // Envelope depth lowers the resting cutoff, or raises it when inverted, to make room for
        // the sweep. Cutoff 0.5 with depth 0.5 gives an offset of -0.125.
        const float offset = e * e * (value(kInvert) < 0.5f ? -0.5f : 0.5f);
        m_cutoffBase = 220.0f * std::exp(6.0f * (x + offset)) / m_sr;
        break;
    }
    case kReso: {
        const float d = value(kDrive);
        const float b = (1.48f - 0.296f * d) * x;
        // This equals 1.48 (1 - k x)^2 + 0.02 with k = 1 - 0.2 d. Without drive, damping goes from
        // 1.5 down to 0.02; full drive stops it at about 0.079.
        m_damping = 1.48f - b - (1.0f - (1.0f - 0.2f * d) * x) * b + 0.02f;
        break;
    }
    case kEnvMod:
    case kInvert: {
        const float e = value(kEnvMod);
        // noteOn starts the cutoff at (amount + 1) times its base: 101 times at full depth, 7.25
        // times at half. The -0.99 leaves the inverted sweep at 0.01 of the base, still above
        // zero.
        m_envAmount = (value(kInvert) < 0.5f ? 100.0f * e * e * e : -0.99f) * e;
        apply(kCutoff, value(kCutoff));
        break;
    }
    case kDecay:
    case kAccentDecay:
        m_normalDecay = bassline::decayCoefficient(value(kDecay), m_sr);
        // An accent decay of 0.5 matches the normal decay; the default 0.35 adds 0.45 to the
        // exponent, about 1.57 times faster.
        m_accentDecay = 1.0f - std::exp(-std::exp(4.8f - 4.6f * value(kDecay) - 3.0f * (value(kAccentDecay) - 0.5f)) / m_sr);
        break;
    case kAccentLevel: m_accentLevel = 3.0f * x; break;
    case kDrive:
        m_driveTarget = 8.0f * x * x + 1.0f;
        m_clipLevel = x >= 0.01f ? 4.0f : 40.0f;
        apply(kReso, value(kReso));
        break;
    case kDriveType: m_bright = x >= 0.5f; break;
    case kLevel: m_level = x * x * (0.015f * m_waveFactor + 0.06f); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Events

bool VintageBassline::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    switch (status) {
    case 0x10:
    case 0x60:
    case 0x90: {
        const int note = event[1] & 0x7F;
        const int velocity = event[2];
        if (velocity == 0 || note < 2) {
            noteOff(note);
            return true;
        }
        if (status == 0x60) {
            float start = 0.0f;
            std::memcpy(&start, event + 44, 4);
            // The event is declined before it touches the stack or the envelopes.
            if (start < -0.02f)
                return false;
            if (velocity < 2 && event[16] != 0) {
                noteOff(note);
                return true;
            }
        }
        noteOn(event, status != 0x90);
        return true;
    }
    case 0x80:
        noteOff(event[1] & 0x7F);
        return true;
    case 0x30: {
        float position = 0.0f, tuning = 0.0f;
        bassline::readPitchEvent(event, position, tuning);
        const float range = float(position > 0.0f ? event[1] : event[2]);
        // 0.057762265 is ln 2 / 12, one semitone. Fully up with a range of 12 the factor is 1.0,
        // an octave above rest.
        m_pitchFactor = 0.5f * std::exp(0.057762265f * (range * position + tuning));
        return true;
    }
    case 0xB0: {
        const int controller = event[1] & 0x7F, value = event[2] & 0x7F;
        if (controller == 7) {
            m_volume = bassline::volumeOf(value);
        } else if (controller == 84) {
            // Sets the pitch the next note glides from; the armed flag stops noteOn from jumping
            // straight to its target.
            m_targetInc = m_currentInc = bassline::noteIncrement(float(value - 69), m_sr);
            m_portamentoArmed = true;
        } else if (controller == 120 || controller == 123) {
            allOff();
        }
        return true;
    }
    default: return false;
    }
}

void VintageBassline::noteOn(const unsigned char* event, bool extended)
{
    const int status = event[0] & 0xF0;
    m_targetInc = bassline::pushNote(m_stack, event, extended, m_sr);
    const int velocity = event[2] & 0x7F;
    // A note played over a held one changes just the target pitch and glides, keeping its
    // envelopes, unless the previous event asked for a retrigger.
    if (m_stack.count == 1 || m_retriggerNext) {
        if (!m_portamentoArmed)
            m_currentInc = m_targetInc;
        m_decayCoeff = m_noteDecay;
        m_cutoffEnv = (m_envAmount + 1.0f) * m_cutoffBase;
        if (status == 0x60) {
            float cutoffFactor = 1.0f, decayFactor = 1.0f;
            std::memcpy(&cutoffFactor, event + 36, 4);
            std::memcpy(&decayFactor, event + 40, 4);
            if (std::isfinite(cutoffFactor))
                m_cutoffEnv *= cutoffFactor * cutoffFactor;
            // A factor of 1 would give a rate of 0.583 per second, the same as m_noteDecay; 0
            // gives about 52 per second. A NaN fails the test and keeps the default.
            if (decayFactor < 1.0f)
                m_decayCoeff = std::exp(-std::exp(4.5f * (1.0f - decayFactor) - 0.5396f) / m_sr);
        }
        m_accentSelected = false;
        m_ampEnv = 1.0f;
        if (velocity >= 50) {
            m_attackCoeff = m_releaseCoeff;
            if (velocity >= 101) {
                m_accentSelected = true;
                m_ampEnv = m_accentLevel + 1.0f;
            }
        } else {
            // Soft notes rise more slowly: velocity 20 makes the step about an eighth of the usual
            // one. At velocity 50 the formula would meet m_releaseCoeff, so there is no jump
            // between the zones.
            m_attackCoeff = 1.0f - std::exp(0.07f * float(velocity - 50)) * (1.0f - m_releaseCoeff);
        }
    }
    if (status == 0x60) {
        float pan = 0.5f;
        std::memcpy(&pan, event + 32, 4);
        if (std::isfinite(pan))
            m_panTarget = std::clamp(pan, 0.0f, 1.0f);
    } else if (extended) {
        m_retriggerNext = event[16] != 0;
    } else {
        m_retriggerNext = false;
    }
    m_portamentoArmed = false;
}

void VintageBassline::noteOff(int note)
{
    // A note that remains glides back; none left releases.
    if (!bassline::releaseNote(m_stack, note, m_sr, m_targetInc))
        m_decayCoeff = m_attackCoeff = m_releaseCoeff;
}

void VintageBassline::allOff()
{
    m_stack.count = 0;
    // Both envelope stages fall at the release rate, so the sound fades briefly rather than being
    // cut.
    m_decayCoeff = m_attackCoeff = m_releaseCoeff;
}

// ---------------------------------------------------------------------------
// Rendering

void VintageBassline::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    float *left = nullptr, *right = nullptr;
    // Nothing is heard here, so the gains can jump to their targets. The silence test comes first,
    // which leaves the buffers and flags as they were.
    if (m_ampEnv + m_ampSmooth < kSilent || !bassline::outputChannels(buffers, offset, frames, flags, left, right)) {
        m_driveGain = m_driveTarget;
        m_outGain = m_volume * m_level;
        m_idleTime += float(frames) / m_sr;
        publishDisplay();
        return;
    }
    // The gains glide every sample, not every call, so that a change ramps
    // alike whatever the block length.
    const float outTarget = m_volume * m_level;
    const float filterLimit = 1.95f - 0.8f * m_damping;
    for (int i = 0; i < frames; ++i) {
        m_currentInc += (m_targetInc - m_currentInc) * m_glideCoeff;
        const float inc = m_currentInc * m_pitchFactor;
        const float r = m_osc.step(inc, m_waveFactor, m_subLevel, true);
        // Over a cycle the impulses add up to waveFactor on average, and inc * waveFactor takes
        // the same amount away, so the integral does not drift. The leak drains what remains.
        m_oscOut = m_oscOut + r - inc * m_waveFactor - m_oscOut * m_leak;
        m_cutoffEnv += (m_cutoffBase - m_cutoffEnv) * (m_accentSelected ? m_accentDecay : m_normalDecay);
        const float s3 = m_filter.run(m_oscOut, std::min(filterLimit, m_cutoffEnv), m_damping);
        m_ampSmooth = m_ampEnv + (m_ampSmooth - m_ampEnv) * m_attackCoeff;
        const float a = m_ampSmooth * s3;
        // An accent starts above 1 and falls with a 100 ms time constant until it reaches 1, then
        // decays as usual. A peak of 2.5 takes about 92 ms.
        m_ampEnv *= m_ampEnv > 1.0f ? m_accentFall : m_decayCoeff;
        float y;
        if (m_bright) {
            const float driven = m_driveGain * m_filter.s1;
            // The added term is zero until the driven signal passes the clip level: 5 against a
            // limit of 4 adds -1, scaled by the envelope.
            y = 2.0f * a + m_ampSmooth * (clampAbs(driven, m_clipLevel) - driven);
        } else {
            // With a drive gain of 1 and no clipping this is 2.01 a, close to the bright path's 2
            // a.
            y = 0.67f * (a + 2.0f * clampAbs(m_driveGain * a, m_clipLevel));
        }
        if (std::fabs(m_driveTarget - m_driveGain) >= 1e-8f)
            m_driveGain += (m_driveTarget - m_driveGain) * m_rampFactor;
        // Subtracting a slow average removes DC. The tiny constant gives that average a nonzero
        // value to settle at when the signal stops.
        const float out = m_outGain * y + 1e-8f - m_dcState;
        m_dcState += out * m_leak;
        if (std::fabs(outTarget - m_outGain) >= 1e-8f)
            m_outGain += (outTarget - m_outGain) * m_rampFactor;
        m_pan += (m_panTarget - m_pan) * m_panStep;
        // A pan of 1 is fully left and 0 fully right; the centre gives half to both.
        left[i] += m_pan * out;
        right[i] += (1.0f - m_pan) * out;
        m_lastInc = inc;
        // Fallen silent: the voice stops on this sample, wherever the block
        // ends, so the state the next note meets is the same.
        if (m_ampEnv + m_ampSmooth < kSilent) {
            m_driveGain = m_driveTarget;
            m_outGain = outTarget;
            break;
        }
    }
    if (flags)
        *flags &= ~(kOutputsUninitialised | 2u);
    if (m_stack.count > 0)
        m_idleTime = 0.0f;
    else
        m_idleTime += float(frames) / m_sr;
    publishDisplay();
}

void VintageBassline::publishDisplay()
{
    storeRelaxed(m_shownIdleTime, m_idleTime);
    storeRelaxed(m_shownCutoffEnv, m_cutoffEnv);
    storeRelaxed(m_shownLastInc, m_lastInc);
}

int VintageBassline::displayFrame() const
{
    if (loadRelaxed(m_shownIdleTime) >= 0.5f)
        return 0;
    const float b = std::clamp(1.0f - loadRelaxed(m_shownCutoffEnv) / loadRelaxed(m_shownLastInc) * 0.0025f, 0.0f, 1.0f);
    // Gives 1 to 16, lower for a more open filter: a cutoff 200 times the increment gives b = 0.5
    // and frame 9. The wave picks one of three such rows, and 0 means idle.
    int n = int(15.0f * b + 0.5f) + 1;
    const float wave = value(kWave);
    if (wave > 0.33f)
        n += 16;
    if (wave > 0.66f)
        n += 16;
    return n;
}

const void* VintageBassline::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    if (id == nox::fourcc("CADi")) {
        *length = int(sizeof m_displayDescription);
        return m_displayDescription;
    }
    if (id == nox::fourcc("CADs")) {
        m_frame = displayFrame();
        *length = 4;
        // The pointer is to a member, so the value lasts until the next request overwrites it.
        return &m_frame;
    }
    if (id == nox::fourcc("rand")) {
        *length = kRandomizerBytes;
        return m_randomizer.get();
    }
    *length = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Randomizer

VintageBasslineRandomizer::VintageBasslineRandomizer(VintageBassline* module) : ValueRandomizer(module)
{
    // The order matters: kGroupOf in randomize refers to these groups by position.
    m_groups.push_back({"Oscillator", 0, 1});
    m_groups.push_back({"Filter", 1, 1});
    m_groups.push_back({"Envelope", 2, 1});
    m_groups.push_back({"Accent", 3, 1});
    m_groups.push_back({"Distortion", 4, 1});
}

VintageBasslineRandomizer::~VintageBasslineRandomizer() = default;

void VintageBasslineRandomizer::randomize()
{
    takeBase();
    // The group of each value, in index order.
    static constexpr int kGroupOf[kValues] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    // Drawn once per press, so all values move by a similar share. At t = 0 a value keeps 80
    // percent of its base, at t = 1 nothing; the two weights add up to 1.
    const float t = float(platform::random15()) / float(platform::kRandomMax);
    for (int i = 0; i < kValues; ++i) {
        if (!m_groups[size_t(kGroupOf[i])].enabled)
            continue;
        const float r = float(platform::random15()) / float(platform::kRandomMax);
        float y = 0.8f * (1.0f - t) * m_values[i] + (0.2f + 0.8f * t) * r;
        if (i == VintageBassline::kInvert || i == VintageBassline::kDriveType) {
            y = y > 0.5f ? 1.0f : 0.0f;
        } else if (i == VintageBassline::kLevel) {
            const float f = 2.0f * y - 1.0f;
            // Pulls the level towards the middle to make extremes rarer: 0.9 becomes 0.82.
            y = (std::fabs(f) * f + 1.0f) * 0.5f;
        }
        m_values[i] = std::clamp(y, 0.0f, 1.0f);
    }
    // Values of disabled groups are written too, unchanged from the base that takeBase loaded.
    setAllAndReport();
    keepResult();
}

} // namespace Nox::T8
