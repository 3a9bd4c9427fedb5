/*
 * Measures the pitch of the passing signal and turns it into text or a meter value on request.
 * process feeds the mono sum to m_finder, searches once per call and stores the period in an
 * atomic, which getData combines with the stored rate. m_hint carries each result into the next
 * search, and prepare drops it. The finder must be prepared before a range is set, the order
 * prepare follows.
 */
#include "engine/instruments/PitchDetectorDisplay.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/instruments/AutoTuneCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

// The position of a choice is the index into kVoiceRanges, so both must keep the same order.
vxParameterTypeString rangeChoices("Very Low|Low|Mid|High|Very High");

constexpr float kSearchDelaySeconds = 0.025f;
// Semitones are counted from this A, which is why the note names start at A.
constexpr float kLowestA = 27.5f;
constexpr float kMeterFloorHz = 100.0f;
constexpr float kMeterPerHz = 0.002f;
const char* const kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
constexpr int kFirstOfOctave = 3; // C: octaves count from C

} // namespace

const vxParameterInfo PitchDetectorDisplay::kTable[kParameterCount] = {
    {kRange, "Range", 0, 0.5f, "Voice Range", &rangeChoices, nullptr, vxParameterInfo::kStepped, nullptr},
};

PitchDetectorDisplay::PitchDetectorDisplay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    PitchDetectorDisplay::prepare(streamInfo);
}

bool PitchDetectorDisplay::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // A call without stream info allocates only if nothing has been allocated yet.
    const bool allocate = info || !m_allocated;
    m_finder.prepare(rate, allocate);
    m_allocated = true;
    m_rateForText.store(rate, std::memory_order_relaxed);
    // The hint counts samples at the old rate, so it is dropped.
    m_hint = -1;
    setParameter(kRange, loadValue(kRange));
    return true;
}

void PitchDetectorDisplay::setParameter(int index, float value)
{
    if (index != kRange)
        return;
    value = saneNormalised(value, &kTable[index]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    // The clamp keeps the index inside the table whatever toIndex answers.
    const VoiceRange& range = kVoiceRanges[std::clamp(rangeChoices.toIndex(value), 0, kVoiceRangeCount - 1)];
    m_finder.setRange(range.lowestHz, range.highestHz);
}

void PitchDetectorDisplay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0)
        return;
    // Silent input may leave stale buffers: the finder then hears silence.
    const bool heard = buffers && buffers[0] && buffers[1] && !(*flags & kProcessNoInput);
    // Zeros are pushed for unheard input too, so the finder's history keeps pace with time.
    for (int i = 0; i < frames; ++i)
        m_finder.push(heard ? (buffers[0][offset + i] + buffers[1][offset + i]) * 0.5f : 0.0f);
    // The input stays in the buffers as the output.
    if (heard)
        EffectSilence::rendered(flags);
    // At 44100 Hz the delay is 1102.5 samples. A last period of 100.2 is kept as 100 and passed on
    // as 25; without one, -1 goes in.
    const float period = m_finder.find(kSearchDelaySeconds * rate, m_hint > 0 ? m_hint / 4 : -1);
    m_hint = period > 0.0f ? int(period) : -1;
    m_period.store(period, std::memory_order_relaxed);
}

int PitchDetectorDisplay::noteText(char* out, float period, float rate)
{
    // Written as negated comparisons so that NaN also ends in the dashes.
    if (!(period >= 0.0f) || !(rate > 0.0f)) {
        std::snprintf(out, kTextSize, "--");
        return 2;
    }
    const float hz = rate / period;
    const float semitones = 12.0f * std::log2(hz / kLowestA);
    const float whole = std::trunc(semitones);
    const float fraction = semitones - whole;
    const long nearest = long(whole) + (fraction > 0.5f ? 1 : 0);
    // The second modulo keeps the class in 0..11 for notes below 27.5 Hz, where nearest is
    // negative.
    const int pitchClass = int(((nearest % 12) + 12) % 12);
    // 440 Hz is 48 semitones up: class 0, octave 4, so A4. 261.63 Hz is 39 up: class 3, 36 / 12 +
    // 1 = 4, so C4.
    const long octave = (nearest - pitchClass) / 12 + (pitchClass >= kFirstOfOctave ? 1 : 0);
    // A fraction of 0.7 belongs to the next note up and reads as -30 cents.
    const float cents = (fraction > 0.5f ? fraction - 1.0f : fraction) * 100.0f;
    char centsText[vxParameterType::kTextSize];
    char hzText[vxParameterType::kTextSize];
    vxNumberText::printNumber(centsText, "%.1f", double(cents));
    vxNumberText::printNumber(hzText, "%.3f", double(hz));
    const int n = std::snprintf(out, kTextSize, "%s%ld +%s (%s Hz)", kNoteNames[pitchClass], octave, centsText, hzText);
    // snprintf answers the untruncated length, or a negative value on failure; the clamp gives
    // what fits in the buffer.
    return std::clamp(n, 0, kTextSize - 1);
}

const void* PitchDetectorDisplay::getData(int id, int* length)
{
    const float period = m_period.load(std::memory_order_relaxed);
    const float rateNow = m_rateForText.load(std::memory_order_relaxed);
    if (id == kDataText) {
        // The text lives in a member so the pointer outlasts the call; the next text request
        // overwrites it.
        const int n = noteText(m_text, period, rateNow);
        if (length)
            *length = n + 1;
        return m_text;
    }
    if (id == kDataTune) {
        // 350 Hz reads (350 - 100) * 0.002 = 0.5, the same value the meter rests at without a
        // period.
        m_meterReply = period > 0.0f
            ? std::clamp((rateNow / period - kMeterFloorHz) * kMeterPerHz, 0.0f, 1.0f) : 0.5f;
        if (length)
            *length = int(sizeof(float));
        return &m_meterReply;
    }
    return T8Effect::getData(id, length);
}

} // namespace Nox::T8
