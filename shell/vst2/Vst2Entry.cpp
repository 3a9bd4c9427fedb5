/*
 * Turns a VST 2 host's entry call into an effect, by checking that the host answers the version
 * query and then building the wrapper from the configured class id and four-character id.
 */
#include "shell/vst2/Vst2Entry.h"

#include "platform/vst3/FUID.h"
#include "shell/PluginInfo.h"
#include "shell/vst2/NOXVst2Wrapper.h"
#include "shell/vst3/NoxVstFactory.h"

namespace Steinberg {
namespace Vst {

// The text "NoxV" gives 0x56786F4E; null gives 0.
VstInt32 uniqueIdFromText(const char* text)
{
    std::uint32_t id = 0;
    for (int i = 0; text && i < 4 && text[i]; ++i)
        id |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return static_cast<VstInt32>(id);
}

AEffect* createEffectInstance(audioMasterCallback host)
{
    IPluginFactory* factory = getNoxPluginFactory();
    if (!factory)
        return nullptr;
    const FUID processorClass =
        FUID::fromBytes(classIdFromText(pluginConfigValue(QStringLiteral("ProcessorFUID"))));
    const QByteArray id = pluginConfigValue(QStringLiteral("VSTID2")).toLatin1();
    TUID cid{};
    processorClass.toTUID(cid);
    NOXVst2Wrapper* wrapper = NOXVst2Wrapper::create(factory, cid, uniqueIdFromText(id.constData()), host);
    // The factory is needed only during create, so its reference is given back whether or not a
    // wrapper came out.
    factory->release();
    return wrapper ? wrapper->getAEffect() : nullptr;
}

AEffect* noxVstPluginMain(audioMasterCallback host)
{
    // The query passes a null effect because none exists yet.
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    return createEffectInstance(host);
}

} // namespace Vst
} // namespace Steinberg
