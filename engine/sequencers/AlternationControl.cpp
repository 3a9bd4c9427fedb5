/*
 * Counts the frames since the last counted note and uses that age to pick an alternative for the
 * next one. process adds each block's frames to the age; handleEvent compares it with the minimum
 * and maximum times, then either writes the alternative into the note's layer field or sends the
 * note to one of the target parts. Parameters pass through applyParameter, where a change of the
 * first alternative or the reset count also restarts the cycle. The sync switches decide both how
 * applyTime converts a stored time and which record getParameterInfo returns.
 */
#include "engine/sequencers/AlternationControl.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/PartEvent.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kKeyOffsetField = 4;
constexpr int kLastNoteValue = NoteValueTimeType::kEntries - 1;

const char* const kNoteValues[NoteValueTimeType::kEntries] = {
    "64", "32T", "64D", "32", "16T", "32D", "16", "8T", "16D", "8", "4T", "8D", "4", "2T", "4D", "2", "1T", "3/4", "4/4",
};
// Shares its index with kNoteValues, in quarter-note beats: T is two thirds of the plain length
// and D one and a half times it, so entry 9 is "8" at 0.5 and entry 7 is "8T" at 0.333333.
const double kNoteValueBeats[NoteValueTimeType::kEntries] = {
    0.0625, 0.083333, 0.09375, 0.125, 0.166667, 0.1875, 0.25, 0.333333, 0.375, 0.5,
    0.666667, 0.75, 1.0, 1.333333, 1.5, 2.0, 2.666667, 3.0, 4.0,
};

vxParameterTypeExp minTimeType("%.3f", "s", 0.001f, 1.0f);
vxParameterTypeExp maxTimeType("%.2f", "s", 0.3f, 30.0f);
NoteValueTimeType noteValueType;
vxParameterTypeOff123 resetAfterType("-", nullptr, 0, 8);
vxParameterTypeNote keyType(nullptr, 0, 127);

vxParameterTypeString& firstAltType()
{
    static vxParameterTypeString type("1|2|3|4|5|6|7|8|Random");
    return type;
}
vxParameterTypeString& resetType()
{
    static vxParameterTypeString type("-|RESET");
    return type;
}
vxParameterTypeString& destType()
{
    static vxParameterTypeString type("Zones|Parts");
    return type;
}

const vxParameterInfo* parameterTable()
{
    static const vxParameterInfo table[AlternationControl::kParameterCount] = {
        {0, "MinTime", 0, 0.5f, "Min Time", &minTimeType, "Minimum time between alternation changes", 0, nullptr},
        {1, "MaxTime", 0, 0.5f, "Max Time", &maxTimeType, "Timeout for reverting to first alternation", 0, nullptr},
        {2, "FirstAlt", 0, 0.0f, "First Alternate", &firstAltType(), nullptr, 0, nullptr},
        {3, "NumAlt", 0, 0.0f, "Reset After", &resetAfterType, nullptr, 0, nullptr},
        {4, "Reset", 0, 0.0f, "Reset", &resetType(), "Manually reset to first alternation", 0, nullptr},
        {5, "Dest", 0, 0.0f, "Destination", &destType(), "Alternate between sample layers or parts", 0, nullptr},
        {6, "LoKey", 0, 0.0f, "Low Key", &keyType, nullptr, 0, nullptr},
        {7, "HiKey", 0, 1.0f, "High Key", &keyType, nullptr, 0, nullptr},
        {8, "SyncMinTime", 0, 0.0f, "Sync Min Time", &vxTypes::onOff, "Sync minimum time to host tempo", 0, nullptr},
        {9, "SyncMaxTime", 0, 0.0f, "Sync Max Time", &vxTypes::onOff, "Sync timeout to host tempo", 0, nullptr},
    };
    return table;
}

} // namespace

NoteValueTimeType::NoteValueTimeType() : vxParameterTypeFloat(nullptr, nullptr, 0.0f, float(kLastNoteValue)) {}

int NoteValueTimeType::toIndex(float x) const
{
    // Rounds to the nearest entry: 0.5 gives int(9 + 0.5) = 9, the entry "8"; values outside 0 to
    // 1 end on the first or last entry.
    return std::clamp(int(float(kLastNoteValue) * x + 0.5f), 0, kLastNoteValue);
}

float NoteValueTimeType::fromIndex(int index) const
{
    return float(std::clamp(index, 0, kLastNoteValue)) / float(kLastNoteValue);
}

float NoteValueTimeType::toPlain(float x) const { return float(beats(x)); }

void NoteValueTimeType::getValueText(char* out, float x) const
{
    std::snprintf(out, kTextSize, "%s", kNoteValues[toIndex(x)]);
}

float NoteValueTimeType::parseText(const char* text, float x) const
{
    if (!text)
        return x;
    while (*text == ' ')
        ++text;
    for (int i = 0; i < kEntries; ++i) {
        const size_t n = std::strlen(kNoteValues[i]);
        // The name must end where the match ends, or "16T" would be taken for "16".
        if (std::strncmp(text, kNoteValues[i], n) == 0 && (text[n] == 0 || text[n] == ' '))
            return fromIndex(i);
    }
    return x;
}

const char* const* NoteValueTimeType::getChoices(int* count) const
{
    if (count)
        *count = kEntries;
    return kNoteValues;
}

double NoteValueTimeType::beats(float x) { return kNoteValueBeats[noteValueType.toIndex(x)]; }

AlternationControl::AlternationControl(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPart(parent, streamInfo)
{
    std::copy(parameterTable(), parameterTable() + kParameterCount, m_records);
    for (int i = 0; i < 2; ++i) {
        m_syncedRecords[i] = m_records[i];
        m_syncedRecords[i].type = &noteValueType;
    }
    setParameterTable(m_records, kParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
}

const vxParameterInfo* AlternationControl::getParameterInfo(int index)
{
    if ((index == kMinTime || index == kMaxTime) && m_synced[index].load(std::memory_order_relaxed))
        return &m_syncedRecords[index];
    return vxDSP::getParameterInfo(index);
}

void AlternationControl::setParameter(int index, float value)
{
    int step = 0;
    if (takeParameter(index, value, step))
        applyParameter(index, value, step);
}

void AlternationControl::applyTime(int index)
{
    const float value = loadValue(index);
    const double rate = m_streamInfo ? m_streamInfo->sampleRate : 44100.0;
    std::int64_t samples = 0;
    if (m_synced[index].load(std::memory_order_relaxed)) {
        // Without a tempo a beat lasts half a second, so at 44100 Hz the entry "4" gives 22050
        // samples.
        const double perBeat = m_streamInfo && m_streamInfo->samplesPerBeat > 0.0 ? m_streamInfo->samplesPerBeat
                                                                                  : rate * 0.5;
        samples = std::int64_t(perBeat * NoteValueTimeType::beats(value));
    } else if (!(index == kMinTime && value < 0.01f)) {
        // An unsynced Min Time below 0.01 skips this and leaves 0 samples, which lets notes of any
        // spacing step.
        samples = std::int64_t(double(m_records[index].type->toPlain(value)) * rate);
    }
    (index == kMinTime ? m_minTime : m_maxTime) = samples;
}

void AlternationControl::applyParameter(int index, float value, int step)
{
    switch (index) {
    case kMinTime:
    case kMaxTime:
        applyTime(index);
        break;
    case kFirstAlt:
        m_firstAlt = step;
        // Starting the age at the maximum time makes the next note in range take the timeout
        // branch of handleEvent, so it plays the first alternative instead of stepping past it.
        reset(m_maxTime);
        break;
    case kNumAlt:
        m_resetCount = step;
        reset(m_maxTime);
        break;
    case kReset:
        if (step != 0)
            reset(m_maxTime);
        break;
    case kDest: m_destination = step; break;
    // Both bounds are stored one outside the range because handleEvent compares strictly: Low Key
    // 60 and High Key 60 keep 59 and 61, and only key 60 passes.
    case kLoKey: m_lowBound = step - 1; break;
    case kHiKey: m_highBound = step + 1; break;
    case kSyncMinTime:
    case kSyncMaxTime: {
        // Turns 8 and 9 into 0 and 1, the indices of the two times and of their switches.
        const int time = index - kSyncMinTime;
        m_synced[time].store(value >= 0.5f, std::memory_order_relaxed);
        applyTime(time);
        // The time's value text now means something else.
        if (auto* chain = getObserverChain())
            chain->notify(this, 2, time, loadValue(time), nullptr, 0);
        break;
    }
    default:
        break;
    }
}

void AlternationControl::reset(std::int64_t framesSinceNote)
{
    m_framesSinceNote = framesSinceNote;
    m_current = m_firstAlt == kRandomFirst ? platform::random15() % kRandomAlternatives : m_firstAlt;
    // Kept apart from m_current so that a limited cycle returns to the drawn alternative, not to a
    // new draw.
    m_start = m_current;
    m_currentAnswer.store(m_current, std::memory_order_relaxed);
}

bool AlternationControl::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    // The switches first, so the times are taken in the unit they are stored in.
    setParameter(kSyncMinTime, getParameter(kSyncMinTime));
    setParameter(kSyncMaxTime, getParameter(kSyncMaxTime));
    for (int i = 0; i < kSyncMinTime; ++i)
        setParameter(i, getParameter(i));
    reset(m_maxTime);
    return true;
}

void AlternationControl::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    m_framesSinceNote += std::max(frames, 0);
    T8MidiPart::process(context, buffers, frames, flags, offset);
}

bool AlternationControl::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event || event[0] >= 0x80 || (event[0] & 0xF0) != 0x10)
        return T8MidiPart::handleEvent(event, bus, live);
    PartEvent note;
    std::memcpy(note.bytes, event, PartEvent::kSize);
    // Summed in 64 bits, so a large offset in the record can't overflow the key.
    const std::int64_t key = std::int64_t(note.bytes[1]) + note.readInt(kKeyOffsetField);
    if (m_lowBound < key && key < m_highBound) {
        // The timeout is tested first, so it wins when the maximum is not above the minimum. A
        // note that is too early changes nothing, not even the age: with a minimum of 100 frames,
        // notes at 0, 60 and 120 hold at 60 and step at 120.
        if (m_framesSinceNote >= m_maxTime) {
            reset(0);
        } else if (m_framesSinceNote >= m_minTime) {
            ++m_current;
            // A reset count of 3 from start 2 plays 2, 3, 4, then 2 again; a count of 0 lets the
            // number grow until the next reset.
            if (m_resetCount > 0 && m_current >= m_start + m_resetCount)
                m_current = m_start;
            m_framesSinceNote = 0;
            m_currentAnswer.store(m_current, std::memory_order_relaxed);
        }
    }
    if (m_destination == 0) {
        // The layer field counts from 1, and notes outside the key range carry the current
        // alternative too.
        note.writeInt(kLayerOffset, m_current + 1);
        return T8MidiPart::handleEvent(note.bytes, bus, live);
    }
    // Zero stands for not counted yet; setData puts it back to zero for a fresh count. If it is
    // still zero after counting, the note is dropped, which also keeps the modulo below from
    // dividing by zero.
    if (m_partCount == 0)
        m_partCount = targetPartCount();
    if (m_partCount == 0)
        return true;
    sendToTargetPart(m_current % m_partCount, event, bus, live);
    return true;
}

bool AlternationControl::setData(int id, const void* data, int length)
{
    if (id == nox::fourcc("T8pc")) {
        m_partCount = 0;
        T8MidiPart::setData(id, data, length);
        return true;
    }
    return false;
}

const void* AlternationControl::getData(int id, int* length)
{
    if (id == kDataCurrentAlternative) {
        // Copied into a member because the caller gets a pointer; the next call overwrites it.
        m_answer = m_currentAnswer.load(std::memory_order_relaxed);
        if (length)
            *length = int(sizeof m_answer);
        return &m_answer;
    }
    if (length)
        *length = 0;
    return nullptr;
}

} // namespace Nox::T8
