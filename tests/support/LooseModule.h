#pragma once
// A module created by its registered name outside a patch, with stream
// information of its own, released when the rig goes.
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/modules/EngineModules.h"

namespace testsupport {

class LooseModule
{
public:
    // `prepared`: the module's prepare runs with the stream; `withStream`:
    // the creator gets the stream information at all; `tempo`, when given,
    // is the stream's before the module is created.
    LooseModule(const char* type, float rate, int maxBlock, bool prepared, bool withStream = true,
                vxDSP_Parent* parent = nullptr, const double* tempo = nullptr)
    {
        Nox::T8::registerEngineModules();
        info.sampleRate = rate;
        info.maxBlockSize = maxBlock;
        if (tempo)
            info.setTempo(tempo);
        Nox::T8::createModule(entry, type, parent ? parent : &ownParent, withStream ? &info : nullptr);
        module = entry.object;
        if (module && prepared)
            module->prepare(&info);
    }
    ~LooseModule()
    {
        if (module)
            module->release();
    }
    LooseModule(const LooseModule&) = delete;
    LooseModule& operator=(const LooseModule&) = delete;

    void set(int index, float value) { module->setParameter(index, value); }

    vxStreamInfo info;
    vxDSP_Parent ownParent;
    Nox::T8::PartEntry entry;
    vxDSP* module = nullptr;
};

} // namespace testsupport
