#pragma once
// The host's side of the calls: a memory byte stream and the parameter-change
// and event lists handed to process. Hosts (tools, tests, benchmarks) own
// these objects; their reference counts do not delete them. The lists keep
// the capacity given at construction, so filling and clearing them
// allocates nothing.
#include "platform/vst3/Interfaces.h"

#include <vector>

namespace Steinberg {

class MemoryStream : public IBStream, public ISizeableStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;
    tresult getStreamSize(int64& size) override;
    tresult setStreamSize(int64 size) override;

    const std::vector<char>& bytes() const { return m_bytes; }
    void rewind() { m_position = 0; }

private:
    std::vector<char> m_bytes;
    int64 m_position = 0;
};

namespace Vst {

class ParamValueQueue final : public IParamValueQueue
{
public:
    explicit ParamValueQueue(int32 capacity = 16) { m_points.reserve(static_cast<size_t>(capacity)); }

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    ParamID getParameterId() override { return m_id; }
    int32 getPointCount() override { return static_cast<int32>(m_points.size()); }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    // Refused when the capacity is used up.
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    void reset(ParamID id)
    {
        m_id = id;
        m_points.clear();
    }

private:
    struct Point
    {
        int32 offset;
        ParamValue value;
    };
    ParamID m_id = kNoParamId;
    std::vector<Point> m_points;
};

class ParameterChanges final : public IParameterChanges
{
public:
    explicit ParameterChanges(int32 maxQueues = 64, int32 pointsPerQueue = 16);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    int32 getParameterCount() override { return m_used; }
    IParamValueQueue* getParameterData(int32 index) override;
    // The queue of the id, made when there is none; null when all are taken.
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;

    void clear() { m_used = 0; }
    // Adds one point to the queue of id; false when there is no room.
    bool addChange(ParamID id, int32 sampleOffset, ParamValue value);

private:
    std::vector<ParamValueQueue> m_queues;
    int32 m_used = 0;
};

class EventList : public IEventList
{
public:
    explicit EventList(int32 capacity = 512) { m_events.reserve(static_cast<size_t>(capacity)); }

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    int32 getEventCount() override { return static_cast<int32>(m_events.size()); }
    tresult getEvent(int32 index, Event& e) override;
    // Refused when the capacity is used up.
    tresult addEvent(Event& e) override;

    void clear() { m_events.clear(); }
    static Event noteOn(int32 offset, int16 channel, int16 pitch, float velocity);
    static Event noteOff(int32 offset, int16 channel, int16 pitch);

private:
    std::vector<Event> m_events;
};

} // namespace Vst
} // namespace Steinberg
