/*
 * Turns held keys into a named chord, builds a chord from a single key, and moves chords into one
 * of two scales. A type is an index shared by the interval, recognition, text and creation tables,
 * so their rows must stay in the same order. recognise reduces the keys to a bit mask and looks it
 * up; createFromKey reads a type straight from a table. ScaleCorrection does its search in the
 * constructor by calling scaleFitCost for candidate types, which leaves correct with a single
 * table lookup. SharedText carries a finished text between threads.
 */
#include "engine/sequencers/ChordVocabulary.h"

#include <cstdio>
#include <cstring>

namespace Nox::T8::chords {

namespace {

// Sets one bit per pitch class: pcs(0, 4, 7) is 1 + 16 + 128 = 145. It needs at least one
// argument, since an empty fold over | does not compile.
template <typename... Classes>
constexpr std::int32_t pcs(Classes... classes)
{
    return ((std::int32_t(1) << classes) | ...);
}

// Fills unused places in a row; recognise skips entries whose mask is 0.
constexpr RecognitionEntry kNone{0, 0, 0};

} // namespace

// Semitones above the root, with -1 after the last tone. A five-tone row has no -1, so readers
// must also stop at kMaxTones.
const std::int8_t kIntervals[kTypes][kMaxTones] = {
    {0, 4, 7, -1, -1},  {0, 3, 7, -1, -1},  {0, 4, 7, 10, -1}, {0, 3, 7, 10, -1}, {0, 4, 7, 9, -1},
    {0, 3, 7, 9, -1},   {0, 4, 7, 11, -1},  {0, 3, 7, 11, -1}, {0, 4, 8, -1, -1}, {0, 4, 8, 10, -1},
    {0, 4, 6, -1, -1},  {0, 3, 6, 10, -1},  {0, 4, 6, 11, -1}, {0, 3, 6, -1, -1}, {0, 3, 6, 9, -1},
    {0, 5, 7, -1, -1},  {0, 5, 7, 10, -1},  {0, 2, 7, -1, -1}, {0, 2, 4, 7, 10},  {0, 2, 3, 7, 10},
    {0, 2, 4, 7, -1},   {0, 2, 3, 7, -1},   {0, 2, 4, 7, 9},   {0, 2, 3, 7, 9},   {0, 2, 4, 7, 11},
    {0, 1, 4, 7, 10},
};

// Most entries are the inversions of the type; the few that are not are
// meant as they stand.
const RecognitionEntry kRecognition[kTypes][kEntriesPerType] = {
    {{3, pcs(0, 4, 7), 0}, {3, pcs(0, 3, 8), 8}, {3, pcs(0, 5, 9), 5}, kNone, kNone},
    {{3, pcs(0, 3, 7), 0}, {3, pcs(0, 4, 9), 9}, {3, pcs(0, 5, 8), 5}, kNone, kNone},
    {{4, pcs(0, 4, 7, 10), 0}, {4, pcs(0, 3, 6, 8), 8}, {4, pcs(0, 3, 5, 9), 5}, {4, pcs(0, 2, 6, 9), 2}, kNone},
    {{4, pcs(0, 3, 7, 10), 0}, {4, pcs(0, 4, 7, 9), 9}, {4, pcs(0, 3, 5, 8), 5}, {4, pcs(0, 2, 5, 9), 2}, kNone},
    {{4, pcs(0, 4, 7, 9), 0}, {4, pcs(0, 3, 5, 8), 8}, {4, pcs(0, 2, 5, 9), 5}, {4, pcs(0, 3, 7, 10), 3}, kNone},
    {{4, pcs(0, 3, 7, 9), 0}, {4, pcs(0, 4, 5, 8), 8}, {4, pcs(0, 1, 4, 8), 4}, {4, pcs(0, 3, 7, 11), 3}, kNone},
    {{4, pcs(0, 4, 7, 11), 0}, {4, pcs(0, 3, 7, 8), 8}, {4, pcs(0, 4, 5, 9), 5}, {4, pcs(0, 1, 5, 8), 1}, kNone},
    {{4, pcs(0, 3, 7, 11), 0}, {4, pcs(0, 4, 8, 9), 9}, {4, pcs(0, 4, 5, 8), 5}, {4, pcs(0, 1, 4, 8), 1}, kNone},
    {{3, pcs(0, 4, 8), 0}, {3, pcs(0, 4, 8), 8}, {3, pcs(0, 4, 8), 4}, kNone, kNone},
    {{4, pcs(0, 4, 8, 10), 0}, {4, pcs(0, 4, 6, 8), 8}, {4, pcs(0, 2, 4, 8), 4}, {4, pcs(0, 2, 6, 10), 2}, kNone},
    {{3, pcs(0, 4, 6), 0}, {3, pcs(0, 2, 8), 8}, {3, pcs(0, 6, 10), 6}, kNone, kNone},
    {{4, pcs(0, 3, 6, 10), 0}, {4, pcs(0, 3, 7, 9), 9}, {4, pcs(0, 4, 6, 9), 6}, {4, pcs(0, 2, 5, 8), 2}, kNone},
    {{4, pcs(0, 4, 6, 11), 0}, {4, pcs(0, 2, 7, 8), 8}, {4, pcs(0, 5, 6, 10), 6}, {4, pcs(0, 1, 5, 8), 1}, kNone},
    {{3, pcs(0, 3, 6), 0}, {3, pcs(0, 3, 9), 9}, {3, pcs(0, 6, 9), 6}, kNone, kNone},
    {{4, pcs(0, 3, 6, 9), 0}, {4, pcs(0, 3, 6, 9), 9}, {4, pcs(0, 3, 6, 9), 6}, {4, pcs(0, 3, 6, 9), 3}, kNone},
    {{3, pcs(0, 5, 7), 0}, {3, pcs(0, 2, 7), 7}, {3, pcs(0, 5, 10), 5}, kNone, kNone},
    {{4, pcs(0, 5, 7, 10), 0}, {4, pcs(0, 2, 5, 7), 7}, {4, pcs(0, 3, 5, 10), 5}, kNone, kNone},
    {{3, pcs(0, 2, 7), 0}, {3, pcs(0, 5, 10), 10}, {3, pcs(0, 5, 7), 5}, kNone, kNone},
    {{5, pcs(0, 2, 4, 7, 10), 0},
     {5, pcs(0, 2, 5, 8, 10), 10},
     {5, pcs(0, 3, 6, 8, 10), 8},
     {5, pcs(0, 3, 5, 7, 9), 5},
     {5, pcs(0, 2, 4, 6, 9), 2}},
    {{5, pcs(0, 2, 3, 7, 10), 0},
     {5, pcs(0, 1, 5, 8, 10), 10},
     {5, pcs(0, 4, 7, 9, 11), 9},
     {5, pcs(0, 3, 5, 7, 8), 5},
     {5, pcs(0, 2, 4, 5, 9), 2}},
    {{4, pcs(0, 2, 4, 7), 0}, {4, pcs(0, 2, 5, 10), 10}, {4, pcs(0, 2, 8, 10), 8}, {4, pcs(0, 6, 8, 10), 6}, kNone},
    {{4, pcs(0, 2, 3, 7), 0}, {4, pcs(0, 1, 5, 10), 10}, {4, pcs(0, 4, 9, 11), 9}, {4, pcs(0, 4, 7, 8), 4}, kNone},
    {{5, pcs(0, 2, 4, 7, 9), 0},
     {5, pcs(0, 2, 5, 7, 10), 10},
     {5, pcs(0, 3, 5, 8, 10), 8},
     {5, pcs(0, 2, 5, 7, 9), 5},
     {5, pcs(0, 3, 5, 7, 10), 3}},
    {{5, pcs(0, 2, 3, 7, 9), 0},
     {5, pcs(0, 1, 5, 7, 10), 10},
     {5, pcs(0, 4, 6, 9, 11), 9},
     {5, pcs(0, 2, 5, 7, 8), 5},
     {5, pcs(0, 3, 5, 6, 10), 3}},
    {{5, pcs(0, 2, 4, 7, 11), 0},
     {5, pcs(0, 2, 5, 9, 10), 10},
     {5, pcs(0, 3, 7, 8, 10), 8},
     {5, pcs(0, 4, 5, 7, 9), 5},
     {5, pcs(0, 1, 3, 5, 8), 1}},
    {{5, pcs(0, 1, 4, 7, 10), 0},
     {5, pcs(0, 3, 6, 9, 11), 11},
     {5, pcs(0, 3, 6, 8, 9), 9},
     {5, pcs(0, 3, 5, 6, 9), 6},
     {5, pcs(0, 2, 3, 6, 9), 3}},
};

// Indexed by pitch class, key % 12, with 0 as C.
const char* const kRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

const char* const kTypeTexts[kTypes] = {
    "",     "min",    "7",      "min7",  "6",     "min6", "maj7",      "min(maj7)", "aug",
    "aug7", "(b5)",   "min7b5", "maj7b5", "dim",  "dim7", "sus4",      "7sus4",     "sus2",
    "9",    "min9",   "(add9)", "min(add9)", "6/9", "min6/9", "maj9", "7(b9)",
};

// Same order as kTypeTexts, filled with blanks to nine characters, the length of the longest text,
// min(maj7).
const char* const kPaddedTypeTexts[kTypes] = {
    "         ", "min      ", "7        ", "min7     ", "6        ", "min6     ", "maj7     ",
    "min(maj7)", "aug      ", "aug7     ", "(b5)     ", "min7b5   ", "maj7b5   ", "dim      ",
    "dim7     ", "sus4     ", "7sus4    ", "sus2     ", "9        ", "min9     ", "(add9)   ",
    "min(add9)", "6/9      ", "min6/9   ", "maj9     ", "7(b9)    ",
};

// 1 marks a black key; recognise uses it to choose the type of a two-key cluster.
const std::uint8_t kBlackKeys[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};

// Indexed by semitones above the scale root. 0 means the note is in the scale; otherwise the value
// is the step to a neighbour that is. Row 0 is the major scale and row 1 the natural minor: in row
// 0 degree 1 moves up to 2, in row 1 degree 4 moves down to 3.
const std::int8_t kOutOfScaleShift[kScales][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
};

namespace {

// Each row of the next table must come to 16 values; a shorter one would compile and be filled up
// with type 0.
#define CHORD_X8(a) a, a, a, a, a, a, a, a
#define CHORD_X16(a) CHORD_X8(a), CHORD_X8(a)

} // namespace

// Indexed by scale, semitones above the scale root, then variant. In scale 0 on degree 0, variant
// 2 gives type 20, (add9), and variant 12 gives type 6, maj7.
const std::int8_t kCreateTypes[kScales][12][kCreateVariants] = {
    {
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {CHORD_X8(13), CHORD_X8(14)},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {CHORD_X16(8)},
        {CHORD_X8(1), CHORD_X8(3)},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {CHORD_X16(13)},
        {0, 0, 20, 20, 2, 18, 18, 18, 2, 18, 18, 18, 6, 6, 24, 24},
        {CHORD_X16(8)},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {CHORD_X8(13), CHORD_X8(14)},
    },
    {
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {CHORD_X8(13), CHORD_X8(14)},
        {0, 0, 20, 20, 0, 20, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {CHORD_X8(13), CHORD_X8(14)},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {CHORD_X16(8)},
        {1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {CHORD_X16(13)},
        {0, 0, 20, 20, 0, 20, 20, 20, 2, 2, 18, 18, 6, 6, 24, 24},
        {CHORD_X8(13), CHORD_X8(14)},
    },
};

#undef CHORD_X16
#undef CHORD_X8

// The type must be 0 to 25, as it is not checked here. Testing n first keeps the read inside the
// row when all five tones are used.
int toneCount(int type)
{
    int n = 0;
    while (n < kMaxTones && kIntervals[type][n] >= 0)
        ++n;
    return n;
}

// Works in three stages: measure the counted keys, match their pitch classes against the table,
// then fall back to simple rules. Once one key counts, it always answers with some chord.
bool recognise(const std::uint8_t* keys, int count, const RecognitionRules& rules, Chord& out)
{
    int n = 0;
    int lowest = 128;
    int highest = -1;
    int lowestClass = 12;
    int octave = 127;
    for (int i = 0; i < count; ++i) {
        const int key = keys[i];
        if (key < rules.lowestKey)
            continue;
        ++n;
        lowest = key < lowest ? key : lowest;
        highest = key > highest ? key : highest;
        // The lowest pitch class, which need not belong to the lowest key: A, C# and E give 1, for
        // C#, even with A at the bottom.
        lowestClass = key % 12 < lowestClass ? key % 12 : lowestClass;
        octave = key / 12 < octave ? key / 12 : octave;
    }
    if (n == 0)
        return false;

    // Needs a second pass because the bits are counted from the final lowestClass. A, C# and E
    // become bits 8, 0 and 3, which matches the type 0 entry with rootStep 8; (8 + 1) % 12 = 9
    // gives the root A. Doubled octaves fall on the same bit.
    std::int32_t mask = 0;
    for (int i = 0; i < count; ++i)
        if (keys[i] >= rules.lowestKey)
            mask |= std::int32_t(1) << (keys[i] % 12 - lowestClass);

    const int lowestRoot = lowest % 12;
    Chord first;
    bool found = false;
    for (int type = 0; type < kTypes; ++type) {
        for (const RecognitionEntry& e : kRecognition[type]) {
            if (e.mask == 0 || e.mask != mask || e.minNotes > n)
                continue;
            const int root = (e.rootStep + lowestClass) % 12;
            // One mask can fit several chords, so a root equal to the lowest key wins at once. C,
            // E, G and A read as C6 over C and as Amin7 over A; over E neither root matches, and
            // the first hit in table order, Amin7, is kept.
            if (root == lowestRoot) {
                out = {root, type, octave};
                return true;
            }
            if (!found)
                first = {root, type, octave};
            found = true;
        }
    }
    if (found) {
        out = first;
        return true;
    }

    // With no match the answer is type 0 on the lowest key, which also covers a single key. The
    // cluster rules below may replace type and root.
    out = {lowestRoot, 0, octave};
    // The upper key names the root and the lower key's colour picks the type: 60 and 62 give D7,
    // 61 and 62 give Dmin.
    if (n == 2 && highest - lowest <= rules.twoNoteSpan) {
        out.type = kBlackKeys[lowestRoot] ? 1 : 2;
        out.root = highest % 12;
    } else if (n == 3) {
        bool cluster = true;
        for (int i = 0; i < 3 && i < count; ++i)
            cluster = cluster && highest - keys[i] <= 2;
        // Three neighbouring keys give min7 on the highest: 60, 61 and 62 give Dmin7.
        if (cluster) {
            out.type = 3;
            out.root = highest % 12;
        }
    }
    return true;
}

namespace {

void writeText(const Chord& chord, const char* typeText, char* out)
{
    // A root outside 0 to 11 prints as one blank instead of reading past the names.
    const char* root = chord.root >= 0 && chord.root < 12 ? kRootNames[chord.root] : " ";
    std::snprintf(out, kTextSize, "%s%s", root, typeText);
}

} // namespace

void chordText(const Chord& chord, char* out)
{
    writeText(chord, chord.type >= 0 && chord.type < kTypes ? kTypeTexts[chord.type] : "", out);
}

void paddedChordText(const Chord& chord, char* out)
{
    // An invalid type still yields nine blanks, so the type part keeps its width. The whole text
    // still varies by one character between roots such as C and C#.
    writeText(chord, chord.type >= 0 && chord.type < kTypes ? kPaddedTypeTexts[chord.type] : "         ", out);
}

// scale must be 0 or 1 and variant 0 to 15, as neither is checked before the lookup.
Chord createFromKey(int key, int scale, int scaleRoot, int variant, const Chord& previous)
{
    if (key < 48)
        return previous;
    Chord chord;
    chord.root = key % 12;
    chord.octave = key / 12;
    // Adding 12 keeps the degree from going negative: key 62 on scale root 7 gives 2 - 7 + 12 = 7,
    // and variant 4 in scale 0 then gives type 2, D7.
    chord.type = kCreateTypes[scale][(chord.root - scaleRoot % 12 + 12) % 12][variant];
    return chord;
}

int scaleFitCost(int degree, int type, int shift, int requestedType, int scale)
{
    constexpr int kOutside = 1000000;
    const int tones = toneCount(type);
    const int requestedTones = toneCount(requestedType);
    // A single tone outside the scale rules the candidate out, whatever else fits. The 12 keeps
    // the index positive when shift is -1.
    for (int i = 0; i < tones; ++i)
        if (kOutOfScaleShift[scale][(shift + 12 + kIntervals[type][i] + degree) % 12] != 0)
            return kOutside;
    // Lower is better. A changed tone count weighs most, then a moved root, then each missing tone
    // at 10, and a changed type at 1. On degree 2 of scale 0, min in place of type 0 costs 1 for
    // the type and 10 for the lost major third, 11 in all.
    int cost = (shift != 0 ? 20 : 0) + (type != requestedType ? 1 : 0);
    if (tones > requestedTones)
        cost += 100;
    else if (tones < requestedTones)
        cost += 50;
    for (int i = 0; i < requestedTones; ++i) {
        const int wanted = (shift + 12 + kIntervals[requestedType][i]) % 12;
        bool present = false;
        for (int j = 0; j < tones; ++j)
            present = present || kIntervals[type][j] == wanted;
        if (!present)
            cost += 10;
    }
    return cost;
}

ScaleCorrection::ScaleCorrection()
{
    for (int s = 0; s < kScales; ++s) {
        for (int d = 0; d < 12; ++d) {
            const int shift = kOutOfScaleShift[s][d];
            for (int t = 0; t < kTypes; ++t) {
                Entry& entry = m_entries[s][d][t];
                // Starts as the chord itself, which stands when it already fits or when no
                // candidate does.
                entry = {std::uint8_t(d), std::uint8_t(t)};
                // Asked about itself unshifted, a type costs either 0 or the outside value, so 0
                // means every tone is in the scale.
                if (scaleFitCost(d, t, 0, t, s) == 0)
                    continue;
                int best = 1000000;
                const auto consider = [&](int candidate, int l) {
                    if (candidate >= kTypes)
                        return;
                    const int cost = scaleFitCost(d, candidate, l, t, s);
                    // Strictly less, so the earliest candidate wins a tie. On degree 2 of scale 0,
                    // min, sus4 and sus2 all cost 11 for type 0, and min has the lowest index.
                    if (cost < best) {
                        best = cost;
                        // Cannot go below zero: a shift of -1 occurs only on degrees 4, 9 and 11.
                        entry = {std::uint8_t(d + l), std::uint8_t(candidate)};
                    }
                };
                for (int k = 0; k <= 24; k += 2) {
                    consider(k, 0);
                    if (shift != 0)
                        consider(k, shift);
                    consider(k + 1, 0);
                    if (shift != 0)
                        consider(k + 1, shift);
                }
            }
        }
    }
}

Chord ScaleCorrection::correct(const Chord& chord, int scale, int scaleRoot) const
{
    if (chord.root < 0 || chord.type < 0 || chord.type >= kTypes)
        return chord;
    // Brings any scale root, negative ones included, into 0 to 11.
    const int root = ((scaleRoot % 12) + 12) % 12;
    const Entry& e = entry(scale, (chord.root - root + 12) % 12, chord.type);
    Chord out = chord;
    // Turns the degree back into a pitch class. In scale 0 on G, root 7, an A major chord has
    // degree 2, which maps to degree 2 and type 1: (2 + 7) % 12 = 9, so Amin. The octave is left
    // as it was.
    out.root = (e.degree % 12 + root) % 12;
    out.type = e.type;
    return out;
}

void SharedText::store(const char* text)
{
    // Zeroed first, so a short text leaves nothing of a longer earlier one and the last byte stays
    // 0. A null text is stored as empty.
    char bytes[kTextSize] = {};
    for (int i = 0; i < kTextSize - 1 && text && text[i]; ++i)
        bytes[i] = text[i];
    std::uint64_t words[2];
    std::memcpy(words, bytes, sizeof words);
    m_words[0].store(words[0], std::memory_order_relaxed);
    m_words[1].store(words[1], std::memory_order_relaxed);
}

void SharedText::load(char* out) const
{
    const std::uint64_t words[2] = {m_words[0].load(std::memory_order_relaxed),
                                    m_words[1].load(std::memory_order_relaxed)};
    // Mirrors the memcpy in store, so the characters return in order whatever the byte order of
    // the machine.
    std::memcpy(out, words, sizeof words);
    out[kTextSize - 1] = 0;
}

} // namespace Nox::T8::chords
