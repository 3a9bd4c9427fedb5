#pragma once
// A small product for the VST 3 adapter's tests and for the bundle the
// end-to-end tests load: an init object that makes the Qt application
// object when the host has none, an engine DSP that plays a decaying sine
// per note and keeps its state blocks, and a plug-in object that builds
// Router, engine and MIDI assignments on first request.
//
// The DSP's recording (slice lengths, MIDI, transport calls) uses fixed
// arrays, so processing allocates nothing.
#include "engine/core/FourCC.h"
#include "engine/core/vxDSP.h"
#include "shell/InitObject.h"
#include "shell/Plugin.h"
#include "shell/editor/FoundryGUI.h"

#include <QByteArray>
#include <QCoreApplication>

#include <array>
#include <map>

class Router;

namespace vst3test {

class InitObject : public CFoundryInitObject
{
public:
    InitObject();
    ~InitObject() override;

private:
    // Qt reads the arguments for as long as the application lives.
    int m_argc = 1;
    char m_name[5] = {'z', 'o', 'k', 'a', 0};
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication* m_application = nullptr;
};

class SynthDSP : public vxDSP, public nox::CInterfaceComponent
{
public:
    static constexpr int kParameterCount = 16;
    static constexpr int kLevel = 0;
    static constexpr int kDecay = 1;
    static constexpr int kMode = 2;
    static constexpr int kLocked = 3;
    static constexpr int kRecordCapacity = 512;
    static constexpr int kVoices = 16;

    SynthDSP();

    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int index) override { return index == 0 ? nox::fourcc("prst") : 0; }
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void transportChanged(int kind, float value) override;
    bool prepare(vxStreamInfo* info) override;

    // A note-on of this key, arriving while processing, reports kLevel (its
    // velocity) as a change made inside the plug-in, as a learnt controller does.
    static constexpr int kRaiseKey = 1;
    noxPlugin::IDSPParentInterface* raiseTo = nullptr;

    std::map<int, QByteArray> blocks; // answered by getData
    int sessions = 0;
    int completions = 0;
    int prepares = 0;

    // What processing saw, in order; counts go on past the capacity.
    struct Record
    {
        // 's' slice (a = frames, b = 1 with both inputs, c = the stream's
        // input channel count, value = first right input sample), 'm' MIDI
        // (a..c = bytes), 't' transport (a = flags)
        char kind;
        int a, b, c;
        float value;
    };
    std::array<Record, kRecordCapacity> records{};
    int recordCount = 0;
    void clearRecords() { recordCount = 0; }
    // The first sample of each input channel in the last slice.
    std::array<float, 8> firstInputSamples{};

private:
    void record(char kind, int a, int b, int c, float value);

    struct Voice
    {
        double phase = 0.0;
        double step = 0.0;
        float amplitude = 0.0f;
    };
    std::array<Voice, kVoices> m_voices{};
    int m_nextVoice = 0;
};

// The test product's editor: one page with a button bound to P4 and a knob
// bound to Level, each a block of its own colour on the page's colour.
class Editor : public CFoundryGUI
{
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;
    static const QRect kButtonRect;
    static const QRect kKnobRect;
    static const QColor kPageColour;
    static const QColor kButtonColour;
    static const QColor kKnobColour;

    explicit Editor(noxPlugin::CPlugin* plugin);
};

class Plugin : public CFoundryPlugin
{
public:
    explicit Plugin(noxPlugin::CExternalInterfaceAdapter* adapter) : CFoundryPlugin(adapter) {}
    ~Plugin() override;

    nox::CInterfaceComponent* queryInterface(const int& id) override;

    Router* router() { return m_routerObject; }
    SynthDSP* engine() { return m_engine; }
    Editor* editor() { return m_editorObject; }

private:
    void buildAudioSide();
    void buildEditor();

    Router* m_routerObject = nullptr;
    SynthDSP* m_engine = nullptr;
    Editor* m_editorObject = nullptr;
};

} // namespace vst3test
