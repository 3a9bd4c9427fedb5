#pragma once
// The texts and blobs of a pad's layer that both sampled drum modules keep
// as data items, with the numbering of a pad's items.
#include <vector>

namespace Nox::T8::drumpad {

// Item j of a pad in both modules: layer A at 0 to 6, layer B at 7 to 13,
// then the last preset's text.
enum LayerItem { kWaveInfo = 0, kWave = 1, kView = 2, kName = 3, kPitchCurve = 4, kFiltCurve = 5, kAmpCurve = 6 };
constexpr int kItemsPerLayer = 7;
constexpr int kLastPreset = 14;
constexpr int kViewInput = 20; // two doubles and the marker
constexpr int kViewRecord = 64;

// Set and read on the non-audio side.
struct LayerTexts
{
    std::vector<char> waveInfo;
    std::vector<char> wavePath;    // the loaded sample's path
    std::vector<char> missingPath; // a path that could not be loaded
    std::vector<char> name;
    std::vector<char> curves[3];   // pitch, filter, amplitude blobs
    unsigned char view[kViewRecord] = {};
};

} // namespace Nox::T8::drumpad
