#pragma once
// The phrase sequencer's phrase generator: splits a phrase into chord layers
// and monophonic lines, replaces each line by a blend of built-in one-bar
// rhythms and pitch contours that resemble it, fits the result to the
// line's key and octave, repeats it over four bars, snaps it to a scale
// related to the phrase's own, and varies level, cutoff, decay and pan.
//
// Threads: the editor's thread (through the pattern model). The amounts and
// options are set from the part's parameters on the audio thread, so they
// are atomics. Draws come from the engine's 15-bit generator.
#include "engine/sequencers/PhraseTemplates.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Nox::T8 {

struct PolyPhrase;
struct PolyPhraseNote;

// The generator's built-in tables, exposed for their checks.
namespace poly_phrase_tables {
constexpr int kScales = 14;
using phrase_templates::kContourOffsets;
using phrase_templates::kContours;
using phrase_templates::kRhythmNotes;
using phrase_templates::kRhythms;
// Pitch classes of each scale; -1 ends a scale.
extern const std::int8_t kScaleClasses[kScales][12];
extern const std::int8_t kScaleMap[kScales][kScales];
} // namespace poly_phrase_tables

class PolyPhraseRandomize
{
public:
    enum Option
    {
        kPhrase = 0,
        kLevel = 1,
        kCutoff = 2,
        kDecay = 3,
        kPan = 4,
        kOptionCount = 5,
    };
    // Most layers or lines a phrase splits into; notes beyond stay as they are.
    static constexpr int kMaxGroups = 32;
    // Draws for a note of A before it is kept as it is.
    static constexpr int kMaxRedraws = 64;

    struct Features
    {
        float first;  // density (rhythms) or movement (contours)
        float second; // half mean length (rhythms) or range (contours)
    };
    // What a line measures.
    struct LineMeasures
    {
        float density;
        float halfMeanLength;
        float range;
        float movement;
    };

    PolyPhraseRandomize();
    virtual ~PolyPhraseRandomize();

    // RandDepth: the value amount, and the phrase amount in three steps.
    void setDepth(float w);
    void setAmounts(float phraseAmount, float valueAmount);
    void setOption(int option, bool on);
    bool option(int option) const;
    float phraseAmount() const { return m_phraseAmount.load(std::memory_order_relaxed); }
    float valueAmount() const { return m_valueAmount.load(std::memory_order_relaxed); }

    // Rewrites the phrase in place.
    void randomizePhrase(PolyPhrase& phrase);

    const Features& rhythmFeatures(int i) const { return m_rhythm[i]; }
    const Features& contourFeatures(int i) const { return m_contour[i]; }

    // --- steps, open for their checks
    LineMeasures measure(const PolyPhrase& line) const;
    // Splits `phrase` (sorted) into chord layers and lines; surplus notes
    // that fit in neither are left in `rest`.
    void split(const PolyPhrase& phrase, std::vector<PolyPhrase>& layers, std::vector<PolyPhrase>& lines,
               PolyPhrase& rest) const;
    // A position among the 22 rhythms or 32 contours, sorted by distance.
    int pickRhythm(const LineMeasures& m, float x) const;
    int pickContour(const LineMeasures& m, float x) const;
    static void repeatFrom(PolyPhrase& q, float x);
    static void cutAt(PolyPhrase& q, float x);
    // Four repeats with the draw d: from beat 1 (d > 0.8), 2 (d > 0.6), 4, 8.
    static void fillSixteenBeats(PolyPhrase& q, float d);
    void snapToScale(PolyPhrase& p, int detectedScale, int root, float x) const;
    static void clean(PolyPhrase& p);
    // Scale and root with the fewest notes outside.
    static void detectKey(const PolyPhrase& p, int& scale, int& root);

    // Each note of A, or (with the chance `ratio`) B's nearest note; then
    // a few extra notes of B. Works within the loop set by `setLoop`.
    void blend(PolyPhrase& out, const PolyPhrase& a, const PolyPhrase& b, float ratio) const;
    void setLoop(float start, float end)
    {
        m_loopStart = start;
        m_loopEnd = end;
    }

private:
    void mutate(PolyPhrase& phrase);
    void mutateLine(PolyPhrase& line);
    void build(PolyPhrase& out, int rhythm, int contour) const;
    void fit(PolyPhrase& q, const PolyPhrase& line) const;
    void vary(PolyPhraseNote& note) const;
    float change(float v) const;
    void computePatternFeatures();

    std::atomic<float> m_phraseAmount{0.1f};
    std::atomic<float> m_valueAmount{0.5f};
    std::atomic<bool> m_options[kOptionCount] = {true, false, false, false, false};
    Features m_rhythm[poly_phrase_tables::kRhythms] = {};
    Features m_contour[poly_phrase_tables::kContours] = {};
    float m_loopStart = 0.0f;
    float m_loopEnd = 8.0f;
    const PolyPhrase* m_source = nullptr;
};

} // namespace Nox::T8
