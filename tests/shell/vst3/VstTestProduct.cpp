/*
 * Supplies a complete plug-in product the VST 3 tests can drive: the init object, the engine, the
 * editor and the plug-in that ties them together. registerPluginProduct gives the factories two
 * creators, and the Plugin made by one of them builds its parts only when queryInterface is asked
 * for the router or the editor. Events and slices reach SynthDSP, which records each one before
 * acting on it, so a test can read back what arrived. Router, engine and editor share the Plugin's
 * pointers, and the editor must be gone before the router is released.
 */
#include "VstTestProduct.h"

#include "engine/core/ParameterTypes.h"
#include "gui/vxPoti.h"
#include "gui/vxPushButton.h"
#include "shell/InstanceAssignments.h"
#include "shell/PageRegistry.h"
#include "shell/Router.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/PageActions.h"
#include "shell/vst3/ProductRegistration.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst3test {

namespace {

constexpr int kChunk = nox::fourcc("chnk");
constexpr int kChunkRead = nox::fourcc("chna");
constexpr int kMidi = nox::fourcc("midi");
constexpr int kPreset = nox::fourcc("prst");
constexpr int kSession = nox::fourcc("sess");
constexpr int kComplete = nox::fourcc("plfi");
constexpr double kTwoPi = 6.283185307179586;

// The parameter table keeps pointers to these three objects, so they have static lifetime like the
// table itself.
const vxParameterTypePercent levelType;
const vxParameterTypeFloat decayType("%.0f", "ms", 10.0f, 2000.0f);
const vxParameterTypeInt modeType("%d", nullptr, 1, 3);

const char* const kNames[SynthDSP::kParameterCount] = {"Level", "Decay", "Mode", "Locked", "P4",  "P5",
                                                        "P6",    "P7",    "P8",   "P9",     "P10", "P11",
                                                        "P12",   "P13",   "P14",  "P15"};

// The engine is handed a raw pointer to these records, so they live in a function-local static:
// built once on first use, at an address that stays valid for each SynthDSP made later.
const std::array<vxParameterInfo, SynthDSP::kParameterCount>& table()
{
    static const std::array<vxParameterInfo, SynthDSP::kParameterCount> records = [] {
        std::array<vxParameterInfo, SynthDSP::kParameterCount> t{};
        // Every slot first gets a plain record with default 0.5 and no type; the lines below then
        // refine the first four. P4 to P15 stay untyped.
        for (int i = 0; i < SynthDSP::kParameterCount; ++i)
            t[static_cast<size_t>(i)] = {i, kNames[i], 0, 0.5f, kNames[i], nullptr, nullptr, 0, nullptr};
        t[SynthDSP::kLevel].type = const_cast<vxParameterTypePercent*>(&levelType);
        t[SynthDSP::kLevel].defaultValue = 0.8f;
        t[SynthDSP::kDecay].type = const_cast<vxParameterTypeFloat*>(&decayType);
        t[SynthDSP::kDecay].shortLabel = "Dcy";
        t[SynthDSP::kMode].type = const_cast<vxParameterTypeInt*>(&modeType);
        t[SynthDSP::kMode].defaultValue = 0.0f;
        t[SynthDSP::kMode].flags = vxParameterInfo::kStepped;
        t[SynthDSP::kLocked].type = const_cast<vxParameterTypePercent*>(&levelType);
        t[SynthDSP::kLocked].flags = vxParameterInfo::kNotAutomatable;
        return t;
    }();
    return records;
}

} // namespace

InitObject::InitObject()
{
    // The host has no Qt application: make one, on whatever platform the
    // base chose ("offscreen" without a display), and take it down with the
    // init object, before the host may unload this library.
    if (!QCoreApplication::instance())
        m_application = new QApplication(m_argc, m_argv);
}

InitObject::~InitObject()
{
    delete m_application;
}

SynthDSP::SynthDSP() : vxDSP(nullptr, nullptr), nox::CInterfaceComponent(noxPlugin::kEngineId)
{
    setName("Synth");
    setParameterTable(table().data(), kParameterCount, kParameterCount);
}

// Stores nothing once the array is full but still counts, so after 513 calls recordCount is 513
// and the last entry is missing. A reader must stop at kRecordCapacity, not at recordCount.
void SynthDSP::record(char kind, int a, int b, int c, float value)
{
    if (recordCount < kRecordCapacity)
        records[static_cast<size_t>(recordCount)] = {kind, a, b, c, value};
    ++recordCount;
}

// Copies the bytes, so the caller may free its buffer afterwards. Null data or a length of zero or
// less stores an empty block, which getData still finds. Both chunk ids write to the single kChunk
// entry; the session and completion ids only count, and an unknown id is refused.
bool SynthDSP::setData(int id, const void* data, int length)
{
    const QByteArray bytes = data && length > 0 ? QByteArray(static_cast<const char*>(data), length) : QByteArray();
    if (id == kChunk || id == kChunkRead)
        blocks[kChunk] = bytes;
    else if (id == kMidi || id == kPreset)
        blocks[id] = bytes;
    else if (id == kSession)
        ++sessions;
    else if (id == kComplete)
        ++completions;
    else
        return false;
    return true;
}

// The returned pointer looks into the stored block and holds only until setData replaces it. The
// length pointer is written on both paths, so it must not be null.
const void* SynthDSP::getData(int id, int* length)
{
    auto it = blocks.find(id);
    if (it == blocks.end()) {
        *length = 0;
        return nullptr;
    }
    *length = it->second.size();
    return it->second.constData();
}

bool SynthDSP::handleEvent(const unsigned char* event, int, bool)
{
    record('m', event[0], event[1], event[2], 0.0f);
    // Masking with 0xF0 drops the channel, so 0x93 counts as a note-on just like 0x90. The raise
    // key starts no voice: velocity 64 reports about 0.504 for kLevel. This branch has no velocity
    // test, so velocity 0 reports 0.
    if ((event[0] & 0xF0) == 0x90 && event[1] == kRaiseKey) {
        if (raiseTo)
            raiseTo->childParameterChanged(this, kLevel, event[2] / 127.0f);
        return true;
    }
    // Velocity 0 starts nothing, and note-offs are merely recorded, so a note ends by its decay
    // alone.
    if ((event[0] & 0xF0) == 0x90 && event[2] > 0) {
        Voice& voice = m_voices[static_cast<size_t>(m_nextVoice)];
        // Voices are taken in turn without looking for a free one: the 17th note overwrites the
        // first.
        m_nextVoice = (m_nextVoice + 1) % kVoices;
        const double rate = m_streamInfo ? m_streamInfo->getSampleRate() : 44100.0;
        voice.phase = 0.0;
        // Phase advance per sample in radians. Key 69 is 440 Hz; key 81 gives 880 Hz, about 0.125
        // at 44100.
        voice.step = kTwoPi * 440.0 * std::pow(2.0, (event[1] - 69) / 12.0) / rate;
        voice.amplitude = event[2] / 127.0f;
    }
    return true;
}

void SynthDSP::transportChanged(int kind, float value) { record('t', kind, 0, 0, value); }

bool SynthDSP::prepare(vxStreamInfo* info)
{
    ++prepares;
    return vxDSP::prepare(info);
}

void SynthDSP::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    // Inputs: whether both are given, and the first right sample.
    auto** inputs = static_cast<float**>(context);
    // Both channel pointers are tested before inputs[1][0] is read below for the record.
    const bool hasInputs = inputs && inputs[0] && inputs[1];
    // Capped at 8, the size of firstInputSamples.
    const int inputChannels = m_streamInfo ? std::clamp(m_streamInfo->inputChannels, 0, 8) : 0;
    record('s', frames, hasInputs ? 1 : 0, inputChannels, hasInputs ? inputs[1][0] : 0.0f);
    vxDSP::process(nullptr, buffers, frames, flags, offset);
    // Read after the outputs were cleared, as an engine module reads them.
    for (int c = 0; c < 8; ++c)
        firstInputSamples[size_t(c)] = inputs && c < inputChannels && inputs[c] && frames > 0 ? inputs[c][0] : 0.0f;
    // The slice is already recorded here, so calls without an output or without frames still show
    // up in the records.
    if (!buffers || !buffers[0] || frames <= 0)
        return;
    const double rate = m_streamInfo ? m_streamInfo->getSampleRate() : 44100.0;
    const float level = getParameter(kLevel);
    // Uses the same 10 to 2000 ms range as decayType: a value of 0.5 gives 1.005 s. The amplitude
    // falls to about 37 % in that time.
    const double decaySeconds = (10.0 + 1990.0 * getParameter(kDecay)) / 1000.0;
    const auto fall = static_cast<float>(std::exp(-1.0 / (decaySeconds * rate)));
    for (Voice& voice : m_voices) {
        // An inaudible voice is skipped. The test runs once per slice, so a voice that drops below
        // the limit midway still finishes its slice.
        if (voice.amplitude < 1.0e-5f)
            continue;
        for (int i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(std::sin(voice.phase)) * voice.amplitude * level;
            for (int c = 0; c < 2; ++c)
                if (buffers[c])
                    buffers[c][offset + i] += sample;
            // Wrapping keeps the phase small, so the sine stays accurate on long notes.
            voice.phase += voice.step;
            if (voice.phase > kTwoPi)
                voice.phase -= kTwoPi;
            voice.amplitude *= fall;
        }
    }
}

namespace {

QString solidLayer(const QColor& colour)
{
    // name() yields "#285aa0" for the page colour; mid(1) drops the "#" to give "0x285aa0". Both
    // %1 places take the same colour, so the block is uniform.
    return QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=%1;colorBR[QColor]=%1;"
                          "colorIntensity[int]=256;")
        .arg(QStringLiteral("0x") + colour.name().mid(1));
}

class TestPage : public Page
{
public:
    explicit TestPage(QWidget* parent) : Page(parent)
    {
        setObjectName(QStringLiteral("ZokaTestPage"));
        setGeometry(0, 0, Editor::kWidth, Editor::kHeight);
        setRenderDataString(solidLayer(Editor::kPageColour));
        auto* button = new vxPushButton(this);
        button->setObjectName(QStringLiteral("TestButton"));
        button->setGeometry(Editor::kButtonRect);
        button->setCheckable(true);
        button->setRender8DataString(solidLayer(Editor::kButtonColour));
        button->setProperty("automationLayer", 1);
        // The target ends in a name from kNames, so renaming a parameter there must be matched
        // here and for the knob.
        button->setProperty("target", QStringLiteral("./P4"));
        auto* knob = new vxPoti(this);
        knob->setObjectName(QStringLiteral("TestKnob"));
        knob->setGeometry(Editor::kKnobRect);
        knob->setRenderDataString(solidLayer(Editor::kKnobColour));
        knob->setProperty("target", QStringLiteral("./Level"));
    }
};

Page* createTestPage(QWidget* parent) { return new TestPage(parent); }

} // namespace

const QRect Editor::kButtonRect(40, 40, 120, 60);
const QRect Editor::kKnobRect(240, 140, 100, 100);
const QColor Editor::kPageColour(40, 90, 160);
const QColor Editor::kButtonColour(220, 60, 40);
const QColor Editor::kKnobColour(60, 200, 80);

Editor::Editor(noxPlugin::CPlugin* plugin) : CFoundryGUI(plugin)
{
    // The creator and the action are registered before showPage, which asks for the page by the
    // action's name.
    PageRegistry::instance().registerCreator("ZokaTestPage", &createTestPage);
    PluginFrame->setFixedSize(kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    controller()->setPageArea(PluginFrame);
    controller()->registerAction(QStringLiteral("MainPage"), new CreatePageAction(controller(), "ZokaTestPage"));
    controller()->setDefaultPageName(QStringLiteral("MainPage"));
    controller()->showPage(QStringLiteral("MainPage"));
}

Plugin::~Plugin()
{
    // The editor goes first: its bindings reach into the engine.
    if (m_editorObject) {
        // Taken out of the interface list before the release, so no query can return an editor
        // that is going away.
        removeInterface(m_editorObject);
        m_editor = nullptr;
        m_editorObject->release();
    }
    if (m_routerObject)
        m_routerObject->release();
}

// Builds on demand, then lets the base class answer from the interfaces just added. If the editor
// could not be built on this thread, its pointer stays null and a later query tries again.
nox::CInterfaceComponent* Plugin::queryInterface(const int& id)
{
    if (id == noxPlugin::kRouterId && !m_routerObject)
        buildAudioSide();
    if (id == noxPlugin::kEditorId && !m_editorObject)
        buildEditor();
    return CFoundryPlugin::queryInterface(id);
}

void Plugin::buildEditor()
{
    // Widgets exist only on the Qt application's thread; asked elsewhere,
    // there is no editor (yet).
    if (!CFoundryGUI::canBuildHere())
        return;
    // The editor may be asked for first, so the router and engine are made here if needed.
    if (!m_routerObject)
        buildAudioSide();
    m_editorObject = new Editor(this);
    m_editor = m_editorObject;
    addInterface(m_editorObject);
}

void Plugin::buildAudioSide()
{
    m_routerObject = new Router(m_hostAdapter);
    m_engine = new SynthDSP;
    m_routerObject->setDSP(m_engine);
    m_engine->raiseTo = m_routerObject;
    // Names the base class's queryInterface explicitly, which bypasses the build-on-demand
    // override above.
    m_routerObject->setAutomation(
        dynamic_cast<noxPlugin::IAutomationInterface*>(CFoundryPlugin::queryInterface(noxPlugin::kAutomationId)));
    m_router = m_routerObject;
    m_assignmentContext = new AssignmentContext{m_engine};
    m_instanceAssignments =
        new InstanceAssignments(m_routerObject->getParentInterface(), m_routerObject, m_engine, m_engine);
    addInterfaceWithId(m_routerObject, noxPlugin::kRouterId);
    addInterfaceWithId(m_engine, noxPlugin::kEngineId);
    addInterface(m_instanceAssignments);
}

} // namespace vst3test

namespace {
noxPlugin::CInitObject* createInitObject() { return new vst3test::InitObject; }
noxPlugin::CPlugin* createPlugin(noxPlugin::CExternalInterfaceAdapter* adapter) { return new vst3test::Plugin(adapter); }
} // namespace

// Only stores creators; no product object exists until a factory calls one.
void registerPluginProduct()
{
    noxPlugin::InitObjectFactory::instance().registerCreator(noxPlugin::kInitObjectName, &createInitObject);
    noxPlugin::PluginFactory::instance().registerCreator(noxPlugin::kPluginInstanceName, &createPlugin);
}
