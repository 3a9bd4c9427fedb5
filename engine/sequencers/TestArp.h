#pragma once
// "TestArp": mirrors note numbers (127 - key) of engine notes and MIDI note
// messages; every event passes on. A plain check that a MIDI part sits in
// the path.
//
// Threads: MIDI on the audio thread.
#include "engine/core/MidiPart.h"

namespace Nox::T8 {

class TestArp : public T8MidiPart
{
public:
    TestArp(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool handleEvent(const unsigned char* event, int bus, bool live) override;
};

} // namespace Nox::T8
