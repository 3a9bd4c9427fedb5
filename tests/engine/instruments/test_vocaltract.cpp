// The tube lattice's single-sample step against the direct form of the same
// coefficients, and the tract shapes of the talk box and the phoneme singer:
// their ranges, the rows kept as given, and the formants they sound.
#include "engine/fx-time/kernels/Lattice.h"
#include "engine/instruments/VocalTract.h"
#include "tools/contentbuilder/AudioMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace Nox::T8;

// Impulse response of g / A(z^rows), A from the reflection coefficients by
// the step-up recursion, run as a direct-form recursion in double.
std::vector<double> directFormResponse(const std::vector<float>& k, float gain, int rows, int length)
{
    // Raises the order by one coefficient a pass. With k = {0.5, 0.2} the first pass gives a =
    // {0.5}; the second gives 0.5 + 0.2 * 0.5 = 0.6 and appends 0.2, so A = 1 + 0.6 z^-1 + 0.2
    // z^-2.
    const int order = int(k.size());
    std::vector<double> a(size_t(order), 0.0);
    // The update of a[j] also reads its mirror a[i - 1 - j], so results wait here until the pass
    // is over; written in place, later entries would read values already changed.
    std::vector<double> next(size_t(order), 0.0);
    for (int i = 0; i < order; ++i) {
        for (int j = 0; j < i; ++j)
            next[size_t(j)] = a[size_t(j)] + double(k[size_t(i)]) * a[size_t(i - 1 - j)];
        for (int j = 0; j < i; ++j)
            a[size_t(j)] = next[size_t(j)];
        a[size_t(i)] = k[size_t(i)];
    }
    std::vector<double> y(size_t(length), 0.0);
    // Feedback term j reaches back j * rows samples, so the response is nonzero only at multiples
    // of rows. The example above with gain 1 and rows 3 gives y[0] = 1, y[3] = -0.6 and y[6] =
    // 0.36 - 0.2 = 0.16.
    for (int n = 0; n < length; ++n) {
        double v = n == 0 ? gain : 0.0;
        for (int j = 1; j <= order; ++j)
            if (n - j * rows >= 0)
                v -= a[size_t(j - 1)] * y[size_t(n - j * rows)];
        y[size_t(n)] = v;
    }
    return y;
}

TEST(LatticeTick, GivesTheAllPoleResponseOfItsCoefficients)
{
    const std::vector<float> k = {-0.66f, -0.907f, 0.1208f, 0.4104f, 0.1077f, 0.3359f, -0.2152f, 0.1696f};
    float gain = 0.37f;
    // The delay per section must stretch the response without altering its values. Three and six
    // are the ring lengths the phoneme singer reports at 44.1 and 96 kHz.
    for (int rows : {1, 3, 6}) {
        LatticeFilter lattice;
        lattice.configure(k.data(), int(k.size()), &gain, rows);
        lattice.clearState();
        // Eight sections of six samples reach back 48 samples, so even the longest delay feeds
        // back through the whole filter several times.
        const int length = 400;
        const std::vector<double> expected = directFormResponse(k, gain, rows, length);
        for (int n = 0; n < length; ++n) {
            const float y = lattice.tick(n == 0 ? 1.0f : 0.0f);
            // The lattice runs in float against a double reference, so the tolerance is 0.1 % of
            // the expected value plus a small absolute part for samples at or near zero.
            ASSERT_NEAR(y, expected[size_t(n)], 1e-4 + 1e-3 * std::fabs(expected[size_t(n)]))
                << rows << " rows, sample " << n;
        }
    }
}

// The power spectrum of white noise through a shape at 44.1 kHz (three-sample
// lattice delays), in dB on a grid of 44100 / kSize Hz, each point the mean
// of the bins within 27 Hz of it, so noise makes no false peaks.
constexpr int kSize = 4096;
constexpr float kRate = 44100.0f;

std::vector<double> noiseSpectrum(const float* coefficients, float gain)
{
    LatticeFilter lattice;
    lattice.configure(coefficients, kTractOrder, &gain, 3);
    lattice.clearState();
    // A fixed seed gives each shape the same noise on every run, so a borderline formant cannot
    // pass once and fail the next time.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    // These outputs are dropped so that the build-up from a cleared state does not colour the
    // measured spectrum.
    for (int n = 0; n < 8192; ++n)
        lattice.tick(white(random));
    std::vector<double> x(size_t(1) << 17);
    for (double& v : x)
        v = lattice.tick(white(random));
    const measure::Spectrum spectrum(x, kRate);
    const std::vector<double>& power = spectrum.power();
    const double bin = spectrum.binHz();
    // The three entries at each end are never filled and stay at -300 dB, the same floor the 1e-30
    // below gives. The peak search relies on them as low ground at both edges.
    std::vector<double> db(kSize / 2, -300.0);
    for (int g = 3; g < kSize / 2 - 3; ++g) {
        const double centre = double(g) * kRate / kSize;
        // Grid points lie about 10.8 Hz apart, so these 54 Hz windows overlap and neighbouring
        // points share bins. The clamp keeps a negative frequency from being converted to an
        // unsigned index.
        const size_t from = size_t(std::max(0.0, (centre - 27.0) / bin));
        const size_t to = std::min(power.size(), size_t((centre + 27.0) / bin) + 1);
        double sum = 0.0;
        for (size_t k = from; k < to; ++k)
            sum += power[k];
        db[size_t(g)] = 10.0 * std::log10(sum / double(to - from) + 1e-30);
    }
    return db;
}

// Frequencies of the spectrum's peaks below 7 kHz that stand at least 3 dB
// above the lowest point between them and the neighbouring higher ground.
std::vector<float> peaks(const std::vector<double>& db)
{
    // With three-sample delays the response mirrors about 44100 / 6 = 7350 Hz, so peaks above that
    // are images of the real ones. The limit works out at grid index 650.
    const int top = int(7000.0f / kRate * kSize);
    std::vector<float> found;
    for (int b = 3; b < top; ++b) {
        // Strict on the left and not on the right, so a flat top of equal points counts once, at
        // its left edge.
        if (!(db[size_t(b)] > db[size_t(b - 1)] && db[size_t(b)] >= db[size_t(b + 1)]))
            continue;
        // Each walk stops at the first point higher than the peak. With no higher ground on a side
        // it runs on to the -300 dB edge, and the other side alone decides.
        double leftLow = db[size_t(b)], rightLow = db[size_t(b)];
        for (int l = b - 1; l >= 2 && db[size_t(l)] <= db[size_t(b)]; --l)
            leftLow = std::min(leftLow, db[size_t(l)]);
        for (int r = b + 1; r < kSize / 2 - 2 && db[size_t(r)] <= db[size_t(b)]; ++r)
            rightLow = std::min(rightLow, db[size_t(r)]);
        // The shallower side counts: a 20 dB peak with lows of 12 and 18 dB stands only 2 dB clear
        // and is rejected.
        if (db[size_t(b)] - std::max(leftLow, rightLow) >= 3.0)
            found.push_back(float(b) * kRate / kSize);
    }
    return found;
}

// Compares the two lowest measured peaks, which arrive in rising order, with the design, within 20
// %: a 500 Hz formant may read 400 to 600 Hz. A failed peak count returns from this helper only,
// so the caller's loop goes on to the next shape.
void expectFormants(const float* coefficients, float gain, FormantPair design, const char* what, int index)
{
    const std::vector<float> p = peaks(noiseSpectrum(coefficients, gain));
    ASSERT_GE(p.size(), 2u) << what << " " << index;
    EXPECT_NEAR(p[0], design.first, 0.2f * design.first) << what << " " << index << ": first formant";
    EXPECT_NEAR(p[1], design.second, 0.2f * design.second) << what << " " << index << ": second formant";
}

TEST(VowelFrames, FormAClosedPathOfStableTractsWithTheGivenRows)
{
    const VowelFrame* frames = talkBoxVowelFrames();
    const float first[kVowelFrameWidth] = {0.1016f, -0.6600f, -0.9070f, 0.1208f, 0.4104f, 0.1077f, 0.3359f,
                                           0.0048f, -0.0535f, -0.2152f, -0.0393f, -0.0574f, 0.1696f, 0.0632f,
                                           0.1885f, 0.2050f, 0.0131f, 0.0550f, 0.0252f, -0.0968f, -0.0582f};
    // Compared exactly, since these rows must be kept as given, not recomputed. Value 0 is the
    // gain; the lattice coefficients follow it.
    for (int i = 0; i < kVowelFrameWidth; ++i)
        EXPECT_EQ(frames[0][i], first[i]) << "frame 0, value " << i;
    EXPECT_EQ(frames[18][0], 0.8084f);
    EXPECT_EQ(frames[18][1], -0.1292f);
    EXPECT_EQ(frames[18][2], -0.1785f);
    for (int j = 0; j < kVowelFrameCount; ++j) {
        EXPECT_GE(frames[j][0], 0.10f) << "frame " << j;
        EXPECT_LE(frames[j][0], 0.81f) << "frame " << j;
        EXPECT_LE(frames[j][0], frames[18][0]) << "frame " << j;
        // An all-pole lattice is stable when every reflection coefficient is below one in
        // magnitude.
        for (int s = 1; s < kVowelFrameWidth; ++s)
            EXPECT_LT(std::fabs(frames[j][s]), 1.0f) << "frame " << j << ", section " << s - 1;
    }
}

TEST(VowelFrames, DesignedFormantsMoveSmoothlyAlongThePath)
{
    // From frame 1 on the path's formants move by small steps, around the
    // path back to the first frame's vowel.
    for (int j = 1; j + 1 < kVowelFrameCount; ++j) {
        const FormantPair a = vowelFrameFormants(j), b = vowelFrameFormants(j + 1);
        ASSERT_TRUE(a.designed && b.designed);
        // The log ratio treats rises and falls alike. A limit of 0.25 allows a factor of about
        // 1.28, so 300 Hz may move to at most about 385 Hz in one step.
        EXPECT_LT(std::fabs(std::log(b.first / a.first)), 0.25f) << "frames " << j << ", " << j + 1;
        EXPECT_LT(std::fabs(std::log(b.second / a.second)), 0.25f) << "frames " << j << ", " << j + 1;
    }
    // Both ends of the path are the "OO" of frame 0: low first and second formants.
    for (int j : {1, kVowelFrameCount - 1}) {
        EXPECT_LT(vowelFrameFormants(j).first, 300.0f) << j;
        EXPECT_LT(vowelFrameFormants(j).second, 950.0f) << j;
    }
    // Frame 0 has no design to compare with, which is why the loops over designed formants start
    // at frame 1.
    EXPECT_FALSE(vowelFrameFormants(0).designed);
}

TEST(VowelFrames, SoundTheirDesignedFormants)
{
    const VowelFrame* frames = talkBoxVowelFrames();
    for (int j = 1; j < kVowelFrameCount; ++j)
        expectFormants(frames[j] + 1, frames[j][0], vowelFrameFormants(j), "frame", j);
}

TEST(PhonemeTable, HoldsTheRecordsInOrderWithStableShapes)
{
    struct Row
    {
        int index;
        const char* name;
        int length, onset;
        float gain;
    };
    const Row rows[] = {{0, "STOP", 50, 0, 0.0f},    {1, "w", 0, 0, 0.1262f},     {9, "ah", 0, 0, 0.4369f},
                        {13, "ee", 0, 0, 0.37f},     {17, "l", 0, 0, 0.1694f},    {20, "b", 14, 120, 0.0f},
                        {25, "v", 0, 120, 0.3f},     {27, "dh", 90, 120, 0.0f},   {31, "s", 109, -120, 0.0f},
                        {32, "z", 0, -120, 0.3f},    {37, "zh", 0, 0, 0.0f},      {39, "k", 80, -120, 0.0f},
                        {41, "h", 109, 0, 0.0f},     {42, "START", 0, 0, 0.0f}};
    const PhonemeRecord* table = vocalSynthPhonemes();
    for (const Row& r : rows) {
        EXPECT_STREQ(table[r.index].name, r.name);
        EXPECT_EQ(table[r.index].length, r.length) << r.name;
        EXPECT_EQ(table[r.index].onset, r.onset) << r.name;
        EXPECT_EQ(table[r.index].gain, r.gain) << r.name;
        EXPECT_EQ(findPhoneme(r.name, int(std::strlen(r.name))), r.index) << r.name;
    }
    // Names match by exact case, and -1 reports that nothing was found.
    EXPECT_EQ(findPhoneme("AH", 2), -1);
    EXPECT_EQ(table[9].coefficients[0], -0.9049f);
    EXPECT_EQ(table[9].coefficients[19], -0.0621f);
    EXPECT_EQ(table[13].coefficients[0], -0.5125f);
    EXPECT_EQ(table[13].coefficients[19], 0.0091f);
    // Entries 25 and 32, "v" and "z", must share one tract shape, byte for byte.
    EXPECT_EQ(std::memcmp(table[25].coefficients, table[32].coefficients, sizeof table[25].coefficients), 0);
    for (int p = 0; p < kPhonemeCount; ++p) {
        float largest = 0.0f;
        for (float k : table[p].coefficients)
            largest = std::max(largest, std::fabs(k));
        // Gain and shape go together: zero gain requires all-zero coefficients, and any other gain
        // requires a shape that is both present and stable.
        if (table[p].gain == 0.0f)
            EXPECT_EQ(largest, 0.0f) << table[p].name << " has no tract and carries none";
        else
            EXPECT_TRUE(largest > 0.0f && largest < 1.0f) << table[p].name;
    }
}

TEST(PhonemeTable, VoicedShapesSoundTheirDesignedFormants)
{
    const PhonemeRecord* table = vocalSynthPhonemes();
    // Counted because the loop skips undesigned phonemes; without the final check, a table that
    // lost its design flags would pass with nothing measured.
    int designed = 0;
    for (int p = 0; p < kPhonemeCount; ++p) {
        const FormantPair f = phonemeFormants(p);
        if (!f.designed)
            continue;
        ++designed;
        expectFormants(table[p].coefficients, table[p].gain, f, table[p].name, p);
    }
    // Every voiced phoneme but the two given rows.
    EXPECT_EQ(designed, 19);
}

} // namespace
