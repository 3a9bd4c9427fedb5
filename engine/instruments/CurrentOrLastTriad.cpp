#include "engine/instruments/CurrentOrLastTriad.h"

#include <cstdlib>
#include <cstring>

namespace Nox::T8 {

namespace {

const char kNames[CurrentOrLastTriad::kChordCount][CurrentOrLastTriad::kNameSize] = {
    "A-Maj", "A-min", "A-sus4", "Bb-Maj", "Bb-min", "Bb-sus4",
    "B-Maj", "B-min", "B-sus4", "C-Maj", "C-min", "C-sus4",
    "Db-Maj", "Db-min", "Db-sus4", "D-Maj", "D-min", "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj", "E-min", "E-sus4",
    "F-Maj", "F-min", "F-sus4", "Gb-Maj", "Gb-min", "Gb-sus4",
    "G-Maj", "G-min", "G-sus4", "Ab-Maj", "Ab-min", "Ab-sus4",
};

struct Shape
{
    unsigned mask; // intervals above the lowest class
    int type;
    int rootOffset;
};

constexpr unsigned bits(int a, int b = -1, int c = -1, int d = -1)
{
    return (1u << a) | (b >= 0 ? 1u << b : 0u) | (c >= 0 ? 1u << c : 0u) | (d >= 0 ? 1u << d : 0u);
}

using T = CurrentOrLastTriad;
const Shape kShapes[] = {
    {bits(0), T::kSingle, 0},
    {bits(0, 3), T::kMinorThird, 0},
    {bits(0, 4), T::kMajorThird, 0},
    {bits(0, 5), T::kFifth, 5},
    {bits(0, 7), T::kFifth, 0},
    {bits(0, 2, 7), T::kSus4, 7},
    {bits(0, 3, 7), T::kMinorTriad, 0},
    {bits(0, 4, 7), T::kMajorTriad, 0},
    {bits(0, 5, 7), T::kSus4, 0},
    {bits(0, 8), T::kMajorThird, 8},
    {bits(0, 3, 8), T::kMajorTriad, 8},
    {bits(0, 5, 8), T::kMinorTriad, 5},
    {bits(0, 1, 5, 8), T::kMajorSeventh, 1},
    {bits(0, 3, 5, 8), T::kMinorSeventh, 5},
    {bits(0, 3, 6, 8), T::kDominantSeventh, 8},
    {bits(0, 3, 7, 8), T::kMajorSeventh, 8},
    {bits(0, 9), T::kMinorThird, 9},
    {bits(0, 4, 9), T::kMinorTriad, 9},
    {bits(0, 5, 9), T::kMajorTriad, 5},
    {bits(0, 2, 5, 9), T::kMinorSeventh, 2},
    {bits(0, 3, 5, 9), T::kDominantSeventh, 5},
    {bits(0, 4, 5, 9), T::kMajorSeventh, 5},
    {bits(0, 2, 6, 9), T::kDominantSeventh, 2},
    {bits(0, 4, 7, 9), T::kMinorSeventh, 9},
    {bits(0, 5, 10), T::kSus4, 5},
    {bits(0, 3, 7, 10), T::kMinorSeventh, 0},
    {bits(0, 4, 7, 10), T::kDominantSeventh, 0},
    {bits(0, 4, 7, 11), T::kMajorSeventh, 0},
};

// Chords whose root stays count as the same change when they share a family.
int family(int type)
{
    switch (type) {
    case T::kMajorThird:
    case T::kMajorTriad: return 1;
    case T::kMinorThird:
    case T::kMinorTriad: return 2;
    case T::kSus4: return 3;
    case T::kMinorSeventh: return 4;
    case T::kDominantSeventh: return 5;
    case T::kMajorSeventh: return 6;
    default: return 0;
    }
}

// How much a class clashes with another class d semitones away.
float clash(int d)
{
    switch (d) {
    case 1: return 5.0f;
    case 2: return 4.0f;
    case 3:
    case 4: return 1.5f;
    case 5: return 0.1f;
    case 6: return 8.0f;
    default: return 0.0f;
    }
}

} // namespace

void CurrentOrLastTriad::classDissonances(const int weight[12], float dissonance[12])
{
    for (int j = 0; j < 12; ++j) {
        dissonance[j] = 0.0f;
        if (weight[j] <= 0)
            continue;
        for (int k = 0; k < 12; ++k) {
            if (k == j || weight[k] <= 0)
                continue;
            const int a = std::abs(j - k);
            dissonance[j] += static_cast<float>(weight[k]) * clash(a < 12 - a ? a : 12 - a);
        }
    }
}

void CurrentOrLastTriad::addNote(int key)
{
    HeldNotes::addNote(key);
    update();
}

std::int32_t CurrentOrLastTriad::removeNote(int key)
{
    const std::int32_t left = HeldNotes::removeNote(key);
    update();
    return left;
}

void CurrentOrLastTriad::clear()
{
    HeldNotes::clear();
    update();
}

const char* CurrentOrLastTriad::chordName(int index)
{
    if (index < 0 || index >= kChordCount)
        index = 0;
    return kNames[index];
}

int CurrentOrLastTriad::getChordName(char* dest) const
{
    if (dest != nullptr)
        std::memcpy(dest, chordName(m_index), kNameSize);
    return m_index;
}

int CurrentOrLastTriad::chordIndex() const
{
    int quality;
    switch (m_type) {
    case kMajorThird:
    case kMajorTriad:
    case kDominantSeventh:
    case kMajorSeventh: quality = 0; break;
    case kMinorThird:
    case kMinorTriad:
    case kMinorSeventh: quality = 1; break;
    case kSus4: quality = 2; break;
    default:
        quality = m_classMemory[(m_root + 3) % 12] > m_classMemory[(m_root + 4) % 12] ? 1 : 0;
        break;
    }
    return 3 * m_root + quality;
}

void CurrentOrLastTriad::update()
{
    bool present[12] = {};
    int weight[12] = {};
    for (int i = 0; i < length; ++i) {
        const int c = (keys[i] + 3) % 12;
        present[c] = true;
        ++weight[c];
    }
    int n = 0;
    for (bool p : present)
        n += p ? 1 : 0;

    if (n >= 7) {
        m_type = kNone;
        m_root = 0;
        return;
    }

    if (n >= 5) {
        float dissonance[12];
        classDissonances(weight, dissonance);
        for (int drop = n - 3; drop > 0; --drop) {
            int worst = -1;
            for (int j = 0; j < 12; ++j) {
                if (present[j] && (worst < 0 || dissonance[j] > dissonance[worst]))
                    worst = j;
            }
            present[worst] = false;
        }
        n = 3;
    }

    unsigned mask = 0;
    for (int k = 0; k < 12; ++k)
        mask |= present[k] ? 1u << k : 0u;
    int lowest = 0;
    if (mask != 0) {
        while ((mask & 1u) == 0) {
            mask >>= 1;
            ++lowest;
        }
    }
    int m = kNone;
    int l = 0;
    for (const Shape& shape : kShapes) {
        if (shape.mask == mask) {
            m = shape.type;
            l = (lowest + shape.rootOffset) % 12;
            break;
        }
    }

    for (int k = 0; k < 12; ++k)
        m_classMemory[k] = present[k] ? 1.0f : m_classMemory[k] * 0.99f;

    bool unseen = false;
    for (int k = 0; k < 12; ++k)
        unseen = unseen || (present[k] && !m_stored[k]);

    auto storePresent = [&] { std::memcpy(m_stored, present, sizeof m_stored); };
    auto keep = [&] {
        if (m == m_type && l == m_root && n > 2)
            storePresent();
    };

    if (!((l == m_root && n > 2) || unseen)) {
        keep();
        return;
    }
    bool accept;
    if (m <= kSingle)
        accept = false;
    else if (m == m_type)
        accept = l != m_root;
    else if (l != m_root)
        accept = true;
    else if (family(m) == 0 || family(m) == family(m_type)) {
        if (n > 2)
            storePresent();
        return;
    } else
        accept = true;

    if (!accept) {
        keep();
        return;
    }
    m_type = m;
    m_root = l;
    m_index = chordIndex();
    storePresent();
}

} // namespace Nox::T8
