#pragma once
// The recording rig of every sequencer test: a sequencer wired to one
// recording target and driven block by block as a host would, with a host
// transport that moves while it runs and blocks of any size. Each event the
// target receives is placed on the absolute timeline: the MIDI-part
// splitter moves the stream position on through the stretches it renders,
// so the position at delivery tells the sample.
//
// The sequencer's parent and the node above it are fakes: the parent
// answers 'T8pp', 'mgrv' and 'acnt' and the node above it 'dfvl' and 'auqu'
// only when a test gives them an answer; both record what they are sent.
#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "tests/support/EventCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace seqtest {

// An event the target received, whole: a MIDI message (three bytes, the
// rest 0) or an engine event record.
struct Received
{
    std::int64_t sample;
    unsigned char bytes[Nox::T8::PartEvent::kSize];

    int kind() const { return bytes[0]; }
    int key() const { return bytes[1]; }
    int velocity() const { return bytes[2]; }
};

// Where the block being rendered starts, for placing events on the timeline.
struct Timeline
{
    const vxStreamInfo* info = nullptr;
    std::int64_t blockStart = 0;
    double blockStartPosition = 0.0;

    std::int64_t now() const
    {
        if (!info || !(info->positionStep > 0.0))
            return blockStart;
        return blockStart + std::llround((info->position - blockStartPosition) / info->positionStep);
    }
};

class Recorder : public vxDSP
{
public:
    Recorder() : vxDSP(nullptr, nullptr) {}
    bool handleEvent(const unsigned char* event, int, bool) override
    {
        Received r{};
        r.sample = clock ? *clock : (timeline ? timeline->now() : 0);
        std::memcpy(r.bytes, event, size_t(testsupport::wholeEventLength(event)));
        events.push_back(r);
        return true;
    }
    std::vector<Received> notes() const
    {
        std::vector<Received> out;
        for (const Received& r : events)
            if (r.kind() == Nox::T8::kEventNoteOnExtended)
                out.push_back(r);
        return out;
    }
    // The keys started and not ended since the first event: a note-off or a
    // note-on of velocity 0 ends its key, All Sound Off and All Notes Off
    // end every key.
    std::set<int> soundingKeys() const
    {
        std::set<int> on;
        for (const Received& r : events) {
            const int status = r.kind() & 0xF0;
            if (status == 0xB0 && (r.key() == 120 || r.key() == 123))
                on.clear();
            else if ((r.kind() == Nox::T8::kEventStep || r.kind() == Nox::T8::kEventNoteOnExtended || status == 0x90)
                     && r.velocity() > 0)
                on.insert(r.key());
            else if (r.kind() == Nox::T8::kEventStep || r.kind() == Nox::T8::kEventNoteOnExtended || status == 0x90
                     || status == 0x80)
                on.erase(r.key());
        }
        return on;
    }
    // An explicit clock, when the test keeps one itself.
    const std::int64_t* clock = nullptr;
    const Timeline* timeline = nullptr;
    std::vector<Received> events;
};

// One message a fake node was sent.
struct Sent
{
    int id;
    std::string bytes;
};

// A node that records what it is sent and answers what a test set.
class FakeNode : public vxDSP
{
public:
    explicit FakeNode(vxDSP_Parent* parent = nullptr) : vxDSP(parent, nullptr) {}

    bool setData(int id, const void* data, int length) override
    {
        {
            // The audio thread and an idle call may both send up.
            std::lock_guard<std::mutex> hold(sentLock);
            sent.push_back({id, data && length > 0 ? std::string(static_cast<const char*>(data), size_t(length)) : ""});
        }
        if (onSetData)
            onSetData(id);
        return true;
    }
    const void* getData(int id, int* length) override
    {
        ++asked[id];
        const auto it = answers.find(id);
        if (it == answers.end()) {
            if (length)
                *length = 0;
            return nullptr;
        }
        if (length)
            *length = int(it->second.size());
        return it->second.data();
    }
    // Answers `id` with these bytes from now on.
    void answer(int id, const void* data, int length)
    {
        answers[id] = std::string(static_cast<const char*>(data), size_t(length));
    }
    template <typename T>
    void answer(int id, const T& value)
    {
        answer(id, &value, int(sizeof value));
    }
    void answerPointer(int id, const void* pointer)
    {
        answers[id] = std::string(reinterpret_cast<const char*>(&pointer), sizeof pointer);
    }
    void forget(int id) { answers.erase(id); }
    std::vector<Sent> messages(int id) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.id == id)
                out.push_back(s);
        return out;
    }

    std::vector<Sent> sent;
    std::mutex sentLock;
    std::map<int, std::string> answers;
    std::map<int, int> asked;
    std::function<void(int)> onSetData;
};

// A sequencer of type Seq under a fake parent and grandparent, wired to a
// recorder. Seq is constructed with (parent, stream info).
template <typename Seq>
struct Rig
{
    explicit Rig(double sampleRate = 44100.0, double tempo = 120.0)
    {
        setTempo(sampleRate, tempo);
        info.barLength = 4.0;
        self.category = Nox::T8::kCategoryMidiBypassed;
        target.object = &recorder;
        target.category = Nox::T8::kCategoryInstrument;
        target.takesMidi = 1;
        list[0].entry = &self;
        list[0].nested = 1;
        list[1].entry = &target;
        timeline.info = &info;
        recorder.timeline = &timeline;
        seq = std::make_unique<Seq>(&parent, &info);
        seq->setData(nox::fourcc("T8pc"), list, int(sizeof list[0]));
        seq->prepare(&info);
        recorder.events.clear();
    }

    void setTempo(double sampleRate, double tempo)
    {
        info.sampleRate = float(sampleRate);
        info.tempo = tempo;
        info.positionStep = tempo / (60.0 * sampleRate);
        info.samplesPerBeat = 60.0 * sampleRate / tempo;
    }

    void midi(int status, int key, int velocity)
    {
        const unsigned char e[4] = {(unsigned char)status, (unsigned char)key, (unsigned char)velocity, 0};
        seq->handleEvent(e, 0, true);
    }

    // Starts the host transport at its current position.
    void hostStart()
    {
        info.playing = 1;
        seq->transportChanged(4, 0.0f);
    }
    void hostStop()
    {
        info.playing = 0;
        seq->transportChanged(2, 0.0f);
    }

    // Processes `samples` in blocks of `block`; the host position moves on
    // while its transport runs.
    void run(std::int64_t samples, int block)
    {
        while (samples > 0) {
            const int n = int(std::min<std::int64_t>(block, samples));
            runBlock(n);
            samples -= n;
        }
    }
    // Processes blocks of the given sizes in turn until `samples` are done.
    void runSplits(std::int64_t samples, const std::vector<int>& sizes)
    {
        for (size_t i = 0; samples > 0; i = (i + 1) % sizes.size()) {
            const int n = int(std::min<std::int64_t>(sizes[i], samples));
            runBlock(n);
            samples -= n;
        }
    }
    void runBlock(int n)
    {
        timeline.blockStart = now;
        timeline.blockStartPosition = info.position;
        unsigned flags = 0;
        seq->process(nullptr, nullptr, n, &flags, 0);
        now += n;
        if (info.playing)
            info.position = timeline.blockStartPosition + n * info.positionStep;
        timeline.blockStart = now;
        timeline.blockStartPosition = info.position;
    }
    // An empty block: what waits for the audio thread is taken.
    void flush() { runBlock(0); }

    vxStreamInfo info;
    FakeNode grandparent;
    FakeNode parent{&grandparent};
    Recorder recorder;
    Timeline timeline;
    Nox::T8::PartEntry self;
    Nox::T8::PartEntry target;
    Nox::T8::PartListItem list[3];
    std::int64_t now = 0;
    std::unique_ptr<Seq> seq;
};

} // namespace seqtest
