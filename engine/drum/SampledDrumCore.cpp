/*
 * Does the block work that sampled drum modules share: it maps hits to sixteen pads, runs each
 * pad's effects and mixes its stereo area into the main outputs or a bus. takeStream sets the
 * sample rate and block size from which prepareRates, the effect slots and the scratch layout are
 * derived, so it has to come first. A pad's interleaved area can be processed in place by
 * runPadEffects before mixPadOut applies the gains, adds it to its outputs and leaves it clear for
 * the next block. The voice operations walk a linked list that the caller supplies.
 */
#include "engine/drum/SampledDrumCore.h"

#include "engine/content/Sample.h"
#include "engine/core/DSPInterfaces.h"
#include "engine/core/FourCC.h"
#include "engine/core/StreamManager.h"
#include "engine/core/PartEvent.h"
#include "engine/core/RelaxedValue.h"
#include "engine/drum/DrumLanes.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumModulePatch.h"
#include "engine/drum/DrumPads.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace Nox::T8 {

namespace {

// The steady mix of a pad's interleaved area into its outputs, four frames
// at a time: the same products and sums as one at a time. The area is
// cleared behind it. `First`: the outputs came uninitialised and this is
// their first mix, which adds to zero instead of reading them. Returns the
// frames done (a multiple of four).
template <bool First>
int mixSteady(float* __restrict l, float* __restrict r, float* __restrict s, int frames, float level, float track)
{
    const __m128 levels = _mm_set1_ps(level);
    const __m128 tracks = _mm_set1_ps(track);
    const __m128 zero = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(s + 2 * i);
        const __m128 b = _mm_loadu_ps(s + 2 * i + 4);
        // From L0 R0 L1 R1 and L2 R2 L3 R3 the two shuffles gather L0 to L3 and R0 to R3.
        const __m128 sl = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 sr = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        // The first mix still adds to zero, because a product of -0.0 then comes out as +0.0, as
        // it would in a cleared buffer.
        const __m128 lo = First ? zero : _mm_loadu_ps(l + i);
        const __m128 ro = First ? zero : _mm_loadu_ps(r + i);
        // The order (level * sample) * track matches the scalar loop in mixPadOut; multiplying the
        // two gains first could round differently, and a frame's value would depend on which
        // kernel took it.
        _mm_storeu_ps(l + i, _mm_add_ps(lo, _mm_mul_ps(_mm_mul_ps(levels, sl), tracks)));
        _mm_storeu_ps(r + i, _mm_add_ps(ro, _mm_mul_ps(_mm_mul_ps(levels, sr), tracks)));
        _mm_storeu_ps(s + 2 * i, zero);
        _mm_storeu_ps(s + 2 * i + 4, zero);
    }
    return i;
}

// The same eight frames at a time where the processor has AVX2; no fused
// products, so every value is the one above.
template <bool First>
__attribute__((target("avx2"))) int mixSteadyWide(float* __restrict l, float* __restrict r, float* __restrict s,
                                                  int frames, float level, float track)
{
    const __m256 levels = _mm256_set1_ps(level);
    const __m256 tracks = _mm256_set1_ps(track);
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 a = _mm256_loadu_ps(s + 2 * i);
        const __m256 b = _mm256_loadu_ps(s + 2 * i + 8);
        // Within each 128-bit half: frames 0, 1, 4, 5 and 2, 3, 6, 7; put
        // back in order across the halves.
        const __m256 sl = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
        // 0xD8 selects the 64-bit pairs 0, 2, 1, 3, which turns frames 0 1 4 5, 2 3 6 7 into 0 to
        // 7.
        const __m256 sr = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
        const __m256 lo = First ? zero : _mm256_loadu_ps(l + i);
        const __m256 ro = First ? zero : _mm256_loadu_ps(r + i);
        _mm256_storeu_ps(l + i, _mm256_add_ps(lo, _mm256_mul_ps(_mm256_mul_ps(levels, sl), tracks)));
        _mm256_storeu_ps(r + i, _mm256_add_ps(ro, _mm256_mul_ps(_mm256_mul_ps(levels, sr), tracks)));
        _mm256_storeu_ps(s + 2 * i, zero);
        _mm256_storeu_ps(s + 2 * i + 8, zero);
    }
    return i;
}

// Sixteen frames at a time where the processor has AVX-512: one
// permutation per side instead of a shuffle and a lane swap; the same
// products and sums again.
template <bool First>
__attribute__((target("avx512f"))) int mixSteadyWidest(float* __restrict l, float* __restrict r,
                                                        float* __restrict s, int frames, float level, float track)
{
    const __m512 levels = _mm512_set1_ps(level);
    const __m512 tracks = _mm512_set1_ps(track);
    const __m512 zero = _mm512_setzero_ps();
    // Indices 0 to 15 pick from the first vector and 16 to 31 from the second, so the even ones
    // gather the left samples of sixteen frames and the odd ones the right.
    const __m512i lefts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i rights = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    int i = 0;
    for (; i + 16 <= frames; i += 16) {
        const __m512 a = _mm512_loadu_ps(s + 2 * i);
        const __m512 b = _mm512_loadu_ps(s + 2 * i + 16);
        const __m512 sl = _mm512_permutex2var_ps(a, lefts, b);
        const __m512 sr = _mm512_permutex2var_ps(a, rights, b);
        const __m512 lo = First ? zero : _mm512_loadu_ps(l + i);
        const __m512 ro = First ? zero : _mm512_loadu_ps(r + i);
        _mm512_storeu_ps(l + i, _mm512_add_ps(lo, _mm512_mul_ps(_mm512_mul_ps(levels, sl), tracks)));
        _mm512_storeu_ps(r + i, _mm512_add_ps(ro, _mm512_mul_ps(_mm512_mul_ps(levels, sr), tracks)));
        _mm512_storeu_ps(s + 2 * i, zero);
        _mm512_storeu_ps(s + 2 * i + 16, zero);
    }
    return i;
}

// A ramping mix: frame i takes the level and the track level a + i * step
// from the values `level` and `track` the block starts with, so no frame
// waits on the one before it (a sum carried from frame to frame held the
// loop to one frame per addition). `l` and `r` may be one channel: each
// vector adds to the left, then to the right. The frames done (a multiple
// of four).
int mixRamp(float* l, float* r, float* __restrict s, int frames, float level, float levelStep, float track,
            float trackStep)
{
    const __m128 counts = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 levels = _mm_set1_ps(level);
    const __m128 levelSteps = _mm_set1_ps(levelStep);
    const __m128 tracks = _mm_set1_ps(track);
    const __m128 trackSteps = _mm_set1_ps(trackStep);
    const __m128 zero = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        // The frame numbers come from i, not from a running sum: at i = 8 they are 8 to 11, and a
        // level of 0.5 with a step of 0.001 gives 0.508 to 0.511.
        const __m128 at = _mm_add_ps(_mm_set1_ps(float(i)), counts);
        const __m128 lv = _mm_add_ps(levels, _mm_mul_ps(at, levelSteps));
        const __m128 tv = _mm_add_ps(tracks, _mm_mul_ps(at, trackSteps));
        const __m128 a = _mm_loadu_ps(s + 2 * i);
        const __m128 b = _mm_loadu_ps(s + 2 * i + 4);
        const __m128 sl = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 sr = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(l + i, _mm_add_ps(_mm_loadu_ps(l + i), _mm_mul_ps(_mm_mul_ps(lv, sl), tv)));
        // This load must follow the store to the left: when both pointers name one channel it
        // picks up that sum instead of overwriting it.
        _mm_storeu_ps(r + i, _mm_add_ps(_mm_loadu_ps(r + i), _mm_mul_ps(_mm_mul_ps(lv, sr), tv)));
        _mm_storeu_ps(s + 2 * i, zero);
        _mm_storeu_ps(s + 2 * i + 4, zero);
    }
    return i;
}

// Found while the library loads, so the audio thread never waits on a
// first-use guard.
const bool kWideMix = drumlanes::hasAvx2();
const bool kWidestMix = drumlanes::hasAvx512();

// The steady mix by the widest kernels the processor runs, widest first;
// the frames done.
template <bool First>
int mixSteadyWhole(float* __restrict l, float* __restrict r, float* __restrict s, int frames, float level,
                   float track)
{
    // Each kernel starts where the wider one stopped, with the interleaved pointer moved by two
    // floats per frame. With all three, 110 frames split into 96, 8 and 4, and the last 2 are left
    // to the caller. The flags also guard the calls themselves, since a processor without these
    // instructions would fault on them.
    int i = kWidestMix ? mixSteadyWidest<First>(l, r, s, frames, level, track) : 0;
    i += kWideMix ? mixSteadyWide<First>(l + i, r + i, s + 2 * i, frames - i, level, track) : 0;
    return i + mixSteady<First>(l + i, r + i, s + 2 * i, frames - i, level, track);
}

// The kernels load and store unaligned, so this alignment serves speed and not correctness.
constexpr size_t kScratchLine = 64; // bytes

} // namespace

// The floats from one pad's area to the next: a block of 100 frames rounds up to 104, which makes
// 208 floats or 13 lines of 64 bytes. A negative block size counts as 0, as the cast would
// otherwise make it huge.
size_t SampledDrumCore::scratchStride() const
{
    // Whole lines of interleaved frames (eight frames to two lines).
    return 2 * ((size_t(std::max(m_maxBlockSize, 0)) + 7) & ~size_t(7));
}

size_t SampledDrumCore::scratchValues() const
{
    // The extra line is room for padScratch to move the first area up to a line boundary, by at
    // most 15 floats.
    return size_t(kCorePads) * scratchStride() + kScratchLine / sizeof(float);
}

float* SampledDrumCore::padScratch(int pad)
{
    // Worked out on each call because the vector's storage may move when it is resized. Storage 16
    // bytes past a boundary skips 48 bytes, or 12 floats. The pad must be 0 to 15 and m_scratch
    // must hold scratchValues() floats for the current block size.
    const auto at = reinterpret_cast<std::uintptr_t>(m_scratch.data());
    const size_t skip = (kScratchLine - at % kScratchLine) % kScratchLine / sizeof(float);
    return m_scratch.data() + skip + size_t(pad) * scratchStride();
}

void SampledDrumCore::killVoices(T8Voice* first)
{
    for (T8Voice* v = first; v; v = v->nextInUser)
        killVoice(v->stateAs<DrumModuleVoice>());
}

void SampledDrumCore::releaseNote(T8Voice* first, int note)
{
    // The walk goes on after a match, since several voices may hold the same note.
    for (T8Voice* v = first; v; v = v->nextInUser)
        if (v->key == note)
            releaseVoice(v->stateAs<DrumModuleVoice>());
}

// True when either layer of a voice in the list uses the sample. A null sample would match a voice
// with an empty layer.
bool SampledDrumCore::voicesPlay(T8Voice* first, const Sample* sample)
{
    for (T8Voice* v = first; v; v = v->nextInUser) {
        const DrumModuleVoice& dv = v->stateAs<DrumModuleVoice>();
        if (dv.layers[0].sample == sample || dv.layers[1].sample == sample)
            return true;
    }
    return false;
}

bool SampledDrumCore::voiceSounds(T8Voice* voice, const float result[2], int priority, bool selected,
                                  float position[2])
{
    // The priority raises the voice's level but not the test for silence: a sum of 0 with priority
    // 1 stores level 1 and still answers false.
    const float sum = result[1] + result[0];
    voice->level = sum + float(priority);
    voice->reportLevel = voice->level;
    if (sum <= 0.0f)
        return false;
    if (selected)
        notePosition(voice->stateAs<DrumModuleVoice>(), position);
    return true;
}

// Answers the pad to start, or -1. `taken` separates the cases: it is true for a silenced pad and
// false for a note outside the sixteen pads or an extended hit with negative direction.
int SampledDrumCore::padForHit(int note, const DrumLayerHit& hit, bool* taken)
{
    const int p = note - m_baseKey;
    *taken = false;
    if (p < 0 || p >= kCorePads)
        return -1;
    // Stored before the silence check, so a muted pad still becomes the last pad hit.
    m_lastPad.store(p, std::memory_order_relaxed);
    if (padSilenced(p)) {
        *taken = true;
        return -1;
    }
    if (hit.extended && hit.direction < 0.0f)
        return -1;
    // Velocity 100 gives 6 + 2 = 8. Even velocity 0 gives 2, so a hit is never stored as 0 or 1.
    m_padLights[p].store((hit.velocity >> 4) + 2, std::memory_order_relaxed);
    return p;
}

bool SampledDrumCore::takeAudition(unsigned char event[3])
{
    if (m_audition.load(std::memory_order_relaxed) == 0)
        return false;
    // The exchange takes the request and clears it in one step, so it is played once, and a
    // request stored since the load above is the one taken. The note sits above the low eight bits
    // and the velocity in them: 0x3064 is note 48 at velocity 100.
    const int note = m_audition.exchange(0, std::memory_order_acq_rel);
    event[0] = 0x90;
    event[1] = std::uint8_t(note >> 8);
    event[2] = std::uint8_t(note & 0xFF);
    return note != 0;
}

bool SampledDrumCore::moduleEvent(const unsigned char* event, T8Voice* voices)
{
    switch (event[0] & 0xF0) {
    case 0xB0:
        // MIDI controllers 120 (all sound off) and 123 (all notes off) both cut the voices at
        // once. Other controllers do nothing but still count as handled.
        if (event[1] == 120 || event[1] == 123)
            killVoices(voices);
        return true;
    case kEventPitch: takePitchEvent(event); return true;
    default: return false;
    }
}

// The caller hands over one reference. For a pad or layer out of range it is released here, so a
// false answer means the caller must not use or release the sample again.
bool SampledDrumCore::takesLayer(int p, int l, Sample* sample)
{
    if (p >= 0 && p < kCorePads && l >= 0 && l <= 1)
        return true;
    if (sample)
        sample->release();
    return false;
}

vxDSP_Parent* SampledDrumCore::joinPatch(T8VoiceUser& user, vxDSP_Parent* parent)
{
    vxDSP_Parent* patch = DrumPatchLink::patchOf(parent);
    // The qualified name calls T8VoiceUser's own init, even if the module's class overrides it.
    user.T8VoiceUser::init(DrumPatchLink::voiceStateOf(patch));
    user.setPriorityOffset(1);
    m_outputBuses = DrumPatchLink::outputBusesOf(patch);
    return patch;
}

DrumLayerHit SampledDrumCore::readHit(const unsigned char* event)
{
    DrumLayerHit hit;
    hit.velocity = event[2];
    hit.pitchOffset = eventFloat(event, 4) + eventFloat(event, 8);
    hit.gain = eventFloat(event, 12);
    // A plain note-on leaves pan, cutoff scale and direction at their defaults; those offsets are
    // read for the extended form alone.
    if ((event[0] & 0xF0) == kEventNoteOnExtended) {
        hit.extended = true;
        hit.pan = eventFloat(event, 32);
        hit.cutoffScale = eventFloat(event, 36);
        hit.direction = eventFloat(event, 44);
    }
    return hit;
}

void SampledDrumCore::takePitchEvent(const unsigned char* event)
{
    const float octaves = eventFloat(event, 4);
    const float semitones = eventFloat(event, 8);
    // Both parts go onto one logarithmic scale, where 12 semitones add as much as one octave. The
    // new offset replaces the last one and does not add to it.
    m_pitchEventOffset = semitones * drumpad::kLn2 / 12.0f + octaves * drumpad::kLn2;
}

void SampledDrumCore::takeStream(const vxStreamInfo* info)
{
    if (info) {
        if (info->sampleRate > 0.0f)
            m_sampleRate = info->sampleRate;
        m_maxBlockSize = std::max(info->maxBlockSize, 1);
    } else {
        // Without stream info the sample rate stays as it was and a large block is assumed.
        m_maxBlockSize = 8192;
    }
    m_samplePeriod = 1.0f / m_sampleRate;
}

// Needs the rate and block size from takeStream and must run again when either changes.
void SampledDrumCore::prepareRates()
{
    m_releaseScale = -32000.0f / m_sampleRate;
    m_padHoldOver = int(m_sampleRate / 2.0f);
    m_rampRate = 32.0f / m_sampleRate;
    // A ramp covers frames * m_rampRate of the gap to its target in one block, so a product above
    // 1 would overshoot. At 44100 Hz that happens from 1379 frames on; a maximum of 8192 gives
    // 1/8192 instead.
    if (float(m_maxBlockSize) * m_rampRate > 1.0f)
        m_rampRate = 1.0f / float(m_maxBlockSize);
    m_cutoffSmoothing = 1024.0f / m_sampleRate;
}

void SampledDrumCore::prepareEffectSlots(DrumModulePad& pad, float* first, int stride)
{
    // Each slot gets its own stretch of the values at `first`, `stride` apart. The kind is set
    // before the effect is reset, because the reset is given these parameters.
    for (int s = 0; s < DrumModulePad::kSlots; ++s) {
        DrumModuleFxSlot& slot = pad.effectSlots[s];
        slot.params.init(m_samplePeriod, m_maxBlockSize, first + stride * s);
        slot.params.setKind(slot.kind);
        slot.fx.reset(&slot.params);
        slot.running = false;
    }
}

// Ties the slots to their values with a block size of 0 and resets no effect; prepareEffectSlots
// does the full setup.
void SampledDrumCore::attachEffectSlots(DrumModulePad& pad, float* first, int stride)
{
    for (int s = 0; s < DrumModulePad::kSlots; ++s)
        pad.effectSlots[s].params.init(m_samplePeriod, 0, first + stride * s);
}

void SampledDrumCore::effectRecord(vxParameterInfo& record, const DrumModulePad& pad, int k,
                                   const drumpad::PadLayout& layout)
{
    int slot = 0;
    int parameter = 0;
    if (!drumpad::effectParameter(k, layout.effectFirst, layout.effectStride, layout.effectCount, &slot, &parameter))
        return;
    // Both locals start from the record's present values, so whatever the effect does not fill in
    // stays as it was.
    const char* label = record.label;
    float defaultValue = record.defaultValue;
    vxParameterType* type = pad.effectSlots[slot].params.getParameterInfo(parameter, &label, &defaultValue);
    // Stored whole: the audio thread reads the record's default and type.
    storeRelaxed(record.label, label);
    storeRelaxed(record.defaultValue, defaultValue);
    storeRelaxed(record.type, type);
}

std::unique_ptr<vxParameterInfo[]> SampledDrumCore::copyTable(const std::vector<vxParameterInfo>& records)
{
    std::unique_ptr<vxParameterInfo[]> table(new vxParameterInfo[records.size()]);
    std::copy(records.begin(), records.end(), table.get());
    return table;
}

float SampledDrumCore::trackTarget(vxDSP_Parent* parent)
{
    float target = 1.0f;
    if (parent) {
        int length = 0;
        // An answer of any other size is ignored and the level stays 1.0. The copy makes no demand
        // on the answer's alignment.
        const void* answer = parent->getData(nox::fourcc("trlv"), &length);
        if (answer && length == int(sizeof(float)))
            std::memcpy(&target, answer, sizeof target);
    }
    return target;
}

// Output 0 keeps a track level of 1 with no ramp. Other outputs move from m_trackLevel towards the
// target, and jump to it once the gap is below kPadLevelSnap, which ends the ramp and lets the
// steady mix be used.
void SampledDrumCore::trackRamp(int output, float trackTarget, float* track, float* trackStep) const
{
    *track = 1.0f;
    *trackStep = 0.0f;
    if (output >= 1) {
        *track = m_trackLevel;
        if (std::fabs(m_trackLevel - trackTarget) >= kPadLevelSnap)
            *trackStep = (trackTarget - m_trackLevel) * m_rampRate;
        else
            *track = trackTarget;
    }
}

void SampledDrumCore::busPadMix(DrumModulePad& pad, bool toOutput, float trackTarget, float** buffers,
                                unsigned* flags, int offset, int frames, float* scratch, bool silent)
{
    float track = 1.0f;
    float trackStep = 0.0f;
    trackRamp(pad.output, trackTarget, &track, &trackStep);
    mixPadOut(pad, toOutput, buffers, flags, offset, frames, scratch, &track, trackStep, silent);
    m_trackLevel = track;
}

bool SampledDrumCore::runPadEffects(DrumModulePad& pad, float* scratch, int frames)
{
    bool ran = false;
    // The slots run in series on the same area, so their order is part of the sound.
    for (DrumModuleFxSlot& slot : pad.effectSlots) {
        if (slot.kind != 0 && slot.enabled) {
            slot.running = true;
            slot.fx.process(scratch, frames);
            ran = true;
        } else if (slot.running) {
            // Reset once when a slot stops, so that its old state is not heard when it is switched
            // on again.
            slot.fx.reset(&slot.params);
            slot.running = false;
        }
    }
    return ran;
}

// Keeps the smallest position seen per layer. The caller starts both entries negative, meaning
// none, and may pass the same array for voice after voice.
void SampledDrumCore::notePosition(const DrumModuleVoice& v, float position[2])
{
    for (int l = 0; l < 2; ++l) {
        const DrumModuleLayerVoice& lv = v.layers[l];
        if (!lv.sample || !lv.data || lv.step == 0)
            continue;
        // The absolute value makes a negative step give a fraction too: a read position of 22050
        // in 44100 frames at step -1 gives 0.5.
        const float at = float(lv.readPosition) / std::fabs(float(lv.sample->frames) * float(lv.step));
        if (at > 0.0f && (position[l] < 0.0f || at < position[l]))
            position[l] = at;
    }
}

// With `silent` the area must already be clear, as it is then neither read nor cleared.
void SampledDrumCore::mixPadOut(DrumModulePad& pad, bool toOutput, float** buffers, unsigned* flags, int offset,
                                int frames, float* scratch, float* trackLevel, float trackStep, bool silent)
{
    float track = *trackLevel;
    // A pad that is not to be heard ramps down to 0 instead of being cut off.
    const float target = toOutput ? pad.levelTarget : 0.0f;
    float level = pad.level;
    float levelStep = 0.0f;
    if (levelSettled(pad, target))
        level = target;
    else
        levelStep = (target - level) * m_rampRate;
    float* left = nullptr;
    float* right = nullptr;
    // The first steady mix into outputs that came uninitialised writes them
    // whole, as 0 + value (every bit as clearing them first and adding),
    // instead of clearing them for it.
    bool first = false;
    if (pad.output == 0) {
        // Writing without reading needs two different channels: with one shared channel the right
        // side would overwrite the left. The flag is cleared so that later pads add to these
        // values.
        first = !silent && levelStep == 0.0f && trackStep == 0.0f && flags &&
                (*flags & noxPlugin::IDSPInterface::kOutputsUninitialised) && buffers && buffers[0] && buffers[1] &&
                buffers[0] != buffers[1];
        if (first) {
            left = buffers[0] + offset;
            right = buffers[1] + offset;
            *flags &= ~noxPlugin::IDSPInterface::kOutputsUninitialised;
        } else {
            moduleOutputs(buffers, flags, offset, frames, &left, &right);
        }
    } else if (m_outputBuses) {
        if (float** bus = m_outputBuses->getBusBuffers(pad.output, frames); bus && bus[0] && bus[1]) {
            left = bus[0] + offset;
            right = bus[1] + offset;
        }
    }
    if (silent && levelStep == 0.0f && trackStep == 0.0f) {
        // A pad in its hold-over with no voice and no effect: adding its
        // zeros would change no output value, and the area is clear.
    } else if (levelStep == 0.0f && trackStep == 0.0f && left && left != right) {
        // Steady gains, the usual case: no chain from sample to sample.
        float* __restrict l = left;
        // Left and right are known to differ here, as restrict requires. A single shared channel
        // takes the branch below, with steps that may both be 0.
        float* __restrict r = right;
        float* __restrict s = scratch;
        int i = first ? mixSteadyWhole<true>(l, r, s, frames, level, track)
                      : mixSteadyWhole<false>(l, r, s, frames, level, track);
        for (; i < frames; ++i) {
            l[i] = (first ? 0.0f : l[i]) + level * s[2 * i] * track;
            r[i] = (first ? 0.0f : r[i]) + level * s[2 * i + 1] * track;
            s[2 * i] = 0.0f;
            s[2 * i + 1] = 0.0f;
        }
    } else {
        // A ramp. A silent pad's area is clear: only its levels move on.
        int i = 0;
        if (left && !silent)
            i = mixRamp(left, right, scratch, frames, level, levelStep, track, trackStep);
        // Takes the frames mixRamp left over. With no output it runs over the whole block just to
        // clear the area, so that old sound does not reach the next block.
        for (; i < frames && !silent; ++i) {
            const float at = float(i);
            if (left) {
                left[i] += (level + at * levelStep) * scratch[2 * i] * (track + at * trackStep);
                right[i] += (level + at * levelStep) * scratch[2 * i + 1] * (track + at * trackStep);
            }
            scratch[2 * i] = 0.0f;
            scratch[2 * i + 1] = 0.0f;
        }
        // The end values come from the same formula as the frames, so the next block continues
        // where this one stopped.
        level += float(frames) * levelStep;
        track += float(frames) * trackStep;
    }
    pad.level = level;
    *trackLevel = track;
}

} // namespace Nox::T8
