/*
 * Declares a reference-counted factory that keeps copies of its class descriptions and shares the
 * host context by reference. It starts with one reference, which belongs to its creator, and
 * deletes itself when release reaches 0, so it has to be made with new.
 */
#pragma once
// Helper factory: a list of classes, each with its description and a create
// function answering a new object (one reference) as FUnknown.
#include "platform/vst3/Interfaces.h"

#include <atomic>
#include <vector>

namespace Steinberg {

class CPluginFactory : public IPluginFactory3
{
public:
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    virtual ~CPluginFactory();

    CPluginFactory(const CPluginFactory&) = delete;
    CPluginFactory& operator=(const CPluginFactory&) = delete;

    bool registerClass(const PClassInfo2& info, CreateFunction create, void* context = nullptr);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

    // Borrowed pointer: no reference is added for the caller. Null until a context is set.
    FUnknown* hostContext() const { return m_hostContext; }

private:
    struct Entry
    {
        PClassInfo2 info;
        CreateFunction create;
        // Handed back unchanged to create; the factory never frees it, so it must stay valid while
        // objects can be created.
        void* context;
    };
    const Entry* entry(int32 index) const;

    std::atomic<uint32> m_refCount{1};
    PFactoryInfo m_info;
    std::vector<Entry> m_classes;
    FUnknown* m_hostContext = nullptr;
};

} // namespace Steinberg
