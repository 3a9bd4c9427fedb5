#pragma once
// The impulse series of the convolution rotary speaker, made here: equally
// long responses of a horn rotating in front of a listener, one per angle of
// a whole turn, laid end to end. Each holds the direct sound, whose delay
// and level follow the horn's angle, and the cabinet's reflection of the
// horn's back; both band-limited. 16-bit mono at 44.1 kHz with a 'smpl'
// loop over the first impulse, whose length gives the impulse length. The
// same bytes on every run.
#include "tools/contentbuilder/DrumSynthesis.h"

#include <string>

namespace contentbuilder {

constexpr int kLeslieImpulseFrames = 256;
constexpr int kLeslieAngles = 64;
constexpr const char* kLeslieFile = "tonewheels/leslie760.wav";

// All impulses in turning order.
Audio leslieImpulses();

// The WAV file's bytes: the impulses with the loop chunk.
std::vector<std::uint8_t> encodeLeslieImpulses();

// Writes FOLDER/tonewheels/leslie760.wav (creating the folders); false,
// with the reason in log, when it cannot.
bool writeLeslieImpulses(const std::string& folder, std::string& log);

} // namespace contentbuilder
