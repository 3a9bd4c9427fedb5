#pragma once
// A monophonic turntable-scratch instrument: one loaded sample and up to
// 128 gestures, one per key. A gesture is a movement curve (the record's
// position in beats of audio over beats of time) and a fade curve (the
// crossfader's gain). A note drags the sample along its key's movement
// curve in tempo, gated by the fade curve; a low-pass whose cutoff follows
// the playback speed muffles slow movements.
//
// Threads: curves, names and the sample are set from the non-audio side
// (data items, setCurve) and reach the audio thread by atomic exchange; the
// audio thread gives replaced curves back for idle to free and hands a
// replaced sample over once it is not playing. Nothing on the audio path
// allocates, frees or locks.
#include "engine/instruments/ContentHandOver.h"
#include "engine/core/vxDSP.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Nox::T8 {

class Sample;
class T8Patch;

// A scratch curve: rows of (time in beats, value, bend of the segment
// that ends at the row), in ascending time.
struct ScratchCurve
{
    struct Row
    {
        float time = 0.0f;
        float value = 0.0f;
        float bend = 0.0f;
    };
    static constexpr int kMaxRows = 10000;

    std::vector<Row> rows;

    // The curve text: a count line, then rows of three numbers. False (and
    // the curve unchanged) when the count is outside 1 .. kMaxRows. Missing
    // numbers read as 0; a token longer than 31 characters is cut.
    bool parse(const char* text, int length);
    // The text parse reads back to the same rows, in any process locale.
    std::string write() const;
};

class Scratcher : public vxDSP
{
public:
    enum Parameter
    {
        kLevel,
        kStart,
        kSpeed,
        kPitch,
        kVelPitch,
        kPublicCount
    };
    static constexpr int kContent = 5;
    static constexpr int kFirstCurve = 6;
    static constexpr int kKeys = 128;
    static constexpr int kTotalCount = kFirstCurve + 3 * kKeys;
    enum Which { kMovement = 0, kFade = 1 };
    // getData: the 128 pairs of curve arrays (movement, fade), null where a
    // key has none. A curve array is an int32 row count, then its rows of
    // three floats (time, value, bend).
    static constexpr int kCurveTable = 391;
    // setData: a CurveRecord; the array's rows become the key's curve.
    static constexpr int kCurveArray = 392;
    struct CurveRecord
    {
        std::int32_t key;
        std::int32_t which;
        const void* array;
    };

    Scratcher(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Scratcher() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;

    // Non-audio: the key's movement or fade curve from the next block on.
    // False for a key or a row count out of range.
    bool setCurve(int key, int which, const ScratchCurve& curve);
    // Non-audio: the rows last set for the key's curve; empty when none.
    const ScratchCurve& curve(int key, int which) const;
    const std::string& name(int key) const;
    // Non-audio: plays `sample` from the next block on, taking over the
    // caller's reference.
    void installSample(Sample* sample);

    // Inspection (tests).
    double position() const { return m_position; }
    float cutoff() const { return m_cutoff; }
    float bendFactor() const { return m_bendFactor; }
    float noteRate() const { return m_noteRate; }

private:
    struct Curve; // the audio side's copy: a count and the rows
    struct Segment
    {
        const Curve* curve = nullptr;
        int index = 0;
    };
    static float evaluate(Segment& s, float x, bool& past);
    void startGesture(int key, int velocity, float semitones, float gain);
    void takeCurves();
    void applySpeed();
    template <int Format> void render(float* left, float* right, int frames);

    T8Patch* m_patch = nullptr;
    std::vector<vxParameterInfo> m_records;
    std::vector<std::array<char, 12>> m_keys;

    // Non-audio side: what was set, for getData and curve().
    std::array<std::array<ScratchCurve, 2>, kKeys> m_curveRows;
    std::array<std::string, kKeys> m_names;
    // The curves as arrays, and the table of them that kCurveTable answers.
    std::array<std::array<std::vector<std::int32_t>, 2>, kKeys> m_curveArrays;
    std::array<const void*, 2 * kKeys> m_curveTable{};
    std::string m_textBuffer;
    std::string m_contentPath;
    // Non-audio to audio: newly set curves; audio to non-audio: replaced ones.
    std::array<std::array<std::atomic<Curve*>, 2>, kKeys> m_pendingCurves;
    std::array<std::atomic<Curve*>, 64> m_retiredCurves;
    // Audio side.
    std::array<std::array<Curve*, 2>, kKeys> m_curves{};
    ContentHandOver m_content;
    const Sample* m_playing = nullptr;
    Segment m_move, m_fade;
    float m_lastMoveValue = 0.0f;
    float m_curveTime = 0.0f;
    double m_position = 0.0;
    float m_level = 1.0f, m_start = 0.0f, m_speedStep = 0.0f, m_pitchOverSpeed = 1.0f, m_velPitch = 0.0f;
    float m_noteRate = 0.0f, m_bendFactor = 0.0f, m_noteGain = 0.0f, m_gain = 0.0f;
    float m_sampleRate = 44100.0f, m_invSampleRate = 1.0f / 44100.0f, m_smooth100 = 0.0f;
    float m_cutoff = 0.0f;
    float m_band[2] = {}, m_low[2] = {}, m_dc[2] = {};
    int m_playableFrames = 0;
};

} // namespace Nox::T8
