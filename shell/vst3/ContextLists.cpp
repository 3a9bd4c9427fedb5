#include "shell/vst3/ContextLists.h"

#include "shell/InitObject.h"
#include "shell/Plugin.h"

namespace Steinberg {
namespace Vst {

// The process-wide lists are made once and never destroyed: a host may
// terminate or release an instance after the library's static destructors
// have run (from its own exit handlers), and the instance still finds them.
namespace {
std::mutex& initObjectMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
noxPlugin::CInitObject* theInitObject = nullptr;
int initialisedProcessors = 0;
} // namespace

HostContextList<NoxVstProcess>& hostContextPlugins()
{
    static auto* list = new HostContextList<NoxVstProcess>;
    return *list;
}

HostContextList<NoxVstController>& hostContextControllers()
{
    static auto* list = new HostContextList<NoxVstController>;
    return *list;
}

std::atomic<NoxVstProcess*>& lastProcessor()
{
    static std::atomic<NoxVstProcess*> processor{nullptr};
    return processor;
}

noxPlugin::CInitObject* ensureInitObject()
{
    std::lock_guard<std::mutex> lock(initObjectMutex());
    if (!theInitObject)
        theInitObject = noxPlugin::InitObjectFactory::instance().create(noxPlugin::kInitObjectName);
    return theInitObject;
}

noxPlugin::CInitObject* initObject()
{
    std::lock_guard<std::mutex> lock(initObjectMutex());
    return theInitObject;
}

void processorInitialised()
{
    std::lock_guard<std::mutex> lock(initObjectMutex());
    ++initialisedProcessors;
}

void processorTerminated()
{
    noxPlugin::CInitObject* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(initObjectMutex());
        if (initialisedProcessors > 0 && --initialisedProcessors == 0) {
            doomed = theInitObject;
            theInitObject = nullptr;
        }
    }
    delete doomed;
}

void deleteInitObject()
{
    noxPlugin::CInitObject* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(initObjectMutex());
        doomed = theInitObject;
        theInitObject = nullptr;
        initialisedProcessors = 0;
    }
    delete doomed;
}

} // namespace Vst
} // namespace Steinberg
