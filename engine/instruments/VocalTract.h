#pragma once
// The vocal-tract shapes of the talk box and the phoneme singer: reflection
// coefficients of a 20-section tube lattice, made in code from small tables
// of formant frequencies and bandwidths. A formant set becomes an all-pole
// polynomial at the lattice's effective rate (three-sample delays at
// 44.1 kHz, so 14.7 kHz) and the step-down recursion turns that into
// reflection coefficients in the lattice's sign convention
// (f = f - k[i] * state[i]).
//
// Threads: the tables are built once, on first use; the modules ask for them
// in their constructors, so the audio thread only reads built tables.

namespace Nox::T8 {

constexpr int kTractOrder = 20;
constexpr float kTractDesignRate = 14700.0f;

// Reflection coefficients of an all-pole polynomial a[0..order-1] (of z^-1
// .. z^-order, leading 1 implied) by the step-down recursion; false when the
// polynomial is not minimum phase (some |k| >= 1).
bool polynomialToReflection(const double* polynomial, int order, float* reflection);

// What a shape was designed from: the first two formants in Hz at the design
// rate, or designed = false for the shapes taken as given.
struct FormantPair
{
    float first = 0.0f;
    float second = 0.0f;
    bool designed = false;
};

// Talk box: 42 frames of the lattice gain and 20 coefficients on a closed
// path through the vowels "OO" ... "OH" and back to "OO".
constexpr int kVowelFrameCount = 42;
constexpr int kVowelFrameWidth = kTractOrder + 1;
using VowelFrame = float[kVowelFrameWidth];
const VowelFrame* talkBoxVowelFrames();
FormantPair vowelFrameFormants(int frame);

// Phoneme singer: 43 records; a gain of 0 marks a phoneme without tract data.
constexpr int kPhonemeCount = 43;
struct PhonemeRecord
{
    const char* name;
    int length; // ms; above 0 a timed phoneme, 0 a sustained one
    int onset;  // above 0 "oo" first, below 0 "y" first
    float gain;
    float coefficients[kTractOrder];
};
const PhonemeRecord* vocalSynthPhonemes();
FormantPair phonemeFormants(int index);
// Index of the phoneme named exactly `name` (length characters), -1 if none.
int findPhoneme(const char* name, int length);

// Lattice rows at a sample rate: the rate is halved until at most 64 kHz and
// the rows double with each halving, from 3. `high` tells whether the
// halved rate is above 46 kHz (48 kHz and its multiples), where the tube
// profile is stretched less.
int tractRows(float sampleRate, bool* high);

// Coefficient of section `section` of a tube profile stretched by `factor`
// (below 1 stretches, above 1 compresses): interpolated between the
// profile's neighbouring sections, the last one beyond its end.
inline float stretchedCoefficient(const float* profile, float factor, int section)
{
    const float q = float(section) * factor;
    const int i = int(q);
    if (i > kTractOrder - 2)
        return profile[kTractOrder - 1];
    return profile[i] + (profile[i + 1] - profile[i]) * (q - float(i));
}

} // namespace Nox::T8
