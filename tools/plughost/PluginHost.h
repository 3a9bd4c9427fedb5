#pragma once
// Loads a VST 3 bundle and drives one instance through the exported entry
// points and the VST 3 interfaces only, as a host does.
#include "platform/vst3/Interfaces.h"

#include <cstdio>

#include <string>
#include <vector>

class HostContext : public Steinberg::Vst::IHostApplication, public Steinberg::Vst::IComponentHandler
{
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return 1; }
    Steinberg::uint32 release() override { return 1; }

    Steinberg::tresult getName(Steinberg::String128 name) override;
    Steinberg::tresult createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;

    Steinberg::tresult beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

    // Answered as IRunLoop when set (not owned).
    Steinberg::Linux::IRunLoop* runLoop = nullptr;
    // Every edit the host receives is printed.
    bool printEdits = false;
    // And kept, while set: "b25 p25=1.000000 e25 " for one click.
    bool recordEdits = false;
    std::string editLog;
};

class PluginModule
{
public:
    ~PluginModule();
    // Opens NAME.vst3/Contents/<arch>-linux/NAME.so and enters it.
    bool open(const std::string& bundlePath, std::string& error);

    Steinberg::IPluginFactory* factory() const { return m_factory; }
    Steinberg::IPluginFactory2* factory2() const { return m_factory2; }
    // The class id of the first class of the category; false when none.
    bool findClass(const char* category, Steinberg::TUID cid) const;

private:
    void* m_handle = nullptr;
    Steinberg::IPluginFactory* m_factory = nullptr;
    Steinberg::IPluginFactory2* m_factory2 = nullptr;
    bool m_entered = false;
};

class PluginInstance
{
public:
    explicit PluginInstance(PluginModule& module) : m_module(module) {}
    ~PluginInstance();

    bool create(std::string& error);
    // Sets up 32-bit processing and activates.
    bool start(double rate, int maxBlock, bool offline);
    void stop();

    Steinberg::Vst::IComponent* component() const { return m_component; }
    Steinberg::Vst::IAudioProcessor* processor() const { return m_processor; }
    Steinberg::Vst::IEditController* controller() const { return m_controller; }
    Steinberg::Vst::IMidiMapping* midiMapping() const { return m_midiMapping; }
    HostContext& context() { return m_context; }

    // Whole state through the component, and into the controller.
    bool saveState(std::vector<char>& bytes);
    bool loadState(const std::vector<char>& bytes);

private:
    PluginModule& m_module;
    HostContext m_context;
    Steinberg::Vst::IComponent* m_component = nullptr;
    Steinberg::Vst::IAudioProcessor* m_processor = nullptr;
    Steinberg::Vst::IEditController* m_controller = nullptr;
    Steinberg::Vst::IMidiMapping* m_midiMapping = nullptr;
    bool m_separateController = false;
    bool m_active = false;
};
