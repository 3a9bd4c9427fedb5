#include "engine/core/Patch.h"

#include "engine/core/Debug.h"
#include "engine/core/EngineXml.h"
#include "engine/core/FourCC.h"

#include <strings.h>

namespace Nox::T8 {

namespace {
// Placeholder table until the patch's own parameters arrive.
vxParameterInfo* placeholderTable()
{
    static vxParameterInfo table[T8Patch::kParameterCount] = {};
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < T8Patch::kParameterCount; ++i)
            table[i].index = i;
        filled = true;
    }
    return table;
}
} // namespace

T8Patch::T8Patch(vxDSP_Parent* instance, vxStreamInfo* streamInfo, T8ContentStore* contentStore,
                 T8VoiceManager* voiceManager, T8StreamManager* streamManager)
    : vxDSP(instance, streamInfo)
    , m_contentStore(contentStore)
    , m_voiceManager(voiceManager)
    , m_streamManager(streamManager)
{
    debugPrint(1, "patch %p", static_cast<void*>(this));
    setParameterTable(placeholderTable(), kPublicParameterCount, kParameterCount);
}

T8Patch::~T8Patch()
{
    debugPrint(1, "~patch %p", static_cast<void*>(this));
}

bool T8Patch::setData(int id, const void* data, int length)
{
    if (id == nox::fourcc("chnk") || id == nox::fourcc("chna")) {
        if (!data || length <= 0)
            return false;
        XmlNode* root = parseXml(static_cast<const char*>(data), length);
        const bool ok = root && root->name && strcasecmp(root->name, "T8Patch") == 0;
        delete root;
        return ok;
    }
    return vxDSP::setData(id, data, length);
}

bool T8Patch::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    m_stillSounding = 0;
    return true;
}

} // namespace Nox::T8
