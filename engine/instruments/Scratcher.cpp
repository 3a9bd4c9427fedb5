/*
 * Plays one sample by dragging a read position along it, as a record is moved by hand. Each key
 * has a movement curve and a fade curve; the change in the movement value per output sample,
 * scaled by pitch, tempo and note rate, moves the position. setCurve publishes curve copies in
 * m_pendingCurves, takeCurves makes them active on the audio side and puts replaced ones in
 * m_retiredCurves, and idle deletes those. handleEvent starts or stops the single gesture, and
 * process renders it until the note gain and the smoothed gain have both faded.
 */
#include "engine/instruments/Scratcher.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/content/SampleLayoutReader.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

// The audio side's own copy of a curve, not changed once published. At any moment it belongs to
// one place: a pending slot, the active table or a retired slot.
struct Scratcher::Curve
{
    std::vector<ScratchCurve::Row> rows;
};

namespace {

#include "engine/instruments/ScratcherGestures.inc"

vxParameterTypeExp speedPercent("%.0f", "%", 10.0f, 1000.0f);
vxParameterTypeFloat pitchSemitones("%+.2f", "semi", -24.0f, 24.0f);

// Row i becomes record i, and records are looked up by parameter id, so this order has to follow
// the ids.
const vxParameterInfo kPublicRows[Scratcher::kPublicCount] = {
    {Scratcher::kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, nullptr, 0, nullptr},
    {Scratcher::kStart, "Start", 0, 0.0f, "Start", &vxTypes::percent, nullptr, 0, nullptr},
    {Scratcher::kSpeed, "Speed", 0, 0.5f, "Speed", &speedPercent, nullptr, 0, nullptr},
    {Scratcher::kPitch, "Pitch", 0, 0.5f, "Pitch", &pitchSemitones, nullptr, 0, nullptr},
    {Scratcher::kVelPitch, "VelPitch", 0, 0.5f, "Velocity To Pitch", &vxTypes::percent, nullptr, 0, nullptr},
};
// Indexed by the item's offset within its key's three items; key 60 gives Pos_060, Fade060 and
// Name060.
const char* const kItemKeyFormats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};

constexpr std::int32_t kTextHint = nox::fourcc("text");
constexpr float kLogSemitone = 0.057762265f;
constexpr float kLogOctave = 0.6931472f;
// 32 steps make ln 2, so at 100 % velocity 96 plays an octave above velocity 64.
constexpr float kVelocityPitchStep = 0.02166085f; // log units per velocity step at 100 %
// takeCurves and process both compare the sum of note gain and smoothed gain with this, and they
// have to agree on when a gesture is over.
constexpr float kSilent = 1e-6f;
constexpr float kDenormalGuard = 1e-8f;
constexpr int kTokenLength = 31;

// Skipped between tokens. Only a comma or a newline ends a token, so a carriage return before a
// newline stays in it for the number reader.
bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\n' || c == '\t'; }

// A number as the curve text writes it: four decimals, a point whatever the
// locale, up to three trailing zeros dropped.
void appendNumber(std::string& out, float value)
{
    char text[vxParameterType::kTextSize];
    vxNumberText::printNumber(text, "%.4f", double(value));
    // A decimal comma would be read back as a separator.
    for (char* c = text; *c; ++c)
        if (*c == ',')
            *c = '.';
    size_t n = std::strlen(text);
    // At most three zeros go, so one decimal is left: 0.5000 becomes 0.5 and 1.0000 becomes 1.0.
    for (int dropped = 0; dropped < 3 && n > 0 && text[n - 1] == '0'; ++dropped)
        text[--n] = '\0';
    out += text;
}

} // namespace

// ---------------------------------------------------------------------------
// Curve text

bool ScratchCurve::parse(const char* text, int length)
{
    if (!text || length <= 0)
        return false;
    const char* p = text;
    const char* const end = text + length;
    // Takes one number from the text per call and moves p past the separators behind it. A run of
    // separators counts as one, so an empty field is skipped, not read as zero. A null byte ends
    // the text early, which lets the length include a terminator.
    const auto next = [&]() {
        char token[kTokenLength + 1];
        int n = 0;
        while (p < end && *p && *p != ',' && *p != '\n' && n < kTokenLength)
            token[n++] = *p++;
        token[n] = '\0';
        // The rest of an overlong token is cut.
        while (p < end && *p && *p != ',' && *p != '\n')
            ++p;
        while (p < end && *p && isSeparator(*p))
            ++p;
        // Starts at zero as the value for a token that holds no number, such as one past the end
        // of the text.
        float value = 0.0f;
        vxNumberText::readFloat(token, value);
        return std::isfinite(value) ? value : 0.0f;
    };
    // Adding 0.5 rounds to the nearest count, so 3.9999 gives 4 rows. The range is tested as a
    // float before the cast to int, so a huge count is refused before it can overflow or reserve
    // memory.
    const float count = next() + 0.5f;
    if (!(count >= 1.0f && count < float(kMaxRows + 1)))
        return false;
    // Filled on the side and swapped in at the end, so a refused text leaves the old rows alone.
    std::vector<Row> parsed(static_cast<size_t>(int(count)));
    for (Row& row : parsed) {
        row.time = next();
        row.value = next();
        row.bend = next();
    }
    rows.swap(parsed);
    return true;
}

std::string ScratchCurve::write() const
{
    // The count stands on its own line, then one row per line: a single row 0, 0.5, 0 gives "0.0,
    // 0.5, 0.0" below a 1. parse reads this back, to four decimals.
    std::string out = std::to_string(rows.size()) + "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        appendNumber(out, rows[i].time);
        out += ", ";
        appendNumber(out, rows[i].value);
        out += ", ";
        appendNumber(out, rows[i].bend);
        if (i + 1 < rows.size())
            out += "\r\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Construction and parameters

Scratcher::Scratcher(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo), m_patch(patchAbove(parent)), m_records(kTotalCount), m_keys(kTotalCount)
{
    // The slots must be null before the first setData, because setCurve deletes whatever it finds
    // in a pending slot and takeCurves treats a non-null retired slot as full.
    for (auto& pair : m_pendingCurves)
        for (auto& slot : pair)
            slot.store(nullptr, std::memory_order_relaxed);
    for (auto& slot : m_retiredCurves)
        slot.store(nullptr, std::memory_order_relaxed);
    // Each instance keeps its own records and key texts.
    for (int i = 0; i < kTotalCount; ++i) {
        vxParameterInfo& r = m_records[size_t(i)];
        if (i < kPublicCount) {
            r = kPublicRows[i];
            continue;
        }
        r = vxParameterInfo{i, nullptr, kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr};
        if (i == kContent) {
            r.key = "Content";
            continue;
        }
        // The record points into m_keys, so that vector must keep its size and storage for as long
        // as the records are used.
        char* key = m_keys[size_t(i)].data();
        std::snprintf(key, m_keys[size_t(i)].size(), kItemKeyFormats[(i - kFirstCurve) % 3], (i - kFirstCurve) / 3);
        r.key = key;
    }
    setParameterTable(m_records.data(), kPublicCount, kTotalCount);
    // Built-in gestures go through setData like loaded ones, so their text, flat array and pending
    // copy are all filled in.
    for (const BuiltInGesture& g : kBuiltInGestures) {
        setData(kFirstCurve + 3 * g.key + kMovement, g.movement, int(std::strlen(g.movement)));
        setData(kFirstCurve + 3 * g.key + kFade, g.fade, int(std::strlen(g.fade)));
        setData(kFirstCurve + 3 * g.key + 2, g.name, int(std::strlen(g.name)));
    }
    // Makes the built-in curves active before the first block.
    takeCurves();
    Scratcher::prepare(streamInfo);
}

Scratcher::~Scratcher()
{
    // Each curve sits in exactly one of these three places, so nothing is deleted twice.
    for (auto& pair : m_curves)
        for (Curve* c : pair)
            delete c;
    for (auto& pair : m_pendingCurves)
        for (auto& slot : pair)
            delete slot.exchange(nullptr);
    for (auto& slot : m_retiredCurves)
        delete slot.exchange(nullptr);
}

bool Scratcher::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    // An unusable rate is ignored and the last good one stays.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_invSampleRate = 1.0f / m_sampleRate;
    // Coefficient of the one-pole smoothers, with a time constant of about 10 ms: at 48000 Hz it
    // is roughly 0.0021 per sample.
    m_smooth100 = 100.0f * m_invSampleRate;
    // The bend is kept across prepares: the patch resets a part that has
    // gone silent without sending its pitch state again.
    m_noteGain = m_gain = 0.0f;
    m_cutoff = 0.0f;
    for (int c = 0; c < 2; ++c)
        m_band[c] = m_low[c] = m_dc[c] = 0.0f;
    // Sends the stored values through setParameter again to rebuild the derived members. This has
    // to follow the new rate, since applySpeed uses m_invSampleRate.
    for (int i = 0; i < kPublicCount; ++i)
        setParameter(i, loadValue(i));
    return true;
}

void Scratcher::applySpeed()
{
    // The middle setting gives 1, the ends about 0.35 and 2.83.
    const float speed = std::exp2(3.0f * (loadValue(kSpeed) - 0.5f));
    m_speedStep = speed * m_invSampleRate;
    // Dividing by speed keeps pitch independent of it: at double speed the movement value changes
    // twice as fast, and the halved factor cancels that. The gesture then takes half the time and
    // covers half the distance. The pitch setting itself spans two octaves either way.
    m_pitchOverSpeed = std::exp2(4.0f * (loadValue(kPitch) - 0.5f)) / speed;
}

void Scratcher::setParameter(int index, float value)
{
    if (index < 0 || index >= kPublicCount)
        return;
    value = saneNormalised(value, &m_records[size_t(index)]);
    // Stored before the switch, because applySpeed reads both of its values back from the store.
    storeValue(index, value);
    notifyParameterChanged(index, value);
    switch (index) {
    // A setting of 0.5 gives gain 1, and full gives 4, about +12 dB.
    case kLevel: m_level = 4.0f * value * value; break;
    case kStart: m_start = value; break;
    case kSpeed:
    case kPitch: applySpeed(); break;
    case kVelPitch: m_velPitch = value * kVelocityPitchStep; break;
    default: break;
    }
}

const vxParameterInfo* Scratcher::getParameterInfo(int index)
{
    return index >= 0 && index < kTotalCount ? &m_records[size_t(index)] : nullptr;
}

// ---------------------------------------------------------------------------
// Data items

bool Scratcher::setCurve(int key, int which, const ScratchCurve& curve)
{
    // Empty curves are refused here, so evaluate can rely on at least one row.
    if (key < 0 || key >= kKeys || (which != kMovement && which != kFade) || curve.rows.empty()
        || curve.rows.size() > size_t(ScratchCurve::kMaxRows))
        return false;
    // The rows are kept in three forms: these for reading back as text, a flat array for the curve
    // table, and a heap copy for the audio side.
    m_curveRows[size_t(key)][size_t(which)] = curve;
    std::vector<std::int32_t>& array = m_curveArrays[size_t(key)][size_t(which)];
    // One row count, then time, value and bend for each row, as float bits in 32-bit cells; two
    // rows take 7 cells.
    array.assign(1 + 3 * curve.rows.size(), 0);
    array[0] = std::int32_t(curve.rows.size());
    for (size_t i = 0; i < curve.rows.size(); ++i) {
        const float v[3] = {curve.rows[i].time, curve.rows[i].value, curve.rows[i].bend};
        std::memcpy(array.data() + 1 + 3 * i, v, sizeof v);
    }
    // Set again each time, since assign may have moved the array. Key 60 uses entries 120 and 121.
    m_curveTable[size_t(2 * key + which)] = array.data();
    auto* copy = new Curve{curve.rows};
    // The exchange settles ownership. If the audio side has not taken the previous copy, it comes
    // back here and is deleted; otherwise the result is null and delete does nothing. The release
    // order makes the rows visible before the pointer.
    delete m_pendingCurves[size_t(key)][size_t(which)].exchange(copy, std::memory_order_acq_rel);
    return true;
}

const ScratchCurve& Scratcher::curve(int key, int which) const
{
    static const ScratchCurve kNone;
    if (key < 0 || key >= kKeys || (which != kMovement && which != kFade))
        return kNone;
    return m_curveRows[size_t(key)][size_t(which)];
}

const std::string& Scratcher::name(int key) const
{
    static const std::string kNone;
    return key >= 0 && key < kKeys ? m_names[size_t(key)] : kNone;
}

void Scratcher::installSample(Sample* sample)
{
    if (sample)
        m_content.offer(sample);
}

bool Scratcher::setData(int id, const void* data, int length)
{
    if (id == kContent) {
        const std::string path = ContentHandOver::pathOf(data, length);
        if (path.empty())
            return false;
        // Kept whether or not a sample loads, so getData returns the requested path either way.
        m_contentPath = path;
        T8ContentStore* store = m_patch ? m_patch->contentStore() : nullptr;
        T8ContentItem* item = store ? store->load(path.c_str(), true, false) : nullptr;
        if (auto* sample = dynamic_cast<Sample*>(item))
            installSample(sample);
        else if (item)
            item->release(); // not audio: given back, never kept
        return true;
    }
    if (id >= kFirstCurve && id < kTotalCount) {
        // Three items per key: the id kFirstCurve + 182 is key 60 with offset 2, its name.
        const int key = (id - kFirstCurve) / 3;
        const int which = (id - kFirstCurve) % 3;
        if (which == 2) {
            const auto* bytes = static_cast<const char*>(data);
            // Exactly length bytes are kept, with no terminator handling; null data or a length of
            // zero or less clears the name.
            m_names[size_t(key)].assign(bytes && length > 0 ? bytes : "", bytes && length > 0 ? size_t(length) : 0);
            return true;
        }
        ScratchCurve parsed;
        if (!parsed.parse(static_cast<const char*>(data), length))
            return false;
        return setCurve(key, which, parsed);
    }
    if (id == kCurveArray) {
        // The rows are copied: the caller's array stays the caller's, since
        // the module cannot know how it was allocated.
        CurveRecord record{};
        // The length has to match the record exactly before its fields are read.
        if (!data || length != int(sizeof record))
            return false;
        std::memcpy(&record, data, sizeof record);
        if (!record.array || record.key < 0 || record.key >= kKeys || (record.which != kMovement && record.which != kFade))
            return false;
        std::int32_t count = 0;
        // The count is checked before the resize and before any row is read. The array must hold 4
        // + 12 * count bytes, so 28 for two rows, in the same layout as m_curveArrays.
        std::memcpy(&count, record.array, sizeof count);
        if (count < 1 || count > ScratchCurve::kMaxRows)
            return false;
        ScratchCurve curve;
        curve.rows.resize(size_t(count));
        const auto* values = static_cast<const char*>(record.array) + sizeof count;
        for (ScratchCurve::Row& row : curve.rows) {
            float v[3];
            std::memcpy(v, values, sizeof v);
            values += sizeof v;
            row = {v[0], v[1], v[2]};
        }
        return setCurve(record.key, record.which, curve);
    }
    return vxDSP::setData(id, data, length);
}

const void* Scratcher::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    // This length includes the closing null; those of names and curve texts do not.
    if (id == kContent) {
        if (m_contentPath.empty()) {
            *length = 0;
            return nullptr;
        }
        *length = int(m_contentPath.size() + 1);
        return m_contentPath.c_str();
    }
    if (id >= kFirstCurve && id < kTotalCount) {
        const int key = (id - kFirstCurve) / 3;
        const int which = (id - kFirstCurve) % 3;
        if (which == 2) {
            const std::string& n = m_names[size_t(key)];
            *length = int(n.size());
            return n.empty() ? nullptr : n.data();
        }
        const ScratchCurve& c = m_curveRows[size_t(key)][size_t(which)];
        if (c.rows.empty()) {
            *length = 0;
            return nullptr;
        }
        // All curve texts share this buffer, so the returned pointer is valid only until the next
        // curve is asked for.
        m_textBuffer = c.write();
        *length = int(m_textBuffer.size());
        return m_textBuffer.c_str();
    }
    if (id == kCurveTable) {
        *length = int(sizeof m_curveTable);
        // A table of pointers to the flat arrays, two per key; an entry changes when its curve is
        // set.
        return m_curveTable.data();
    }
    return vxDSP::getData(id, length);
}

void Scratcher::idle()
{
    // Retired curves are deleted here, off the audio thread, and emptying the slots lets
    // takeCurves go on replacing curves.
    for (auto& slot : m_retiredCurves)
        delete slot.exchange(nullptr, std::memory_order_acq_rel);
    m_content.idle();
    vxDSP::idle();
}

void Scratcher::takeCurves()
{
    // Worked out once for the whole pass; a fading tail still counts as sounding.
    const bool sounding = m_noteGain + m_gain >= kSilent;
    for (int key = 0; key < kKeys; ++key) {
        for (int which = 0; which < 2; ++which) {
            auto& pending = m_pendingCurves[size_t(key)][size_t(which)];
            // A cheap first look; the exchange further down does the ordering between threads.
            if (!pending.load(std::memory_order_relaxed))
                continue;
            Curve*& active = m_curves[size_t(key)][size_t(which)];
            // A curve the gesture is reading stays until the gesture ends.
            if (active && sounding && (active == m_move.curve || active == m_fade.curve))
                continue;
            // A slot for the old curve is found before the new one is taken, because the audio
            // side must not delete.
            std::atomic<Curve*>* free = nullptr;
            for (auto& slot : m_retiredCurves) {
                if (!slot.load(std::memory_order_acquire)) {
                    free = &slot;
                    break;
                }
            }
            if (active && !free)
                return; // idle has not emptied the slots yet
            // This may be a newer copy than the one seen above, which is fine. It is not null,
            // since only this method empties the slot during play.
            Curve* incoming = pending.exchange(nullptr, std::memory_order_acq_rel);
            if (active)
                free->store(active, std::memory_order_release);
            // Once retired, the old curve can be deleted at the next idle, so neither segment may
            // keep pointing to it. render treats a null curve as no movement or zero fade.
            if (m_move.curve == active)
                m_move.curve = nullptr;
            if (m_fade.curve == active)
                m_fade.curve = nullptr;
            active = incoming;
        }
    }
}

// ---------------------------------------------------------------------------
// Playing

bool Scratcher::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    // The low four bits are dropped, so the channel plays no part.
    const int kind = event[0] & 0xF0;
    switch (kind) {
    case kEventStep:
    case kEventNoteOnExtended:
    case 0x90:
        // Velocity 0 is a note-off for all three kinds. The key is not compared, since only one
        // gesture sounds at a time.
        if (event[2] == 0) {
            m_noteGain = 0.0f;
            return true;
        }
        if (kind == 0x90) {
            startGesture(event[1] & 0x7F, event[2] & 0x7F, 0.0f, 1.0f);
        } else {
            // The longer events carry an integer transpose at byte 4, a float offset at 8 and a
            // float gain at 12, so they need 16 bytes. memcpy is used because the bytes may be
            // unaligned.
            std::int32_t transpose = 0;
            float offset = 0.0f, gain = 0.0f;
            std::memcpy(&transpose, event + 4, 4);
            std::memcpy(&offset, event + 8, 4);
            std::memcpy(&gain, event + 12, 4);
            const float semitones = float(std::clamp(transpose, -128, 128)) + (std::isfinite(offset) ? offset : 0.0f);
            // A gain that is not finite mutes the note.
            startGesture(event[1] & 0x7F, event[2] & 0x7F, semitones, std::isfinite(gain) ? gain : 0.0f);
        }
        return true;
    case 0x80:
        // Only the target drops; m_gain glides down after it, so the release does not click.
        m_noteGain = 0.0f;
        return true;
    case kEventPitch: {
        float position = 0.0f, offset = 0.0f;
        std::memcpy(&position, event + 4, 4);
        std::memcpy(&offset, event + 8, 4);
        position = std::isfinite(position) ? std::clamp(position, -1.0f, 1.0f) : 0.0f;
        offset = std::isfinite(offset) ? std::clamp(offset, -128.0f, 128.0f) : 0.0f;
        // Position 1 is an octave up, so offset -12 with position 1 gives a factor of 1.
        m_bendFactor = std::exp(offset * kLogSemitone + position * kLogOctave);
        return true;
    }
    case 0xB0:
        // The MIDI controllers All Sound Off and All Notes Off. Other controllers are accepted
        // without effect.
        if (event[1] == 120 || event[1] == 123)
            m_noteGain = 0.0f;
        return true;
    default: break;
    }
    return false;
}

void Scratcher::startGesture(int key, int velocity, float semitones, float gain)
{
    // What was set just before this note's block plays from this note on.
    takeCurves();
    m_content.takeIncoming();
    const auto* sample = static_cast<const Sample*>(m_content.current());
    // If the sample or either curve is missing, the note is dropped and the gesture already
    // playing goes on.
    if (key < 0 || key >= kKeys || !sample || !m_curves[size_t(key)][kMovement] || !m_curves[size_t(key)][kFade])
        return;
    // Never past the stored bytes, whatever the header says.
    const int bytes = Sample::bytesPerValue(sample->format);
    if (!sample_layout::isDecodable(sample->format) || sample->channels <= 0 || bytes <= 0 || !sample->data())
        return;
    // A 16-bit stereo sample of 1200 bytes holds 300 frames, so a header that claims 400 is cut to
    // 300. The 64-bit products cannot overflow here.
    const long long stored = (long long)sample->size() / ((long long)bytes * sample->channels);
    m_playableFrames = int(std::min<long long>(std::max(sample->frames, 0), stored));
    m_playing = sample;
    // Movement is measured from 0, so a curve that begins at another value shifts the position at
    // its first step.
    m_lastMoveValue = 0.0f;
    m_move = {m_curves[size_t(key)][kMovement], 0};
    m_fade = {m_curves[size_t(key)][kFade], 0};
    // Velocity 64 leaves the rate alone; the result is in sample frames per second.
    m_noteRate = std::exp(float(velocity - 64) * m_velPitch + semitones * kLogSemitone) * sample->sampleRate;
    m_curveTime = 0.0f;
    m_position = double(m_playableFrames) * double(m_start);
    // m_gain is left as it is, so a note that interrupts another glides to its new level.
    m_noteGain = 0.5f * gain;
}

// Gives a curve's value at time x and sets past when x lies beyond the last row, where the last
// value holds. x must not go backwards within a gesture, because the segment index only moves
// forward; startGesture sets it to 0 again.
float Scratcher::evaluate(Segment& s, float x, bool& past)
{
    const std::vector<ScratchCurve::Row>& rows = s.curve->rows;
    const int count = int(rows.size());
    past = false;
    if (count == 1) {
        past = x > rows[0].time;
        return rows[0].value; // a single row holds its value
    }
    // Stopping at count - 2 keeps the row after the index valid.
    while (s.index < count - 2 && x > rows[size_t(s.index) + 1].time)
        ++s.index;
    const ScratchCurve::Row& a = rows[size_t(s.index)];
    const ScratchCurve::Row& b = rows[size_t(s.index) + 1];
    if (x > b.time) {
        past = true;
        return b.value;
    }
    const float span = b.time - a.time;
    // Two rows at the same time would divide by zero.
    if (!(span > 0.0f))
        return a.value;
    const float t = std::clamp((x - a.time) / span, 0.0f, 1.0f);
    // The bend adds a parabola that is zero at both rows and a quarter of bend halfway: from 0 to
    // 1 with bend 0.4, the middle is 0.6 instead of 0.5.
    return a.value + t * (b.value - a.value) + t * (1.0f - t) * b.bend;
}

// The format is a template argument so that it is chosen once per block, not for each value read.
template <int Format> void Scratcher::render(float* left, float* right, int frames)
{
    const Sample* sample = m_playing;
    const std::uint8_t* data = sample->data();
    const int channels = sample->channels;
    // Mono feeds both sides; beyond two channels only the first two are heard.
    const int second = channels > 1 ? 1 : 0;
    // Interpolation reads the frame after the current one, so the position must stay below the
    // last frame. With no playable frames this is -1 and nothing is read.
    const double lastFrame = double(m_playableFrames) - 1.0;
    const double tempo = m_streamInfo && m_streamInfo->tempo > 0.0 ? m_streamInfo->tempo : 120.0;
    const float beatsPerSecond = float(tempo / 60.0);
    const float secondsPerBeat = float(60.0 / tempo);
    const float cutoffScale = sample->sampleRate * m_invSampleRate;
    // Frames per unit of movement. With neutral settings, a 44100 Hz sample at 120 beats per
    // minute moves 22050 frames, one beat of sound.
    const float scale = m_pitchOverSpeed * m_noteRate * m_bendFactor * secondsPerBeat;
    for (int i = 0; i < frames; ++i) {
        // Curve time is in beats: at 120 beats per minute and normal speed it grows by 2 per
        // second.
        m_curveTime += m_speedStep * beatsPerSecond;
        bool past = false;
        float d = 0.0f;
        if (m_move.curve) {
            const float v = evaluate(m_move, m_curveTime, past);
            // Past the last row d stays 0, so the position rests where the curve left it.
            if (!past) {
                d = v - m_lastMoveValue;
                m_lastMoveValue = v;
            }
        }
        // This overwrites past, which is no longer needed. The fade holds its last value, so a
        // note-off, not the curve's end, finishes the gesture.
        const float f = m_fade.curve ? evaluate(m_fade, m_curveTime, past) : 0.0f;
        const float delta = scale * d;
        m_position += double(delta);
        // The low-pass follows the drag speed, so slow movement sounds duller. Half a frame per
        // output sample, from 44100 to 48000 Hz, gives about 0.46.
        m_cutoff = std::min(1.0f, std::fabs(delta) * cutoffScale);
        float x[2] = {0.0f, 0.0f};
        // Outside the sample the input is silence, but the position keeps moving and may come back
        // in.
        if (m_position >= 0.0 && m_position < lastFrame) {
            const auto frame = size_t(m_position);
            const float fraction = float(m_position - double(frame));
            for (int c = 0; c < 2; ++c) {
                const int channel = c == 0 ? 0 : second;
                const float a = sample_layout::read<Format>(data, frame * size_t(channels) + size_t(channel));
                const float b = sample_layout::read<Format>(data, (frame + 1) * size_t(channels) + size_t(channel));
                x[c] = a + (b - a) * fraction;
            }
        }
        float y[2];
        for (int c = 0; c < 2; ++c) {
            const float in = x[c] + kDenormalGuard;
            // The band stage is updated with the old low value and then feeds the low stage;
            // swapping the two lines changes the filter.
            m_band[c] += (in - m_band[c] - m_low[c]) * m_cutoff;
            m_low[c] += m_band[c] * m_cutoff;
            y[c] = m_low[c] - m_dc[c];
            // When the drag stops the cutoff is 0 and m_low freezes at a constant level. m_dc
            // follows it slowly, and subtracting it lets that level die away.
            m_dc[c] += (m_low[c] - m_dc[c]) * m_smooth100;
        }
        // Note gain, level and fade share one smoother, so a jump in any of them becomes a short
        // glide.
        m_gain += (m_noteGain * m_level * f - m_gain) * m_smooth100;
        left[i] += m_gain * y[0];
        right[i] += m_gain * y[1];
    }
    // Keep the settling states out of the denormal range.
    for (int c = 0; c < 2; ++c)
        if (std::fabs(m_low[c] - m_dc[c]) < 1e-15f)
            m_dc[c] = m_low[c];
    if (std::fabs(m_gain) < 1e-15f)
        m_gain = 0.0f;
}

void Scratcher::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    takeCurves();
    const bool sounding = m_noteGain + m_gain >= kSilent;
    // The playing sample counts as in use only while the gesture sounds, so a replaced one is held
    // until the fade is over.
    m_content.beginBlock(m_patch ? m_patch->contentStore() : nullptr,
                         [&](const T8ContentItem* item) { return sounding && item == m_playing; });
    if (!sounding) {
        // Silent: the sample may go back to the store from here on.
        m_gain = 0.0f;
        // Must be cleared along with the claim on the item, or a later block could read a sample
        // that has been given back.
        m_playing = nullptr;
        return;
    }
    if (frames <= 0 || !buffers || !buffers[0] || !buffers[1] || !m_playing)
        return;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (flags) {
        // render adds to the buffers, so buffers flagged as holding no output yet are zeroed
        // first; the flag is then cleared because they now hold sound.
        if (*flags & kProcessNoOutput) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        *flags &= ~(2u | unsigned(kProcessNoOutput));
    }
    switch (m_playing->format) {
    case Sample::kFormat16: render<Sample::kFormat16>(left, right, frames); break;
    case Sample::kFormat24: render<Sample::kFormat24>(left, right, frames); break;
    case Sample::kFormatFloat: render<Sample::kFormatFloat>(left, right, frames); break;
    default: break;
    }
}

} // namespace Nox::T8
