/*
 * Builds and hands out the library's plug-in factory, and counts the library's entries and exits.
 * The first request reads the class ids, name and category from the configuration, turns them into
 * two class entries and registers each with its create function. theFactory remembers the live
 * object without owning a reference: the destructor clears it, so a later request builds anew.
 * Neither that pointer nor the counter is locked, so calls must not overlap.
 */
#include "shell/vst3/NoxVstFactory.h"

#include "platform/vst3/FUID.h"
#include "platform/vst3/PluginFactory.h"
#include "platform/vst3/Strings.h"
#include "shell/PluginInfo.h"
#include "shell/vst3/ContextLists.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstProcess.h"

#include <mutex>

namespace Steinberg {

namespace {

struct ClassInformation
{
    FUID processorClass;
    FUID controllerClass;
    QByteArray name;
    QByteArray category;
};

// Filled on first use, not at library load: getNoxPluginFactory registers the resources
// beforehand. The result is kept for factories built later.
const ClassInformation& classInformation()
{
    static std::once_flag once;
    static ClassInformation info;
    std::call_once(once, [] {
        info.processorClass = FUID::fromBytes(classIdFromText(pluginConfigValue(QStringLiteral("ProcessorFUID"))));
        info.controllerClass = FUID::fromBytes(classIdFromText(pluginConfigValue(QStringLiteral("ControllerFUID"))));
        info.name = pluginConfigValue(QStringLiteral("Name")).toLatin1();
        info.category = pluginConfigValue(QStringLiteral("Category")).toLatin1();
    });
    return info;
}

PClassInfo2 classEntry(const FUID& id, const char* category, const QByteArray& name, uint32 flags,
                       const char* subCategories)
{
    // Zeroed first, so fields not set below read as zero.
    PClassInfo2 entry{};
    id.toTUID(entry.cid);
    entry.cardinality = PClassInfo::kManyInstances;
    copyToString(entry.category, category);
    copyToString(entry.name, name.constData());
    entry.classFlags = flags;
    copyToString(entry.subCategories, subCategories);
    copyToString(entry.vendor, "");
    copyToString(entry.version, kPluginVersionText);
    copyToString(entry.sdkVersion, kPluginSdkVersionText);
    return entry;
}

class NoxPluginFactory;
NoxPluginFactory* theFactory = nullptr;
int moduleEntries = 0;

class NoxPluginFactory : public CPluginFactory
{
public:
    using CPluginFactory::CPluginFactory;
    ~NoxPluginFactory() override
    {
        // A factory that is not the current one leaves the pointer alone.
        if (theFactory == this)
            theFactory = nullptr;
    }
};

} // namespace

IPluginFactory* getNoxPluginFactory()
{
    if (theFactory) {
        theFactory->addRef();
        return theFactory;
    }
    registerShellResources();
    const ClassInformation& info = classInformation();
    PFactoryInfo factoryInfo{};
    copyToString(factoryInfo.vendor, kPluginVendor);
    copyToString(factoryInfo.url, "");
    copyToString(factoryInfo.email, "");
    factoryInfo.flags = PFactoryInfo::kUnicode;
    theFactory = new NoxPluginFactory(factoryInfo);
    theFactory->registerClass(classEntry(info.processorClass, Vst::kVstAudioEffectClass, info.name,
                                         Vst::kDistributable, info.category.constData()),
                              &Vst::NoxVstProcess::createInstance);
    // Both entries share one name; the configured category goes with the processor alone.
    theFactory->registerClass(
        classEntry(info.controllerClass, Vst::kVstComponentControllerClass, info.name, 0, ""),
        &Vst::NoxVstController::createInstance);
    return theFactory;
}

void noxModuleEntered() { ++moduleEntries; }

void noxModuleLeft()
{
    // An unmatched exit leaves the counter at zero; two entries need two exits before the init
    // object goes.
    if (moduleEntries > 0 && --moduleEntries == 0)
        Vst::deleteInitObject();
}

} // namespace Steinberg
