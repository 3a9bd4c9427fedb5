#pragma once
// A sequencer wired to one recording target, driven block by block like a
// host would: the rig keeps the absolute sample count so that every event the
// target receives can be placed on the timeline.
#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Observer.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/drum/DrumSequencer.h"
#include "support/SequencerRig.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace drumtest {

// The common sequencer rig's recording target, stamped by the rig's clock.
using Received = seqtest::Received;
using Recorder = seqtest::Recorder;

// Tells the rig at which offset of the block a due event is handled.
class ProbeSequencer : public Nox::T8::SimpleDrumSequencer
{
public:
    using SimpleDrumSequencer::SimpleDrumSequencer;
    void handleDueEvent(int offset) override
    {
        *eventSample = blockStart + offset;
        SimpleDrumSequencer::handleDueEvent(offset);
        *eventSample = blockStart;
    }
    std::int64_t blockStart = 0;
    std::int64_t* eventSample = nullptr;
};

struct Rig
{
    explicit Rig(double sampleRate = 44100.0, double tempo = 120.0)
    {
        setTempo(sampleRate, tempo);
        self.category = Nox::T8::kCategoryMidiBypassed;
        target.object = &recorder;
        target.category = Nox::T8::kCategoryInstrument;
        target.takesMidi = 1;
        list[0].entry = &self;
        list[0].nested = 1;
        list[1].entry = &target;
        recorder.clock = &eventSample;
        seq = std::make_unique<ProbeSequencer>(nullptr, &info);
        seq->eventSample = &eventSample;
        seq->setData(nox::fourcc("T8pc"), list, static_cast<int>(sizeof list[0]));
        seq->prepare(&info);
        recorder.events.clear();
    }

    void setTempo(double sampleRate, double tempo)
    {
        info.sampleRate = static_cast<float>(sampleRate);
        info.tempo = tempo;
        info.positionStep = tempo / (60.0 * sampleRate);
        info.samplesPerBeat = 60.0 * sampleRate / tempo;
    }

    void midi(int status, int key, int velocity)
    {
        const unsigned char e[4] = {static_cast<unsigned char>(status), static_cast<unsigned char>(key),
                                    static_cast<unsigned char>(velocity), 0};
        seq->handleEvent(e, 0, true);
    }

    // Processes `samples` in blocks of `block`; the host position moves on
    // while its transport runs.
    void run(std::int64_t samples, int block)
    {
        while (samples > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(block, samples));
            seq->blockStart = now;
            eventSample = now;
            unsigned flags = 0;
            seq->process(nullptr, nullptr, n, &flags, 0);
            now += n;
            samples -= n;
            eventSample = now;
            if (info.playing)
                info.position += n * info.positionStep;
        }
    }

    // An empty block: what waits for the audio thread is taken.
    void flush()
    {
        unsigned flags = 0;
        seq->blockStart = now;
        seq->process(nullptr, nullptr, 0, &flags, 0);
    }

    vxStreamInfo info;
    Recorder recorder;
    Nox::T8::PartEntry self;
    Nox::T8::PartEntry target;
    Nox::T8::PartListItem list[3];
    std::int64_t now = 0;
    std::int64_t eventSample = 0;
    std::unique_ptr<ProbeSequencer> seq;
};

// Keeps the ids of the data notices (kind 5) an observer chain delivers.
struct DataNotices : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == 5)
            ids.push_back(id);
    }
    std::vector<int> ids;
};

} // namespace drumtest
