/*
 * Maps one kind of performance value through a four-point curve and sends the result on.
 * handleEvent decodes an event to the range 0 to 1, maps it into m_target and m_current, and then
 * rewrites the event, sends a new one or lets it pass, depending on the convert mode. With
 * smoothing on, m_current lags behind and process moves it towards m_target block by block. Both
 * paths send through the base class, so an event made here does not come back into the curve.
 */
#include "engine/sequencers/MidiTransformer.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kEngineNote = 0x10;
constexpr int kEngineBend = 0x30;
constexpr int kCoarseOffset = 4;
constexpr int kBendOffset = 4;
constexpr int kBendExtraOffset = 8;
constexpr int kLevelOffset = 12;
constexpr int kNoteFlagOffset = 16;

// The order must match the labels in kindType, since a choice index is looked up here. Codes below
// 128 are controller numbers as they appear in a MIDI message; the named codes start at 200 and so
// cannot collide with them.
const int kChoiceCodes[] = {
    MidiTransformer::kNotePitch, MidiTransformer::kNoteVelocity, MidiTransformer::kPitchBend,
    MidiTransformer::kAftertouch, 1, 7, 64, 66, 67,
};

vxParameterTypeString& kindType()
{
    static vxParameterTypeString type(
        "Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|Soft Pedal");
    return type;
}

vxParameterTypeString& convertType()
{
    static vxParameterTypeString type("Off|On|Replace|Offset");
    return type;
}

vxParameterTypePercent percentType("%.0f", "%");
vxParameterTypeSquared smoothType("%.2f", "s", 0.0f, 100.0f);

const vxParameterInfo* parameterTable()
{
    static const vxParameterInfo table[MidiTransformer::kParameterCount] = {
        {0, "Input", 0, 0.13f, "Input", &kindType(), "Type of event to transform", 0, nullptr},
        {1, "Random", 0, 0.0f, "Random", &percentType, "Random offset added to each event", 0, nullptr},
        {2, "Smooth", 0, 0.0f, "Smooth", &smoothType, "Smoothing of output values", 0, nullptr},
        {3, "Convert", 0, 0.0f, "Convert", &convertType(), "Output or modify a different event type", 0, nullptr},
        {4, "Output", 0, 0.5f, "Output", &kindType(), "Output event type", 0, nullptr},
        {5, "X0", 0, 0.0f, "X0", &percentType, nullptr, 0, nullptr},
        {6, "Y0", 0, 0.0f, "Y0", &percentType, nullptr, 0, nullptr},
        {7, "X1", 0, 0.3f, "X1", &percentType, nullptr, 0, nullptr},
        {8, "Y1", 0, 0.3f, "Y1", &percentType, nullptr, 0, nullptr},
        {9, "X2", 0, 0.7f, "X2", &percentType, nullptr, 0, nullptr},
        {10, "Y2", 0, 0.7f, "Y2", &percentType, nullptr, 0, nullptr},
        {11, "X3", 0, 1.0f, "X3", &percentType, nullptr, 0, nullptr},
        {12, "Y3", 0, 1.0f, "Y3", &percentType, nullptr, 0, nullptr},
    };
    return table;
}

// Rounds to the nearest step: 0.5 gives int(64.0) = 64.
int to127(float v) { return int(v * 127.0f + 0.5f); }
// Spreads 0 to 1 over 1 to 127, so a rewritten note cannot get velocity 0 and turn into a note
// end. It undoes the (velocity - 1) / 126 of decode.
int toVelocity(float v) { return int(v * 126.0f + 1.5f); }
bool isNoteCode(int code) { return code == MidiTransformer::kNotePitch || code == MidiTransformer::kNoteVelocity; }

} // namespace

int MidiTransformer::codeOfChoice(int choice)
{
    return kChoiceCodes[std::clamp(choice, 0, int(std::size(kChoiceCodes)) - 1)];
}

MidiTransformer::MidiTransformer(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
}

void MidiTransformer::setParameter(int index, float value)
{
    int step = 0;
    if (takeParameter(index, value, step))
        applyParameter(index, value, step);
}

void MidiTransformer::applyParameter(int index, float value, int step)
{
    switch (index) {
    case kInput: m_inputCode = codeOfChoice(step); break;
    case kOutput: m_outputCode = codeOfChoice(step); break;
    case kConvert: m_convert = std::clamp(step, 0, 3); break;
    // Full value gives 0.5, so the random offset reaches at most half the range either way.
    case kRandom: m_randomAmount = 0.5f * value; break;
    case kSmooth: {
        const float rate = m_streamInfo ? m_streamInfo->sampleRate : 44100.0f;
        m_smoothOn = value >= 0.01f;
        // The step is the distance per sample, so a full sweep from 0 to 1 takes about 100 * value
        // * value seconds. A value of 0.1 gives 1 second, or 1 / 44101 per sample at 44100 Hz.
        m_smoothStep = float(1.0 / (100.0 * double(value) * value * rate + 1.0));
        break;
    }
    default:
        if (index >= kFirstPoint && index < kParameterCount)
            m_points[index - kFirstPoint] = value;
        break;
    }
}

bool MidiTransformer::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    // The smoothing step depends on the sample rate, so the parameters are applied again after the
    // base class has prepared.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    return true;
}

void MidiTransformer::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    T8MidiPart::process(context, buffers, frames, flags, offset);
    if (!m_smoothOn || m_current == m_target || frames <= 0)
        return;
    const float move = float(frames) * m_smoothStep;
    // Landing exactly on the target stops the glide from overshooting, and it lets the equality
    // test above end the work in later blocks.
    if (std::fabs(m_target - m_current) <= move)
        m_current = m_target;
    else
        m_current += m_target > m_current ? move : -move;
    // Replace and Offset get -1: they send nothing by themselves and use m_current when the next
    // event of the output kind comes by. Note codes are held back below, since a glide would
    // otherwise start a new note in every block.
    const int code = m_convert == kConvertOff ? m_inputCode : (m_convert == kConvertOn ? m_outputCode : -1);
    if (code >= 0 && !isNoteCode(code))
        sendValueEvent(code, m_current);
}

void MidiTransformer::recordForDisplay(const unsigned char* event)
{
    // The status class and two data bytes fill the low 24 bits, so a recorded event is never
    // negative and -1 can stand for none. One atomic keeps the three bytes from the same event
    // together.
    m_lastEvent.store((event[0] & 0xF0) | (event[1] << 8) | (event[2] << 16), std::memory_order_relaxed);
}

MidiTransformer::Decoded MidiTransformer::decode(const unsigned char* event)
{
    Decoded d;
    const int status = event[0] & 0xF0;
    if (event[0] < 0x80) {
        PartEvent e;
        if (status == kEngineNote) {
            std::memcpy(e.bytes, event, PartEvent::kSize);
            // An engine note carries two values at once, so it is reported as velocity with the
            // pitch beside it; handleEvent chooses between them.
            d.code = kNoteVelocity;
            d.value = (float(e.bytes[2]) - 1.0f) / 126.0f;
            // The sum is made in 64 bits so that an extreme coarse offset cannot overflow.
            d.pitchValue = float(e.bytes[1] + std::int64_t(e.readInt(kCoarseOffset))) / 127.0f;
        } else if (status == kEngineBend) {
            std::memcpy(e.bytes, event, PartEvent::kSize);
            const float bend = e.readFloat(kBendOffset);
            // The code is still -1 here, so an event with a bend that is not finite passes
            // unchanged.
            if (!std::isfinite(bend))
                return d;
            d.code = kPitchBend;
            d.value = (bend + 1.0f) * 0.5f;
            // These bytes and the extra float are kept so that a bend built later by
            // sendValueEvent carries the same ones as the last bend received.
            m_bendBytes[0] = e.bytes[1];
            m_bendBytes[1] = e.bytes[2];
            m_bendExtra = e.readFloat(kBendExtraOffset);
            if (!std::isfinite(m_bendExtra))
                m_bendExtra = 0.0f;
            m_bendValue.store(d.value, std::memory_order_relaxed);
        }
        return d;
    }
    switch (status) {
    case 0xB0:
        d.code = event[1];
        d.value = float(event[2]) / 127.0f;
        break;
    case 0xD0:
        d.code = kAftertouch;
        d.value = float(event[1]) / 127.0f;
        break;
    case 0xE0: {
        const int b = event[1] + 128 * event[2] - 8192;
        d.code = kPitchBend;
        // The two halves are scaled apart so that both ends and the centre are exact: -8192 gives
        // 0, 0 gives 0.5, and 8064, the value with high byte 127 and low byte 0, already gives 1.
        d.value = b > 8064 ? 1.0f : (b > 0 ? 0.5f + float(b) / 16128.0f : 0.5f + float(b) / 16384.0f);
        break;
    }
    default:
        break;
    }
    return d;
}

float MidiTransformer::mapThroughCurve(float f) const
{
    const float* p = m_points;
    // Only X1 and X2 choose the segment; handleEvent has already turned away values outside X0 to
    // X3. With the default points, 0.5 falls in the middle segment and maps to 0.5.
    const int segment = f < p[2] ? 0 : (f < p[4] ? 1 : 2);
    const float xa = p[2 * segment];
    const float ya = p[2 * segment + 1];
    const float xb = p[2 * segment + 2];
    const float yb = p[2 * segment + 3];
    // A segment of no or negative width holds its left value.
    float y = xb > xa ? ya + (yb - ya) * (f - xa) / (xb - xa) : ya;
    // The random number is spread over -1 to +1 before scaling. The sum can leave the range, which
    // is why the clamp comes last.
    if (m_randomAmount > 0.0f)
        y += (2.0f * float(platform::random15()) / float(platform::kRandomMax) - 1.0f) * m_randomAmount;
    return std::clamp(y, 0.0f, 1.0f);
}

bool MidiTransformer::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    // Recorded before any decision, so the display also shows events that are passed on or
    // dropped.
    recordForDisplay(event);
    // Note ends pass as they stand: the curve must not leave notes hanging.
    if ((event[0] & 0xF0) == kEngineNote && event[0] < 0x80 && event[2] == 0)
        return T8MidiPart::handleEvent(event, bus, live);
    const Decoded decoded = decode(event);
    if (decoded.code < 0)
        return T8MidiPart::handleEvent(event, bus, live);

    const bool noteEvent = decoded.code == kNoteVelocity;
    // A note counts as input for both the pitch and the velocity choice, because one event holds
    // both.
    const bool isInput = noteEvent ? isNoteCode(m_inputCode) : decoded.code == m_inputCode;
    const bool isOutput = noteEvent ? isNoteCode(m_outputCode) : decoded.code == m_outputCode;

    if (isInput) {
        const float f = noteEvent && m_inputCode == kNotePitch ? decoded.pitchValue : decoded.value;
        m_lastInput.store(f, std::memory_order_relaxed);
        // Values outside the curve's ends are swallowed: the event counts as handled but is not
        // sent on. The test is negated so that NaN is dropped as well.
        if (!(f >= m_points[0] && f <= m_points[6]))
            return true;
        const float y = mapThroughCurve(f);
        m_target = y;
        // Without smoothing the value jumps at once. With it, the event is sent with the value
        // reached so far and process supplies the rest of the way.
        if (!m_smoothOn)
            m_current = y;
        if (m_convert == kConvertOn) {
            sendValueEvent(m_outputCode, m_current);
            return true;
        }
        // In Replace and Offset the input event only updates the value. It then goes on below,
        // rewritten if it is also of the output kind and unchanged if not.
        if (m_convert == kConvertOff)
            return rewriteAndSend(event, m_inputCode, decoded, bus, live);
    }
    if (isOutput && (m_convert == kConvertReplace || m_convert == kConvertOffset))
        return rewriteAndSend(event, m_outputCode, decoded, bus, live);
    return T8MidiPart::handleEvent(event, bus, live);
}

bool MidiTransformer::rewriteAndSend(const unsigned char* event, int code, const Decoded& decoded, int bus,
                                     bool live)
{
    float e = m_current;
    if (m_convert == kConvertOffset) {
        const float own = code == kNotePitch ? decoded.pitchValue : decoded.value;
        // The mapped value acts as a signed offset around 0.5: at 0.5 the event keeps its own
        // value, while 0.75 adds 0.5, so 0.3 becomes 0.8.
        e = std::clamp(2.0f * m_current + own - 1.0f, 0.0f, 1.0f);
    }
    m_lastOutput.store(e, std::memory_order_relaxed);
    const int h = to127(e);
    PartEvent out{};
    // An engine event is copied whole, but a MIDI message has just its three bytes to read.
    std::memcpy(out.bytes, event, event[0] < 0x80 ? size_t(PartEvent::kSize) : 3);
    switch (code) {
    case kNotePitch:
        if (out.kind() < 0x80)
            out.writeInt(kCoarseOffset, h - out.bytes[1]);
        break;
    case kNoteVelocity:
        if (out.kind() < 0x80)
            out.bytes[2] = std::uint8_t(toVelocity(e));
        break;
    case kPitchBend:
        // A MIDI bend message keeps its bytes; only the engine's bend is rewritten.
        if ((out.kind() & 0xF0) == kEngineBend && out.kind() < 0x80)
            out.writeFloat(kBendOffset, 2.0f * e - 1.0f);
        break;
    case kAftertouch:
        out.bytes[1] = std::uint8_t(h);
        break;
    default:
        out.bytes[2] = std::uint8_t(h);
        break;
    }
    return T8MidiPart::handleEvent(out.bytes, bus, live);
}

void MidiTransformer::sendValueEvent(int code, float v)
{
    PartEvent out{};
    switch (code) {
    case kAftertouch:
        out.bytes[0] = 0xD0;
        out.bytes[1] = std::uint8_t(to127(v));
        break;
    case kPitchBend:
        out.bytes[0] = kEngineBend;
        out.bytes[1] = m_bendBytes[0];
        out.bytes[2] = m_bendBytes[1];
        out.writeFloat(kBendOffset, 2.0f * v - 1.0f);
        out.writeFloat(kBendExtraOffset, m_bendExtra);
        break;
    case kNotePitch:
    case kNoteVelocity:
        out.bytes[0] = kEngineNote;
        // Note codes arrive here only from Convert On, so m_outputCode tells which half is mapped.
        // The other half is fixed: velocity 80 for a mapped pitch, key 60 for a mapped velocity.
        if (m_outputCode == kNotePitch) {
            out.bytes[1] = std::uint8_t(to127(v));
            out.bytes[2] = 80;
        } else {
            out.bytes[1] = 60;
            out.bytes[2] = std::uint8_t(toVelocity(v));
        }
        out.writeFloat(kLevelOffset, 1.0f);
        out.bytes[kNoteFlagOffset] = 1;
        break;
    default:
        out.bytes[0] = 0xB0;
        out.bytes[1] = std::uint8_t(code);
        out.bytes[2] = std::uint8_t(to127(v));
        break;
    }
    T8MidiPart::handleEvent(out.bytes, 0, true);
}

const void* MidiTransformer::getData(int id, int* length)
{
    if (id == kDataInOut) {
        // Both answers point into member buffers, so a later call with the same id overwrites what
        // an earlier one returned.
        m_inOutAnswer[0] = m_lastInput.load(std::memory_order_relaxed);
        m_inOutAnswer[1] = m_lastOutput.load(std::memory_order_relaxed);
        if (length)
            *length = int(sizeof m_inOutAnswer);
        return m_inOutAnswer;
    }
    if (id != kDataDisplayText) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // Loaded once, so that status and data come from one event even if the audio thread records
    // another meanwhile.
    const std::int32_t last = m_lastEvent.load(std::memory_order_relaxed);
    const int status = last < 0 ? -1 : last & 0xFF;
    const int data1 = (last >> 8) & 0xFF;
    const int data2 = (last >> 16) & 0xFF;
    char* text = m_textAnswer;
    text[0] = 0;
    switch (status) {
    case kEngineNote:
    case 0x90:
        if (data2 > 0)
            std::snprintf(text, kTextSize, "Note %d, vel = %d", data1, data2);
        else
            std::snprintf(text, kTextSize, "Note Off %d", data1);
        break;
    case 0x80: std::snprintf(text, kTextSize, "Note Off %d", data1); break;
    case kEngineBend:
        // The engine's bend is a float that does not fit the packed event, so it has its own
        // atomic. 0.5 shows as 0 and 1.0 as 8191.
        std::snprintf(text, kTextSize, "Pitch Bend = %d",
                      int(m_bendValue.load(std::memory_order_relaxed) * 16383.0f - 8191.5f));
        break;
    case 0xE0: std::snprintf(text, kTextSize, "Pitch Bend = %d", data1 + 128 * data2 - 8192); break;
    case 0xB0: std::snprintf(text, kTextSize, "Controller %d = %d", data1, data2); break;
    case 0xD0: std::snprintf(text, kTextSize, "Aftertouch = %d", data1); break;
    default: break;
    }
    // The length includes the closing zero, so an empty text reports 1.
    if (length)
        *length = int(std::strlen(text)) + 1;
    return text;
}

} // namespace Nox::T8
