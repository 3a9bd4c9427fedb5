#include "shell/Factory.h"

namespace nox {

FactoryRegistry& FactoryRegistry::instance()
{
    // Never destroyed: instances released after the statics still look here.
    static auto* registry = new FactoryRegistry;
    return *registry;
}

FactoryRegistry::CreatorMap& FactoryRegistry::creators(const std::string& typeKey)
{
    return m_types[typeKey];
}

bool FactoryRegistry::hasType(const std::string& typeKey) const
{
    return m_types.count(typeKey) != 0;
}

int FactoryRegistry::removeCreators(const std::string& typeKey, const std::string& name)
{
    return static_cast<int>(m_types[typeKey].erase(name));
}

} // namespace nox
