#include "engine/instruments/VocalTract.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One resonance of a tract design: centre and bandwidth in Hz.
struct Resonance
{
    double frequency;
    double bandwidth;
};

// A formant set of the design tables: the first three formants, the first
// one's bandwidth, and the bandwidth of a pair of resonances high in the
// band (near 6 kHz). A narrow pair brightens the tract so that its lowest
// reflection coefficients come out small (an open, flat tube start); a wide
// one leaves the vowel's own colour.
struct FormantSet
{
    double f1, f2, f3, b1, bright;
};

constexpr double kDull = 3000.0;

// Upper resonances every shape shares; the bright vowel keeps its 4.4 kHz
// resonance narrower.
void resonancesOf(const FormantSet& s, Resonance* out, int* count)
{
    const bool bright = s.bright < 100.0;
    out[0] = {s.f1, s.b1};
    out[1] = {s.f2, 90.0};
    out[2] = {s.f3, 130.0};
    out[3] = {3400.0, 200.0};
    out[4] = {4400.0, bright ? 260.0 : 2000.0};
    out[5] = {6000.0, s.bright};
    out[6] = {6200.0, bright ? 150.0 : kDull};
    *count = 7;
}

// Reflection coefficients of a set of resonances at the design rate.
void designTract(const FormantSet& s, float* reflection)
{
    Resonance r[8];
    int count = 0;
    resonancesOf(s, r, &count);
    double a[kTractOrder + 1] = {1.0};
    int order = 0;
    for (int n = 0; n < count && order + 2 <= kTractOrder; ++n) {
        const double radius = std::exp(-kPi * r[n].bandwidth / kTractDesignRate);
        const double angle = 2.0 * kPi * r[n].frequency / kTractDesignRate;
        const double q1 = -2.0 * radius * std::cos(angle), q2 = radius * radius;
        for (int i = order + 2; i >= 1; --i)
            a[i] += q1 * a[i - 1] + (i >= 2 ? q2 * a[i - 2] : 0.0);
        order += 2;
    }
    std::fill(reflection, reflection + kTractOrder, 0.0f);
    polynomialToReflection(a + 1, order, reflection);
}

// ---------------------------------------------------------------------------
// Vowels of the talk box's path, in its order; "OO" closes the path at both
// ends. Each sits at the centre of the knob range that shows its name, "AE"
// on frame 18.
constexpr int kPathVowels = 12;
constexpr FormantSet kVowels[kPathVowels] = {
    {220, 870, 2240, 70, kDull},   // OO
    {400, 1000, 2300, 70, kDull},  // OU
    {570, 840, 2410, 70, kDull},   // AU
    {730, 1090, 2440, 80, kDull},  // AH
    {690, 1300, 2500, 90, kDull},  // AA
    {660, 1720, 2410, 150, 30},    // AE
    {430, 2050, 2650, 70, kDull},  // EA
    {270, 2290, 3010, 60, kDull},  // EE
    {530, 1840, 2480, 70, kDull},  // EH
    {490, 1350, 1690, 70, kDull},  // ER
    {520, 1190, 2390, 70, kDull},  // UH
    {450, 800, 2600, 70, kDull},   // OH
};
constexpr int kBrightFrame = 18;
constexpr float kNameSpan = 12.9f;

// The frame as given at the path's start.
constexpr float kFirstFrame[kVowelFrameWidth] = {0.1016f, -0.6600f, -0.9070f, 0.1208f, 0.4104f, 0.1077f, 0.3359f,
                                                 0.0048f, -0.0535f, -0.2152f, -0.0393f, -0.0574f, 0.1696f, 0.0632f,
                                                 0.1885f, 0.2050f, 0.0131f, 0.0550f, 0.0252f, -0.0968f, -0.0582f};
// Frame 18's gain and first two coefficients, as given.
constexpr float kBrightGain = 0.8084f;
constexpr float kBrightFirst = -0.1292f;
constexpr float kBrightSecond = -0.1785f;
constexpr float kLowestGain = 0.1016f;
// Gains keep the tract's white-noise level near this, within the range.
constexpr double kLevel = 1.0;

double anchorOf(int vowel)
{
    if (vowel == 0)
        return 0.0;
    if (vowel == kPathVowels)
        return kVowelFrameCount;
    if (vowel == 5)
        return kBrightFrame;
    return (vowel + 0.5) / kNameSpan * kVowelFrameCount;
}

// The design set of frame j: the neighbouring vowels interpolated on a log
// scale.
FormantSet frameDesign(int frame)
{
    int v = 0;
    while (v < kPathVowels - 1 && anchorOf(v + 1) <= frame)
        ++v;
    const double t = (frame - anchorOf(v)) / (anchorOf(v + 1) - anchorOf(v));
    const FormantSet& a = kVowels[v];
    const FormantSet& b = kVowels[(v + 1) % kPathVowels];
    auto mix = [t](double x, double y) { return std::exp(std::log(x) * (1.0 - t) + std::log(y) * t); };
    return {mix(a.f1, b.f1), mix(a.f2, b.f2), mix(a.f3, b.f3), mix(a.b1, b.b1), mix(a.bright, b.bright)};
}

double levelProduct(const float* k)
{
    double e = 1.0;
    for (int i = 0; i < kTractOrder; ++i)
        e *= 1.0 - double(k[i]) * k[i];
    return e;
}

// ---------------------------------------------------------------------------
// Phonemes. Voiced ones carry a design set; "ah" and "ee" carry the rows
// given; "v" and "z" share one set (a voiced fricative's murmur).
struct PhonemeDesign
{
    const char* name;
    int length;
    int onset;
    float gain;
    FormantSet design; // f1 = 0: no design
};

constexpr FormantSet kNone = {0, 0, 0, 0, kDull};
constexpr FormantSet kVoicedFricative = {250, 1500, 2600, 90, kDull};

const PhonemeDesign kPhonemeDesigns[kPhonemeCount] = {
    {"STOP", 50, 0, 0.0f, kNone},
    {"w", 0, 0, 0.1262f, {290, 610, 2150, 70, kDull}},
    {"oo", 0, 0, 0.2690f, {300, 870, 2240, 70, kDull}},
    {"oe", 0, 0, 0.2500f, {460, 1310, 2400, 70, kDull}},
    {"o", 0, 0, 0.2922f, {500, 850, 2500, 70, kDull}},
    {"or", 0, 0, 0.1900f, {470, 780, 2300, 70, kDull}},
    {"er", 0, 0, 0.5701f, {490, 1350, 1690, 70, kDull}},
    {"a", 0, 0, 0.6387f, {750, 1250, 2500, 80, kDull}},
    {"u", 0, 0, 0.5741f, {520, 1190, 2390, 70, kDull}},
    {"ah", 0, 0, 0.4369f, kNone},
    {"ae", 0, 0, 0.6290f, {660, 1720, 2410, 80, kDull}},
    {"eh", 0, 0, 0.5892f, {530, 1840, 2480, 70, kDull}},
    {"i", 0, 0, 0.5347f, {390, 1990, 2550, 70, kDull}},
    {"ee", 0, 0, 0.3700f, kNone},
    {"y", 0, 0, 0.2231f, {260, 2070, 3020, 60, kDull}},
    {"m", 0, 0, 0.1824f, {280, 1000, 2200, 70, kDull}},
    {"n", 0, 0, 0.2185f, {280, 1500, 2500, 70, kDull}},
    {"l", 0, 0, 0.1694f, {360, 1300, 2700, 70, kDull}},
    {"r", 0, 0, 0.1671f, {310, 1060, 1380, 70, kDull}},
    {"ng", 0, 0, 0.2977f, {280, 2000, 2600, 70, kDull}},
    {"b", 14, 120, 0.0f, kNone},
    {"p", 44, 0, 0.0f, kNone},
    {"pf", 123, 0, 0.0f, kNone},
    {"wh", 160, 0, 0.0f, kNone},
    {"f", 96, 0, 0.0f, kNone},
    {"v", 0, 120, 0.3000f, kVoicedFricative},
    {"th", 109, 0, 0.0f, kNone},
    {"dh", 90, 120, 0.0f, kNone},
    {"d", 23, 120, 0.0f, kNone},
    {"t", 63, 0, 0.0f, kNone},
    {"ts", 109, 0, 0.0f, kNone},
    {"s", 109, -120, 0.0f, kNone},
    {"z", 0, -120, 0.3000f, kVoicedFricative},
    {"j", 90, -120, 0.0f, kNone},
    {"ch", 120, -120, 0.0f, kNone},
    {"hc", 123, -120, 0.0f, kNone},
    {"sh", 130, -120, 0.0f, kNone},
    {"zh", 0, 0, 0.0f, kNone},
    {"g", 40, -120, 0.0f, kNone},
    {"k", 80, -120, 0.0f, kNone},
    {"hk", 130, 0, 0.0f, kNone},
    {"h", 109, 0, 0.0f, kNone},
    {"START", 0, 0, 0.0f, kNone},
};
constexpr int kAh = 9;
constexpr int kEe = 13;
constexpr float kAhRow[kTractOrder] = {-0.9049f, 0.3923f, 0.5406f, 0.1576f, 0.1827f, 0.1980f, -0.1261f,
                                       -0.2309f, 0.0538f, -0.1548f, -0.1385f, 0.2639f, 0.1677f, 0.0476f,
                                       -0.0831f, -0.2501f, -0.1503f, 0.0158f, 0.0067f, -0.0621f};
constexpr float kEeRow[kTractOrder] = {-0.5125f, 0.0210f, -0.2844f, -0.4872f, -0.1474f, -0.0445f, -0.4693f,
                                       0.1559f, 0.4939f, 0.1710f, 0.2479f, 0.5340f, -0.1319f, -0.3483f,
                                       -0.1966f, -0.0636f, -0.0923f, -0.0369f, 0.0476f, 0.0091f};

struct Tables
{
    VowelFrame frames[kVowelFrameCount];
    PhonemeRecord phonemes[kPhonemeCount];

    Tables()
    {
        for (int j = 0; j < kVowelFrameCount; ++j) {
            float* f = frames[j];
            if (j == 0) {
                std::copy(kFirstFrame, kFirstFrame + kVowelFrameWidth, f);
                continue;
            }
            designTract(frameDesign(j), f + 1);
            if (j == kBrightFrame) {
                f[0] = kBrightGain;
                f[1] = kBrightFirst;
                f[2] = kBrightSecond;
                continue;
            }
            f[0] = float(std::clamp(kLevel * std::sqrt(levelProduct(f + 1)), double(kLowestGain), double(kBrightGain)));
        }
        for (int p = 0; p < kPhonemeCount; ++p) {
            const PhonemeDesign& d = kPhonemeDesigns[p];
            PhonemeRecord& r = phonemes[p];
            r.name = d.name;
            r.length = d.length;
            r.onset = d.onset;
            r.gain = d.gain;
            std::fill(r.coefficients, r.coefficients + kTractOrder, 0.0f);
            if (p == kAh)
                std::copy(kAhRow, kAhRow + kTractOrder, r.coefficients);
            else if (p == kEe)
                std::copy(kEeRow, kEeRow + kTractOrder, r.coefficients);
            else if (d.design.f1 > 0.0)
                designTract(d.design, r.coefficients);
        }
    }
};

const Tables& tables()
{
    static const Tables built;
    return built;
}

} // namespace

bool polynomialToReflection(const double* polynomial, int order, float* k)
{
    double a[kTractOrder * 4];
    double lower[kTractOrder * 4];
    if (order > kTractOrder * 4)
        return false;
    std::copy(polynomial, polynomial + order, a);
    for (int i = order - 1; i >= 0; --i) {
        const double ki = a[i];
        if (!(std::fabs(ki) < 1.0))
            return false;
        k[i] = float(ki);
        const double scale = 1.0 / (1.0 - ki * ki);
        for (int j = 0; j < i; ++j)
            lower[j] = (a[j] - ki * a[i - 1 - j]) * scale;
        std::copy(lower, lower + i, a);
    }
    return true;
}

const VowelFrame* talkBoxVowelFrames() { return tables().frames; }

FormantPair vowelFrameFormants(int frame)
{
    if (frame <= 0 || frame >= kVowelFrameCount)
        return {};
    const FormantSet s = frameDesign(frame);
    return {float(s.f1), float(s.f2), true};
}

const PhonemeRecord* vocalSynthPhonemes() { return tables().phonemes; }

FormantPair phonemeFormants(int index)
{
    if (index < 0 || index >= kPhonemeCount || index == kAh || index == kEe)
        return {};
    const FormantSet& s = kPhonemeDesigns[index].design;
    if (s.f1 <= 0.0)
        return {};
    return {float(s.f1), float(s.f2), true};
}

int findPhoneme(const char* name, int length)
{
    for (int p = 0; p < kPhonemeCount; ++p) {
        const char* n = kPhonemeDesigns[p].name;
        if (int(std::strlen(n)) == length && std::strncmp(n, name, size_t(length)) == 0)
            return p;
    }
    return -1;
}

int tractRows(float sampleRate, bool* high)
{
    int rows = 3;
    float f = sampleRate;
    while (f > 64000.0f) {
        f *= 0.5f;
        rows *= 2;
    }
    if (high)
        *high = f > 46000.0f;
    return rows;
}

} // namespace Nox::T8
