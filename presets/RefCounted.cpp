#include "presets/RefCounted.h"

namespace nox {

refcounted::refcounted() : m_liveness(new Liveness)
{
    m_liveness->object = this;
}

refcounted::~refcounted()
{
    // The record is shared with whoever holds it: mark it dead first, then
    // drop our own hold.
    std::int32_t expected = 1;
    m_liveness->alive.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    m_liveness->object = nullptr;
    if (m_liveness->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_liveness;
}

void refcounted::addRef()
{
    m_uses.fetch_add(1, std::memory_order_relaxed);
}

void refcounted::release()
{
    if (m_uses.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace nox
