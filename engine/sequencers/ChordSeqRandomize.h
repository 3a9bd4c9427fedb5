#pragma once
// The chord sequencer's rhythm generator: sorts a chord phrase's chords into
// five lanes by arpeggio group, judges whether the phrase moves in straight
// or triplet steps, draws seven new rhythmic lanes, mixes and cleans them,
// blends them into the group lanes by the generator's amount and writes the
// lanes back as note-on/note-off pairs in time order.
//
// Threads: randomizeChords runs on the editor's thread (through the chord
// pattern model); the amount and options come from the part's parameters on
// the audio thread, so they are atomics. Draws come from the engine's
// 15-bit generator.
#include <atomic>
#include <cstdint>

namespace Nox::T8 {

struct ChordPhrase;

struct ChordLaneRecord
{
    float start;
    float length;
    std::int32_t code;
    std::int32_t velocity;
    std::int32_t strum;
    std::int32_t flags;
};

struct ChordLane
{
    static constexpr int kCapacity = 150;
    std::int32_t count = 0;
    ChordLaneRecord chords[kCapacity] = {};

    // False (and nothing kept) when the lane is full.
    bool append(const ChordLaneRecord& r)
    {
        if (count >= kCapacity)
            return false;
        chords[count++] = r;
        return true;
    }
};

// Arpeggio group of a chord code: 3 for 0-7, 0 for 8-9, 1 for 10-11, 2 for
// 12-13, 4 for 14-22; -1 above.
int chordCodeGroup(int code);

class ChordSeqRandomize
{
public:
    enum Option
    {
        kArpeggio = 0,
        kVelo = 1,
        kStrumType = 2,
        kOptionCount = 3,
    };
    static constexpr int kGroupLanes = 5;
    static constexpr int kGeneratedLanes = 7;

    struct Rhythm
    {
        float step;
        int divisor;
        int phase;
        float length;
    };

    ChordSeqRandomize() = default;
    virtual ~ChordSeqRandomize();

    // RandDepth: 0.1 below 0.33, 0.5 below 0.66, else 1.0.
    void setDepth(float w);
    void setAmount(float a) { m_amount.store(a, std::memory_order_relaxed); }
    float amount() const { return m_amount.load(std::memory_order_relaxed); }
    void setOption(int option, bool on);
    bool option(int option) const;

    // Rewrites the phrase's rhythm in place.
    void randomizeChords(ChordPhrase& phrase);

    // --- steps, open for their checks
    // Fills the group lanes from the phrase; answers the feel (below 1
    // straight, else triplet).
    int regroup(const ChordPhrase& phrase);
    // Velocity mean and mean deviation of the phrase's chords.
    static void velocityStatistics(const ChordPhrase& phrase, int& mean, int& deviation);
    // A generated lane from a rhythm (lane 3 draws its code per chord).
    static void generateLane(ChordLane& lane, const Rhythm& rhythm, int laneIndex, int mean, int deviation);
    // Removes chords of a code that start with or inside an earlier one.
    static void clean(ChordLane& lane);
    // Writes the group lanes back (starts below rangeEnd) and sorts them.
    void rebuild(ChordPhrase& phrase) const;
    // The exchange sort of the rebuilt events.
    static void sortEvents(ChordPhrase& phrase);
    const ChordLane& groupLane(int i) const { return m_groupLanes[i]; }
    const ChordLane& generatedLane(int i) const { return m_generatedLanes[i]; }
    ChordLane& groupLane(int i) { return m_groupLanes[i]; }
    float rangeEnd() const { return m_rangeEnd; }
    void setRangeEnd(float end) { m_rangeEnd = end; }
    // Whether the last randomize judged the phrase to move in triplets.
    bool triplet() const { return m_triplet; }

private:
    std::atomic<float> m_amount{0.1f};
    std::atomic<bool> m_options[kOptionCount] = {true, false, false};
    float m_rangeEnd = 4.0f;
    bool m_triplet = false;
    ChordLane m_groupLanes[kGroupLanes];
    ChordLane m_generatedLanes[kGeneratedLanes];
};

} // namespace Nox::T8
