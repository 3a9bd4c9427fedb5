#include "engine/core/EffectFrame.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Nox::T8 {

// Exact single-precision thirds.
const float RateNoteCycles[kRateNoteCount] = {
    0.125f, 1.0f / 6.0f, 0.2f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
    0.75f,  1.0f,        4.0f / 3.0f, 1.5f, 2.0f,  8.0f / 3.0f, 3.0f, 4.0f,
};

const char* const kRateNoteNames = "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16";

vxParameterTypeString& rateNoteChoices()
{
    static vxParameterTypeString type(kRateNoteNames);
    return type;
}

namespace EffectSilence {

void clearUnrendered(float** buffers, int channels, int frames, int offset, unsigned flags)
{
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
            if (std::fabs(x[i]) > level) {
                countdown = tail;
                return;
            }
        }
    }
}

} // namespace EffectSilence

EffectRecords::EffectRecords(const vxParameterInfo* table, int count)
    : m_records(new vxParameterInfo[size_t(std::max(count, 1))]()), m_count(table ? std::max(count, 0) : 0)
{
    if (m_count > 0)
        std::copy(table, table + m_count, m_records.get());
}

vxParameterInfo* EffectRecords::record(int index)
{
    return index >= 0 && index < m_count ? &m_records[size_t(index)] : nullptr;
}

const vxParameterInfo* EffectRecords::withType(int index, vxParameterType* type)
{
    vxParameterInfo* r = record(index);
    // Stored whole: another thread may read the record's type at any time.
    if (r)
        __atomic_store_n(&r->type, type, __ATOMIC_RELAXED);
    return r;
}

void EffectRecords::setDefault(int index, float value)
{
    if (vxParameterInfo* r = record(index))
        __atomic_store(&r->defaultValue, &value, __ATOMIC_RELAXED);
}

} // namespace Nox::T8
