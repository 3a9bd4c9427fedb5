#pragma once
// The hits, the tempo and the drum sounds of a sample: a band table of one
// row per block, onsets (from the sample's slices or from one of two
// detectors), a tempo when the sample has none, kick, snare and hat picks and
// a table of up to sixteen pads. Kept on the sample's metadata list under
// 'B3ta'; only the tempo is stored.
//
// Everything here runs on the caller's thread, once per sample: the detector
// allocates its working state per run, so none of it belongs on the audio
// thread. Every step can also be called on its own.
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Nox::T8 {

struct OnsetDetector;

class BeatAnalysis : public Sample::Metadata
{
public:
    static constexpr std::int32_t kTag = nox::fourcc("B3ta");
    static constexpr int kBands = 9; // 63, 125, 250, 500 Hz, 1, 2, 4, 8, 16 kHz
    static constexpr int kPads = 16;

    // Band table columns.
    enum Column { Peak = 0, FirstBand = 1, Envelope = 10, Attack = 11, kValueColumns = 12 };
    struct Row
    {
        float value[kValueColumns] = {};
        std::int32_t onsetSample = 0; // precise onset of the row; 0 when none
    };

    enum Flags { Low = 1, Mid = 2, Bright = 4, Long = 8 };
    struct Onset
    {
        float strength = -1.0f; // -1 when not known
        std::int32_t start = 0;
        std::int32_t refinedStart = 0;
        float bands[kBands] = {};
        float peak = 0.0f;
        std::int32_t padPosition = -1;
        std::int32_t flags = 0;
    };

    // Analyses mono data of the sample's frames (see mixToMonoFloat); the
    // tempo starts as the sample's own. The caller pushes the record on the
    // sample's list.
    // A debug output, when given, receives the dump of the analysis.
    BeatAnalysis(const float* monoData, const Sample* sample, Sample::Metadata* next,
                 std::FILE* debugOutput = nullptr);
    // A record with nothing analysed yet, for running the steps one by one.
    explicit BeatAnalysis(const Sample* sample);
    ~BeatAnalysis() override;

    // The analysis of a sample: found on its list, else made and pushed.
    static BeatAnalysis* of(Sample& sample);

    // 'B3ta', 4 bytes: the tempo as a little-endian float.
    const void* getData(std::int32_t* tag, int* length) const override;
    // The tempo of a stored record; false for a malformed one (wrong length,
    // a tempo that is not a finite number of zero or more).
    static bool readStored(const std::uint8_t* data, int length, float* tempoOut);

    // One float per frame, the sum of the frame's channels, every layout read
    // at its value; null without frames, channels or a known layout. The
    // caller keeps data holding channels x frames values.
    static std::unique_ptr<float[]> mixToMonoFloat(const std::uint8_t* data, int bitDepth, int channels, int frames);
    // The same for a sample, over the frames its data really hold.
    static std::unique_ptr<float[]> mixToMonoFloat(const Sample& sample);

    void analyse(const float* monoData, double minimumSpacingSeconds);
    void computeBandEnergies(const float* data, int frames, float sampleRate);
    void computeOnsetFunction();
    void pickOnsets(const float* data, float sampleRate);
    // The sample where a hit near position starts, looking a window back and
    // a window ahead.
    std::int32_t findAttack(const float* data, std::int32_t position, std::int32_t window) const;
    static void detectOnsets(BeatAnalysis& analysis, const float* data, float sampleRate);
    // Beats per second, the origin of the chosen bar and its confidence.
    static double tempoFromOnsets(const OnsetDetector& detector, std::int32_t* origin, float* confidence);
    void guessTempoFromLength(float sampleRate);
    void assignPads();

    // Moves a slice end to a quiet point that mirrors around itself; returns
    // the fade length factor. Slices shorter than three windows stay. Reads
    // the sample's own frames when data is null.
    static float findSliceEnd(const float* data, const Sample& sample, float sampleRate, std::int32_t sliceStart,
                              std::int32_t* sliceEnd, std::int32_t window);

    // Writes the band table and the onsets to the debug output, when set.
    void dump() const;
    void setDebugOutput(std::FILE* output) { m_debug = output; }

    std::int32_t kick = 0, snare = 0, hat = 0, openHat = 0;
    std::int32_t padTable[kPads];
    std::vector<Row> bands;
    float largestPeak = 0.0f;
    float largestOnsetValue = 0.0f;
    std::int32_t rowCount = 0;
    std::int32_t frameCount = 0;
    std::int32_t blockSize = 0;
    std::vector<Onset> onsets; // onsetCount + 1: the last holds the frame count as its start
    std::int32_t onsetCount = 0;
    float tempo = 0.0f;
    float tempoOfBar = 0.0f;

private:
    void closeOnsets();
    void onsetsFromSlices(double minimumSpacingSeconds);

    const Sample* m_sample;
    float m_sampleRate = 0.0f;
    std::FILE* m_debug = nullptr;
    mutable std::uint8_t m_stored[4] = {};
};

} // namespace Nox::T8
