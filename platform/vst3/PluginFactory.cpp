/*
 * Lets a host list the registered plug-in classes and create objects of them. registerClass fills
 * m_classes; the host then counts the entries, reads their descriptions by index and hands a class
 * id to createInstance, which searches the same list. The factory counts its own references and
 * holds one on the host context until that is replaced or the factory is destroyed.
 */
#include "platform/vst3/PluginFactory.h"

#include "platform/vst3/Strings.h"

namespace Steinberg {

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : m_info(info) {}

CPluginFactory::~CPluginFactory()
{
    if (m_hostContext)
        m_hostContext->release();
}

bool CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context)
{
    // Refusing a null function here lets createInstance call e.create without a check.
    if (!create)
        return false;
    m_classes.push_back(Entry{info, create, context});
    return true;
}

tresult CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IPluginFactory3>(this, iid, obj) || answerInterface<IPluginFactory2>(this, iid, obj) ||
        answerInterface<IPluginFactory>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

uint32 CPluginFactory::addRef() { return ++m_refCount; }

uint32 CPluginFactory::release()
{
    // The count is kept in a local because m_refCount is gone once the object has deleted itself.
    const uint32 count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = m_info;
    return kResultOk;
}

int32 CPluginFactory::countClasses() { return static_cast<int32>(m_classes.size()); }

// Answers null outside 0 to size - 1. The pointer goes into the vector, so it holds only until
// registerClass adds another class.
const CPluginFactory::Entry* CPluginFactory::entry(int32 index) const
{
    if (index < 0 || index >= static_cast<int32>(m_classes.size()))
        return nullptr;
    return &m_classes[static_cast<size_t>(index)];
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const Entry* e = entry(index);
    if (!info)
        return kInvalidArgument;
    if (!e)
        return kInvalidArgument;
    std::memcpy(info->cid, e->info.cid, sizeof(TUID));
    info->cardinality = e->info.cardinality;
    copyToString(info->category, e->info.category);
    copyToString(info->name, e->info.name);
    return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const Entry* e = entry(index);
    if (!info || !e)
        return kInvalidArgument;
    *info = e->info;
    return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    const Entry* e = entry(index);
    if (!info || !e)
        return kInvalidArgument;
    // PClassInfoW is another type than the stored PClassInfo2, so the fields are copied one by
    // one; the type of the target field decides whether copyToString converts to UTF-16 or copies
    // bytes.
    std::memcpy(info->cid, e->info.cid, sizeof(TUID));
    info->cardinality = e->info.cardinality;
    copyToString(info->category, e->info.category);
    copyToString(info->name, e->info.name);
    info->classFlags = e->info.classFlags;
    copyToString(info->subCategories, e->info.subCategories);
    copyToString(info->vendor, e->info.vendor);
    copyToString(info->version, e->info.version);
    copyToString(info->sdkVersion, e->info.sdkVersion);
    return kResultOk;
}

tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (const Entry& e : m_classes) {
        // cid holds the raw bytes of a class id, not text, so a fixed length is compared. Among
        // duplicates the class registered first wins.
        if (std::memcmp(e.info.cid, cid, sizeof(TUID)) != 0)
            continue;
        FUnknown* instance = e.create(e.context);
        if (!instance)
            return kOutOfMemory;
        const tresult result = instance->queryInterface(iid, obj);
        // Drops the reference from the create function. On success the caller keeps the one
        // queryInterface added; on failure nothing of the new object is kept here.
        instance->release();
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kInvalidArgument;
}

tresult CPluginFactory::setHostContext(FUnknown* context)
{
    // The new context gains its reference before the old one loses its own: if both are the same
    // object with a count of 1, it goes 1, 2, 1 and never reaches 0.
    if (context)
        context->addRef();
    if (m_hostContext)
        m_hostContext->release();
    m_hostContext = context;
    return kResultOk;
}

} // namespace Steinberg
