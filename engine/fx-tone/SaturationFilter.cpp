/*
 * Runs a stereo signal through one of two filter models per channel, then applies a ramped output
 * gain and a squared fade. parameterChanged turns a stored value into a working one, and
 * updateModels copies filter settings into both models of both channels, so the one not in use
 * stays current. Drive and output only get new targets, which beginRamps takes up. A new
 * saturation type is held as a request until renderBlock has faded the output to 0. processFrame
 * is a separate path through the VCF models alone.
 */
#include "engine/fx-tone/SaturationFilter.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString modelType("DCF|VCF");
vxParameterTypeString responseType("LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|"
                                   "BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|AP3|AP3_LP1|HP1_AP3");
vxParameterTypeString saturationType("Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive");
vxParameterTypeFloat driveType("%.1f", "dB", 0.0f, 12.0f);
vxParameterTypeExp cutoffType(nullptr, "Hz", 55.0f, 20000.0f);
vxParameterTypeExp resonanceType("%.1f", "", 0.707f, 20.0f);

// The fade takes 10 ms out and 10 ms in (100 ms into Bit Crush), moving once
// per channel of a stereo frame.
constexpr float kFadeRate = 50.0f;
constexpr float kSlowFadeRate = 5.0f;
constexpr float kPowerCorner = 200.0f;

inline float unit(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

const vxParameterInfo SaturationFilter::kTable[kParameterCount] = {
    {kFilterType, "FilterType", 0, 0.0f, "Filter Mode", &modelType, nullptr, vxParameterInfo::kStepped, nullptr},
    {kFilterAlgorithm, "FilterAlgorithm", 0, 0.0f, "Filter Type", &responseType, nullptr, vxParameterInfo::kStepped,
     nullptr},
    {kDistortionMode, "DistortionMode", 0, 1.0f, "Saturation Type", &saturationType, nullptr,
     vxParameterInfo::kStepped, nullptr},
    {kDistortionGain, "DistortionGain", 0, 0.0f, "Saturation Drive", &driveType, nullptr, 0, nullptr},
    {kCutoffFrequency, "CutoffFrequency", 0, 1.0f, "Cutoff Frequency", &cutoffType, nullptr, 0, nullptr},
    {kResonanceFactor, "ResonanceFactor", 0, 0.1f, "Resonance Factor", &resonanceType, nullptr, 0, nullptr},
    {kOutputGain, "OutputGain", 0, 1.0f, "Output Gain", &vxTypes::dB0, nullptr, 0, nullptr},
};

SaturationFilter::SaturationFilter(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    SaturationFilter::prepare(streamInfo);
}

bool SaturationFilter::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // Wider inputs start from newly built models. This has to precede deriveAll, which writes the
    // settings into them.
    if (info && info->getInputChannels() > kModels) {
        for (int c = 0; c < kModels; ++c) {
            m_dcf[c] = DcfModel();
            m_vcf[c] = VcfModel();
        }
    }
    // Every working value from the stored ones, the cutoff at this rate.
    deriveAll();
    m_dirty = false;
    m_ramping = false;
    // The ramps start on their targets, so the drive handed to the models below is the stored one.
    m_output.snap();
    m_drive.snap();
    for (int c = 0; c < kModels; ++c) {
        DcfModel& dcf = m_dcf[c];
        dcf.sampleRate = rate;
        dcf.inverseRate = inverseRate;
        dcf.updateSampleRate();
        // -1 matches no type, so the type counts as changed when modes are next applied.
        dcf.appliedSaturationMode = -1;
        dcf.clearStates();
        VcfModel& vcf = m_vcf[c];
        vcf.sampleRate = rate;
        vcf.inverseRate = inverseRate;
        vcf.powerThreshold = kPowerCorner * inverseRate;
        vcf.setPostHighPass();
        vcf.appliedSaturationMode = -1;
        vcf.clearStates();
        dcf.drive = vcf.drive = unit(m_drive.current);
        dcf.updateCoefficients();
        vcf.updateCoefficients();
    }
    updateModels(kFilterType);
    m_fade = kSteady;
    // updateModels may have set m_activeType to -1 to ask for a fade; this withdraws it, so a
    // prepared module starts at full gain on its stored type.
    m_requestedType = m_activeType = m_saturationMode;
    m_wasVcf = m_isVcf;
    m_fadeGain = 1.0f;
    m_fadeIncrement = 0.0f;
    m_fadeStep = kFadeRate * inverseRate;
    m_slowFadeStep = kSlowFadeRate * inverseRate;
    for (int c = 0; c < kModels; ++c)
        m_dcf[c].saturationMode = m_vcf[c].saturationMode = m_requestedType;
    return true;
}

void SaturationFilter::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kFilterType:
        m_isVcf = choiceIndex(v, 2) == 1;
        m_dirty = true;
        break;
    case kFilterAlgorithm:
        m_filterMode = choiceIndex(v, kFilterModeCount);
        m_dirty = true;
        break;
    case kDistortionMode:
        m_saturationMode = choiceIndex(v, kSaturationCount);
        m_dirty = true;
        break;
    case kDistortionGain:
        // Only the target moves; m_dirty makes beginRamps take it up, and the render loop hands
        // the ramped drive to the models, so updateModels is not called.
        m_drive.target = v;
        m_dirty = true;
        return;
    case kCutoffFrequency: {
        // Cutoff as a share of the sample rate, kept cubed; updateModels takes the root.
        const float f = cutoffType.toPlain(v) * inverseRate;
        m_cutoffCubed = f * f * f;
        break;
    }
    case kResonanceFactor:
        m_resonance = v;
        break;
    case kOutputGain:
        m_output.target = v;
        m_dirty = true;
        return;
    default:
        return;
    }
    updateModels(index);
}

void SaturationFilter::updateModels(int index)
{
    // -1 equals no requested type, so renderBlock starts a fade even when the saturation type
    // stays the same.
    if (index == kFilterType && m_isVcf != m_wasVcf) {
        // The other model takes over behind a fade out and in.
        m_activeType = -1;
        m_wasVcf = m_isVcf;
    }
    if (index == kDistortionMode) {
        // Only a request: the models get the type from renderBlock once the gain has reached 0.
        m_requestedType = m_saturationMode;
        return;
    }
    // With the exponent 0.33 this is 1.95 * f^0.99 for a cutoff share f: 20 kHz gives about 0.89
    // at 44100 Hz, while at 32000 Hz it would pass 1 and is held at 0.99.
    const float cutoff = std::clamp(1.95f * std::pow(m_cutoffCubed, 0.33f), 4e-6f, 0.99f);
    const float a = 0.8f * unit(m_resonance);
    for (int c = 0; c < kModels; ++c) {
        DcfModel& dcf = m_dcf[c];
        VcfModel& vcf = m_vcf[c];
        if (index == kFilterType || index == kFilterAlgorithm)
            dcf.filterMode = vcf.filterMode = m_filterMode;
        if (index == kFilterType)
            dcf.drive = vcf.drive = unit(m_drive.target);
        if (index == kFilterType || index == kCutoffFrequency)
            dcf.cutoff = vcf.cutoff = cutoff;
        if (index == kFilterType || index == kResonanceFactor) {
            // Equals 1 - (1 - a)^2: resonance 0.1 gives a = 0.08 and 0.154 here. As a ends at 0.8,
            // this stays at or below 0.96.
            dcf.res2 = (2.0f - a) * a;
            dcf.res1 = 1.1f * dcf.res2;
            // Equals 1 - (1 - a)^3, a steeper start: 0.221 for the same resonance, 0.992 at most.
            vcf.res2 = ((a - 3.0f) * a + 3.0f) * a;
            vcf.res1 = vcf.res2 + 0.042f;
        }
    }
}

void SaturationFilter::tailEnded(int)
{
    // A change still marked dirty keeps its ramp for the next beginRamps.
    if (!m_dirty) {
        m_output.snap();
        m_drive.snap();
    }
}

bool SaturationFilter::workPending() const
{
    if (m_dirty || m_fade != kSteady || m_activeType != m_requestedType)
        return true;
    // Only the model in use counts; a glide left in the other one is not heard.
    for (int c = 0; c < kModels; ++c)
        if (m_isVcf ? m_vcf[c].smoothing : m_dcf[c].smoothing)
            return true;
    return false;
}

void SaturationFilter::beginRamps()
{
    if (!m_dirty) {
        m_ramping = false;
        return;
    }
    m_output.beginBlock(controlStep);
    m_drive.beginBlock(controlStep);
    // The flag stays up while either ramp has a step to make, so the next call carries on with it.
    m_dirty = m_output.step != 0.0f || m_drive.step != 0.0f;
    m_ramping = m_dirty;
}

// Frames form the outer loop because both channels share the ramps, which advance once per frame,
// while the fade advances once per channel. During a ramp the drive moves from frame to frame, so
// the coefficients are worked out again before each sample.
template <class M> void SaturationFilter::renderWith(M* models, float** buffers, int frames, int offset)
{
    for (int c = 0; c < kModels; ++c) {
        models[c].setBandLimits();
        models[c].updateCoefficients();
    }
    for (int i = offset; i < offset + frames; ++i) {
        if (m_ramping) {
            m_output.next();
            m_drive.next();
        }
        for (int c = 0; c < kModels; ++c) {
            M& model = models[c];
            if (m_ramping) {
                model.drive = unit(m_drive.current);
                model.updateCoefficients();
            }
            const float y = model.processSample(buffers[c][i]);
            buffers[c][i] = m_fadeGain * m_fadeGain * m_output.current * y;
            m_fadeGain += m_fadeIncrement;
            // Both comparisons are strict, so a gain resting on 1 or 0 passes without touching
            // m_fade.
            if (m_fadeGain > 1.0f) {
                m_fadeGain = 1.0f;
                m_fadeIncrement = 0.0f;
                m_fade = kSteady;
            } else if (m_fadeGain < 0.0f) {
                // The rest of this piece stays silent; the requested type enters at the next
                // renderBlock.
                m_fadeGain = 0.0f;
                m_fadeIncrement = 0.0f;
                m_fade = kFadedOut;
            }
        }
    }
}

void SaturationFilter::renderBlock(float** buffers, int frames, int offset)
{
    beginRamps();
    // m_fade stays kFadedOut while the gain climbs, until it passes 1, so this branch runs for
    // each piece of the fade in.
    if (m_fade == kFadedOut) {
        m_activeType = m_requestedType;
        for (int c = 0; c < kModels; ++c)
            m_dcf[c].saturationMode = m_vcf[c].saturationMode = m_activeType;
        m_fadeIncrement = m_activeType == kBitCrush ? m_slowFadeStep : m_fadeStep;
    } else if (m_activeType != m_requestedType && m_fade == kSteady) {
        // A fade out starts only from a steady gain; a further request during it just replaces
        // m_requestedType.
        m_fadeIncrement = -m_fadeStep;
        m_fade = kFadingOut;
    }
    if (m_isVcf)
        renderWith(m_vcf, buffers, frames, offset);
    else
        renderWith(m_dcf, buffers, frames, offset);
}

void SaturationFilter::processFrame(float** in, float** out)
{
    if (!in || !out)
        return;
    // Read first, because beginRamps may clear m_dirty, and the frame where it does still has to
    // bring the coefficients to the final drive.
    const bool changed = m_dirty;
    beginRamps();
    if (m_ramping) {
        m_output.next();
        m_drive.next();
    }
    if (changed) {
        for (VcfModel& vcf : m_vcf) {
            vcf.drive = unit(m_drive.current);
            vcf.setBandLimits();
            vcf.updateCoefficients();
        }
    }
    // One sample per channel; a channel without an input or output pointer is skipped and its
    // model stays as it was.
    for (int c = 0; c < kModels; ++c)
        if (in[c] && out[c])
            out[c][0] = m_vcf[c].processSampleAlt(in[c][0]);
}

} // namespace Nox::T8
