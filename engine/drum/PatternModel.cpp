/*
 * Keeps callbacks with their user data in order and calls them with a change code; a pair added
 * twice is called twice.
 */
#include "engine/drum/PatternModel.h"

namespace Nox::T8 {

int PatternListenerList::add(PatternCallback callback, void* userData)
{
    m_listeners.push_back({callback, userData});
    return count();
}

void PatternListenerList::remove(PatternCallback callback, void* userData)
{
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->callback == callback && it->userData == userData) {
            // Erasing invalidates the iterator, so the loop must end here.
            m_listeners.erase(it);
            return;
        }
    }
}

void PatternListenerList::notify(int code) const
{
    for (const PatternListener& l : m_listeners)
        if (l.callback)
            l.callback(l.userData, code);
}

} // namespace Nox::T8
