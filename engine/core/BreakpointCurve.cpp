/*
 * Holds a curve of breakpoints that readers interpolate without a lock while writers replace it
 * whole. setData and free hand the new points, or none, to install, which publishes them under
 * m_writerMutex with one pointer exchange. Replaced points wait in m_retired until m_readers is
 * seen at 0, as a running read may still hold them. The reader's cursor remembers its last
 * segment, so nearby reads take few steps.
 */
#include "engine/core/BreakpointCurve.h"

#include "engine/core/DspHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

BreakpointCurve::BreakpointCurve()
{
    reset();
}

// Frees everything without looking at m_readers, so no read may be running or start later.
BreakpointCurve::~BreakpointCurve()
{
    delete m_current.load(std::memory_order_relaxed);
    for (Points* points : m_retired)
        delete points;
}

void BreakpointCurve::reset()
{
    // Set before setData, which gives this value to the single record of an empty curve.
    m_defaultValue.store(0.5f, std::memory_order_relaxed);
    setData(nullptr, 0);
}

bool BreakpointCurve::setData(const void* blob, int length)
{
    auto points = std::make_unique<Points>();
    if (!blob || length == 0) {
        points->count = 1;
        points->records = std::make_unique<Record[]>(1);
        points->records[0] = {1, defaultValue()};
    } else {
        if (length < kRecordSize || length > kRecordSize * kMaxRecords || length % kRecordSize != 0)
            return false;
        const int count = length / kRecordSize;
        points->count = count;
        points->records = std::make_unique<Record[]>(static_cast<size_t>(count));
        std::memcpy(points->records.get(), blob, static_cast<size_t>(length));
        // The first record's position field carries the record count, which also reveals the byte
        // order; readPoints therefore takes record 0 to stand at 0. A failure returns before
        // install and leaves the old curve in place.
        if (points->records[0].position != count) {
            byteSwap32(points->records.get(), count * 2);
            if (points->records[0].position != count)
                return false;
        }
    }
    install(std::move(points));
    return true;
}

void BreakpointCurve::free()
{
    install(nullptr);
}

void BreakpointCurve::install(std::unique_ptr<Points> points)
{
    std::lock_guard<std::mutex> lock(m_writerMutex);
    if (points) {
        if (++m_generation == 0) // 0 marks a cursor that has read nothing
            ++m_generation;
        points->generation = m_generation;
    }
    float lowest = defaultValue();
    float highest = lowest;
    if (points) {
        lowest = highest = points->records[0].value;
        for (int i = 0; i < points->count; ++i) {
            const float value = points->records[i].value;
            // One value that is not finite opens the bounds fully, since min and max cannot order
            // a NaN.
            if (!std::isfinite(value)) {
                lowest = -std::numeric_limits<float>::infinity();
                highest = std::numeric_limits<float>::infinity();
                break;
            }
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    m_lowest.store(lowest, std::memory_order_relaxed);
    m_highest.store(highest, std::memory_order_relaxed);
    // Room is made before the exchange, so the push_back below cannot throw and lose the old
    // points.
    m_retired.reserve(m_retired.size() + 1);
    // Sequentially consistent with the reader's count-then-load: once the
    // count is seen at 0 after this exchange, no read holds the old points.
    const std::uint32_t generation = points ? points->generation : 0;
    Points* previous = m_current.exchange(points.release(), std::memory_order_seq_cst);
    m_published.store(generation, std::memory_order_release);
    if (previous)
        m_retired.push_back(previous);
    reclaimRetired();
}

void BreakpointCurve::reclaimRetired()
{
    // Called with m_writerMutex held. If a read is under way, the points stay until a later
    // install.
    if (m_retired.empty() || m_readers.load(std::memory_order_seq_cst) != 0)
        return;
    for (Points* points : m_retired)
        delete points;
    m_retired.clear();
}

int BreakpointCurve::pendingFrees() const
{
    std::lock_guard<std::mutex> lock(m_writerMutex);
    return static_cast<int>(m_retired.size());
}

float BreakpointCurve::readPoints(BreakpointCursor& cursor, double x) const
{
    // Counted before the load; the other way round, a writer could see 0 and free the points
    // between the two steps. Each return path must count down again.
    m_readers.fetch_add(1, std::memory_order_seq_cst);
    const Points* points = m_current.load(std::memory_order_seq_cst);
    if (!points) {
        m_readers.fetch_sub(1, std::memory_order_release);
        return defaultValue();
    }

    const Record* records = points->records.get();
    const int last = points->count - 1;
    auto position = [records](int i) -> double { return i == 0 ? 0.0 : records[i].position; };

    int index = cursor.m_index;
    // Points replaced since the cursor's last read: its slope is stale.
    bool moved = cursor.m_generation != points->generation;
    cursor.m_generation = points->generation;
    if (index > last) {
        index = last;
        cursor.m_slope = 0.0f;
    } else if (index < 0) {
        index = 0;
        moved = true;
    }

    if (x < position(index)) {
        if (x < 0.0)
            x = 0.0;
        while (index > 0 && x < position(index)) {
            --index;
            moved = true;
        }
    } else {
        // An x exactly on the next point stays in this segment, which ends at that point's value.
        while (index < last && x > position(index + 1)) {
            ++index;
            moved = true;
        }
    }

    // With 0.2 at position 0 and 0.6 at position 4 the slope is 0.1, so x = 3 gives 0.5. From the
    // last point on the slope is 0, so the curve holds its last value.
    if (moved) {
        float slope = 0.0f;
        if (index < last) {
            const double span = position(index + 1) - position(index);
            if (span > 0.0)
                slope = static_cast<float>((records[index + 1].value - records[index].value) / span);
        }
        cursor.m_slope = slope;
    }
    cursor.m_index = index;
    cursor.m_start = position(index);
    cursor.m_end = index < last ? position(index + 1) : kEndless;
    cursor.m_base = records[index].value;
    const float result = static_cast<float>((x - cursor.m_start) * cursor.m_slope + cursor.m_base);
    // Nothing may read records after this, since a writer can then free the points.
    m_readers.fetch_sub(1, std::memory_order_release);
    return result;
}
