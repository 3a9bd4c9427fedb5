#pragma once
// Objects that answer requests by integer interface id. A mapped compound
// hands out the components registered with it; it owns none of them.
#include "engine/core/Node.h"

#include <map>

namespace nox {

class CInterfaceComponent : public IObject
{
public:
    explicit CInterfaceComponent(int interfaceId = 0) : m_interfaceId(interfaceId) {}
    ~CInterfaceComponent() override = default;

    virtual CInterfaceComponent* queryInterface(const int& id);
    virtual CInterfaceComponent* addInterface(CInterfaceComponent* component);
    virtual bool removeInterfaceById(const int& id);
    virtual bool removeInterface(CInterfaceComponent* component);
    virtual void setOwner(CInterfaceComponent* owner);
    virtual bool isOwnedByItself();
    virtual int getInterfaceId();
    virtual void setInterfaceId(int id);

    CInterfaceComponent* getOwner() const { return m_owner; }

private:
    CInterfaceComponent* m_owner = nullptr;
    int m_interfaceId;
};

class CInterfaceCompound : public CInterfaceComponent
{
public:
    using CInterfaceComponent::CInterfaceComponent;
};

class CMappedInterfaceCompound : public CInterfaceCompound
{
public:
    using CInterfaceCompound::CInterfaceCompound;
    ~CMappedInterfaceCompound() override;

    CInterfaceComponent* queryInterface(const int& id) override;
    CInterfaceComponent* addInterface(CInterfaceComponent* component) override;
    bool removeInterfaceById(const int& id) override;
    bool removeInterface(CInterfaceComponent* component) override;
    // Null, and the map unchanged, when the id is taken.
    virtual CInterfaceComponent* addInterfaceWithId(CInterfaceComponent* component, const int& id);
    // Number of entries before the call.
    virtual int removeAllInterfaces();

private:
    std::map<int, CInterfaceComponent*> m_interfaces;
};

} // namespace nox
