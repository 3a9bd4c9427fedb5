#pragma once
// One engine module, built by its registered type name from a one-part patch
// XML inside an engine instance and then driven directly, block by block, as
// its patch would drive it: audio in on its buffers (effects), MIDI at exact
// samples, the host transport moving on. Every event a MIDI part sends to its
// targets is recorded with its sample. The contract suite and the module
// benchmarks use it.
#include "engine/core/Instance.h"
#include "engine/core/MidiPart.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// An event a MIDI part handed to its targets, whole: a MIDI message (status,
// data1, data2; the rest 0) or an engine event record of 128 bytes.
struct SentEvent
{
    long long sample;
    std::array<unsigned char, Nox::T8::PartEvent::kSize> bytes;
    bool operator==(const SentEvent& o) const { return sample == o.sample && bytes == o.bytes; }
};

class ModuleRig : public Nox::T8::MidiPartEventTap
{
public:
    static constexpr int kChannels = 8;

    ModuleRig(const std::string& typeName, float sampleRate = 48000.0f, int maxBlock = 4096);
    ~ModuleRig() override;
    ModuleRig(const ModuleRig&) = delete;
    ModuleRig& operator=(const ModuleRig&) = delete;

    // False when the type created no module.
    bool valid() const { return m_module != nullptr; }
    vxDSP* module() const { return m_module; }
    Nox::T8::T8Patch* patch() const { return m_patch; }
    Nox::T8::T8Instance* instance() const { return m_instance.get(); }
    vxStreamInfo& streamInfo() { return m_info; }
    int category() const { return m_category; }
    bool takesAudio() const;
    bool makesAudio() const;
    bool takesMidi() const;
    // Parameters with a type, the public ones first.
    int parameterCount() const { return m_module ? m_module->getParameterCount(true) : 0; }

    // Prepares the instance, the patch and the module for a rate and a
    // maximum block; the clock starts again at sample 0.
    void prepare(float sampleRate, int maxBlock);
    // The module's own prepare again with the same stream.
    void prepareModule();
    // The module's reset: prepare without a new stream, as its patch does
    // when the part has gone silent.
    void reset();
    void setTransport(bool playing, double tempo = 120.0);
    // The clock and the transport position back to 0; queued MIDI and sent
    // events are dropped.
    void rewind();

    // Queued MIDI goes to the module directly (the default), or through its
    // patch as a host's MIDI does: note-ons then arrive as the engine notes
    // the patch makes of them, the rest as the patch passes it on.
    void deliverThroughPatch(bool on) { m_throughPatch = on; }

    // Queues a MIDI message for sample `at` of the clock, after those queued
    // for the same sample.
    void queueMidi(long long at, unsigned char status, unsigned char data1, unsigned char data2);
    void clearMidi();

    // One block of at most the maximum block size: `input` holds
    // `inputChannels` channel pointers (null: no audio input). Queued MIDI
    // due inside the block is handled at its sample. Allocates nothing.
    void processBlock(const float* const* input, int inputChannels, int frames);
    // One block through the whole instance, as a host drives it: the patch
    // takes what was written to it since the last block, then renders its
    // part into the host outputs. No audio input.
    void processPatchBlock(int frames);
    // The module's channels after the last block (silence when it rendered
    // nothing), and the instance's host outputs that output buses reach.
    const float* output(int channel) const { return m_out[channel].data(); }
    const float* hostOutput(int channel) const { return m_host[channel].data(); }
    int maxBlock() const { return m_maxBlock; }
    long long now() const { return m_now; }

    // Everything sent since the last clear; room for `capacity` events is
    // kept so that recording allocates nothing.
    const std::vector<SentEvent>& sent() const { return m_sent; }
    void clearSent() { m_sent.clear(); }

    void eventSent(const Nox::T8::T8MidiPart& part, const unsigned char* event) override;

private:
    vxStreamInfo m_info;
    std::unique_ptr<Nox::T8::T8Instance> m_instance;
    Nox::T8::T8Patch* m_patch = nullptr; // owned by the instance
    vxDSP* m_module = nullptr;           // owned by the patch
    int m_category = Nox::T8::kCategoryAudio;
    int m_maxBlock = 0;
    long long m_now = 0;
    bool m_throughPatch = false;
    long long m_pieceStart = 0;
    double m_pieceStartPosition = 0.0;

    struct Queued
    {
        long long at;
        unsigned char bytes[4];
    };
    std::vector<Queued> m_midi;
    size_t m_nextMidi = 0;
    std::vector<SentEvent> m_sent;

    std::vector<float> m_work[kChannels];
    std::vector<float> m_out[kChannels];
    std::vector<float> m_host[2];
    float* m_workPointers[kChannels] = {};
    float* m_hostPointers[2] = {};
    const float* m_inputPointers[kChannels] = {};
};

} // namespace testsupport
