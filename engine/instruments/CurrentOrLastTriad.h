#pragma once
// Names the chord of the held notes and keeps the last clear chord while the
// hands move. Audio thread, inside its owner's MIDI handling.
#include "engine/core/HeldNotes.h"

#include <cstdint>

namespace Nox::T8 {

class CurrentOrLastTriad : public HeldNotes
{
public:
    enum Type : std::int32_t
    {
        kNone = 0,
        kSingle = 1,
        kFifth = 2,
        kMajorThird = 3,
        kMinorThird = 4,
        kMajorTriad = 5,
        kMinorTriad = 6,
        kSus4 = 7,
        kMinorSeventh = 8,
        kDominantSeventh = 9,
        kMajorSeventh = 10,
    };
    static constexpr int kNameSize = 16;
    static constexpr int kChordCount = 36;

    void addNote(int key) override;
    std::int32_t removeNote(int key) override;
    void clear() override;

    // Copies the current chord's 16-byte name when dest is given.
    int getChordName(char* dest) const;
    // 3 x root + quality (0 major, 1 minor, 2 sus4) for the current type and root.
    int chordIndex() const;
    static const char* chordName(int index);
    // How much each class clashes with the others held, `weight` being the
    // number of held notes in each class (counted from A); 0 for a class
    // not held. Five or six classes drop their worst clashes by it.
    static void classDissonances(const int weight[12], float dissonance[12]);

    int type() const { return m_type; }
    int root() const { return m_root; }
    int index() const { return m_index; }

private:
    void update();

    int m_type = kNone;
    int m_root = 0; // pitch class counted from A
    int m_index = 0;
    float m_classMemory[12] = {};
    bool m_stored[12] = {};
};

} // namespace Nox::T8
