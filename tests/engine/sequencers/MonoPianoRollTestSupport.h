#pragma once
// Phrases for the piano roll's tests and a rig to hold the part.
#include "PhraseSeqTestSupport.h"
#include "support/SequencerRig.h"

#include "engine/sequencers/MonoPianoRoll.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pianorolltest {

using Nox::T8::MonoPianoRoll;
using Nox::T8::PianoRollNote;
using Nox::T8::PianoRollPhrase;
using Rig = seqtest::Rig<MonoPianoRoll>;

inline PianoRollNote note(float start, float length, int pitch, float velocity = 1.0f, std::uint32_t flags = 0)
{
    return PianoRollNote{start, length, pitch, velocity, 0u, 0.0f, 1.0f, 1.0f, flags};
}

inline PianoRollPhrase makePhrase(const std::vector<PianoRollNote>& notes, float start = 0.0f, float end = 4.0f)
{
    return seqtest::makeLoopPhrase<PianoRollPhrase>(notes, start, end);
}

// Stores a phrase as the patch would; playback takes it at the next block.
inline void load(Rig& rig, int n, const PianoRollPhrase& p)
{
    ASSERT_TRUE(rig.seq->setData(MonoPianoRoll::kPhrase1 + n, &p, p.blobBytes()));
    rig.flush();
}

using seqtest::setChoice;

} // namespace pianorolltest
