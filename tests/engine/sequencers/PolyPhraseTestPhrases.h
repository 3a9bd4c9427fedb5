#pragma once
// Phrases for the phrase sequencer's model and generator tests.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <memory>
#include <vector>

namespace polyphrasetest {

inline Nox::T8::PolyPhraseNote note(float start, float length, int pitch, float velocity = 0.7f)
{
    return Nox::T8::PolyPhraseNote{start, length, pitch, velocity, 0.5f, 1.0f, 1.0f, 0};
}

// On the heap: a phrase is 32 KB.
inline std::unique_ptr<Nox::T8::PolyPhrase> makePhrase(const std::vector<Nox::T8::PolyPhraseNote>& notes,
                                                        float start = 0.0f, float end = 8.0f)
{
    auto p = std::make_unique<Nox::T8::PolyPhrase>();
    p->count = int(notes.size());
    p->start = start;
    p->end = end;
    for (size_t i = 0; i < notes.size(); ++i)
        p->notes[i] = notes[i];
    return p;
}

} // namespace polyphrasetest
