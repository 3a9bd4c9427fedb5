#pragma once
// The chord names and chord recognition shared by the chord sequencer and
// the chord detector: 26 chord types, their intervals and texts, the table
// that maps held pitch classes to a type and root, and the scale tables
// behind creating a chord from one key and correcting a chord into a scale.
// Constant tables and pure functions: safe on any thread, no allocation.
#include <atomic>
#include <cstdint>

namespace Nox::T8 {

// root 0-11 and type 0-25, or -1 for no chord; the octave of the lowest note.
struct Chord
{
    std::int32_t root = -1;
    std::int32_t type = -1;
    std::int32_t octave = 0;
};

namespace chords {

constexpr int kTypes = 26;
constexpr int kMaxTones = 5;
constexpr int kEntriesPerType = 5;
constexpr int kScales = 2;
constexpr int kCreateVariants = 16;
// Bytes of a chord text, terminating zero included.
constexpr int kTextSize = 16;
// Characters of the detector's type texts.
constexpr int kPaddedTypeLength = 9;

struct RecognitionEntry
{
    std::int32_t minNotes; // k
    std::int32_t mask;     // bit i: pitch class i above the lowest one
    std::int32_t rootStep; // r
};

extern const std::int8_t kIntervals[kTypes][kMaxTones];
extern const RecognitionEntry kRecognition[kTypes][kEntriesPerType];
extern const char* const kRootNames[12];
extern const char* const kTypeTexts[kTypes];
extern const char* const kPaddedTypeTexts[kTypes];
extern const std::uint8_t kBlackKeys[12];
extern const std::int8_t kOutOfScaleShift[kScales][12];
extern const std::int8_t kCreateTypes[kScales][12][kCreateVariants];

int toneCount(int type);

// How a module reads the held keys.
struct RecognitionRules
{
    int lowestKey = 0;        // keys below it do not count
    int twoNoteSpan = 3;      // two keys at most this far apart form a cluster chord
};
// The chord sequencer's reading: keys from 48 up, clusters up to 3 semitones.
constexpr RecognitionRules kSequencerRules{48, 3};
// The detector's: every key, clusters up to 2 semitones.
constexpr RecognitionRules kDetectorRules{0, 2};

// Names the chord of `keys` (held keys in pressing order, no repeats).
// False, and `out` untouched, when no key counts.
bool recognise(const std::uint8_t* keys, int count, const RecognitionRules& rules, Chord& out);

// Chord texts into `out` (kTextSize bytes): root name then type text; a
// root of -1 is one blank. The padded form always has 9 type characters.
void chordText(const Chord& chord, char* out);
void paddedChordText(const Chord& chord, char* out);

// The chord "Create" makes of `key` in scale `scale` on `scaleRoot`;
// `variant` is Add76 x 4 + Add9. A key below 48 keeps `previous`.
Chord createFromKey(int key, int scale, int scaleRoot, int variant, const Chord& previous);

// Cost of playing type t (root moved by `shift`) for type t0 on degree d of
// scale s; 1,000,000 when a tone falls outside the scale.
int scaleFitCost(int degree, int type, int shift, int requestedType, int scale);

// A chord text written on the audio thread and read whole from any other,
// as two atomic words.
class SharedText
{
public:
    SharedText() { store(""); }
    // Takes kTextSize bytes of `text`, or up to its end.
    void store(const char* text);
    // The text into `out` (kTextSize bytes, always terminated).
    void load(char* out) const;

private:
    std::atomic<std::uint64_t> m_words[2];
};
static_assert(2 * sizeof(std::uint64_t) == kTextSize, "a chord text fills the two words");

// The in-scale replacement of every chord, built once per owner.
class ScaleCorrection
{
public:
    struct Entry
    {
        std::uint8_t degree; // may be 12: reduce mod 12 before use
        std::uint8_t type;
    };
    ScaleCorrection();
    const Entry& entry(int scale, int degree, int type) const { return m_entries[scale][degree][type]; }
    // The chord moved into the scale; a chord without type or root stays.
    Chord correct(const Chord& chord, int scale, int scaleRoot) const;

private:
    Entry m_entries[kScales][12][kTypes];
};

} // namespace chords
} // namespace Nox::T8
