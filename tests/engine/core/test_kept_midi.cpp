/*
 * Checks a store that takes short MIDI messages, each with a bus number and a live flag, and later
 * hands them to a callback. Messages go in through keep, whose result tells whether they were
 * accepted, and come out through deliver, which also empties the store. The second case fills the
 * store first, to see what it still accepts and in which order that leaves.
 */
#include "engine/core/KeptMidi.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace Nox::T8;

namespace {

struct Delivered
{
    std::array<unsigned char, 3> bytes;
    int bus;
    bool live;
    bool operator==(const Delivered& o) const { return bytes == o.bytes && bus == o.bus && live == o.live; }
};

std::vector<Delivered> deliverAll(KeptMidi& kept)
{
    std::vector<Delivered> out;
    // Copies all three bytes for every message, so a two-byte program change is compared with its
    // third byte too: 0xFF went in, 0 must come out.
    kept.deliver([&](const unsigned char* e, int bus, bool live) { out.push_back({{e[0], e[1], e[2]}, bus, live}); });
    return out;
}

} // namespace

TEST(KeptMidi, DeliversWhatItKeptInOrderOnce)
{
    KeptMidi kept;
    EXPECT_TRUE(kept.empty());
    const unsigned char note[3] = {0x91, 60, 100};
    const unsigned char controller[3] = {0xB0, 7, 90};
    const unsigned char program[3] = {0xC2, 5, 0xFF}; // one data byte: the rest is not read
    const unsigned char bend[3] = {0xE0, 0x10, 0x40};
    const unsigned char clock[3] = {0xF8, 0, 0};
    EXPECT_TRUE(kept.keep(note, 0, true));
    EXPECT_TRUE(kept.keep(controller, 2, false));
    EXPECT_TRUE(kept.keep(program, 0, true));
    EXPECT_TRUE(kept.keep(bend, 1, true));
    EXPECT_FALSE(kept.keep(clock, 0, true));
    EXPECT_FALSE(kept.keep(nullptr, 0, true));
    const std::vector<Delivered> expected = {
        {{0x91, 60, 100}, 0, true}, {{0xB0, 7, 90}, 2, false}, {{0xC2, 5, 0}, 0, true}, {{0xE0, 0x10, 0x40}, 1, true}};
    EXPECT_EQ(deliverAll(kept), expected);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(deliverAll(kept).empty());
}

// Past its room it keeps only what ends notes, so no note hangs; those come
// after everything kept before them.
TEST(KeptMidi, AFullKeeperStillEndsEveryNote)
{
    KeptMidi kept;
    const unsigned char on[3] = {0x90, 40, 100};
    for (int i = 0; i < KeptMidi::kCapacity; ++i)
        ASSERT_TRUE(kept.keep(on, 0, true));
    struct Case
    {
        unsigned char bytes[3];
        int bus;
        bool kept;
    };
    const Case cases[] = {
        {{0x80, 40, 64}, 0, true},  // note-off
        {{0x93, 61, 0}, 1, true},   // note-on of velocity 0
        {{0xB5, 123, 0}, 0, true},  // all notes off
        {{0xB6, 120, 0}, 2, true},  // all sound off
        {{0x80, 40, 0}, 0, true},   // the same key again: delivered once
        {{0x90, 62, 100}, 0, false}, // a new note has no room
        {{0xB0, 7, 100}, 0, false},
        {{0x80, 41, 0}, KeptMidi::kBuses, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kept.keep(c.bytes, c.bus, true), c.kept) << int(c.bytes[0]) << " " << int(c.bytes[1]);

    const std::vector<Delivered> all = deliverAll(kept);
    // Five late messages were accepted, but two of them end key 40 on the same channel and bus, so
    // only four come out.
    ASSERT_EQ(all.size(), size_t(KeptMidi::kCapacity) + 4);
    for (int i = 0; i < KeptMidi::kCapacity; ++i)
        ASSERT_EQ(all[size_t(i)], (Delivered{{0x90, 40, 100}, 0, true}));
    // The late messages leave by bus and then channel here, not by arrival: 0xB5 on bus 0 precedes
    // the earlier 0x93 on bus 1. That note-on of velocity 0 comes out as note-off 0x83.
    const std::vector<Delivered> late(all.begin() + KeptMidi::kCapacity, all.end());
    const std::vector<Delivered> expected = {
        {{0x80, 40, 0}, 0, true}, {{0xB5, 123, 0}, 0, true}, {{0x83, 61, 0}, 1, true}, {{0xB6, 120, 0}, 2, true}};
    EXPECT_EQ(late, expected);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(kept.keep(on, 0, true)) << "room again after delivery";
}
