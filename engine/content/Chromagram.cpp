#include "engine/content/Chromagram.h"

#include <algorithm>
#include <iterator>

namespace Nox::T8 {

namespace {

struct TriadTemplate
{
    int rootOffset; // classes from the triad's root up to the strongest class
    float weight[Chromagram::kPitchClasses]; // from the strongest class upward
    bool minor;
};

// The fifth of a major triad weighs a little more so that a major chord whose
// third is loudest is not read as the minor chord on that third.
constexpr TriadTemplate kTemplates[] = {
    {0, {1.1f, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, false},
    {4, {1, 0, 0, 1, 0, 0, 0, 0, 1.1f, 0, 0, 0}, false},
    {7, {1, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1, 0, 0}, false},
    {0, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, true},
    {3, {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, true},
    {7, {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}, true},
};

} // namespace

int Chromagram::estimateChord(const Chromagram& chroma, ChordResult* result)
{
    const int count = std::clamp(int(chroma.binCount), 1, kPitchClasses);
    int strongest = 0;
    for (int i = 1; i < count; ++i)
        if (chroma.bins[i] > chroma.bins[strongest])
            strongest = i;

    int winner = 0;
    float bestScore = 0.0f;
    for (int t = 0; t < int(std::size(kTemplates)); ++t) {
        float score = 0.0f;
        for (int k = 0; k < kPitchClasses; ++k)
            score += chroma.bins[(strongest + k) % count] * kTemplates[t].weight[k];
        if (score > bestScore) {
            bestScore = score;
            winner = t;
        }
    }
    const int root = (strongest - kTemplates[winner].rootOffset + kPitchClasses) % count;
    if (result) {
        result->minor = kTemplates[winner].minor ? 1 : 0;
        return root;
    }
    return (root + 3) % kPitchClasses;
}

} // namespace Nox::T8
