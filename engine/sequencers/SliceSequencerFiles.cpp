// The slice sequencer's file exchange: variations as Standard MIDI Files in
// and out. Runs on the thread that calls, against the owned copies.
#include "engine/sequencers/SliceSequencer.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentItem.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SmfReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kIdLoopMidi = nox::fourcc("dmf2");
constexpr int kCapacity = SliceVariation::kCapacity;
constexpr int kSliceKey = 48;
constexpr int kTagController = 119;
// Beats, counted as four to the bar; import rounds every length to multiples of this, so the
// result is never less than one bar or more than the four that kMaxLength allows.
constexpr double kBar = 4.0;
constexpr double kMaxLength = 16.0;
const char* const kCopyright = "Slice variation exported by Zoka";

// By MIDI convention a note-on with velocity 0 means note-off, so it must not start a slice.
bool isNoteOn(const SmfEvent& e)
{
    return (e.kind & 0xF0) == 0x90 && e.data2 > 0;
}

bool isNote(const SmfEvent& e)
{
    return (e.kind & 0xF0) == 0x90 || (e.kind & 0xF0) == 0x80;
}

} // namespace

// Live variations, saved copies and the reference all end up equal to variation 0. Nothing is
// published here; importMidi does that afterwards.
void SliceSequencer::copyVariationZeroToAll()
{
    for (int i = 1; i < kVariations; ++i)
        m_variations[i] = m_variations[0];
    for (int i = 0; i < kVariations; ++i)
        m_saved[i] = m_variations[0];
    m_reference = m_variations[0];
}

// Works in two passes over the merged events: the first counts notes and finds their span to
// settle origin and length, the second fills event slots. Data that is empty or fails to parse
// runs both loops zero times and leaves the target as an empty variation of one bar.
void SliceSequencer::importMidiTrack(const void* data, int length, int target, bool channelMode, bool tagMode)
{
    m_randomizeValid.store(false, std::memory_order_relaxed);
    SmfReader reader;
    const bool parsed = data && length > 0 && reader.load(data, length);
    // Both passes read track 0 alone, so the tracks have to be merged before the events are
    // fetched.
    if (parsed)
        reader.mergeTracks();
    const SmfEvent* events = parsed ? reader.events(0) : nullptr;
    const int count = events ? reader.eventCount(0) : 0;

    int notes = 0;
    double t0 = 0.0, t1 = 0.0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const SmfEvent& e = events[i];
        if (!isNote(e))
            continue;
        // Only true note-ons are counted, but note-offs also move t0 and t1, so the tail of the
        // last note adds to the length.
        notes += isNoteOn(e) ? 1 : 0;
        t0 = any ? std::min(t0, e.time) : e.time;
        t1 = e.time;
        any = true;
    }
    // A file with as many notes as the handed-back list is taken as our own export.
    const bool ownExport = notes == static_cast<int>(m_importParameters.size());
    // Other files are shifted back by whole bars: a first note at beat 9.5 gives origin 8.0 and
    // lands at 1.5. Our own exports keep their times, so leading silence survives.
    const double origin = ownExport || notes == 0 ? 0.0 : t0 - std::fmod(t0, kBar);
    const double spanBeats = t1 - origin;
    // A started bar counts only if more than half a beat of it is used. A last note event at 7.99
    // gives 1 + 1 = 2 bars, while one at 8.3 stays at 2.
    int bars = static_cast<int>(std::trunc(spanBeats / kBar)) + (std::fmod(spanBeats, kBar) > 0.5 ? 1 : 0);
    double variationLength = kBar * bars;
    if (variationLength <= 0.0)
        variationLength = kBar;
    variationLength = std::min(variationLength, kMaxLength);

    SliceVariation& v = m_variations[target];
    std::memset(&v, 0, sizeof v);
    v.length = static_cast<float>(variationLength);
    int last = -1;
    double slotTime = 0.0;
    bool slotHasNote = false;
    size_t record = 0;
    for (int i = 0; i < count; ++i) {
        const SmfEvent& e = events[i];
        const double t = e.time - origin;
        // A note this close to the open slot shares it, which is how a controller and the note
        // right after it become one event.
        const bool sameTime = last >= 0 && std::fabs(t - slotTime) < 0.02;
        if ((e.kind & 0xF0) == 0xB0) {
            // Leaves out controllers at the end of the variation, repeats at the slot's time and
            // anything beyond the last free slot.
            if (t + 0.05 >= variationLength || (last >= 0 && std::fabs(t - slotTime) < 0.01) || last >= kCapacity - 1)
                continue;
            ++last;
            v.events[last] = defaultEvent();
            v.events[last].position = static_cast<float>(t);
            slotTime = t;
            slotHasNote = false;
            // The tag holds for the notes that follow until another of these controllers changes
            // it.
            if (e.data1 == kTagController)
                m_currentTag = e.data2;
            continue;
        }
        if (!isNoteOn(e))
            continue;
        const int channel = e.kind & 0x0F;
        if (t + 0.1 >= variationLength || last > kCapacity - 2 || (channelMode && channel >= 2))
            continue;
        const SliceEventParameters* parameters
            = ownExport && record < m_importParameters.size() ? &m_importParameters[record] : nullptr;
        // Advanced before the chord check below, so a note dropped as a duplicate still uses up
        // its record and later notes stay in step with theirs.
        ++record;
        // One slot holds one slice, so the first note of a chord wins.
        if (sameTime && slotHasNote)
            continue;
        if (!sameTime) {
            ++last;
            v.events[last] = defaultEvent();
            slotTime = t;
        }
        SliceEvent& hit = v.events[last];
        hit.position = static_cast<float>(t);
        // Key 48 is slice 0. In channel mode the second channel continues the range: key 0 there
        // is 0 - 48 + 128 = slice 80, right after key 127 on the first.
        hit.slice = e.data1 - kSliceKey + (channelMode && channel == 1 ? 128 : 0);
        hit.tag = m_currentTag;
        if (tagMode)
            m_tags[last] = static_cast<std::uint8_t>(m_currentTag & 0xFF);
        hit.flags = 0;
        hit.level = e.data2 / 127.0f;
        if (parameters) {
            hit.pitch = parameters->pitch;
            hit.decay = parameters->decay;
            hit.filter = parameters->filter;
            hit.pan = parameters->pan;
            if (parameters->reverse > 0.0f)
                hit.flags |= SliceEvent::kReversed;
        }
        slotHasNote = true;
    }
    v.eventCount = last + 1;
    // The list serves a single import; left in place, it could be matched against the next file by
    // note count.
    m_importParameters.clear();
}

// Slice files go to variation 0 with channels and tags read; other ids go to the edited variation.
void SliceSequencer::importMidi(int id, const void* data, int length)
{
    const bool sliceFile = id == kIdSliceFileNumber || id == kIdSliceFile;
    const int target = sliceFile ? 0 : editedVariation();
    importMidiTrack(data, length, target, sliceFile, sliceFile);
    if (sliceFile || id == kIdMidiToAllNumber || id == kIdMidiToAllUnsized) {
        copyVariationZeroToAll();
        for (int i = 0; i < kVariations; ++i)
            publishVariation(i);
    } else {
        m_saved[target] = m_variations[target];
        publishVariation(target);
    }
    buildViewData();
    flagNotice(kNoticeView);
    zoomToVariation();
}

// Writes the playing variation as one voice, each note ending where the next event begins. Returns
// null with size 0 when there are no events.
const std::uint8_t* SliceSequencer::exportVariationAsMidiFile(int& size)
{
    size = 0;
    int answered = 0;
    const void* loop = m_dspParent ? m_dspParent->getData(kIdLoopMidi, &answered) : nullptr;
    // Tags are refreshed from the parent's loop: the first tag controller fills entry 0, the next
    // entry 1, and so on. Entries without a controller keep their value.
    if (loop && answered > 0) {
        SmfReader reader;
        if (reader.load(loop, answered)) {
            int k = 0;
            for (int i = 0; i < reader.eventCount(0) && k < kTagCount; ++i) {
                const SmfEvent& e = reader.events(0)[i];
                if ((e.kind & 0xF0) == 0xB0 && e.data1 == kTagController)
                    m_tags[k++] = e.data2;
            }
        }
    }
    const SliceVariation& v = m_variations[playingVariation()];
    if (v.eventCount <= 0)
        return nullptr;
    const vxStreamInfo* info = m_streamInfo;
    const double tempo = info && std::isfinite(info->tempo) && info->tempo > 0.0 ? info->tempo : 120.0;
    m_midiWriter.begin("Zenvolt", kCopyright);
    m_midiWriter.writeTempo(tempo);
    m_midiWriter.nextTrack("SliceSequencer exported MIDI");
    const int count = std::clamp(v.eventCount, 0, kCapacity);
    double time = 0.0;
    int soundingKey = -1, soundingChannel = 0;
    // Turns absolute beats into the deltas the writer takes. Time never runs backwards; an earlier
    // position is written with no delta.
    const auto advanceTo = [&](double at) {
        if (at > time) {
            m_midiWriter.advance(at - time);
            time = at;
        }
    };
    for (int i = 0; i < count; ++i) {
        const SliceEvent& e = v.events[i];
        const double g = e.position;
        // Comes before the mute and range checks, so even a skipped event cuts off the note before
        // it.
        if (g > 0.0 && soundingKey >= 0) {
            advanceTo(g);
            m_midiWriter.writeEvent(0x80 | soundingChannel, soundingKey, 0);
            soundingKey = -1;
        }
        // Slices past key 127 go on the second channel, as slice files carry them.
        const bool valid = e.slice >= 0 && e.slice < kCapacity;
        // Written as a negated range so that a NaN position is rejected too.
        if ((e.flags & SliceEvent::kMuted) || !valid || !(g >= v.loopStart && g < v.length))
            continue;
        const int channel = kSliceKey + e.slice > 127 ? 1 : 0;
        const int key = kSliceKey + e.slice - (channel ? 128 : 0);
        advanceTo(g);
        // The tag goes ahead of its note at the same time, because the importer applies a tag only
        // to notes that come after it.
        m_midiWriter.writeEvent(0xB0 | channel, kTagController, m_tags[e.slice] & 0x7F);
        const float level = std::isfinite(e.level) ? std::clamp(e.level, 0.0f, 1.0f) : 0.0f;
        m_midiWriter.writeEvent(0x90 | channel, key, static_cast<int>(level * 127.0f));
        soundingKey = key;
        soundingChannel = channel;
        if (i == count - 1) {
            // Ends the last note just inside the variation: position 3.5 in length 4 closes at
            // 3.99, which import rounds up to one bar again.
            advanceTo(time + (v.length - g - 0.01));
            m_midiWriter.writeEvent(0x80 | channel, key, 0);
            soundingKey = -1;
        }
    }
    return m_midiWriter.finish(size);
}

} // namespace Nox::T8

static_assert(Nox::T8::SliceSequencer::kIdSliceFile == nox::fourcc("imai"), "slice file import id");

namespace Nox::T8 {

void SliceSequencer::importSlicesFromSample(const char* path, int length)
{
    m_randomizeValid.store(false, std::memory_order_relaxed);
    if (!path || length <= 0)
        return;
    // The path comes by its length, with or without a terminator.
    const std::string wanted(path, strnlen(path, static_cast<size_t>(length)));
    T8Patch* patch = patchAbove(m_dspParent);
    T8ContentStore* store = patch ? patch->contentStore() : nullptr;
    if (!store)
        return;
    // The layout flag is the patch's, shared by every part: put it back.
    const bool rexRendering = store->rexRendering();
    store->setRexRendering(false);
    T8ContentItem* item = store->load(wanted.c_str(), true, false);
    store->setRexRendering(rexRendering);
    auto* sample = dynamic_cast<Sample*>(item);
    const int n = sample ? static_cast<int>(sample->sliceCount) : 0;
    // Checks the stated count against both the event capacity and the actual slice list, since the
    // loops below index by it.
    if (sample && n <= kCapacity && sample->slices.size() >= static_cast<size_t>(n)) {
        const BeatAnalysis* analysis = BeatAnalysis::of(*sample);
        double c = 0.0;
        // Keeps the beat of the last listed slice that lies within the maximum length, so list
        // order matters.
        for (int i = 0; i < n; ++i)
            if (sample->slices[static_cast<size_t>(i)].beat <= kMaxLength)
                c = sample->slices[static_cast<size_t>(i)].beat;
        const double bars = std::trunc(c / kBar);
        // Same rounding as for MIDI: 7.75 gives 8 beats, 4.25 gives 4.
        const double loopLength = std::fmod(c, kBar) > 0.5 ? kBar * (bars + 1.0) : kBar * bars;
        SliceVariation& v = edited();
        v.loopStart = 0.0f;
        v.length = static_cast<float>(loopLength);
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const double p = sample->slices[static_cast<size_t>(i)].beat;
            if (!(p <= kMaxLength && p + 0.1 < loopLength))
                continue;
            // Onsets pair with slices by source index i, not by k, which falls behind once a slice
            // is skipped. Without a matching onset the tag is 0.
            const std::int32_t tag
                = analysis && i < analysis->onsetCount && static_cast<size_t>(i) < analysis->onsets.size()
                      ? analysis->onsets[static_cast<size_t>(i)].flags
                      : 0;
            SliceEvent& e = v.events[k];
            e = defaultEvent();
            e.position = static_cast<float>(p);
            e.slice = k % kCapacity;
            e.tag = tag;
            m_tags[k] = static_cast<std::uint8_t>(tag & 0xFF);
            ++k;
        }
        v.eventCount = k;
        for (int i = 0; i < kVariations; ++i)
            publishVariation(i);
        buildViewData();
        flagNotice(kNoticeView);
    }
    // Released only now because sample and analysis are read until here, and also when the item
    // turned out not to be a sample.
    if (item)
        item->release();
    zoomToVariation();
}

} // namespace Nox::T8
