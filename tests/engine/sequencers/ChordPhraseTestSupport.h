#pragma once
// Chord phrases for the chord sequencer's model and generator tests.
#include "engine/sequencers/ChordProcessor.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace chordtest {

struct Chord
{
    float start;
    float length; // <= 0: no note-off
    int code;
    int velocity = 100;
    std::uint32_t flags = 0;
};

// Note-on and note-off pairs in time order, on the heap.
inline std::unique_ptr<Nox::T8::ChordPhrase> makeChords(const std::vector<Chord>& chords, float start = 0.0f,
                                                         float end = 16.0f)
{
    auto p = std::make_unique<Nox::T8::ChordPhrase>();
    p->start = start;
    p->end = end;
    std::vector<Nox::T8::ChordEvent> events;
    for (const Chord& c : chords) {
        events.push_back({0x90, std::uint8_t(c.code), std::uint8_t(c.velocity), 0, c.start, c.flags});
        if (c.length > 0.0f)
            events.push_back({0x80, std::uint8_t(c.code), 0, 0, c.start + c.length, c.flags});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Nox::T8::ChordEvent& a, const Nox::T8::ChordEvent& b) { return a.time < b.time; });
    p->count = int(events.size());
    std::copy(events.begin(), events.end(), p->events);
    return p;
}

} // namespace chordtest
