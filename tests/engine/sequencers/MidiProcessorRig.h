#pragma once
// A MIDI processor wired to a row of recording target parts, each of which
// can be muted, driven block by block with the stream position moving on:
// what each part receives is placed on the timeline. Notes are fed as the
// patch delivers them (note-ons as engine notes, kind 16; note ends as MIDI
// bytes).
#include "support/SequencerRig.h"

#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"

#include <memory>
#include <vector>

namespace seqtest {

// An engine note as the patch makes it of a note-on.
inline Nox::T8::PartEvent engineNote(int key, int velocity, std::int32_t keyOffset = 0, float fine = 0.0f)
{
    Nox::T8::PartEvent e{};
    e.bytes[0] = 0x10;
    e.bytes[1] = std::uint8_t(key);
    e.bytes[2] = std::uint8_t(velocity);
    e.writeInt(4, keyOffset);
    e.writeFloat(8, fine);
    e.writeFloat(12, 1.0f);
    return e;
}

template <typename Part>
struct PartRowRig
{
    explicit PartRowRig(int parts = 1, double sampleRate = 44100.0)
    {
        info.sampleRate = float(sampleRate);
        info.tempo = 120.0;
        info.positionStep = 120.0 / (60.0 * sampleRate);
        info.samplesPerBeat = 60.0 * sampleRate / 120.0;
        recorders.resize(size_t(parts));
        entries.resize(size_t(parts));
        list.resize(size_t(parts) + 2);
        self.category = Nox::T8::kCategoryMidiBypassed;
        list[0].entry = &self;
        list[0].nested = parts;
        timeline.info = &info;
        for (int i = 0; i < parts; ++i) {
            recorders[size_t(i)] = std::make_unique<Recorder>();
            recorders[size_t(i)]->timeline = &timeline;
            entries[size_t(i)].object = recorders[size_t(i)].get();
            entries[size_t(i)].category = Nox::T8::kCategoryInstrument;
            entries[size_t(i)].takesMidi = 1;
            list[size_t(i) + 1].entry = &entries[size_t(i)];
        }
        part = std::make_unique<Part>(&parent, &info);
        part->setData(nox::fourcc("T8pc"), list.data(), int(sizeof list[0]));
        part->prepare(&info);
        clear();
    }

    void note(int key, int velocity, std::int32_t keyOffset = 0)
    {
        const Nox::T8::PartEvent e = engineNote(key, velocity, keyOffset);
        part->handleEvent(e.bytes, 0, true);
    }
    void send(const Nox::T8::PartEvent& e) { part->handleEvent(e.bytes, 0, true); }
    void midi(int status, int data1, int data2)
    {
        const unsigned char e[4] = {std::uint8_t(status), std::uint8_t(data1), std::uint8_t(data2), 0};
        part->handleEvent(e, 0, true);
    }
    void run(std::int64_t samples, int block)
    {
        while (samples > 0) {
            const int n = int(std::min<std::int64_t>(block, samples));
            timeline.blockStart = now;
            timeline.blockStartPosition = info.position;
            unsigned flags = 0;
            part->process(nullptr, nullptr, n, &flags, 0);
            now += n;
            timeline.blockStart = now;
            timeline.blockStartPosition = info.position;
            samples -= n;
        }
    }
    void clear()
    {
        for (auto& r : recorders)
            r->events.clear();
    }
    std::vector<Received>& at(int i) { return recorders[size_t(i)]->events; }
    // Which parts received anything, in part order.
    std::vector<int> partsReached()
    {
        std::vector<int> out;
        for (size_t i = 0; i < recorders.size(); ++i)
            if (!recorders[i]->events.empty())
                out.push_back(int(i));
        return out;
    }

    vxStreamInfo info;
    FakeNode grandparent;
    FakeNode parent{&grandparent};
    Timeline timeline;
    Nox::T8::PartEntry self;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<Nox::T8::PartEntry> entries;
    std::vector<Nox::T8::PartListItem> list;
    std::int64_t now = 0;
    std::unique_ptr<Part> part;
};

inline std::int32_t intAt(const Received& r, int offset)
{
    std::int32_t v;
    std::memcpy(&v, r.bytes + offset, sizeof v);
    return v;
}
inline float floatAt(const Received& r, int offset)
{
    float v;
    std::memcpy(&v, r.bytes + offset, sizeof v);
    return v;
}

} // namespace seqtest
