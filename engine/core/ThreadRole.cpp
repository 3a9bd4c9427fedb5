/*
 * Counts scope nesting per thread, so the mark lasts until the outermost scope ends.
 */
#include "engine/core/ThreadRole.h"

namespace Nox::T8 {

namespace threadrole {
__attribute__((tls_model("initial-exec"))) __thread int t_audioDepth = 0;
}

AudioThreadScope::AudioThreadScope() { ++threadrole::t_audioDepth; }
AudioThreadScope::~AudioThreadScope() { --threadrole::t_audioDepth; }

} // namespace Nox::T8
