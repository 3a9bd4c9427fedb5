#pragma once
// The drum synthesizer's own noise and cymbal samples, made here from noise,
// metallic oscillators and band filters; the same bytes on every run. All
// are 16-bit at 44.1 kHz, in the content folder's "Noises/" folder:
//   NoiseBand100Hz.wav       mono noise around 100 Hz, a seamless loop
//   NoiseBand00..11.wav      stereo noise bands from 150 Hz to 12 kHz,
//                            seamless loops of equal loudness
//   OP00..11.wav             an open hi-hat split into the same bands
//   RD00..11.wav             a ride split likewise
//   CY00..04.wav             metallic cymbal tones, seamless loops
//   CY05.wav, CY06.wav       a short and a long cymbal that end
#include "tools/contentbuilder/DrumSynthesis.h"

#include <string>
#include <vector>

namespace contentbuilder {

constexpr int kNoiseBands = 12;
constexpr int kNoiseBandFrames = 88200;
constexpr int kOpenHatFrames = 45061;
constexpr int kRideFrames = 56623;
constexpr int kCymbalLoops = 5;

// The centre of band k (0 to 11): 150 Hz rising geometrically to 12 kHz.
double noiseBandCentre(int band);

struct NoiseFile
{
    std::string name; // file name inside "Noises/"
    Audio audio;
    bool loops = false; // the end joins the start
};

// All 44 files in the module's loading order.
std::vector<NoiseFile> drumSynthNoises();

// Writes FOLDER/Noises/*.wav (creating the folders); false, with the
// reason in log, when a file cannot be written.
bool writeDrumSynthContent(const std::string& folder, std::string& log);

} // namespace contentbuilder
