/*
 * Turns a drum hit into a playing layer voice and mixes that voice into an interleaved stereo
 * buffer. startLayerVoice fills the voice record from pad, layer and hit, and must run before the
 * voice is rendered. renderLayerVoice then cuts the requested frames into spans between control
 * updates: updateLayerVoice sets pitch, filter coefficients and gains, and a span renderer built
 * for the format, channel count and filter mode does the work per sample. All state lives in the
 * voice record, so rendering can stop at one frame and go on in the next call. A null data pointer
 * marks a voice with nothing to play.
 */
#include "engine/drum/DrumLayerKernels.h"

#include "engine/content/Sample.h"
#include "engine/core/BreakpointCurve.h"
#include "engine/core/EffectFormulas.h"
#include "engine/drum/DrumModule.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Nox::T8::DrumLayerKernels {

namespace {

constexpr float kLn2 = 0.69314718f;
constexpr float kLn2000 = 7.60090246f;
constexpr float kBias = 0.00000001f; // keeps recursive states off denormals
constexpr float kFadeInRate = 3999.9998f; // a quarter millisecond
// Weight of c * (1 - c), which is 0.25 at the centre and 0 at the sides: a centred voice is raised
// by 1 + 1.65 * 0.25 = 1.4125, a hard-panned one not at all.
constexpr float kCentreBoost = 1.65f;
constexpr float kCurveMicroseconds = 3.2e7f; // 32 samples in microseconds, times the sample rate

using SpanRenderer = int (*)(const float*, DrumModuleLayerVoice&, float*, int);

// Renders up to `frames` output samples of a layer voice with no control
// update among them, its state held in locals (the compiler cannot keep it
// in registers while the voice record and the scratch buffer may alias).
// Two interpolated reads per output sample, the filter, pan gains and
// fade-in, in the same order of operations as one sample at a time. Returns
// the samples rendered: fewer when the sample ended, after which the caller
// goes on with the silent layout.
template <int Format, int Channels, int Mode>
int renderLayerSpan(const float* silenceValues, DrumModuleLayerVoice& lv, float* scratch, int frames)
{
    LayerReader<Format, Channels> reader(lv, silenceValues);
    // The cubic term grows with the square of the signal's scale. Voices with integerScale run the
    // filter in 16-bit units, so the factor shrinks by about 32768 squared: 0.001 / 32768² is
    // roughly 1e-12.
    const float saturation = lv.integerScale ? 1e-12f : 0.001f;
    float pre[2] = {lv.pre[0], lv.pre[1]};
    float prePrevious[2] = {lv.prePrevious[0], lv.prePrevious[1]};
    float band[2] = {lv.band[0], lv.band[1]};
    float low[2] = {lv.low[0], lv.low[1]};
    const float preCoefficient = lv.preCoefficient;
    const float frequency = lv.frequency;
    const float damping = lv.damping;
    const float highPassCorrection = lv.highPassCorrection;
    float fadeIn = lv.fadeIn;
    const float fadeInStep = lv.fadeInStep;
    float leftGain = lv.leftGain;
    float rightGain = lv.rightGain;
    const float leftStep = lv.leftStep;
    const float rightStep = lv.rightStep;

    int i = 0;
    while (i < frames) {
        float first[2] = {};
        float second[2] = {};
        reader.read(first);
        reader.read(second);
        float output[2] = {};
        for (int ch = 0; ch < Channels; ++ch) {
            const float x = first[ch] + second[ch];
            float& y = pre[ch];
            // One-pole low-pass ahead of the main filter. The bias goes in here so that everything
            // fed from y stays off denormals during silence as well.
            y += preCoefficient * (x + kBias - y);
            // Adding the previous y to the current one cancels a signal alternating at half the
            // output rate. prePrevious must therefore be overwritten only after this line.
            const float input = y + prePrevious[ch] - damping * band[ch] - low[ch];
            prePrevious[ch] = y;
            float& b = band[ch];
            b += frequency * input;
            // Cubic damping holds the band state back as it grows, which tames strong resonance;
            // small signals pass almost unchanged.
            b -= saturation * b * b * b;
            low[ch] += frequency * b;
            // The mode is a template argument, so the choice costs nothing per sample. All modes
            // share the same state updates and differ only in what they tap.
            if constexpr (Mode == 1)
                output[ch] = b;
            else if constexpr (Mode == 2)
                output[ch] = (y - x) * highPassCorrection + input;
            else if constexpr (Mode == 3)
                output[ch] = 2.0f * y - b;
            else
                output[ch] = low[ch];
        }
        // A mono voice filters channel 0 only and copies it; the second channel's filter state
        // stays at the zeros set at the start.
        if constexpr (Channels == 1)
            output[1] = output[0];
        // The fade moves before it is applied. A voice without a fade-in holds 1 with a step of 0
        // and skips this.
        if (fadeIn < 1.0f)
            fadeIn = std::min(fadeIn + fadeInStep, 1.0f);
        leftGain += leftStep;
        rightGain += rightStep;
        scratch[2 * i] += output[0] * leftGain * fadeIn;
        scratch[2 * i + 1] += output[1] * rightGain * fadeIn;
        ++i;
        // The sample on which the reader ended has already been mixed and counted, so the returned
        // count includes it.
        if (reader.ended)
            break;
    }

    // Position and filter state go back to the record even after an early end, since the next span
    // continues from them.
    reader.store(lv);
    for (int ch = 0; ch < 2; ++ch) {
        lv.pre[ch] = pre[ch];
        lv.prePrevious[ch] = prePrevious[ch];
        lv.band[ch] = band[ch];
        lv.low[ch] = low[ch];
    }
    lv.fadeIn = fadeIn;
    lv.leftGain = leftGain;
    lv.rightGain = rightGain;
    return i;
}

template <int Format, int Channels>
SpanRenderer spanRenderer(int mode)
{
    // Looked up once per span. Mode 0 and any unlisted value take the low-pass output.
    switch (mode) {
    case 1: return &renderLayerSpan<Format, Channels, 1>;
    case 2: return &renderLayerSpan<Format, Channels, 2>;
    case 3: return &renderLayerSpan<Format, Channels, 3>;
    default: return &renderLayerSpan<Format, Channels, 0>;
    }
}

// The voice's pitch without its envelope, natural log.
float pitchBase(const DrumLayerContext& ctx, const DrumModuleLayerVoice& lv)
{
    // Summing logarithms multiplies the pitch ratios, so one exp at the end yields the increment.
    return ctx.globalPitch + lv.incrementBase + lv.pad->pitch + lv.layer->pitch + ctx.pitchEventOffset;
}

float limitedIncrement(float power)
{
    // The comparison is written so that a NaN, for which it is false, also ends up at the limit.
    return power <= kMaxIncrement ? power : kMaxIncrement;
}

} // namespace

// Every early return below leaves data null, so a hit without a playable sample renders as
// silence. The voice keeps pointers to the pad and layer, which must outlive its use of them.
void startLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, DrumModulePad& pad,
                     DrumModuleLayer& layer, const DrumLayerHit& e)
{
    const float v = float(e.velocity) / 127.0f;
    // One means due now: the first rendered sample triggers a control update.
    lv.controlCountdown = 1;
    lv.pad = &pad;
    lv.layer = &layer;
    lv.steady = false;

    // Maps the summed pan from -1..1 to 0..1, where 0 is left, 0.5 the centre and 1 right.
    float c = (std::clamp(pad.pan + layer.pan, -1.0f, 1.0f) + 1.0f) / 2.0f;
    bool reversed = layer.reverse;
    lv.eventCutoffOffset = 0.0f;
    if (e.extended) {
        // The hit's pan moves c part of the way to a side, with 0.5 neutral. From c = 0.5, a hit
        // pan of 0.75 gives ep = 0.5 and c = 0.75; a hit pan of 0.25 gives c = 0.25.
        const float ep = 2.0f * e.pan - 1.0f;
        c = ep > 0.0f ? (1.0f - c) * ep + c : (ep + 1.0f) * c;
        // An offset in natural log: a scale of 1 adds nothing, a scale of 0 divides the cutoff by
        // 2000.
        lv.eventCutoffOffset = (e.cutoffScale - 1.0f) * kLn2000;
        if (e.direction > 0.0f)
            reversed = true;
    }
    // Slices play forward whatever the layer or the hit asks for.
    if (e.slice > 0)
        reversed = false;
    lv.pan = c;

    const float s = layer.levelVelocity;
    // Sensitivity 0 gives 0.7 at any velocity and 1 gives v squared. Negative values make harder
    // hits quieter: -1 at full velocity comes to -0.3, hence the floor at zero.
    float h = s > 0.0f ? (v * v - 0.7f) * s + 0.7f : s * v + 0.7f;
    if (h < 0.0f)
        h = 0.0f;
    if (ctx.centreBoost)
        lv.envelopeGain = h * e.gain * (1.0f + kCentreBoost * c * (1.0f - c));
    else
        lv.envelopeGain = h * e.gain;
    lv.panTarget = c;
    lv.extended = e.extended;
    lv.eventPan = e.extended ? e.pan : 0.5f;
    lv.decayFactor = 1.0f;
    // exp(0) is 1: the cached powers hold from the start.
    lv.pitchExponent = lv.cutoffExponent = 0.0f;
    lv.pitchPower = lv.cutoffPower = 1.0f;

    lv.pitchCurve = BreakpointCursor(&layer.pitchCurve);
    lv.filterCurve = BreakpointCursor(&layer.filterCurve);
    lv.ampCurve = BreakpointCursor(&layer.ampCurve);
    lv.curveTime = 0.0;
    lv.curveTimeStep = kCurveMicroseconds / ctx.sampleRate;
    // Blends between no velocity effect and full effect: an amount of 0 gives 1, an amount of 1
    // gives v.
    lv.pitchEnvelopeVelocity = (v - 1.0f) * layer.pitchEnvelopeVelocity + 1.0f;
    lv.filterEnvelopeVelocity = (v - 1.0f) * layer.filterEnvelopeVelocity + 1.0f;
    lv.fadeIn = 1.0f;
    lv.fadeInStep = 0.0f;

    lv.sample = nullptr;
    lv.data = nullptr;
    // Loaded once and used through the local pointer, so all checks and the later reads concern
    // the same sample. Acquire makes the contents written before a release store of the pointer
    // visible here.
    const Sample* sample = layer.sample.load(std::memory_order_acquire);
    if (!sample || sample->frames <= 0 || sample->channels <= 0 || !sample->data())
        return;
    const int format = sample->format;
    if (!sample_layout::isDecodable(format))
        return;
    const int n = sample->channels;
    // Multiplied in 64 bits, because frames times channels times bytes can overflow an int.
    if (std::uint64_t(sample->frames) * std::uint64_t(n) * std::uint64_t(Sample::bytesPerValue(format)) >
        sample->size())
        return; // the frames do not fit the data

    const double rs = layer.regionStart;
    const double re = layer.regionEnd;
    // Start and end are fractions of the region, not of the sample: region 0.2 to 0.6 with start
    // 0.5 begins at 0.4.
    const double start0 = rs + layer.start * (re - rs);
    const double end = rs + layer.end * (re - rs);
    // Without the random start, softer hits move further in: v = 0.5 gives k = 0.25, full velocity
    // gives 0.
    const float k = layer.randomStart ? float(platform::random15()) / float(platform::kRandomMax)
                                      : (1.0f - v) * (1.0f - v);
    const double offset = (end - start0) * layer.startVelocity * k;
    const double start = start0 + offset;
    // Starting past the region's start may cut into the waveform at a nonzero value, so a short
    // fade avoids a click. At 48000 Hz the step is about 0.083, twelve samples in all.
    if (start > rs) {
        lv.fadeInStep = kFadeInRate / ctx.sampleRate;
        lv.fadeIn = lv.fadeInStep;
    }

    const int last = sample->frames - 1;
    // Limited before the conversion, so no region or curve value can overflow it.
    auto frameAt = [last](double position) {
        // A NaN fails the first comparison and becomes -1; callers that need a valid first frame
        // raise that to 0.
        const double x = position * last;
        return x >= -1.0 ? (x <= double(last) ? int(x) : last) : -1;
    };
    lv.loopStepBack = 0;
    if (e.slice > 0) {
        // From the slice's start to the next one's (the table's last entry
        // is the end of the sample), both kept inside the frames.
        const int s = e.slice - 1;
        // The entry after the slice is read too, so the table must hold at least s + 2 entries.
        if (std::uint32_t(s) >= sample->sliceCount || sample->slices.size() <= size_t(s) + 1)
            return;
        const int first = std::clamp(sample->slices[size_t(s)].startFrame, 0, sample->frames);
        const int next = std::clamp(sample->slices[size_t(s) + 1].startFrame, 0, sample->frames);
        // Positions count values, not frames: frame 100 of a stereo sample is index 200.
        lv.readPosition = n * first;
        lv.endIndex = n * (next - 1);
        lv.step = n;
        // A slice of a single frame, say 100 to 101, has equal position and end here and does not
        // play.
        if (lv.readPosition >= lv.endIndex)
            return;
    } else if (!reversed) {
        const int firstFrame = std::max(frameAt(start), 0);
        int lastFrame = frameAt(end);
        // The loop applies only if the playing range reaches its last frame; otherwise the voice
        // ends before it. loopStepBack stays 0 for slices and reversed playback.
        if (sample->loopLength > 0 && sample->loopEnd > 0 && lastFrame >= sample->loopEnd - 1) {
            lastFrame = sample->loopEnd - 1;
            lv.loopStepBack = n * sample->loopLength;
        }
        lv.readPosition = n * firstFrame;
        lv.endIndex = n * (lastFrame + 1);
        lv.step = n;
        if (lv.readPosition >= lv.endIndex)
            return;
    } else {
        // Reversed, the velocity or random offset is taken off the end, where reading begins. The
        // end index lies one frame below the start, so for frame 0 it is -n.
        lv.readPosition = n * std::max(frameAt(end - offset), 0);
        lv.endIndex = n * (frameAt(start0) - 1);
        lv.step = -n;
        if (lv.readPosition <= lv.endIndex)
            return;
    }
    lv.sample = sample;
    lv.data = sample->data();
    lv.format = format;
    lv.integerScale = format == Sample::kFormat16;
    lv.readChannels = n == 2 ? 2 : 1;
    lv.fraction = 0.0f;
    lv.increment = 0.0f;
    lv.last[0] = lv.last[1] = 0.0f;
    // The sample rate is halved because each output sample makes two reads. Twelve semitones add
    // ln 2, doubling the speed.
    lv.incrementBase = std::log(sample->sampleRate * 0.5f) + e.pitchOffset * kLn2 / 12.0f;

    lv.smoothedCutoff = ctx.globalCutoffOffset + pad.cutoff + layer.cutoffOffset;
    for (int ch = 0; ch < 2; ++ch)
        lv.pre[ch] = lv.prePrevious[ch] = lv.band[ch] = lv.low[ch] = 0.0f;

    const float a = lv.ampCurve.valueAt(0.0);
    // The amplitude curve's value is squared, as in the control update, so both arrive at the same
    // level.
    float gain = layer.level * lv.envelopeGain * a * a;
    gain *= sample_layout::levelScale(format);
    lv.rightGain = gain * c;
    lv.leftGain = gain * (1.0f - c);
    lv.leftStep = lv.rightStep = 0.0f;
}

namespace {

// Whether the voice still reads its sample, not the silence after its end.
bool readsSample(const DrumLayerContext& ctx, const DrumModuleLayerVoice& lv)
{
    return lv.data != reinterpret_cast<const std::uint8_t*>(ctx.silence);
}

} // namespace

bool stillSteady(const DrumLayerContext& ctx, const DrumModuleLayerVoice& lv)
{
    const bool playing = readsSample(ctx, lv);
    // Comparisons are exact on purpose: any difference at all forces a full update. Pad changes
    // are noticed through changeCount alone, so an edit that does not raise it goes unseen by a
    // steady voice.
    return lv.steady && lv.steadyChanges == lv.pad->changeCount && lv.steadyPlaying == playing &&
           lv.steadyContext[0] == ctx.globalPitch && lv.steadyContext[1] == ctx.pitchEventOffset &&
           lv.steadyContext[2] == ctx.globalCutoffOffset && lv.steadyContext[3] == ctx.cutoffSmoothing &&
           lv.pitchCurve.settledAt(lv.curveTime) && lv.filterCurve.settledAt(lv.curveTime) &&
           lv.ampCurve.settledAt(lv.curveTime);
}

void updateLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv)
{
    const DrumModulePad& pad = *lv.pad;
    const DrumModuleLayer& layer = *lv.layer;
    if (stillSteady(ctx, lv)) {
        steadyUpdate(lv);
        return;
    }
    const bool playing = readsSample(ctx, lv);
    const float smoothedBefore = lv.smoothedCutoff;
    if (playing) {
        const float base = pitchBase(ctx, lv);
        const float bend = layer.pitchEnvelopeDepth * lv.pitchEnvelopeVelocity *
                           (lv.pitchCurve.valueAt(lv.curveTime) - 0.5f);
        const float exponent = base + bend;
        // exp runs only when its argument has changed; pitchExponent and pitchPower must always be
        // written together.
        if (!(exponent == lv.pitchExponent)) {
            lv.pitchExponent = exponent;
            lv.pitchPower = std::exp(exponent);
        }
        lv.increment = limitedIncrement(lv.pitchPower);
    } else {
        lv.increment = 0.0f;
    }

    const float cutoffTarget = ctx.globalCutoffOffset + pad.cutoff + layer.cutoffOffset;
    lv.smoothedCutoff += (cutoffTarget - lv.smoothedCutoff) * ctx.cutoffSmoothing;
    const float cutoffExponent = lv.smoothedCutoff + lv.eventCutoffOffset +
                                 layer.filterEnvelopeDepth * lv.filterEnvelopeVelocity *
                                     (lv.filterCurve.valueAt(lv.curveTime) - 0.5f);
    if (!(cutoffExponent == lv.cutoffExponent)) {
        lv.cutoffExponent = cutoffExponent;
        lv.cutoffPower = std::exp(cutoffExponent);
    }
    const float w = lv.cutoffPower;
    lv.envelopeGain *= lv.decayFactor;
    const float a = lv.ampCurve.valueAt(lv.curveTime);
    // Advanced after the three curves are read, so the first update sees them at time 0.
    lv.curveTime += lv.curveTimeStep;

    float f;
    int mode;
    if (layer.filterOn) {
        f = prewarpFrequency(w);
        mode = layer.filterMode;
    } else {
        // With the filter off the same code still runs, wide open. At resonance 0, q starts at
        // 1.503 and the limit at 0.6976; q then settles to 0.74 and f to 1.308.
        f = 3.0f;
        mode = 0;
    }
    // More resonance means less damping: in modes other than 3, q runs from 1.503 at resonance 0
    // to 0.003 at 1, while mode 3 goes from 0.963 to about 0.187.
    const float o = mode == 3 ? 0.8f - 0.45f * pad.resonance : 1.0f - pad.resonance;
    float q = 1.5f * o * o + 0.003f;
    const float level = a * a * layer.level;
    float u = level * lv.envelopeGain;
    float divisor = 1.0f;

    // From here on f is kept at or below 1.9 - 0.8 * q. Beyond that, q first moves towards a fixed
    // value, which shifts the limit, and only then is f cut to it.
    float t = 1.9f - 0.8f * q;
    if (f > t) {
        const float excess = f - t;
        // For these modes the part of the frequency beyond the limit becomes a lower level
        // instead: an excess of 0.5 divides the gain by 1.5.
        if (mode == 1 || mode == 2) {
            divisor = excess + 1.0f;
            u /= divisor;
        }
        const float settle = mode == 0 ? 0.74f : 0.48f;
        q += (settle - q) * std::min(excess, 1.0f);
        t = 1.9f - 0.8f * q;
        if (f > t)
            f = t;
    }
    const float fLimited = std::min(f, 1.0f);
    lv.highPassCorrection = 4.0f - 4.0f * fLimited;
    float p = (mode == 0 || mode == 1) ? 1.35f * fLimited : 1.35f;
    // Slowly read samples get a stronger pre-filter: an increment of 0.25 caps the coefficient at
    // 0.5. In the silence the increment is 0, which would freeze the pre-filter, so the cap is
    // left out.
    if (playing)
        p = std::min(p, 2.0f * lv.increment);
    lv.preCoefficient = p;
    lv.frequency = f;
    lv.damping = q;
    lv.filterMode = mode;

    // Brings the filter's 16-bit units back to the common output level.
    if (lv.integerScale)
        u *= sample_layout::kInt16Scale;
    if (ctx.smoothedPan) {
        // The pan follows the pad's and layer's current pan, smoothed.
        float t = (std::clamp(pad.pan + layer.pan, -1.0f, 1.0f) + 1.0f) / 2.0f;
        // The same mapping of the hit's pan as at the start of the voice.
        if (lv.extended) {
            const float ep = 2.0f * lv.eventPan - 1.0f;
            t = ep > 0.0f ? (1.0f - t) * ep + t : (ep + 1.0f) * t;
        }
        lv.pan = lv.panTarget + (t - lv.panTarget) * ctx.cutoffSmoothing;
        lv.panTarget = t;
    }
    rampGains(lv, u);

    // Steady from here while nothing it read changes: the cutoff's
    // smoothing has settled (the same step leaves it where it is) and the
    // pan follows nothing.
    lv.steady = ctx.steadyUpdates && !ctx.smoothedPan && lv.smoothedCutoff == smoothedBefore;
    if (lv.steady) {
        // These are the values stillSteady compares, in the same order. The stored level leaves
        // out envelopeGain, which may go on decaying while the rest stands still.
        lv.steadyChanges = pad.changeCount;
        lv.steadyPlaying = playing;
        lv.steadyContext[0] = ctx.globalPitch;
        lv.steadyContext[1] = ctx.pitchEventOffset;
        lv.steadyContext[2] = ctx.globalCutoffOffset;
        lv.steadyContext[3] = ctx.cutoffSmoothing;
        lv.steadyLevel = level;
        lv.steadyDivisor = divisor;
    }
}

// An upper bound on the read increment over the whole pitch curve, not its current value. With
// depth 2, velocity factor 1 and a curve from 0.25 to 1, the reach is 0.5 and the bend 1, so the
// pitch base is raised by a factor of e.
float mostIncrement(const DrumLayerContext& ctx, const DrumModuleLayerVoice& lv)
{
    // The bend is at most the depth times the curve's farthest value from
    // the middle (a cursor without a curve reads 0).
    const float depth = lv.layer->pitchEnvelopeDepth * lv.pitchEnvelopeVelocity;
    float bend = 0.0f;
    if (depth != 0.0f) {
        const BreakpointCurve* curve = lv.pitchCurve.curve();
        const float reach =
            curve ? std::max(std::fabs(curve->highest() - 0.5f), std::fabs(curve->lowest() - 0.5f)) : 0.5f;
        bend = std::fabs(depth) * reach;
    }
    // A margin for the rounding of the reads, products and sums.
    return limitedIncrement(std::exp(pitchBase(ctx, lv) + bend) * 1.001f);
}

// Adds to scratch, which needs room for 2 * frames floats and must already hold valid values.
// Returns the envelope gain while the voice lives and 0 once there is nothing more to render.
float renderLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, float* scratch, int frames)
{
    if (!lv.data)
        return 0.0f;
    if (lv.envelopeGain < kEnvelopeFloor)
        return 0.0f;
    const auto* silence = reinterpret_cast<const std::uint8_t*>(ctx.silence);

    int i = 0;
    while (i < frames) {
        // A control update falls on the sample where the countdown runs out.
        if (lv.controlCountdown - 1 <= 0) {
            lv.controlCountdown = kControlInterval + 1;
            updateLayerVoice(ctx, lv);
        }
        // With a countdown of 11 and 64 frames left the span is 10, after which the countdown is 1
        // and the next update falls due.
        const int span = std::min(lv.controlCountdown - 1, frames - i);
        const bool stereo = lv.readChannels == 2;
        SpanRenderer render;
        // Chosen again for each span, since the filter mode can change with an update and the
        // layout when the sample ends.
        switch (lv.format) {
        case Sample::kFormat16:
            render = stereo ? spanRenderer<Sample::kFormat16, 2>(lv.filterMode)
                            : spanRenderer<Sample::kFormat16, 1>(lv.filterMode);
            break;
        case Sample::kFormat24:
            render = stereo ? spanRenderer<Sample::kFormat24, 2>(lv.filterMode)
                            : spanRenderer<Sample::kFormat24, 1>(lv.filterMode);
            break;
        default:
            render = stereo ? spanRenderer<Sample::kFormatFloat, 2>(lv.filterMode)
                            : spanRenderer<Sample::kFormatFloat, 1>(lv.filterMode);
            break;
        }
        const int done = render(ctx.silence, lv, scratch + 2 * i, span);
        // Only the samples really rendered are counted, so a span cut short by the sample's end
        // does not shift the next control update.
        lv.controlCountdown -= done;
        i += done;
    }

    if (lv.data == silence) {
        // After the sample's end the filter may still ring, so the voice lives until its states
        // have faded. The 16-bit threshold is the float one in larger units: 0.00001 * 32768 is
        // about 0.33.
        const float ring = std::fabs(lv.band[0]) + std::fabs(lv.low[0]) + std::fabs(lv.band[1]) + std::fabs(lv.low[1]);
        if (!lv.layer->filterOn || ring < (lv.integerScale ? 0.3f : 0.00001f)) {
            lv.data = nullptr;
            lv.sample = nullptr;
            return 0.0f;
        }
    }
    return lv.envelopeGain;
}


} // namespace Nox::T8::DrumLayerKernels
