#include "engine/core/ThreadRole.h"

namespace Nox::T8 {

namespace {
// Asked for every parameter write: the initial-exec model keeps the lookup a
// plain load inside the loaded plug-in (no call into the loader per access).
__attribute__((tls_model("initial-exec"))) thread_local int t_audioDepth = 0;
}

bool onAudioThread() { return t_audioDepth > 0; }

AudioThreadScope::AudioThreadScope() { ++t_audioDepth; }
AudioThreadScope::~AudioThreadScope() { --t_audioDepth; }

} // namespace Nox::T8
