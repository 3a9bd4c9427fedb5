#pragma once
// The base of every module that emits MIDI inside a patch, and the base of
// those that play queued events at exact sample positions.
//
// Threads: construction and 'T8pc' on the non-audio side (the patch hands
// over a new target list only between blocks, on the audio thread, when it
// adopts a new part list); handleEvent, process, postEvent and the splitter
// on the audio thread: no locks, no allocation.
#include "engine/core/EventQueue.h"
#include "engine/core/Part.h"
#include "engine/core/vxDSP.h"

#include <cstdint>

namespace Nox::T8 {

class T8Patch;

// Delivers an event to the entries nested under `owner` by the forwarding
// rule: every entry that takes MIDI and is not muted gets it; a muted
// category-1 entry passes it on to its own nested entries. No solo test.
void forwardToNested(const PartListItem* owner, const unsigned char* event, int bus, bool live);

class T8MidiPart;

// Sees every event a MIDI part hands to its targets, on the audio thread, so
// a render tool or a test can check a MIDI part without an instrument behind
// it: those sent through T8MidiPart::handleEvent, and those a muted part
// passes straight on to its own targets (forwardToNested), as sent by that
// part. One tap per process, set before processing starts; a plug-in sets none.
class MidiPartEventTap
{
public:
    virtual ~MidiPartEventTap() = default;
    virtual void eventSent(const T8MidiPart& part, const unsigned char* event) = 0;
};
void setMidiPartEventTap(MidiPartEventTap* tap);

class T8MidiPart : public vxDSP
{
public:
    T8MidiPart(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    // 'T8pc' stores the part's own list item; its nested items are the targets.
    bool setData(int id, const void* data, int length) override;
    void transportChanged(int kind, float value) override;
    // Renders the targets in place, each through the patch's part step.
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // Delivers the event to the targets by mute, solo and category; false
    // while no target list has been handed over.
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    T8Patch* patch() const { return m_patch; }
    const PartListItem* targets() const { return m_targets; }

    // Top-level entries of the target list (each followed by its own nested ones).
    int targetPartCount() const;
    // The n-th top-level target entry, or null.
    const PartListItem* targetPart(int n) const;
    // Delivers the event to that one entry alone, unless it is muted or
    // takes no MIDI; the tap sees it as sent by this part.
    void sendToTargetPart(int n, const unsigned char* event, int bus, bool live);

protected:
    // Takes a parameter value as every MIDI part does: made sane, stored
    // and announced, with its step index by the record's type (0 for a
    // record without one). False when the index has no record.
    bool takeParameter(int index, float& value, int& step);

    T8Patch* m_patch = nullptr;
    const PartListItem* m_targets = nullptr;
    const std::uint8_t* m_soloActive = nullptr;
};

class T8MidiPartArp : public T8MidiPart
{
public:
    // Calls the due-event handler at most this often per block, so a handler
    // that keeps posting events due now cannot keep the block from ending.
    static constexpr int kMaxHandledPerBlock = 4 * PartEventQueue::kCapacity;

    T8MidiPartArp(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    // Queues kinds 0x10, 0x30, 0x80 and 0xA0, executes kind 0x70 and hands
    // every other kind straight to the targets.
    bool postEvent(const PartEvent& event);
    std::int32_t nextEventTime() const { return m_queue.nextEventTime(); }

    // The block splitter: renders up to each due event, lets the part act on
    // it, and goes on; due times then move on by the block.
    void processWithEvents(float** buffers, int frames, unsigned* flags, int offset);

    // A part that renders itself does it here (rendersItself set).
    virtual void renderSubBlock(float** buffers, int frames, unsigned* flags, int offset);
    // Acts on the event at the queue's head, due at `offset`, and removes it.
    // An override that leaves the event in place has it removed for it.
    virtual void handleDueEvent(int offset);

    PartEventQueue& queue() { return m_queue; }
    const PartEventQueue& queue() const { return m_queue; }

protected:
    PartEventQueue m_queue;
    std::uint8_t m_rendersItself = 0;

private:
    void renderStretch(float** buffers, int frames, unsigned* flags, int offset);
};

} // namespace Nox::T8
