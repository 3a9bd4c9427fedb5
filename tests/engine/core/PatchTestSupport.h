/*
 * Sets up a complete patch around small probe modules, so that a test can load XML, run audio
 * blocks and look at what reached each module. The fixture registers the module types, configures
 * the buses and creates the patch with pointers to its own instance, stream info and buses. A test
 * calls load, which also prepares the patch, and then run once per block. Between blocks it uses
 * part to reach a module, read its counters or queue events. The stream position advances after
 * each block, in step with the sequencer's own sample count.
 */
#pragma once
// Small modules and a patch fixture for the patch tests: an instrument that
// records what it receives and renders a constant, an effect that halves
// its input, and a sequencer that plays queued events at exact samples.
#include "engine/core/CoreModules.h"
#include "engine/core/FourCC.h"
#include "engine/core/MidiPart.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace patchtest {

using namespace Nox::T8;

// Stands in for the engine instance as the patch's parent.
struct FakeInstance : vxDSP_Parent
{
    // Accepts any message and keeps its id in order of arrival; the payload is dropped.
    bool setData(int id, const void*, int) override
    {
        messages.push_back(id);
        return true;
    }
    void childParameterChanged(noxPlugin::IDSPInterface*, int index, float value) override
    {
        changes.push_back({index, value});
    }
    std::vector<int> messages;
    std::vector<std::pair<int, float>> changes;
};

// The object is built on first use and lives until the program ends, so the parameter table can
// hold its address.
inline vxParameterTypeString& waveType()
{
    static vxParameterTypeString t("Saw|Square|Sine");
    return t;
}
inline vxParameterTypeInt& stepsType()
{
    static vxParameterTypeInt t("%d", nullptr, 1, 15);
    return t;
}

// The first four records are the public parameters and the last three count towards the total
// only, as the instrument's constructor sets with 4 and 7.
inline const vxParameterInfo* instrumentTable()
{
    static const vxParameterInfo table[] = {
        {0, "Gain", 0, 0.5f, "Gain", &vxTypes::percent, nullptr, 0, nullptr},
        {1, "Wave", 0, 0.0f, "Wave", &waveType(), nullptr, vxParameterInfo::kStepped, nullptr},
        {2, "Steps", 0, 0.0f, "Steps", &stepsType(), nullptr, vxParameterInfo::kStepped, nullptr},
        {3, "Tone", 0, 0.25f, "Tone", &vxTypes::percent, nullptr, 0, nullptr},
        {4, "Label", nox::fourcc("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {5, "Blob", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {6, "Hidden", 0, 0.75f, "Hidden", &vxTypes::percent, nullptr, 0, nullptr},
    };
    return table;
}

// Records events; renders `level` into every channel.
class TestInstrument : public vxDSP
{
public:
    TestInstrument(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info)
    {
        setParameterTable(instrumentTable(), 4, 7);
    }
    bool handleEvent(const unsigned char* event, int, bool) override
    {
        // MIDI messages are three bytes; engine events are longer records.
        events.emplace_back(event, event + (event[0] >= 0x80 ? 3 : 16));
        return true;
    }
    // Adds to the buffers instead of overwriting them, so several instruments sum: two at level
    // 1.0 give 2.0. Clearing kProcessNoOutput tells the caller that there is sound.
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        ++processCalls;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[c][offset + i] += level;
        *flags &= ~static_cast<unsigned>(kProcessNoOutput);
    }
    bool setData(int id, const void* data, int length) override
    {
        if (id == nox::fourcc("T8ps")) {
            ++stateMessages;
            return true;
        }
        // The length is passed on, so a blob with zero bytes inside is kept whole.
        if (id == 4 || id == 5) {
            (id == 4 ? label : blob).assign(static_cast<const char*>(data), static_cast<size_t>(length));
            return true;
        }
        // This message is counted but still falls through to false, so the sender sees it as not
        // handled.
        if (id == nox::fourcc("T8zz"))
            ++disableMessages;
        return false;
    }
    // The pointer leads into the member string and holds until the next setData for the same id.
    // An empty string and an unknown id both give null with length 0.
    const void* getData(int id, int* length) override
    {
        const std::string& s = id == 4 ? label : blob;
        if ((id == 4 || id == 5) && !s.empty()) {
            *length = static_cast<int>(s.size());
            return s.data();
        }
        *length = 0;
        return nullptr;
    }
    bool prepare(vxStreamInfo* info) override
    {
        ++prepareCalls;
        return vxDSP::prepare(info);
    }

    std::vector<std::vector<unsigned char>> events;
    std::string label;
    std::string blob;
    float level = 1.0f;
    int processCalls = 0;
    int prepareCalls = 0;
    int stateMessages = 0;
    int disableMessages = 0;
};

// Works in place on two channels. It reports output only if the block came with input, so silence
// passes through still marked as silence.
class TestEffect : public vxDSP
{
public:
    TestEffect(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[c][offset + i] *= 0.5f;
        if (!(*flags & kProcessNoInput))
            *flags &= ~static_cast<unsigned>(kProcessNoOutput);
    }
};

// Plays its queue; remembers where each event fell.
class TestSequencer : public T8MidiPartArp
{
public:
    struct Fired
    {
        long long sample; // from the start of the run
        int offset;
        double position;
        int key;
    };
    TestSequencer(vxDSP_Parent* parent, vxStreamInfo* info) : T8MidiPartArp(parent, info) {}
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        processWithEvents(buffers, frames, flags, offset);
        // Moves on after the block, because handleDueEvent adds its offset to the start of the
        // current one. In a second block of 1024 frames, offset 10 is recorded as sample 1034.
        blockStart += frames;
    }
    // Records the head of the queue before popping it, since e refers to the queue's own entry.
    // With consume off, the event stays at the head.
    void handleDueEvent(int offset) override
    {
        PartEvent& e = m_queue.head();
        fired.push_back({blockStart + offset, offset, m_streamInfo ? m_streamInfo->position : 0.0, e.bytes[1]});
        if (consume)
            m_queue.popHead();
    }
    // A step of key `key` due `due` samples from the current block start.
    void postStep(int key, int due)
    {
        // Unset bytes stay zero. The key is stored in a single byte, so it must lie in 0..255, and
        // the due time goes in as an integer at byte 32.
        PartEvent e{};
        e.bytes[0] = kEventStep;
        e.bytes[1] = static_cast<std::uint8_t>(key);
        e.bytes[2] = 100;
        e.writeInt(32, due);
        postEvent(e);
    }
    std::vector<Fired> fired;
    long long blockStart = 0;
    bool consume = true;
};

// Stand-ins under names no module type has, so that registering the engine's
// own modules never replaces them.
struct TestType
{
    const char* name;
    ModuleCreator creator;
    std::int32_t category;
};
// ProbeArp and ProbePlayer create the same class and differ in category alone, so a difference in
// how the patch treats them comes from the category.
inline const TestType kTestTypes[] = {
    {"ProbeSynth", createModuleOf<TestInstrument>, kCategoryInstrument},
    {"ProbeArp", createModuleOf<TestSequencer>, kCategoryMidiBypassed},
    {"ProbeEffect", createModuleOf<TestEffect>, kCategoryAudio},
    {"ProbePlayer", createModuleOf<TestSequencer>, kCategoryMidiKeepsSolo},
};

// Registers the four stand-in types for one test.
class PatchFixture : public ::testing::Test
{
protected:
    static constexpr int kMaxBlock = 1024;

    void SetUp() override
    {
        registerCoreModules();
        for (const TestType& t : kTestTypes)
            registerModuleType(t.name, t.creator, t.category);
        info.sampleRate = 48000.0f;
        info.maxBlockSize = kMaxBlock;
        double tempo = 120.0;
        info.setTempo(&tempo);
        buses.configure(kMaxBlock, 2, 2);
        for (auto& b : host)
            b.assign(kMaxBlock, 0.0f);
        patch = std::make_unique<T8Patch>(&instance, &info, nullptr, nullptr, &buses);
    }
    void TearDown() override
    {
        // The patch goes first, while the types of its modules are still registered. Unregistering
        // then keeps the probes out of later tests.
        patch.reset();
        for (const TestType& t : kTestTypes)
            unregisterModuleType(t.name);
    }

    // Prepares the patch only if the XML was accepted; the result tells the test which happened.
    bool load(const std::string& xml)
    {
        const bool ok = patch->setData(nox::fourcc("chnk"), xml.c_str(), static_cast<int>(xml.size()));
        if (ok)
            patch->prepare(&info);
        return ok;
    }

    // Runs one block through the buses; answers the main bus's left channel.
    std::vector<float> run(int frames)
    {
        // Takes at most kMaxBlock frames, the size of the buffers. The result has as many samples
        // as beginBlock accepted.
        float* hostBuffers[2] = {host[0].data(), host[1].data()};
        const int n = buses.beginBlock(nullptr, hostBuffers, frames, 0);
        float* work[8] = {};
        // Cleared for each block because instruments add to what is there. The pointers are taken
        // afterwards, since the first assign allocates the memory.
        for (auto& w : scratch)
            w.assign(kMaxBlock, 0.0f);
        for (int c = 0; c < 8; ++c)
            work[c] = scratch[c].data();
        unsigned flags = 0;
        patch->process(nullptr, work, n, &flags, 0);
        // Advancing after process lets the modules see the position of the block's start.
        info.advance(n);
        return std::vector<float>(host[0].begin(), host[0].begin() + n);
    }

    // Gives null if the part is of another type, so a test should check it before use.
    template <class T> T* part(int index) { return dynamic_cast<T*>(patch->getPart(index)); }

    FakeInstance instance;
    vxStreamInfo info;
    T8StreamManager buses;
    std::vector<float> host[2];
    std::vector<float> scratch[8];
    // Declared last and so destroyed first, because it holds pointers to the members above.
    std::unique_ptr<T8Patch> patch;
};

} // namespace patchtest
