#pragma once
// Process-wide registries of creator functions by name. The shell creates
// the objects a product supplies (the init object, the plug-in object, the
// editor's pages) by name, never by class.
//
// Products register through an explicit function called from one place at
// load (a static initialiser in a static library may be dropped by the
// linker). Registration and removal happen before and after any host call;
// creation runs on the host's UI thread and the editor's thread. The maps
// take no lock.
#include <map>
#include <string>
#include <typeinfo>

namespace nox {

class FactoryRegistry
{
public:
    using Creator = void (*)();
    using CreatorMap = std::map<std::string, Creator>;

    // The one registry, made on first use.
    static FactoryRegistry& instance();

    // The creator map of a registry type; made empty on first use.
    CreatorMap& creators(const std::string& typeKey);
    bool hasType(const std::string& typeKey) const;
    // Erases every entry equal to the name; answers how many went.
    int removeCreators(const std::string& typeKey, const std::string& name);

private:
    FactoryRegistry() = default;
    std::map<std::string, CreatorMap> m_types;
};

// Creators without arguments.
template <class T>
class CFactory
{
public:
    using Creator = T* (*)();

    static CFactory& instance()
    {
        static CFactory registry;
        FactoryRegistry::instance().creators(typeKey());
        return registry;
    }

    // Replaces an earlier creator of the same name.
    void registerCreator(const std::string& name, Creator creator)
    {
        FactoryRegistry::instance().creators(typeKey())[name] = reinterpret_cast<FactoryRegistry::Creator>(creator);
    }

    void unregisterCreator(const std::string& name)
    {
        FactoryRegistry::instance().removeCreators(typeKey(), name);
    }

    // Null for a name that is not registered.
    T* create(const std::string& name)
    {
        auto& map = FactoryRegistry::instance().creators(typeKey());
        auto it = map.find(name);
        if (it == map.end() || !it->second)
            return nullptr;
        return reinterpret_cast<Creator>(it->second)();
    }

    static std::string typeKey() { return typeid(CFactory*).name(); }

private:
    CFactory() = default;
};

// Creators taking one argument.
template <class T, class A>
class CFactory1
{
public:
    using Creator = T* (*)(A);

    static CFactory1& instance()
    {
        static CFactory1 registry;
        FactoryRegistry::instance().creators(typeKey());
        return registry;
    }

    void registerCreator(const std::string& name, Creator creator)
    {
        FactoryRegistry::instance().creators(typeKey())[name] = reinterpret_cast<FactoryRegistry::Creator>(creator);
    }

    void unregisterCreator(const std::string& name)
    {
        FactoryRegistry::instance().removeCreators(typeKey(), name);
    }

    T* create(const std::string& name, A argument)
    {
        auto& map = FactoryRegistry::instance().creators(typeKey());
        auto it = map.find(name);
        if (it == map.end() || !it->second)
            return nullptr;
        return reinterpret_cast<Creator>(it->second)(argument);
    }

    static std::string typeKey() { return typeid(CFactory1*).name(); }

private:
    CFactory1() = default;
};

} // namespace nox
