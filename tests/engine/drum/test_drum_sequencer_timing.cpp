// Where every step lands, checked against the step arithmetic: a step at t
// beats of its loop, delayed by the swing, sounds (t + swing - p0) * samples
// per beat after the sample at which playback started at position p0,
// rounded toward zero, whatever the block size.
#include "DrumSequencerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace Nox::T8;
using drumtest::Received;
using drumtest::Rig;

namespace {

struct Note
{
    std::int64_t sample;
    int key;
    int velocity;
    bool operator<(const Note& o) const
    {
        return std::tie(sample, key, velocity) < std::tie(o.sample, o.key, o.velocity);
    }
    bool operator==(const Note& o) const { return sample == o.sample && key == o.key && velocity == o.velocity; }
};

std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << "{" << n.sample << ", key " << n.key << ", vel " << n.velocity << "}";
}

double swing(double t, double groove)
{
    const double e = std::fmod(t, 0.5);
    const int quarter = static_cast<int>(4.0 * e);
    double w = 0.0;
    if (quarter == 0)
        w = e * 0.333333;
    else if (quarter == 1)
        w = 0.08333325 - (e - 0.25) * 0.333333;
    return w * groove;
}

int velocityOf(int level, double dynamics)
{
    if (level == 0)
        return 127 - static_cast<int>(dynamics * 126.0);
    if (level == 1)
        return 127 - static_cast<int>(dynamics * 63.0);
    return 127;
}

// The notes a pattern of 4 beats plays from lane position p0, which is
// reached at sample `origin`, up to sample `end`.
std::vector<Note> expectedNotes(const DrumPattern& pattern, double p0, std::int64_t origin, std::int64_t end,
                                double samplesPerBeat, bool triplets, double groove, double dynamics = 0.5)
{
    const double stepLength = triplets ? 1.0 / 3.0 : 0.25;
    const int steps = triplets ? 12 : 16;
    const double tolerance = 0.02 / stepLength;
    const double q = std::max(p0, 0.0) / stepLength;
    int first = static_cast<int>(q);
    if (q - first > tolerance)
        ++first;
    int loop = 0;
    if (first >= steps) {
        first = 0;
        loop = 1;
    }
    std::vector<Note> notes;
    for (;; ++loop) {
        bool past = true;
        for (int s = first; s < steps; ++s) {
            const double t = s * stepLength;
            const long double ideal = (static_cast<long double>(4.0 * loop) + t + swing(t, groove) - p0) * samplesPerBeat;
            // Late steps play at once; the rest at the ideal position rounded toward zero.
            const std::int64_t sample = origin + (ideal <= 0 ? 0 : static_cast<std::int64_t>(std::floor(ideal + 1e-7L)));
            if (sample >= end)
                continue;
            past = false;
            for (int lane = 0; lane < kDrumLaneCount; ++lane) {
                const DrumLane& l = pattern.lanes[lane];
                if (l.steps[s].isOn())
                    notes.push_back({sample, 48 + lane, velocityOf(l.active ? l.steps[s].level : 0, dynamics)});
            }
        }
        first = 0;
        if (past)
            break;
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

std::vector<Note> playedNotes(const Rig& rig, std::int64_t from = 0)
{
    std::vector<Note> notes;
    for (const Received& r : rig.recorder.notes())
        if (r.sample >= from)
            notes.push_back({r.sample, r.key(), r.velocity()});
    std::sort(notes.begin(), notes.end());
    return notes;
}

} // namespace

TEST(DrumSequencerTiming, EveryNoteLandsOnItsSample)
{
    struct Case
    {
        double sampleRate, tempo, groove;
        int speed; // 0 Half, 1 Normal, 2 Double
        bool triplets;
        int block;
        int pattern;
    };
    const Case cases[] = {
        {44100, 120, 0.0, 1, false, 64, 0},    {44100, 120, 1.0, 1, false, 1, 0},
        {48000, 133, 0.5, 2, false, 7, 3},     {96000, 90, 0.25, 0, true, 333, 12},
        {22050, 174, 1.0, 1, true, 1000, 14},  {48000, 120, 0.0, 1, true, 1, 0},
        {44100, 97.3, 0.7, 2, true, 4096, 7},  {88200, 140, 0.3, 0, false, 13, 15},
    };
    const double speedFactor[] = {0.5, 1.0, 2.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.tempo << " bpm, groove " << c.groove
                                        << ", speed " << c.speed << ", triplets " << c.triplets << ", block "
                                        << c.block << ", pattern " << c.pattern + 1);
        Rig rig(c.sampleRate, c.tempo);
        auto& seq = *rig.seq;
        seq.setParameter(SimpleDrumSequencer::kGrooveDepth, static_cast<float>(c.groove));
        seq.setParameter(SimpleDrumSequencer::kSpeed, c.speed * 0.5f);
        seq.setParameter(SimpleDrumSequencer::kTriplets, c.triplets ? 1.0f : 0.0f);
        ASSERT_TRUE(seq.requestPatternSwitch(c.pattern));
        rig.flush();
        seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);

        const double samplesPerBeat = 60.0 * c.sampleRate / c.tempo / speedFactor[c.speed];
        const auto end = static_cast<std::int64_t>(9.0 * samplesPerBeat);
        rig.run(end, c.block);

        const std::vector<Note> expected =
            expectedNotes(seq.pattern(c.pattern), 0.0, 0, end, samplesPerBeat, c.triplets, c.groove);
        const std::vector<Note> played = playedNotes(rig);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(played, expected);
    }
}

TEST(DrumSequencerTiming, HostJumpRealignsToTheBar)
{
    struct Case
    {
        double jumpTo;   // host beats
        double position; // the lane position the jump lands on
    };
    const Case cases[] = {
        {10.5, 2.5},     // on a step: it plays at once
        {10.51, 2.51},   // just after one: it still plays, late
        {7.995, -0.005}, // just before the bar: waits for step 0
        {5.3, 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jumpTo);
        Rig rig(44100, 120);
        rig.info.playing = 1;
        rig.seq->transportChanged(4, 0.0f);
        rig.seq->setParameter(SimpleDrumSequencer::kPlay, 1.0f);
        rig.run(30000, 100);
        ASSERT_FALSE(rig.recorder.notes().empty());

        const double from = rig.info.position;
        rig.info.position = c.jumpTo;
        rig.seq->transportChanged(0, static_cast<float>(c.jumpTo - from));
        const std::int64_t origin = rig.now;
        rig.run(200000, 100);
        EXPECT_EQ(playedNotes(rig, origin),
                  expectedNotes(rig.seq->pattern(0), c.position, origin, rig.now, 22050.0, false, 0.0));
    }
}

TEST(DrumSequencerTiming, HostStopSilencesAndPlayRestartsInTheBar)
{
    Rig rig(48000, 100);
    const double samplesPerBeat = 60.0 * 48000 / 100;
    rig.info.playing = 1;
    rig.seq->transportChanged(4, 0.0f);
    rig.seq->setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    rig.run(50000, 512);

    rig.info.playing = 0;
    rig.seq->transportChanged(2, 0.0f);
    const std::int64_t stoppedAt = rig.now;
    const Received& last = rig.recorder.events.back();
    EXPECT_EQ(last.kind(), 0xB0);
    EXPECT_EQ(last.key(), 123);
    EXPECT_FALSE(rig.seq->isPlaying());
    rig.run(100000, 512);
    EXPECT_TRUE(playedNotes(rig, stoppedAt).empty());

    // The host starts again in the second beat of a bar; the Play button
    // starts the pattern at that point of its loop.
    rig.info.position = 5.0;
    rig.info.playing = 1;
    rig.seq->transportChanged(4, 0.0f);
    EXPECT_FALSE(rig.seq->isPlaying());
    rig.seq->setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    const std::int64_t origin = rig.now;
    rig.run(150000, 333);
    EXPECT_EQ(playedNotes(rig, origin),
              expectedNotes(rig.seq->pattern(0), 1.0, origin, rig.now, samplesPerBeat, false, 0.0));
}
