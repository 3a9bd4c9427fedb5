#include "engine/core/ThreadRole.h"

namespace Nox::T8 {

namespace {
thread_local int t_audioDepth = 0;
}

bool onAudioThread() { return t_audioDepth > 0; }

AudioThreadScope::AudioThreadScope() { ++t_audioDepth; }
AudioThreadScope::~AudioThreadScope() { --t_audioDepth; }

} // namespace Nox::T8
