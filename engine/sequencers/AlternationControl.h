#pragma once
// "AlternationControl": makes repeated notes alternate between sample
// layers ("Zones", the note's layer selector) or between its target parts
// ("Parts"), like alternating strokes. A note in the key range that comes
// at least the minimum time after the last counted one moves on to the
// next alternative; after the maximum time it falls back to the first.
//
// Threads: MIDI, process and parameters on the audio thread. The Min Time
// and Max Time records follow the sync switches: each instance answers
// from records of its own, so one instance's switch never changes what
// another reports; getParameterInfo reads the switch from an atomic.
#include "engine/core/MidiPart.h"
#include "engine/core/ParameterTypes.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

// A time given as a note value (64th to a whole bar of 4/4), entry
// min(18, int(18 v + 0.5)). It reads and stores its value as a plain
// number, so a stored time reads back the same whether the sync switch is
// read before or after it.
class NoteValueTimeType : public vxParameterTypeFloat
{
public:
    static constexpr int kEntries = 19;
    NoteValueTimeType();

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    int toIndex(float x) const override;
    float fromIndex(int index) const override;
    float toPlain(float x) const override;
    const char* const* getChoices(int* count) const override;

    // Beats of the entry a value selects.
    static double beats(float x);
};

class AlternationControl : public T8MidiPart
{
public:
    enum Parameter
    {
        kMinTime = 0,
        kMaxTime = 1,
        kFirstAlt = 2,
        kNumAlt = 3,
        kReset = 4,
        kDest = 5,
        kLoKey = 6,
        kHiKey = 7,
        kSyncMinTime = 8,
        kSyncMaxTime = 9,
        kParameterCount = 10,
    };
    static constexpr int kRandomFirst = 8;
    static constexpr int kRandomAlternatives = 11; // a random start lies in 0..10
    static constexpr int kDataCurrentAlternative = 11;
    static constexpr int kLayerOffset = 28;

    AlternationControl(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    int currentAlternative() const { return m_current; }

private:
    void applyParameter(int index, float value, int step);
    void applyTime(int index);
    void reset(std::int64_t framesSinceNote);

    // This instance's records: the table, and Min/Max Time as note values.
    vxParameterInfo m_records[kParameterCount];
    vxParameterInfo m_syncedRecords[2];
    std::atomic<bool> m_synced[2] = {false, false};

    std::int64_t m_minTime = 0;
    std::int64_t m_maxTime = 0;
    std::int64_t m_framesSinceNote = 0;
    std::int32_t m_firstAlt = 0;
    std::int32_t m_resetCount = 0;
    std::int32_t m_current = 0;
    std::int32_t m_start = 0; // the alternative the last reset chose
    std::int32_t m_partCount = 0;
    std::int32_t m_lowBound = -1;
    std::int32_t m_highBound = 128;
    std::int32_t m_destination = 0;
    std::atomic<std::int32_t> m_currentAnswer{0};
    std::int32_t m_answer = 0;
};

} // namespace Nox::T8
