/*
 * Passes MIDI events and audio rendering from one part to the parts nested under it and, for a
 * part with an event queue, splits a block at the times of the queued events. The targets form a
 * flat list: item 0 is the part itself, and an item's nested count says how many items follow
 * below it. Walks therefore start at 1 and step by nested + 1 to visit direct children alone.
 * Until setData has delivered that list, events and blocks reach no child.
 */
#include "engine/core/MidiPart.h"

#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"

#include <atomic>

namespace Nox::T8 {

namespace {
std::atomic<MidiPartEventTap*> g_eventTap{nullptr};
} // namespace

void setMidiPartEventTap(MidiPartEventTap* tap)
{
    // Release pairs with the acquire loads below, so a sending thread that sees the pointer also
    // sees the tap as it was set up. Null switches it off.
    g_eventTap.store(tap, std::memory_order_release);
}

// Stands in for the handleEvent of a muted part in the bypassed category: the part is left out,
// but its children still get the event. It calls itself for a child in the same state, and solo is
// not looked at on this path.
void forwardToNested(const PartListItem* owner, const unsigned char* event, int bus, bool live)
{
    if (!owner)
        return;
    // The muted part hands the event on itself, past its handleEvent.
    if (MidiPartEventTap* tap = g_eventTap.load(std::memory_order_acquire)) {
        if (const auto* part = owner->entry ? dynamic_cast<const T8MidiPart*>(owner->entry->object) : nullptr)
            tap->eventSent(*part, event);
    }
    const int nested = owner->nested;
    for (int i = 1; i <= nested;) {
        const PartListItem& item = owner[i];
        const PartEntry* e = item.entry;
        if (!e)
            break;
        if (e->object && e->takesMidi && !partHandedOver(*e)) {
            if (!e->mute)
                e->object->handleEvent(event, bus, live);
            else if (e->category == kCategoryMidiBypassed)
                forwardToNested(&item, event, bus, live);
        }
        // Skips the item's whole subtree: from item 1 with two nested items the next is 1 + 2 + 1
        // = 4.
        i += item.nested + 1;
    }
}

T8MidiPart::T8MidiPart(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    if (!parent)
        return;
    int length = 0;
    const void* answer = parent->getData(nox::fourcc("T8pp"), &length);
    // The answer is a node standing for the patch; only a real patch is one.
    if (answer && length == static_cast<int>(sizeof(void*)))
        m_patch = dynamic_cast<T8Patch*>(static_cast<vxDSP_Parent*>(const_cast<void*>(answer)));
    if (m_patch)
        m_soloActive = static_cast<const std::uint8_t*>(m_patch->getData(T8Patch::kDataInstrumentSolo, &length));
}

bool T8MidiPart::setData(int id, const void* data, int length)
{
    if (id == nox::fourcc("T8pc") && data && length >= static_cast<int>(sizeof(PartListItem))) {
        // The list is not copied; the sender must keep it in place until another one is set.
        m_targets = static_cast<const PartListItem*>(data);
        return true;
    }
    return false;
}

void T8MidiPart::transportChanged(int, float) {}

void T8MidiPart::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!m_targets || !m_patch)
        return;
    const int nested = m_targets->nested;
    for (int i = 1; i <= nested;) {
        const PartListItem& item = m_targets[i];
        if (!item.entry || !item.entry->object)
            break;
        m_patch->processPartEntry(buffers, frames, flags, offset, item);
        i += item.nested + 1;
    }
}

bool T8MidiPart::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (MidiPartEventTap* tap = g_eventTap.load(std::memory_order_acquire))
        tap->eventSent(*this, event);
    if (!m_targets)
        return false;
    const bool soloActive = m_soloActive && *m_soloActive;
    const int nested = m_targets->nested;
    for (int i = 1; i <= nested;) {
        const PartListItem& item = m_targets[i];
        const PartEntry* e = item.entry;
        if (!e)
            break;
        if (e->object && e->takesMidi && !partHandedOver(*e)) {
            if (!e->mute) {
                // While solo is active, a part that is not soloed gets the event only if its
                // category keeps MIDI under solo.
                if (!soloActive || e->solo || e->category == kCategoryMidiKeepsSolo)
                    e->object->handleEvent(event, bus, live);
            } else if (e->category == kCategoryMidiBypassed) {
                forwardToNested(&item, event, bus, live);
            }
        }
        i += item.nested + 1;
    }
    return true;
}

bool T8MidiPart::takeParameter(int index, float& value, int& step)
{
    if (index < 0 || index >= getParameterCount(true))
        return false;
    const vxParameterInfo* info = getParameterInfo(index);
    // The caller gets the cleaned value back through the reference, and the step is worked out
    // from that same value. A parameter without a type reports step 0.
    value = saneNormalised(value, info);
    vxDSP::setParameter(index, value);
    step = info && info->type ? info->type->toIndex(value) : 0;
    return true;
}

int T8MidiPart::targetPartCount() const
{
    if (!m_targets)
        return 0;
    int count = 0;
    const int nested = m_targets->nested;
    for (int i = 1; i <= nested && m_targets[i].entry; i += m_targets[i].nested + 1)
        ++count;
    return count;
}

// Counts direct children from 0, muted ones included, so the last valid n is targetPartCount() -
// 1.
const PartListItem* T8MidiPart::targetPart(int n) const
{
    if (!m_targets || n < 0)
        return nullptr;
    const int nested = m_targets->nested;
    for (int i = 1; i <= nested && m_targets[i].entry; i += m_targets[i].nested + 1) {
        if (n-- == 0)
            return &m_targets[i];
    }
    return nullptr;
}

// Unlike handleEvent, this does not test solo, and a muted part's children get nothing.
void T8MidiPart::sendToTargetPart(int n, const unsigned char* event, int bus, bool live)
{
    const PartListItem* item = targetPart(n);
    const PartEntry* e = item ? item->entry : nullptr;
    if (!e || !e->object || !e->takesMidi || e->mute || partHandedOver(*e))
        return;
    if (MidiPartEventTap* tap = g_eventTap.load(std::memory_order_acquire))
        tap->eventSent(*this, event);
    e->object->handleEvent(event, bus, live);
}

T8MidiPartArp::T8MidiPartArp(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo) {}

bool T8MidiPartArp::postEvent(const PartEvent& event)
{
    switch (event.kind()) {
    case kEventStep:
    case kEventPitch:
    case kEventTimedMidi:
    case kEventPlayer:
        m_queue.insert(event);
        return true;
    case kEventQueueCommand:
        m_queue.execute(event);
        return true;
    default:
        // Other kinds do not wait in the queue: their bytes go straight to the target parts, as
        // live input on bus 0.
        return T8MidiPart::handleEvent(event.bytes, 0, true);
    }
}

void T8MidiPartArp::renderSubBlock(float**, int, unsigned*, int) {}

void T8MidiPartArp::handleDueEvent(int)
{
    // An override takes over the removal as well as the handling.
    m_queue.popHead();
}

void T8MidiPartArp::renderStretch(float** buffers, int frames, unsigned* flags, int offset)
{
    if (m_rendersItself)
        renderSubBlock(buffers, frames, flags, offset);
    else
        T8MidiPart::process(nullptr, buffers, frames, flags, offset);
}

// Renders up to each due time, handles the event there and goes on. With 64 frames and events due
// at 16 and 40, it renders 0 to 16, 16 to 40 and 40 to 64, handling one event at each cut.
void T8MidiPartArp::processWithEvents(float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames < 0)
        frames = 0;
    if (m_queue.empty()) {
        if (frames > 0)
            renderStretch(buffers, frames, flags, offset);
        m_queue.countDownLastStep(frames);
        return;
    }
    vxStreamInfo* info = m_streamInfo;
    const double startPosition = info ? info->position : 0.0;
    const double beatsPerSample = info ? info->positionStep : 0.0;
    std::int32_t due = m_queue.nextEventTime();
    int done = 0;
    int handled = 0;
    for (;;) {
        const int until = due < frames ? std::max(due, 0) : frames;
        // An event that is overdue, or due at the point already reached, renders nothing and is
        // handled at done.
        if (done < until) {
            renderStretch(buffers, until - done, flags, offset + done);
            // Moves the position along so that the next stretch starts at its own beat; it is put
            // back after the loop.
            if (info)
                info->position += (until - done) * beatsPerSample;
            done = until;
        }
        if (due >= frames)
            break;
        if (handled++ >= kMaxHandledPerBlock) {
            // A handler that keeps making events due now: render the rest of
            // the block and leave what is queued for the next one.
            if (done < frames) {
                renderStretch(buffers, frames - done, flags, offset + done);
                done = frames;
            }
            break;
        }
        // The count of removals is compared, not the queue's length, since a handler may take one
        // event off and put another in.
        const std::uint32_t removedBefore = m_queue.removedCount();
        handleDueEvent(done);
        // The handler must remove what it handled; one that took nothing off
        // would have the splitter call it for the same event for ever.
        if (m_queue.removedCount() == removedBefore)
            m_queue.popHead();
        due = m_queue.nextEventTime();
    }
    // Due times are measured from the start of the block, so an event due at 100 after 64 frames
    // is due at 36 in the next.
    m_queue.shiftDueTimes(frames);
    if (info)
        info->position = startPosition;
    m_queue.countDownLastStep(frames);
}

} // namespace Nox::T8
