#pragma once
// Which thread is the audio thread right now: the one inside an engine
// instance's process call (or a host adapter's). Parameter writes made there
// apply at once; writes from any other thread wait in the part's parameter
// slot for the next block (see T8Patch::setEntryParameter).
namespace Nox::T8 {

bool onAudioThread();

// Marks the calling thread as the audio thread for its lifetime; nests.
class AudioThreadScope
{
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

} // namespace Nox::T8
