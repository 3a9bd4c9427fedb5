/*
 * Produces a preset by running a real plug-in instance with neither a host application nor an
 * editor. PresetHost answers the plug-in's host calls with nothing, the controller's
 * LoadDefaultKit action fills the engine, and the state chunk and the router's parameter values go
 * into one setting file. Each failure appends its reason to the log and returns false before a
 * success line can be added.
 */
#include "product/ZokaFactoryPresets.h"

#include "engine/core/FourCC.h"
#include "presets/PresetBrowserController.h"
#include "presets/TfxFile.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaPlugin.h"
#include "shell/Router.h"

#include <QDir>
#include <QString>

#include <memory>

namespace {

constexpr char kDefaultPresetFile[] = "Default.tfx";

// Stands in for a host: the plug-in object is built over it as a host
// adapter builds it.
class PresetHost : public noxPlugin::CExternalInterfaceAdapter, public noxPlugin::IDSPParentInterface
{
public:
    PresetHost() : noxPlugin::CExternalInterfaceAdapter(noxPlugin::kHostParentId) {}
    bool setData(int, const void*, int) override { return false; }
    const void* getData(int, int* length) override
    {
        if (length)
            *length = 0;
        return nullptr;
    }
    int getStateChunkId(int) override { return 0; }
    void childParameterChanged(noxPlugin::IDSPInterface*, int, float) override {}
    void childEvent(noxPlugin::IDSPInterface*, int) override {}
};

} // namespace

bool zokaWriteFactoryPresets(const std::string& folder, std::string& log)
{
    const QString target = QString::fromStdString(folder);
    if (!QDir().mkpath(target)) {
        log += "Factory presets: cannot make " + folder + "\n";
        return false;
    }
    registerZokaProduct();
    PresetHost host;
    // Declared after host, so it is destroyed first and its host pointer stays valid throughout
    // its life.
    std::unique_ptr<ZokaPlugin> plugin(new ZokaPlugin(&host));
    // Called for its side effect: the first request for the router builds the DSP and the
    // controller that the next lines use.
    plugin->queryInterface(noxPlugin::kRouterId);
    ZokaController* controller = plugin->controller();
    if (!controller || controller->data().contentMissing) {
        log += "Factory presets: the content is not installed, nothing written\n";
        return false;
    }
    controller->triggerAction(QStringLiteral("LoadDefaultKit"));

    int size = 0;
    // The chunk is a new array owned here, hence the array form of unique_ptr.
    std::unique_ptr<const char[]> state(plugin->getChunk(nox::fourcc("chnk"), &size));
    noxTfxData data;
    if (state && size > 0)
        data.blocks[nox::fourcc("Vxta")] = std::vector<char>(state.get(), state.get() + size);
    // Values are stored by position, so their order in the file is the router's order.
    for (int i = 0; i < plugin->router()->getParameterCount(false); ++i)
        data.parameters.push_back(plugin->router()->getParameter(i));
    noxTfxWriter writer(PresetBrowserController::kProductCode);
    const QString path = QDir(target).filePath(QLatin1String(kDefaultPresetFile));
    if (!writer.write(data, path.toUtf8().constData())) {
        log += "Factory presets: cannot write " + path.toStdString() + "\n";
        return false;
    }
    log += "Factory presets: wrote " + path.toStdString() + "\n";
    return true;
}
