/*
 * Holds what effects share around their processing: note rates, silence handling, sample checks
 * and parameter records whose type can change while other threads read them. EffectRecords copies
 * the table once, then publishes for each index a pointer to the base record or to an alternate
 * with another type. Alternates are filled in place and never moved or reused, so a pointer handed
 * out stays valid as long as the object lives.
 */
#include "engine/core/EffectFrame.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

// Exact single-precision thirds.
const float RateNoteCycles[kRateNoteCount] = {
    0.125f, 1.0f / 6.0f, 0.2f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
    0.75f,  1.0f,        4.0f / 3.0f, 1.5f, 2.0f,  8.0f / 3.0f, 3.0f, 4.0f,
};

// Same order as RateNoteCycles, which counts cycles per quarter note: 4D lasts 1.5 quarters, hence
// 2/3 there.
const char* const kRateNoteNames = "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16";

vxParameterTypeString& rateNoteChoices()
{
    static vxParameterTypeString type(kRateNoteNames);
    return type;
}

namespace EffectSilence {

void clearUnrendered(float** buffers, int channels, int frames, int offset, unsigned flags)
{
    // Both flags must be set; with either one clear the buffers keep their contents.
    if (!buffers || frames <= 0 || !(flags & kProcessNoInput) || !(flags & kProcessNoOutput))
        return;
    for (int c = 0; c < channels; ++c) {
        if (buffers[c])
            std::memset(buffers[c] + offset, 0, sizeof(float) * size_t(frames));
    }
}

void rescanTail(float* const* buffers, int channels, int frames, int offset, unsigned flagsAtStart, int& countdown,
                int tail, float level)
{
    if (!(flagsAtStart & kProcessNoInput) || !buffers)
        return;
    for (int c = 0; c < channels; ++c) {
        const float* x = buffers[c];
        if (!x)
            continue;
        for (int i = offset; i < offset + frames; ++i) {
            // Strictly above, so a sample exactly at level counts as silent. One louder sample in
            // any channel restores the whole tail, so the scan can stop there.
            if (std::fabs(x[i]) > level) {
                countdown = tail;
                return;
            }
        }
    }
}

} // namespace EffectSilence

namespace EffectSamples {

bool allFinite(const float* const* buffers, int channels, int frames, int offset)
{
    // Gathered with &= instead of an early return, which keeps the inner loop free of branches. A
    // NaN fails the comparison just as infinity does.
    bool finite = true;
    for (int c = 0; c < channels; ++c) {
        if (const float* x = buffers[c]) {
            for (int i = offset; i < offset + frames; ++i)
                finite &= std::fabs(x[i]) <= FLT_MAX;
        }
    }
    return finite;
}

bool flushOutput(float* const* buffers, int channels, int frames, int offset)
{
    bool finite = true;
    for (int c = 0; c < channels; ++c) {
        if (float* x = buffers[c]) {
            for (int i = offset; i < offset + frames; ++i) {
                const float a = std::fabs(x[i]);
                finite &= a <= FLT_MAX;
                // Denormals become 0. A NaN or infinity is not below FLT_MIN, so it stays in the
                // buffer and shows only in the result.
                x[i] = a < FLT_MIN ? 0.0f : x[i];
            }
        }
    }
    return finite;
}

} // namespace EffectSamples

// A null table or negative count gives an empty set: every index is then refused, though the
// arrays still get one element.
EffectRecords::EffectRecords(const vxParameterInfo* table, int count)
    : m_records(new vxParameterInfo[size_t(std::max(count, 1))]()), m_count(table ? std::max(count, 0) : 0)
{
    if (m_count > 0)
        std::copy(table, table + m_count, m_records.get());
    m_current.reset(new std::atomic<const vxParameterInfo*>[size_t(std::max(m_count, 1))]);
    for (int i = 0; i < m_count; ++i)
        m_current[size_t(i)].store(&m_records[size_t(i)], std::memory_order_relaxed);
    // Fixed for the object's lifetime, as published pointers lead into this array; 12 parameters
    // give 32 slots.
    m_capacity = 2 * m_count + 8;
    m_alternates.reset(new Alternate[size_t(m_capacity)]);
}

const vxParameterInfo* EffectRecords::record(int index) const
{
    return index >= 0 && index < m_count ? m_current[size_t(index)].load(std::memory_order_acquire) : nullptr;
}

const vxParameterInfo* EffectRecords::withType(int index, vxParameterType* type)
{
    if (index < 0 || index >= m_count)
        return nullptr;
    const vxParameterInfo* chosen = &m_records[size_t(index)];
    if (chosen->type != type) {
        chosen = nullptr;
        // The counter can pass the capacity, because a claim that finds no room is not taken back.
        const int claimed = std::min(m_claimed.load(std::memory_order_acquire), m_capacity);
        for (int a = 0; a < claimed && !chosen; ++a) {
            const Alternate& alt = m_alternates[size_t(a)];
            if (alt.ready.load(std::memory_order_acquire) && alt.index == index && alt.record.type == type)
                chosen = &alt.record;
        }
        if (!chosen) {
            // Two threads may fill the same pair twice: both copies are whole.
            // Full room (never met: it covers every switch) keeps the record.
            if (claimed >= m_capacity)
                return record(index);
            // The increment gives each thread a slot of its own; searches skip that slot until
            // ready is set.
            const int a = m_claimed.fetch_add(1, std::memory_order_acq_rel);
            if (a >= m_capacity)
                return record(index);
            Alternate& alt = m_alternates[size_t(a)];
            const vxParameterInfo& base = m_records[size_t(index)];
            alt.index = index;
            // Field by field: setDefault may store the default meanwhile.
            alt.record.index = base.index;
            alt.record.key = base.key;
            alt.record.controlHint = base.controlHint;
            __atomic_load(&base.defaultValue, &alt.record.defaultValue, __ATOMIC_RELAXED);
            alt.record.label = base.label;
            alt.record.type = type;
            alt.record.help = base.help;
            alt.record.flags = base.flags;
            alt.record.shortLabel = base.shortLabel;
            // Released after the last field, so a thread that reads true with acquire also sees
            // the complete record.
            alt.ready.store(true, std::memory_order_release);
            chosen = &alt.record;
        }
    }
    // Pairs with the acquire load in record(), which may run on another thread.
    m_current[size_t(index)].store(chosen, std::memory_order_release);
    return chosen;
}

void EffectRecords::setBaseType(int index, vxParameterType* type)
{
    // A plain write to the base record, so no other thread may be reading the type meanwhile.
    if (index >= 0 && index < m_count)
        m_records[size_t(index)].type = type;
}

void EffectRecords::setDefault(int index, float value)
{
    if (index < 0 || index >= m_count)
        return;
    // The base comes first, since alternates made later copy their default from it.
    __atomic_store(&m_records[size_t(index)].defaultValue, &value, __ATOMIC_RELAXED);
    const int claimed = std::min(m_claimed.load(std::memory_order_acquire), m_capacity);
    for (int a = 0; a < claimed; ++a) {
        Alternate& alt = m_alternates[size_t(a)];
        if (alt.ready.load(std::memory_order_acquire) && alt.index == index)
            __atomic_store(&alt.record.defaultValue, &value, __ATOMIC_RELAXED);
    }
}

} // namespace Nox::T8
