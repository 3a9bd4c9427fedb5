/*
 * Switches parameter groups on or off; a toggle turns any nonzero enabled value into 0, and
 * setting all groups stores the caller's int unchanged, so it need not be 0 or 1.
 */
#include "engine/drum/AbstractRandomizerModel.h"

namespace Nox::T8 {

AbstractRandomizerModel::~AbstractRandomizerModel() = default;

void AbstractRandomizerModel::setGroupEnabled(int n, int mode)
{
    if (n < 0 || n >= static_cast<int>(m_groups.size()))
        return;
    int& enabled = m_groups[static_cast<size_t>(n)].enabled;
    switch (mode) {
    case 0: enabled = 0; break;
    case 1: enabled = 1; break;
    case 2: enabled = enabled ? 0 : 1; break;
    default: break;
    }
}

void AbstractRandomizerModel::setAllGroupsEnabled(int value)
{
    for (RandomizerGroup& group : m_groups)
        group.enabled = value;
}

} // namespace Nox::T8
