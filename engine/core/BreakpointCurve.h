#pragma once
// A piecewise-linear curve loaded from a blob of 8-byte records and read by
// cursors. Record 0 holds the record count (int32) and the value at position
// 0 (float32); records 1 to count - 1 hold an int32 position and a float32
// value, positions increasing. Blobs of either byte order are accepted.
//
// Threads: reset, setData and free run on one non-audio thread at a time
// (they allocate and free). valueAt may run at the same time on any number
// of other threads (the audio thread); it takes no lock and allocates
// nothing. Replaced points are retired and freed by a later writer call once
// no read is in progress, so any number of updates within one audio block is
// safe. The owner destroys the curve only when no read can run.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class BreakpointCurve;

// One reader's place on a curve: the current segment and its slope. Each
// user (for example each voice layer) keeps its own cursor.
class BreakpointCursor
{
public:
    explicit BreakpointCursor(const BreakpointCurve* curve = nullptr)
        : m_curve(curve)
    {
    }
    // Null curve reads 0.
    float valueAt(double x);
    // Whether a read at x, and at any later x, gives the value of the last
    // read: the points are those it read and x lies in their last segment
    // (which is flat). A null curve always reads 0.
    bool settledAt(double x) const;
    const BreakpointCurve* curve() const { return m_curve; }
    int index() const { return m_index; }

private:
    friend class BreakpointCurve;
    const BreakpointCurve* m_curve;
    std::int32_t m_index = 0;
    float m_slope = 0.0f;
    // Which points the slope belongs to; 0 before the first read.
    std::uint32_t m_generation = 0;
    // The current segment as last read: reads within it while the points
    // stay the same need not touch the shared points at all.
    float m_base = 0.0f;
    double m_start = 0.0;
    double m_end = -1.0;
};

class BreakpointCurve
{
public:
    static constexpr int kRecordSize = 8;
    static constexpr int kMaxRecords = 1000;

    // Holds the one-record curve of value 0.5.
    BreakpointCurve();
    ~BreakpointCurve();
    BreakpointCurve(const BreakpointCurve&) = delete;
    BreakpointCurve& operator=(const BreakpointCurve&) = delete;

    // Default value 0.5 and a single point of it.
    void reset();
    // Null or length 0 installs a single point at the default value. A
    // length that is not a multiple of 8 within 8..8000, or a count that
    // matches the record number in neither byte order, is refused (false)
    // and the curve keeps its points.
    bool setData(const void* blob, int length);
    // Drops the points; reads then give the default value.
    void free();

    float valueAt(BreakpointCursor& cursor, double x) const
    {
        // Still within the segment of the last read on the same points: the
        // cursor's copy gives the same value without the reader count (two
        // locked instructions, three times per voice every 32 samples) or a
        // call.
        if (cursor.m_generation != 0 && x >= cursor.m_start && x <= cursor.m_end &&
            m_published.load(std::memory_order_acquire) == cursor.m_generation)
            return static_cast<float>((x - cursor.m_start) * cursor.m_slope + cursor.m_base);
        return readPoints(cursor, x);
    }

    bool settled(const BreakpointCursor& cursor, double x) const
    {
        return cursor.m_generation != 0 && x >= cursor.m_start && cursor.m_end == kEndless &&
               m_published.load(std::memory_order_acquire) == cursor.m_generation;
    }
    static constexpr double kEndless = std::numeric_limits<double>::infinity();

    float defaultValue() const { return m_defaultValue.load(std::memory_order_relaxed); }
    // The least and the greatest value a read of the current points gives
    // (reads interpolate between values, so up to rounding): the default
    // value without points, infinities when a value is not finite.
    float lowest() const { return m_lowest.load(std::memory_order_relaxed); }
    float highest() const { return m_highest.load(std::memory_order_relaxed); }
    // Replaced point arrays still waiting for readers to move on.
    int pendingFrees() const;

private:
    struct Record
    {
        std::int32_t position;
        float value;
    };
    struct Points
    {
        std::uint32_t generation;
        int count;
        std::unique_ptr<Record[]> records;
    };

    // valueAt outside the cursor's segment: finds the point's segment.
    float readPoints(BreakpointCursor& cursor, double x) const;
    void install(std::unique_ptr<Points> points);
    void reclaimRetired();

    std::atomic<Points*> m_current{nullptr};
    // The generation of m_current's points, 0 while there are none.
    std::atomic<std::uint32_t> m_published{0};
    mutable std::atomic<int> m_readers{0};
    std::atomic<float> m_defaultValue{0.5f};
    std::atomic<float> m_lowest{0.5f};
    std::atomic<float> m_highest{0.5f};
    mutable std::mutex m_writerMutex; // writers only; never taken by valueAt
    std::vector<Points*> m_retired;
    std::uint32_t m_generation = 0;
};

inline float BreakpointCursor::valueAt(double x)
{
    return m_curve ? m_curve->valueAt(*this, x) : 0.0f;
}

inline bool BreakpointCursor::settledAt(double x) const
{
    return !m_curve || m_curve->settled(*this, x);
}
