/*
 * Answers requests for an integer id, either from a single component that knows just its own id or
 * from a compound that looks the id up in a map. Adding files a component under the id it reports
 * at that moment, and lookup and removal go by the same key. The map holds plain pointers, so a
 * registered component must outlive its entry.
 */
#include "engine/core/InterfaceComponent.h"

namespace nox {

CInterfaceComponent* CInterfaceComponent::queryInterface(const int& id)
{
    return id == m_interfaceId ? this : nullptr;
}

CInterfaceComponent* CInterfaceComponent::addInterface(CInterfaceComponent*) { return nullptr; }
bool CInterfaceComponent::removeInterfaceById(const int&) { return false; }
bool CInterfaceComponent::removeInterface(CInterfaceComponent*) { return false; }
void CInterfaceComponent::setOwner(CInterfaceComponent* owner) { m_owner = owner; }
bool CInterfaceComponent::isOwnedByItself() { return m_owner == nullptr || m_owner == this; }
int CInterfaceComponent::getInterfaceId() { return m_interfaceId; }
void CInterfaceComponent::setInterfaceId(int id) { m_interfaceId = id; }

CMappedInterfaceCompound::~CMappedInterfaceCompound()
{
    m_interfaces.clear();
}

CInterfaceComponent* CMappedInterfaceCompound::queryInterface(const int& id)
{
    if (id == getInterfaceId())
        return this;
    // The registered components are not asked in turn, so an id known only inside a nested
    // compound is not found.
    auto it = m_interfaces.find(id);
    return it == m_interfaces.end() ? nullptr : it->second;
}

CInterfaceComponent* CMappedInterfaceCompound::addInterface(CInterfaceComponent* component)
{
    if (!component)
        return nullptr;
    const int id = component->getInterfaceId();
    return addInterfaceWithId(component, id);
}

bool CMappedInterfaceCompound::removeInterfaceById(const int& id)
{
    return m_interfaces.erase(id) > 0;
}

bool CMappedInterfaceCompound::removeInterface(CInterfaceComponent* component)
{
    if (!component)
        return false;
    // Goes by the id the component reports now, so that id must not change between adding and
    // removing.
    return m_interfaces.erase(component->getInterfaceId()) > 0;
}

CInterfaceComponent* CMappedInterfaceCompound::addInterfaceWithId(CInterfaceComponent* component,
                                                                  const int& id)
{
    return m_interfaces.emplace(id, component).second ? component : nullptr;
}

int CMappedInterfaceCompound::removeAllInterfaces()
{
    const int count = static_cast<int>(m_interfaces.size());
    m_interfaces.clear();
    return count;
}

} // namespace nox
