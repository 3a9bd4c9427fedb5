#pragma once
// Which thread is the audio thread right now: the one inside an engine
// instance's process call (or a host adapter's). Parameter writes made there
// apply at once; writes from any other thread wait in the part's parameter
// slot for the next block (see T8Patch::setEntryParameter).
namespace Nox::T8 {

namespace threadrole {
// Asked for every parameter write and notice: inline, and the initial-exec
// model keeps the lookup a plain load inside the loaded plug-in (no call
// into the loader per access).
extern __attribute__((tls_model("initial-exec"))) __thread int t_audioDepth;
} // namespace threadrole

inline bool onAudioThread() { return threadrole::t_audioDepth > 0; }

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
