/*
 * Shifts each engine note by the deviation stored for its scale degree. Edits arrive through
 * setData, change m_editScales and are published whole; takeScales fetches them into m_scales, the
 * copy that handleEvent reads. The two sides otherwise share only atomics and stored parameter
 * values, so editing code must not touch m_scales, nor note handling m_editScales. Each scale
 * holds a marker of 1.0 in slot 0 and degree d in slot d + 1.
 */
#include "engine/sequencers/TuningScales.h"

#include "engine/content/ContentItem.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Tuning.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/PartEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Byte offsets in the note event: whole semitones as an integer, then the fractional part as a
// float.
constexpr int kCoarseOffset = 4;
constexpr int kFineOffset = 8;
// Deviations are kept within this many semitones, so the rounding below
// stays inside an int.
constexpr float kMaxDeviation = 999.0f;

vxParameterTypeInt lengthType("%d", "Notes", 1, 126);
vxParameterTypeNote rootType(nullptr, 0, 127);
vxParameterTypeFloat depthType("%.1f", "%", 0.0f, 200.0f);

vxParameterTypeString& modeType()
{
    static vxParameterTypeString type("Transpose|Re-pitch only");
    return type;
}

vxParameterTypeString& selectType()
{
    static vxParameterTypeString type("Scale A|Scale B|Playing Direction");
    return type;
}

const vxParameterInfo* parameterTable()
{
    static const vxParameterInfo table[TuningScales::kParameterCount] = {
        {0, "Length", 0, 0.086f, "Length", &lengthType, nullptr, 0, nullptr},
        {1, "Root", 0, 0.0f, "Root", &rootType, nullptr, 0, nullptr},
        {2, "Depth", 0, 0.5f, "Depth", &depthType, nullptr, 0, nullptr},
        {3, "Mode", 0, 0.0f, "Mode", &modeType(), nullptr, 0, nullptr},
        {4, "Select", 0, 0.0f, "Select Scale", &selectType(), nullptr, 0, nullptr},
        {5, "ScaleA", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {6, "ScaleB", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {7, "CommentA", nox::fourcc("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {8, "CommentB", nox::fourcc("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    };
    return table;
}

// Non-finite values become 0 first, because clamp would let a NaN through.
float saneDeviation(float v)
{
    if (!std::isfinite(v))
        return 0.0f;
    return std::clamp(v, -kMaxDeviation, kMaxDeviation);
}

// Reverses the four bytes of a float, for scale blobs written in the other byte order. The bits go
// through memcpy because reading a float through an integer pointer is undefined.
float swapped(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits >> 24) | ((bits >> 8) & 0xFF00u) | ((bits << 8) & 0xFF0000u) | (bits << 24);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void initialScales(TuningScales::Scales& s)
{
    std::memset(&s, 0, sizeof s);
    s.scale[0][0] = 1.0f;
    s.scale[1][0] = 1.0f;
    // With root 0 and 12 degrees the black keys fall to the white key below.
    for (int degree : {1, 3, 6, 8, 10})
        s.scale[0][1 + degree] = -1.0f;
}

} // namespace

TuningScales::TuningScales(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    initialScales(m_editScales);
    // Both copies must start equal: nothing has been published yet, so takeScales has nothing to
    // bring over.
    m_scales = m_editScales;
    setParameterTable(parameterTable(), kPublicParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
}

void TuningScales::setParameter(int index, float value)
{
    int step = 0;
    if (takeParameter(index, value, step))
        applyParameter(index, value, step);
}

void TuningScales::applyParameter(int index, float value, int step)
{
    switch (index) {
    // At least 1, because handleEvent divides by the length.
    case kLength: m_length = std::clamp(step, 1, 127); break;
    case kRoot: m_root = std::clamp(step, 0, 127); break;
    // The middle of the range, 0.5, gives a factor of 1, the full deviation; 1.0 doubles it.
    case kDepth: m_depth = 2.0f * value; break;
    case kMode: m_repitchOnly = step == 1; break;
    case kSelect: m_select = std::clamp(step, 0, 2); break;
    default: break;
    }
}

bool TuningScales::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    for (int i = 0; i < kPublicParameterCount; ++i)
        setParameter(i, getParameter(i));
    // With the last key at 0, the first note above key 0 counts as upward and picks scale A when
    // selecting by direction.
    m_lastKey = 0;
    m_currentScale = 0;
    takeScales();
    return true;
}

void TuningScales::takeScales()
{
    m_handOver.take(m_scales);
}

void TuningScales::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    takeScales();
    T8MidiPart::process(context, buffers, frames, flags, offset);
}

// Works on a copy because the event is read-only: picks the scale, finds the degree, then adds the
// scaled deviation to the transposition the note already carries.
bool TuningScales::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event || (event[0] & 0xF0) != 0x10)
        return T8MidiPart::handleEvent(event, bus, live);
    takeScales();
    PartEvent note;
    std::memcpy(note.bytes, event, PartEvent::kSize);
    const int key = note.bytes[1];
    const std::int32_t coarse = note.readInt(kCoarseOffset);

    if (m_select == kSelectA)
        m_currentScale = 0;
    else if (m_select == kSelectB)
        m_currentScale = 1;
    else if (key > m_lastKey)
        m_currentScale = 0;
    else if (key < m_lastKey)
        m_currentScale = 1;
    // Kept in every select mode, so a switch to direction mode compares with the latest note. A
    // repeated key leaves the current scale as it was.
    m_lastKey = key;

    // A positive remainder whatever the transposition.
    const std::int64_t position = std::int64_t(key) + coarse - m_root;
    // Example: key 60, no transposition, root 62 and length 12 give -2, which becomes degree 10.
    // The sum is 64-bit because the note's coarse field may hold any int.
    const int degree = int(((position % m_length) + m_length) % m_length);
    const float v = m_scales.scale[m_currentScale][degree + 1] * m_depth;
    // Counted from 1 so the sign can name the scale even for degree 0: degree 4 is stored as 5 in
    // scale A and as -5 in scale B.
    m_lastDegree.store(m_currentScale == 0 ? degree + 1 : -(degree + 1), std::memory_order_relaxed);

    const float fine = note.readFloat(kFineOffset);
    if (m_repitchOnly) {
        note.writeFloat(kFineOffset, fine + v);
    } else {
        // The offset keeps the sum positive for ordinary deviations, so truncation rounds to the
        // nearest semitone: -1.3 gives 999.2, then 999, then -1, and the remaining -0.3 goes to
        // the fine field.
        const int whole = int(v + 1000.5f) - 1000;
        const std::int64_t moved = std::int64_t(coarse) + whole;
        // Saturates, since a coarse value near the end of the int range could overflow once the
        // deviation is added.
        note.writeInt(kCoarseOffset, std::int32_t(std::clamp<std::int64_t>(moved, INT32_MIN, INT32_MAX)));
        note.writeFloat(kFineOffset, fine + (v - float(whole)));
    }
    return T8MidiPart::handleEvent(note.bytes, bus, live);
}

// The editing side reads the stored parameter, not m_length, which belongs to the audio thread.
// The clamp keeps length + 1 floats within the 129 slots of a scale.
int TuningScales::lengthNow() const
{
    const vxParameterInfo* info = &parameterTable()[kLength];
    return std::clamp(info->type->toIndex(loadValue(kLength)), 1, 127);
}

// Takes a blob of 2 to 129 floats whose first is the marker 1.0. If the marker reads as 1.0 only
// after swapping, every value is swapped; otherwise the blob is refused and the scale stays
// untouched. Degrees beyond a short blob keep their earlier values.
bool TuningScales::setScale(int which, const void* data, int length)
{
    constexpr int kFloat = int(sizeof(float));
    if (!data || length < 2 * kFloat || length > kScaleSize * kFloat || length % kFloat != 0)
        return false;
    const int count = length / kFloat;
    float values[kScaleSize];
    std::memcpy(values, data, size_t(length));
    if (values[0] != 1.0f) {
        if (swapped(values[0]) != 1.0f)
            return false;
        for (int i = 0; i < count; ++i)
            values[i] = swapped(values[i]);
    }
    float* scale = m_editScales.scale[which];
    for (int i = 1; i < count; ++i)
        scale[i] = saneDeviation(values[i]);
    scale[0] = 1.0f;
    m_handOver.publish(m_editScales);
    return true;
}

// Turns the first length degrees of both scales and leaves the marker and later degrees in place.
// With length 3, the values a, b, c become c, a, b going up and b, c, a going down.
void TuningScales::rotate(bool up)
{
    const int length = lengthNow();
    for (float* scale : m_editScales.scale) {
        float* degrees = scale + 1;
        if (up)
            std::rotate(degrees, degrees + length - 1, degrees + length);
        else
            std::rotate(degrees, degrees + 1, degrees + length);
    }
    m_handOver.publish(m_editScales);
}

// Answers false without a patch, a content store, a path or a loadable item. Only the degrees the
// table covers are overwritten.
bool TuningScales::loadTuning(int which, const char* path)
{
    T8ContentStore* store = m_patch ? m_patch->contentStore() : nullptr;
    if (!store || !path)
        return false;
    T8ContentItem* item = store->load(path, true, false);
    if (!item)
        return false;
    bool taken = false;
    if (item->data() && item->size() == std::uint32_t(TuningTable::kBytes)) {
        const std::int32_t count = TuningTable::count(item->data());
        if (count >= 1 && count <= kDegrees) {
            float* scale = m_editScales.scale[which];
            for (int k = 0; k < count; ++k)
                scale[1 + k] = saneDeviation(TuningTable::entry(item->data(), k));
            m_handOver.publish(m_editScales);
            m_comments[which] = TuningTable::description(item->data());
            m_hasComment[which] = true;
            // Offers the table's entry count as a value of the Length parameter; getData hands it
            // out, and m_length is not changed here.
            m_loadedLengthValue.store(lengthType.fromIndex(std::min<int>(count, 127)), std::memory_order_relaxed);
        }
        taken = true;
    }
    // Every item that was loaded is released here, so its data must not be used after this point.
    item->release();
    return taken;
}

bool TuningScales::setData(int id, const void* data, int length)
{
    switch (id) {
    case kScaleA:
    case kScaleB:
        return setScale(id - kScaleA, data, length);
    case kCommentA:
    case kCommentB: {
        const int which = id - kCommentA;
        const char* text = static_cast<const char*>(data);
        // The text ends at its first zero byte or at length, whichever comes first. Empty or null
        // data stores an empty comment, which getData then answers as an empty string, not as
        // null.
        m_comments[which] = text && length > 0 ? std::string(text, strnlen(text, size_t(length))) : std::string();
        m_hasComment[which] = true;
        return true;
    }
    case kLoadTuningA:
    case kLoadTuningB: {
        // The path need not end inside the blob: take it only when it does.
        const char* text = static_cast<const char*>(data);
        if (!text || length <= 0)
            return false;
        const std::string path(text, strnlen(text, size_t(length)));
        return loadTuning(id - kLoadTuningA, path.c_str());
    }
    case kRotateDown:
    case kRotateUp:
        rotate(id == kRotateUp);
        return true;
    default:
        return T8MidiPart::setData(id, data, length);
    }
}

const void* TuningScales::getData(int id, int* length)
{
    int answerLength = 0;
    const void* answer = nullptr;
    switch (id) {
    case kScaleA:
    case kScaleB:
        // Points straight into the editing copy, so a later edit changes what the caller sees. The
        // marker goes along: length 12 gives 13 floats, 52 bytes, in the layout setScale accepts.
        answer = m_editScales.scale[id - kScaleA];
        answerLength = (lengthNow() + 1) * int(sizeof(float));
        break;
    case kCommentA:
    case kCommentB:
        if (m_hasComment[id - kCommentA]) {
            answer = m_comments[id - kCommentA].c_str();
            answerLength = int(m_comments[id - kCommentA].size()) + 1;
        }
        break;
    case kLoadedLengthValue:
        // Copied into a plain member because the caller gets an address to read; the next request
        // for this id overwrites it.
        m_lengthAnswer = m_loadedLengthValue.load(std::memory_order_relaxed);
        answer = &m_lengthAnswer;
        answerLength = int(sizeof m_lengthAnswer);
        break;
    case kLastDegree:
        m_degreeAnswer = m_lastDegree.load(std::memory_order_relaxed);
        answer = &m_degreeAnswer;
        answerLength = int(sizeof m_degreeAnswer);
        break;
    default:
        return T8MidiPart::getData(id, length);
    }
    if (length)
        *length = answerLength;
    return answer;
}

} // namespace Nox::T8
