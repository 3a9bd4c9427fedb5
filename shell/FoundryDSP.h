#pragma once
// The shell's engine instance: builds its patch from the compiled-in plug-in
// configuration, keeps the current preset's name and path, and tells the host
// adapter when a preset has been loaded. Products derive their DSP from it.
#include "engine/core/Instance.h"
#include "engine/core/InterfaceComponent.h"

#include <memory>

namespace noxPlugin {

class IAutomationInterface;

// Lets the editor post MIDI events towards the engine.
class IDSPAsyncMidiInterface
{
public:
    virtual ~IDSPAsyncMidiInterface() = default;
    // Editor's thread. The shell discards the event.
    virtual bool postEvent(const unsigned char* event) = 0;
    // Audio thread, at the start of a block.
    virtual void deliverEvents(void* context, float** buffers) = 0;
};

} // namespace noxPlugin

class InstanceAssignments;

class CFoundryDSP : public Nox::T8::T8Instance, public nox::CInterfaceComponent, public noxPlugin::IDSPAsyncMidiInterface
{
public:
    static constexpr int kComponentId = 1002;
    static constexpr int kPresetName = 3000;
    static constexpr int kPresetPath = 3001;
    // Kind of the observer notices that announce a new name or path.
    static constexpr int kPresetNotice = 5;

    CFoundryDSP(noxPlugin::IDSPParentInterface* parent, noxPlugin::IStreamInfoInterface* streamInfo);
    ~CFoundryDSP() override;

    virtual void installDefaultMidiAssignments(InstanceAssignments* assignments);

    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int index) override;
    bool setStreamInfo(noxPlugin::IStreamInfoInterface* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    bool postEvent(const unsigned char* event) override;
    void deliverEvents(void* context, float** buffers) override;

    // Stored by the plug-in object when it builds the audio side.
    void setAutomation(noxPlugin::IAutomationInterface* automation) { m_automation = automation; }
    // The patch built from the configuration; null when there was none.
    Nox::T8::T8Patch* configuredPatch() const { return m_patch; }
    const char* presetName() const { return m_name.get(); }
    const char* presetPath() const { return m_path.get(); }

private:
    void configureFromPluginConfig();
    void setPresetName(const void* data, int length, bool notifyObservers);
    void setPresetPath(const void* data, int length, bool notifyObservers);
    void notifyPreset(int id);

    Nox::T8::T8Patch* m_patch = nullptr;
    noxPlugin::IAutomationInterface* m_automation = nullptr;
    std::unique_ptr<char[]> m_name;
    int m_nameLength = 0;
    std::unique_ptr<char[]> m_path;
    int m_pathLength = 0;
};
