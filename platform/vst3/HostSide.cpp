/*
 * Bodies of the objects a host passes to a plug-in: a growable byte stream with one position
 * shared by reads and writes, per-parameter point queues gathered in a change list, and an event
 * list. A change goes from addChange to addParameterData, which finds or takes a queue, and on to
 * addPoint. The lists refuse additions at capacity instead of growing. Queues are recycled:
 * clearing the change list resets a count, and a queue is emptied when it is next taken.
 */
#include "platform/vst3/HostSide.h"

#include <algorithm>
#include <limits>

namespace Steinberg {

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IBStream>(this, iid, obj) || answerInterface<ISizeableStream>(this, iid, obj))
        return kResultOk;
    // FUnknown is reachable through both bases, so a direct cast would be ambiguous. Going through
    // IBStream gives repeated requests the same identity pointer.
    if (FUnknown::iid.equals(iid)) {
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead)
        *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer))
        return kInvalidArgument;
    // A seek may leave the position past the end, hence the floor at 0. With 10 bytes, position 8
    // and a request for 4, count is 2 and the result is still kResultOk, so callers detect the end
    // from numBytesRead.
    const int64 available = std::max<int64>(0, static_cast<int64>(m_bytes.size()) - m_position);
    const int32 count = static_cast<int32>(std::min<int64>(numBytes, available));
    if (count > 0)
        std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(count));
    m_position += count;
    if (numBytesRead)
        *numBytesRead = count;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer))
        return kInvalidArgument;
    // Position 12 in a 10-byte stream plus 4 bytes gives end 16, and the resize zeroes the gap at
    // bytes 10 and 11. Overwriting earlier bytes does not truncate the rest.
    const size_t end = static_cast<size_t>(m_position) + static_cast<size_t>(numBytes);
    if (end > m_bytes.size())
        m_bytes.resize(end);
    if (numBytes > 0)
        std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(numBytes));
    m_position += numBytes;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 target = pos;
    if (mode == kIBSeekCur)
        target = m_position + pos;
    else if (mode == kIBSeekEnd)
        target = static_cast<int64>(m_bytes.size()) + pos;
    else if (mode != kIBSeekSet)
        return kInvalidArgument;
    // Positions past the end are accepted; a negative one leaves the old position in place. From
    // the end of 10 bytes, pos -4 gives 6.
    if (target < 0)
        return kResultFalse;
    m_position = target;
    if (result)
        *result = m_position;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = m_position;
    return kResultOk;
}

tresult MemoryStream::getStreamSize(int64& size)
{
    size = static_cast<int64>(m_bytes.size());
    return kResultOk;
}

tresult MemoryStream::setStreamSize(int64 size)
{
    if (size < 0)
        return kInvalidArgument;
    // Growth appends zeros. Shrinking leaves m_position alone, so it may end up past the new end,
    // where reads return 0 bytes.
    m_bytes.resize(static_cast<size_t>(size));
    return kResultOk;
}

namespace Vst {

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IParamValueQueue>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj)))
        return kResultOk;
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return kResultFalse;
    sampleOffset = m_points[static_cast<size_t>(index)].offset;
    value = m_points[static_cast<size_t>(index)].value;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Testing capacity first keeps push_back from reallocating. Points stay in call order, with no
    // sorting or merging of equal offsets.
    if (m_points.size() >= m_points.capacity())
        return kResultFalse;
    m_points.push_back({sampleOffset, value});
    index = getPointCount() - 1;
    return kResultOk;
}

ParameterChanges::ParameterChanges(int32 maxQueues, int32 pointsPerQueue)
{
    // Reserving first avoids moving queues during the loop. The vector's size is fixed afterwards,
    // so later additions do not invalidate queue pointers already handed out.
    m_queues.reserve(static_cast<size_t>(maxQueues));
    for (int32 i = 0; i < maxQueues; ++i)
        m_queues.emplace_back(pointsPerQueue);
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IParameterChanges>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj)))
        return kResultOk;
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= m_used)
        return nullptr;
    return &m_queues[static_cast<size_t>(index)];
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    // Search stops at m_used because queues beyond it may still hold ids from before the last
    // clear().
    for (int32 i = 0; i < m_used; ++i) {
        if (m_queues[static_cast<size_t>(i)].getParameterId() == id) {
            index = i;
            return &m_queues[static_cast<size_t>(i)];
        }
    }
    if (m_used >= static_cast<int32>(m_queues.size()))
        return nullptr;
    index = m_used++;
    // Drops the points left from earlier use, which clear() does not touch; the queue's capacity
    // stays.
    m_queues[static_cast<size_t>(index)].reset(id);
    return &m_queues[static_cast<size_t>(index)];
}

bool ParameterChanges::addChange(ParamID id, int32 sampleOffset, ParamValue value)
{
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    int32 point = 0;
    return queue && queue->addPoint(sampleOffset, value, point) == kResultOk;
}

tresult EventList::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IEventList>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj)))
        return kResultOk;
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

tresult EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= getEventCount())
        return kResultFalse;
    e = m_events[static_cast<size_t>(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e)
{
    if (m_events.size() >= m_events.capacity())
        return kResultFalse;
    // A shallow copy: pointers inside data or text events still refer to the sender's memory.
    m_events.push_back(e);
    return kResultOk;
}

Event EventList::noteOn(int32 offset, int16 channel, int16 pitch, float velocity)
{
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn = NoteOnEvent{channel, pitch, 0.0f, velocity, -1, -1};
    return e;
}

Event EventList::noteOff(int32 offset, int16 channel, int16 pitch)
{
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    // Velocity precedes noteId and tuning comes last here, unlike in NoteOnEvent, where tuning
    // precedes velocity.
    e.noteOff = NoteOffEvent{channel, pitch, 0.0f, -1, 0.0f};
    return e;
}

} // namespace Vst
} // namespace Steinberg
