// The slice player: which key plays which slice, how a slice voice plays
// (length, fade, tail extension, reverse, choke), the activity cells, the
// audition, the slice list's text form and edits, and the MIDI export.
#include "InstrumentRig.h"
#include "SmallInstrumentRig.h"

#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/PartEvent.h"
#include "engine/instruments/SlicePlayer.h"
#include "engine/sequencers/SmfReader.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::SlicePlayer;
using Nox::T8::SliceRecord;
using Nox::T8::SliceView;

// Used for the engine and for the loops alike, so at natural pitch a frame in the loop is a frame
// in the output, and slice bounds can be compared with output positions.
constexpr float kRate = 44100.0f;
// Also one beat at 120 bpm, which lets the tests count slots, slices and beats in the same unit.
constexpr int kToneFrames = 22050; // 0.5 s
const float kTones[4] = {220.0f, 330.0f, 440.0f, 550.0f};

// Four 0.5 s tones one after the other, at a steady level.
std::vector<float> fourTones()
{
    std::vector<float> v(size_t(4 * kToneFrames));
    // The integer division i / kToneFrames picks the tone: frame 22049 is still 220 Hz and frame
    // 22050 is the first of 330 Hz. The phase is taken from the absolute time, and each tone has a
    // whole number of cycles at its borders (220 Hz has 110 in half a second), so the tones join
    // at a zero crossing without a click.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5f * float(std::sin(2.0 * M_PI * double(kTones[i / kToneFrames]) * double(i) / double(kRate)));
    return v;
}

// One row of the text form as plain integers. Beats are in millionths, tail and level in
// thousandths, and cue, start, end and rev in frames. The tag is 0 for low, 1 for mid, 2 for high.
struct SliceRow
{
    int uBeat, cue, start, end, rev, tail, tag, level, mute;
};

// Builds the text as a patch would hold it: version, number of slices, loop length in microbeats,
// column names, then the rows. The version can be set so that a test can offer one that is
// refused.
std::string sliceText(const std::vector<SliceRow>& rows, int uBeats, int version = 30)
{
    std::string text = "v" + std::to_string(version) + " " + std::to_string(rows.size()) + " slices "
                     + std::to_string(uBeats) + " uBeats: uBeat cue start end rev tail tag lev mute path";
    // Large enough for nine integers of full width with their separators and the path, about 119
    // characters.
    char line[160];
    for (const SliceRow& r : rows) {
        std::snprintf(line, sizeof line, "\r\n%8d %6d %6d %6d %6d %d %d %d %d\tloop.aif", r.uBeat, r.cue, r.start,
                      r.end, r.rev, r.tail, r.tag, r.level, r.mute);
        text += line;
    }
    return text;
}

// The four tones as four slices of one beat each (120 bpm).
std::vector<SliceRow> toneRows()
{
    std::vector<SliceRow> rows;
    // Slice i covers tone i. Its rev point is its end, tail and level are 500 (0.5), and it is not
    // muted, so key 48 + i should sound as kTones[i].
    for (int i = 0; i < 4; ++i)
        rows.push_back({1000000 * i, kToneFrames * i, kToneFrames * i, kToneFrames * (i + 1), kToneFrames * (i + 1),
                        500, 0, 500, 0});
    return rows;
}

// A slice player set so that the output is the slice itself, with helpers to load a loop, set its
// slice text and send notes that carry the engine's extra fields.
struct SliceRig : SmallInstrumentRig<SlicePlayer>
{
    // The filter is off, the attack is immediate, and hold and sustain are full, so levels and
    // lengths measured in the tests belong to the slice and not to an envelope.
    SliceRig() : SmallInstrumentRig<SlicePlayer>("SlicePlayer", kRate, 512)
    {
        set(SlicePlayer::kFiltOn, 0.0f);
        set(SlicePlayer::kAttack, 0.0f);
        set(SlicePlayer::kHold, 1.0f);
        set(SlicePlayer::kSustain, 1.0f);
        set(SlicePlayer::kExtension, 0.5f); // 100 %
    }
    void set(int index, float value) { module->setParameter(index, value); }
    // release() gives up the helper's ownership: the module takes the bare pointer over.
    void load(const std::vector<float>& mono) { module->installSample(synth::makeSample(mono, 1, kRate, 16).release()); }
    // The size counts the terminator, as the module's own answer for this item does.
    bool text(const std::string& t) { return module->setData(SlicePlayer::kSliceInfo, t.c_str(), int(t.size() + 1)); }
    void loadTones(std::vector<SliceRow> rows = toneRows())
    {
        // The loop goes in first, because the text's frames are fitted to the loop that is
        // present.
        load(fourTones());
        ASSERT_TRUE(text(sliceText(rows, 4000000)));
    }
    // An engine note with a slice number, a choke flag or a reverse length.
    bool note(int kind, int key, int velocity, int sliceNumber = 0, bool choke = false, float reverse = 0.0f)
    {
        // The event is written as raw bytes at fixed offsets: kind, key and velocity at 0 to 2,
        // the choke flag at 16, the slice number at 20 and the reverse length in beats at 44.
        // Zeroing the rest leaves the fields that are not set without effect on the test.
        unsigned char e[128] = {};
        e[0] = static_cast<unsigned char>(kind);
        e[1] = static_cast<unsigned char>(key);
        e[2] = static_cast<unsigned char>(velocity);
        const float gain = 1.0f, one = 1.0f, centre = 0.5f;
        std::memcpy(e + 12, &gain, 4);
        e[16] = choke ? 1 : 0;
        // Slice numbers count from 1, so 4 means the fourth slice; 0 leaves the choice to the key.
        std::memcpy(e + 20, &sliceNumber, 4);
        std::memcpy(e + 32, &centre, 4);
        std::memcpy(e + 36, &one, 4);
        std::memcpy(e + 40, &one, 4);
        std::memcpy(e + 44, &reverse, 4);
        return module->handleEvent(e, 0, true);
    }
};

// Frames from the first to the last sample above a fraction of the peak.
std::pair<size_t, size_t> soundingSpan(const std::vector<float>& s, float fraction = 0.05f)
{
    // The threshold follows the signal's own peak, so the same fraction works for loud and quiet
    // slices.
    const float floor = fraction * peakOf(s);
    // For silence the floor is 0 and nothing is above it, so the result stays {size, 0}, a span
    // whose first is not before its last.
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > floor) {
            first = std::min(first, i);
            last = i;
        }
    return {first, last};
}

// Covers the frames from `from` up to but not including `to`. The end is cut to the signal's
// length, and an empty range gives 0 instead of a division by zero.
float rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, s.size());
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * double(s[i]);
    return to > from ? float(std::sqrt(sum / double(to - from))) : 0.0f;
}

TEST(SlicePlayerNotes, TheRegisteredTypeHasItsParameterTable)
{
    SliceRig r;
    ASSERT_NE(r.module, nullptr);
    // With true the count takes in seven parameters more than with false. Both numbers are fixed
    // here because hosts and patches address parameters by index.
    EXPECT_EQ(r.module->getParameterCount(true), 36);
    EXPECT_EQ(r.module->getParameterCount(false), 29);
}

// Key 48 is slice 0 and each key above it is the next one, so four slices occupy keys 48 to 51 and
// 52 is the first key past the list.
TEST(SlicePlayerNotes, KeysAndSliceNumbersChooseTheSlice)
{
    struct Case
    {
        const char* what;
        int kind, key, sliceNumber;
        float hz; // 0: silent
    } cases[] = {
        {"key 48 plays the first slice", 0x90, 48, 0, 220.0f},
        {"key 50 plays the third slice", 0x90, 50, 0, 440.0f},
        {"slice number 4 wins over the key", Nox::T8::kEventStep, 60, 4, 550.0f},
        {"key 46 starts the audition, not a slice", 0x90, 46, 0, 0.0f},
        {"key 47 holds reverse, not a slice", 0x90, 47, 0, 0.0f},
        {"a key past the list plays nothing", 0x90, 52, 0, 0.0f},
    };
    for (const Case& c : cases) {
        // A new player per case, since key 46 leaves an audition running and key 47 leaves reverse
        // held.
        SliceRig r;
        r.loadTones();
        // The event counts as handled even when it starts no slice.
        EXPECT_TRUE(r.note(c.kind, c.key, 100, c.sliceNumber)) << c.what;
        const auto out = r.rendered(kToneFrames);
        if (c.hz == 0.0f) {
            // The audition holds a voice of its own, while key 47 and a key past the list start
            // none.
            EXPECT_EQ(r.voiceCount(), c.key == 46 ? 1 : 0) << c.what;
            continue;
        }
        // One percent is at most 5.5 Hz here and the tones lie 110 Hz apart, so a wrong slice
        // cannot pass.
        EXPECT_NEAR(measuredPitch(out, kRate), c.hz, c.hz * 0.01) << c.what;
    }
}

TEST(SlicePlayerNotes, MutedSlicesAndSwitchedOffBandsAreAcceptedAndSilent)
{
    auto rows = toneRows();
    rows[1].mute = 1;
    rows[2].tag = 0; // low
    SliceRig r;
    r.loadTones(rows);
    r.set(SlicePlayer::kLow, 0.49f); // off below 0.5
    // A note that is kept silent is still accepted. It must not take a voice either, which the
    // voice count below confirms.
    EXPECT_TRUE(r.note(0x90, 49, 100));
    EXPECT_TRUE(r.note(0x90, 50, 100));
    EXPECT_EQ(r.voiceCount(), 0);
    EXPECT_EQ(peakOf(r.rendered(2048)), 0.0f);
    r.set(SlicePlayer::kLow, 0.5f); // on at 0.5
    EXPECT_TRUE(r.note(0x90, 50, 100));
    EXPECT_EQ(r.voiceCount(), 1);
}

// These two switches turn on strictly above 0.5, unlike the band switches in the test before,
// which are already on at 0.5. Changing one comparison to match the other would alter how stored
// settings sound.
TEST(SlicePlayerNotes, FilterAndRootNoteSwitchOnlyAboveHalf)
{
    struct Case
    {
        const char* what;
        int index;
        float value;
        double hz;       // measured pitch of key 50 (440 Hz)
        // In these cases the pitch is not measured, because too little of the tone is left.
        bool quiet;      // the filter at its lowest cutoff takes the tone away
    } cases[] = {
        {"UseRootNote at 0.5 is off", SlicePlayer::kUseRootNote, 0.5f, 440.0, false},
        {"UseRootNote above 0.5 plays the root key 64 as 60", SlicePlayer::kUseRootNote, 0.51f, 440.0 / 1.259921, false},
        {"FiltOn at 0.5 is off", SlicePlayer::kFiltOn, 0.5f, 440.0, false},
        {"FiltOn above 0.5 is on", SlicePlayer::kFiltOn, 0.51f, 0.0, true},
    };
    for (const Case& c : cases) {
        SliceRig r;
        auto sample = synth::makeSample(fourTones(), 1, kRate, 16);
        // Set before the sample is handed over.
        sample->rootKey = 64;
        r.module->installSample(sample.release());
        ASSERT_TRUE(r.text(sliceText(toneRows(), 4000000)));
        // The cutoff is at its lowest in every case, so the tone survives exactly where the filter
        // is off.
        r.set(SlicePlayer::kCutoff, 0.0f);
        r.set(c.index, c.value);
        r.render(kToneFrames); // the cutoff glides down first
        r.note(0x90, 50, 127);
        const auto out = r.rendered(kToneFrames / 2);
        if (c.quiet) {
            // The measurement leaves out the first 2000 frames, so that the onset does not count
            // as tone.
            EXPECT_LT(rms(out, 2000, out.size()), 0.01f) << c.what;
        } else {
            EXPECT_GT(rms(out, 2000, out.size()), 0.1f) << c.what;
            EXPECT_NEAR(measuredPitch(out, kRate), c.hz, 3.0) << c.what;
        }
    }
}

// The extension setting stands for a length: 0 is 67 percent, 0.5 is 100 percent and 1 is 133
// percent. Below 100 percent the slice fades out early instead of being cut.
TEST(SlicePlayerVoices, LengthSetsWhereASlicePlaysAndHowItEnds)
{
    // A steady tone slice: its sounding length and the shape of its end.
    struct Case
    {
        const char* what;
        float extension;
        double seconds; // sounding length
    } cases[] = {
        {"100 % plays the slice from start to end", 0.5f, 0.5},
        {"67 % fades out over 0.67 of the slice", 0.0f, 0.67 * 0.5},
    };
    for (const Case& c : cases) {
        SliceRig r;
        r.loadTones();
        r.set(SlicePlayer::kExtension, c.extension);
        r.note(0x90, 49, 127);
        // Renders twice the slice's length, so a voice that ran on into the next tone would show
        // in the span.
        const auto out = r.rendered(2 * kToneFrames);
        const auto span = soundingSpan(out, 0.02f);
        EXPECT_NEAR(double(span.second) / kRate, c.seconds, 0.01) << c.what;
        // A slice has to start at once; 64 frames are about 1.5 ms.
        EXPECT_LT(span.first, 64u) << c.what;
    }
    // The fade keeps near-constant power: at its middle the level is about
    // 0.707 of the start, not the 0.5 of a linear fade.
    SliceRig r;
    r.loadTones();
    r.set(SlicePlayer::kExtension, 0.0f);
    r.note(0x90, 49, 127);
    const auto out = r.rendered(kToneFrames);
    // 0.67 x 22050 is 14773 frames, so the middle window lies around frame 7386.
    const size_t fade = size_t(0.67 * kToneFrames);
    const float early = rms(out, 1000, 2000);
    const float middle = rms(out, fade / 2 - 500, fade / 2 + 500);
    // The early window is itself slightly into the fade. A linear fade would be at about 0.90
    // there and give 0.5 / 0.90 = 0.56, well outside the tolerance.
    EXPECT_NEAR(middle / early, 0.7071f, 0.06f);
}

TEST(SlicePlayerVoices, ExtensionReadsTheTailBackwardsAndFadesOverIt)
{
    // Length 133 % with tail factor 0.5: a half-second slice gains
    // h x tail x len = 0.25 x 22050 frames played backwards from its rev point.
    auto rows = toneRows();
    for (auto& row : rows)
        row.rev = row.end;
    SliceRig r;
    r.loadTones(rows);
    r.set(SlicePlayer::kExtension, 1.0f);
    r.note(0x90, 49, 127);
    const auto out = r.rendered(3 * kToneFrames);
    const auto span = soundingSpan(out, 0.02f);
    // In numbers: 22050 - 44 + 11025 = 33031 frames, or about 0.75 s from the note to the end of
    // the extension.
    const double expected = (double(kToneFrames) - 44.0 + 0.5 * kToneFrames) / kRate;
    EXPECT_NEAR(double(span.second) / kRate, expected, 0.02);
    // The slice's own tone carries on into the extension, falling as it goes.
    const size_t into = size_t(kToneFrames + 2000);
    std::vector<float> tail(out.begin() + long(into), out.begin() + long(into + 4000));
    EXPECT_NEAR(measuredPitch(tail, kRate), 330.0, 5.0);
    // Compares the level near the start of the extension with that around frame 31500, which is
    // still before its end at 33031, so this shows a falling fade and not just silence after the
    // voice.
    EXPECT_GT(rms(out, into, into + 1000), rms(out, into + 7000, into + 8000));
}

TEST(SlicePlayerVoices, AnExtensionLongerThanTheSliceKeepsAPlayRange)
{
    // A slice at the very end whose extension reaches past the sample.
    // Its rev point just past its start: less than the tail window is left
    // to play forwards.
    auto rows = toneRows();
    rows[3].tail = 4000;
    // Ten frames between start and rev leave almost nothing to play forwards, while the tail asks
    // for a long stretch backwards. The play range must still not become empty or negative.
    rows[3].rev = rows[3].start + 10;
    SliceRig r;
    r.loadTones(rows);
    r.set(SlicePlayer::kExtension, 1.0f);
    r.note(0x90, 51, 127);
    const auto out = r.rendered(4 * kToneFrames);
    // A read outside the loop or a division by an empty range could show up here as infinity or
    // not-a-number.
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
    // Finite output alone would also be met by silence, so the slice has to be heard as well.
    EXPECT_GT(peakOf(out), 0.01f);
}

TEST(SlicePlayerVoices, ReverseHeldPlaysBackwardsAndEndsOnTheNextSlice)
{
    // A slice half the length of its slot: reversed, it starts late so
    // that it ends where the next slice would begin (one beat at 120 bpm).
    auto rows = toneRows();
    // The slice now has 11025 frames in a slot of 22050. To end with the slot it has to wait 22050
    // - 11025 = 11025 frames before it starts.
    rows[1].end = rows[1].rev = kToneFrames + kToneFrames / 2;
    SliceRig r;
    r.loadTones(rows);
    // No note-off follows yet, so key 47 counts as held when the next note arrives.
    r.note(0x90, 47, 100);
    r.note(0x90, 49, 127);
    const auto out = r.rendered(2 * kToneFrames);
    const auto span = soundingSpan(out, 0.05f);
    // (the reversed attack is slower)
    EXPECT_NEAR(double(span.first), kToneFrames / 2.0, 800.0);
    EXPECT_NEAR(double(span.second), double(kToneFrames), 300.0);
    // Backwards: the tone's phase runs the other way, same pitch.
    std::vector<float> body(out.begin() + kToneFrames / 2 + 3000, out.begin() + kToneFrames - 500);
    EXPECT_NEAR(measuredPitch(body, kRate), 330.0, 5.0);

    // Released, key 47 no longer reverses.
    r.note(0x80, 47, 64);
    // The reversed voice ended at about frame 22050 of the 44100 rendered, so what is heard now is
    // the new note alone.
    r.note(0x90, 49, 127);
    const auto forward = r.rendered(kToneFrames);
    // Played forwards the same slice starts without the wait.
    EXPECT_LT(soundingSpan(forward, 0.05f).first, 64u);
}

TEST(SlicePlayerVoices, AReversedSliceFromTheEventWaitsForItsSlot)
{
    // Kind 0x60 with a reverse length of two beats, a one-beat slice.
    SliceRig r;
    r.loadTones();
    // Two beats are 44100 frames and the slice has 22050, so it stays silent for the first beat,
    // sounds through the second and ends at 44100.
    EXPECT_TRUE(r.note(Nox::T8::kEventNoteOnExtended, 48, 127, 0, false, 2.0f));
    const auto out = r.rendered(3 * kToneFrames);
    const auto span = soundingSpan(out, 0.05f);
    EXPECT_NEAR(double(span.first), kToneFrames, 800.0);
    EXPECT_NEAR(double(span.second), 2.0 * kToneFrames, 300.0);
    // The length sets when the slice starts, and a negative one has no such point; the event is
    // turned down and not played forwards instead.
    EXPECT_FALSE(r.note(Nox::T8::kEventNoteOnExtended, 48, 127, 0, false, -1.0f)) << "negative lengths are refused";
}

TEST(SlicePlayerVoices, ChokeReleasesOnlyVoicesThatPlayedThirtyMilliseconds)
{
    SliceRig r;
    r.loadTones();
    // The shortest release, set before the first note.
    r.set(SlicePlayer::kRelease, 0.0f);
    r.note(Nox::T8::kEventStep, 48, 100, 0, true);
    // 882 frames, 20 ms: below the 30 ms that a voice must have played before a choke may release
    // it.
    r.render(int(0.02f * kRate));
    r.note(Nox::T8::kEventStep, 49, 100, 0, true); // 20 ms on: the first stays
    int playing = 0;
    // Walks the module's linked list of voices. State 1 is a released voice, so anything above it
    // counts as still playing.
    for (auto* v = r.module->voices(); v; v = v->nextInUser)
        playing += v->state > 1;
    EXPECT_EQ(playing, 2);
    r.render(int(0.02f * kRate)); // the first at 40 ms, the second at 20 ms
    r.note(Nox::T8::kEventStep, 50, 100, 0, true);
    playing = 0;
    // A value that is no expected state: if the first voice were no longer in the list, the check
    // would fail instead of passing by chance.
    int first = -1;
    for (auto* v = r.module->voices(); v; v = v->nextInUser) {
        playing += v->state > 1;
        if (v->key == 48)
            first = v->state;
    }
    EXPECT_EQ(first, 1) << "the 40 ms voice is released";
    EXPECT_EQ(playing, 2) << "the 20 ms voice and the new one play on";
    // A note without the flag releases nothing.
    r.render(int(0.05f * kRate));
    r.note(Nox::T8::kEventStep, 51, 100, 0, false);
    playing = 0;
    for (auto* v = r.module->voices(); v; v = v->nextInUser)
        playing += v->state > 1;
    // The two from before and the new one.
    EXPECT_EQ(playing, 3);
}

TEST(SlicePlayerDisplay, ActivityCellsRiseWithANoteAndDecayOnEachRead)
{
    SliceRig r;
    r.load(fourTones());
    std::vector<SliceRow> rows;
    // Seven slices of half a beat and 12000 frames, 84000 of the loop's 88200 frames in total.
    for (int i = 0; i < 7; ++i)
        rows.push_back({500000 * i, 12000 * i, 12000 * i, 12000 * (i + 1), 12000 * (i + 1), 500, 2, 500, 0});
    ASSERT_TRUE(r.text(sliceText(rows, 3500000)));
    // Key 51 is slice 3. With 14 cells for seven slices each slice has two, so its cells are 6 and
    // 7.
    r.note(0x90, 51, 127);
    int length = 0;
    // Reading is not neutral: each call lets the cells decay by one step. The values are copied
    // out so that one reading can be kept while later ones are made.
    auto cells = [&]() {
        const auto* c = static_cast<const std::int32_t*>(r.module->getData(nox::fourcc("CADs"), &length));
        return std::vector<std::int32_t>(c, c + 14);
    };
    auto first = cells();
    EXPECT_EQ(length, 56);
    EXPECT_EQ(first[6], 18) << "19, less the read's own step";
    EXPECT_EQ(first[7], 18);
    EXPECT_EQ(first[0], 10);
    // The nth reading shows 19 - n, so the ninth is the first to show 10. These twelve and the one
    // below bring it to fourteen, which proves that the cells stop at 10 and do not fall on to 0.
    for (int i = 0; i < 12; ++i)
        cells();
    EXPECT_EQ(cells()[6], 10) << "down to the floor of 10 with fewer than 14 slices";

    const auto* count = static_cast<const std::int32_t*>(r.module->getData(nox::fourcc("keyr"), &length));
    ASSERT_EQ(length, 4);
    EXPECT_EQ(*count, 7);
    const auto* info = static_cast<const std::int32_t*>(r.module->getData(nox::fourcc("CADi"), &length));
    ASSERT_EQ(length, 20);
    // The fourth number is the count of cells, the 14 read above.
    EXPECT_EQ(std::vector<std::int32_t>(info, info + 5), (std::vector<std::int32_t>{3, 3, 1, 14, 2}));
}

// Key 46 plays the loop slice after slice. At 120 bpm slot i must sound as tone i; the fifth slot
// tells a looped audition from one that stops.
TEST(SlicePlayerAudition, PlaysEverySliceOnceWhenNotLoopedAndLoopsOtherwise)
{
    for (bool looped : {false, true}) {
        SliceRig r;
        r.loadTones();
        // The switch is on from exactly 0.5, so 0.49 and 0.5 test both sides of the threshold.
        r.set(SlicePlayer::kPreviewLooped, looped ? 0.5f : 0.49f);
        r.set(SlicePlayer::kPreviewInSync, 0.5f); // the host's 120 bpm: one slice per half second
        r.note(0x90, 46, 100);
        // Five slots and a little more, so the one after the last slice can be measured too.
        const auto out = r.rendered(5 * kToneFrames + 2000);
        for (int i = 0; i < 4; ++i) {
            // Leaves out 3000 frames at either side of the slot, where one slice gives way to the
            // next.
            std::vector<float> part(out.begin() + kToneFrames * i + 3000, out.begin() + kToneFrames * (i + 1) - 3000);
            EXPECT_NEAR(measuredPitch(part, kRate), kTones[i], 3.0) << "slice " << i << (looped ? " looped" : "");
        }
        const float fifth = rms(out, 4 * kToneFrames + 3000, 5 * kToneFrames - 3000);
        if (looped)
            EXPECT_GT(fifth, 0.05f) << "the audition starts over";
        else
            EXPECT_LT(fifth, 0.01f) << "the audition stops after the last slice";
    }
}

TEST(SliceList, TextRoundTripKeepsTheStoredFieldsAndResetsTheRest)
{
    SliceRig r;
    r.load(fourTones());
    // Uneven values on purpose: cues that differ from their starts, rev points before the ends and
    // beats off the grid, so two fields that were swapped or copied from each other would be
    // noticed.
    std::vector<SliceRow> rows = {
        {0, 12, 12, 20000, 19000, 1234, 0, 612, 0},
        {1000001, 22050, 22100, 40000, 39000, 7, 1, 1000, 1},
        {2333333, 44100, 44100, 88200, 80000, 999, 2, 1, 0},
    };
    ASSERT_TRUE(r.text(sliceText(rows, 4000000)));
    // Defaults as the text leaves them, after a slice's settings were changed.
    r.note(0x90, 48, 100);
    auto changed = r.module->slices()[0];
    // These five settings have no column in the text. They are changed here so that the defaults
    // found after reading the text back are a real reset and not values that never moved.
    changed.pitch = 0.9f;
    changed.pan = 0.1f;
    changed.cutoff = 0.3f;
    changed.resonance = 0.7f;
    changed.decay = 0.2f;
    ASSERT_TRUE(r.module->setData(SlicePlayer::kReplace, &changed, int(sizeof changed)));
    EXPECT_FLOAT_EQ(r.module->slices()[0].pitch, 0.9f);

    int length = 0;
    const char* text = static_cast<const char*>(r.module->getData(SlicePlayer::kSliceInfo, &length));
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(length, int(std::strlen(text) + 1));
    const std::string written(text);
    // Searching from position 0 backwards makes this a test of how the text begins.
    EXPECT_EQ(written.rfind("v30 3 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path", 0), 0u);

    SliceRig back;
    // The second player needs a loop of its own before the text, since frames are cut to the loop.
    back.load(fourTones());
    ASSERT_TRUE(back.text(written));
    const auto slices = back.module->slices();
    // Three slices and a closing entry that marks the loop's end, here at beat 4.0. Code that
    // walks slices() meets one entry more than there are slices.
    ASSERT_EQ(slices.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const SliceRow& w = rows[i];
        const SliceRecord& s = slices[i];
        // One microbeat of tolerance, the finest step the text can hold.
        EXPECT_NEAR(s.beat, w.uBeat * 1e-6, 1e-6) << i;
        EXPECT_EQ(s.cue, w.cue) << i;
        EXPECT_EQ(s.start, w.start) << i;
        EXPECT_EQ(s.end, w.end) << i;
        EXPECT_EQ(s.rev, w.rev) << i;
        EXPECT_NEAR(s.tail, w.tail * 1e-3, 1e-3) << i;
        EXPECT_NEAR(s.level, w.level * 1e-3, 1e-3) << i;
        EXPECT_EQ(s.tag, w.tag) << i;
        EXPECT_EQ(int(s.mute), w.mute) << i;
        EXPECT_EQ(s.pitch, 0.5f);
        EXPECT_EQ(s.pan, 0.5f);
        EXPECT_EQ(s.cutoff, 1.0f);
        EXPECT_EQ(s.resonance, 0.0f);
        EXPECT_EQ(s.decay, 1.0f);
    }
    EXPECT_NEAR(slices[3].beat, 4.0, 1e-6);
}

TEST(SliceList, TextsAreCheckedAndTheirFramesKeptInsideTheLoop)
{
    SliceRig r;
    r.load(fourTones());
    const auto rows = toneRows();
    // Version 29 is too old, while 39 further down is still read. An empty list and a header that
    // breaks off are refused too.
    EXPECT_FALSE(r.text(sliceText(rows, 4000000, 29)));
    EXPECT_FALSE(r.text(sliceText({}, 4000000)));
    EXPECT_FALSE(r.text("v30 1"));
    EXPECT_TRUE(r.text(sliceText(rows, 4000000, 39)));
    // sliceCount() leaves out the closing entry that slices() contains.
    EXPECT_EQ(r.module->sliceCount(), 4);

    // Frames past the sample, a start after its end, extra blanks between rows.
    std::string text = "v30 2 slices 2000000 uBeats:\r\n\r\n   0 -50 -50 999999 999999 500 0 500 0\tx\n\n\t"
                       "1000000 60000 70000 50000 -3 500 9 500 0\ty";
    // The header also does without its column names, and blank lines or tabs between rows are
    // skipped.
    ASSERT_TRUE(r.text(text));
    const auto s = r.module->slices();
    ASSERT_EQ(s.size(), 3u);
    const std::int32_t frames = 4 * kToneFrames;
    // -50 is raised to the first frame and 999999 is cut to the loop's 88200.
    EXPECT_EQ(s[0].start, 0);
    EXPECT_EQ(s[0].cue, 0);
    EXPECT_EQ(s[0].end, frames);
    EXPECT_EQ(s[0].rev, frames);
    EXPECT_EQ(s[1].start, 70000);
    // The row gave an end of 50000 and a rev of -3 for a start of 70000. The start is kept and the
    // other two are moved up to it at least, so a slice has no negative length.
    EXPECT_GE(s[1].end, s[1].start);
    EXPECT_GE(s[1].rev, s[1].start);
    // A tag of 9 is taken as the highest one, 2.
    EXPECT_EQ(s[1].tag, 2);
    EXPECT_NEAR(s[1].beat, 1.0, 1e-6);
    // Plays the repaired slice: however short it has become, it must not produce values that are
    // not numbers.
    r.note(0x90, 49, 127);
    for (float x : r.rendered(4096))
        ASSERT_TRUE(std::isfinite(x));
}

TEST(SliceList, TheTextIsWrittenAndReadTheSameUnderACommaLocale)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied, because the next setlocale call may reuse the memory behind the pointer.
    const std::string kept = old ? old : "C";
    if (!selectCommaLocale()) {
        std::setlocale(LC_ALL, kept.c_str());
        GTEST_SKIP() << "no comma locale installed";
    }
    SliceRig r;
    // The loop's text is read here with the comma locale active, and written two lines on under
    // the same locale.
    r.loadTones();
    int length = 0;
    const std::string text = static_cast<const char*>(r.module->getData(SlicePlayer::kSliceInfo, &length));
    // Restored before the first check, so a failing one cannot leave the comma locale to the tests
    // that follow.
    std::setlocale(LC_ALL, kept.c_str());
    EXPECT_EQ(text.find(','), std::string::npos);
    ASSERT_TRUE(r.text(text));
    EXPECT_EQ(r.module->sliceCount(), 4);
    // Written under the usual locale this time; the two texts have to be identical.
    EXPECT_EQ(std::string(static_cast<const char*>(r.module->getData(SlicePlayer::kSliceInfo, &length))), text);
}

TEST(SliceList, InsertThenRemoveSplitsAndMergesAtTheMiddle)
{
    SliceRig r;
    r.load(fourTones());
    const std::int32_t frames = 4 * kToneFrames;
    // One slice over the whole loop of four beats, so the results of splitting can be worked out
    // by hand.
    ASSERT_TRUE(r.text(sliceText({{0, 0, 0, frames, frames, 500, 2, 500, 0}}, 4000000)));
    // Positions are fractions of the loop. 1.0 is its end and belongs to no slice, so inserting
    // and removing there are both refused.
    const double half = 0.5, threeQuarters = 0.75, past = 1.0;
    ASSERT_TRUE(r.module->setData(SlicePlayer::kInsert, &half, 8));
    auto s = r.module->slices();
    // Two slices and the closing entry. The cut at 0.5 lies at frame 44100 and beat 2, where the
    // first slice ends and the second takes its start and cue.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].end, frames / 2);
    EXPECT_EQ(s[1].start, frames / 2);
    EXPECT_EQ(s[1].cue, frames / 2);
    EXPECT_NEAR(s[1].beat, 2.0, 1e-6);
    EXPECT_FALSE(r.module->setData(SlicePlayer::kInsert, &past, 8));
    // 0.75 is not a border but a point inside the second slice. Removing that slice gives its
    // frames to the one before, which reaches to the loop's end again.
    ASSERT_TRUE(r.module->setData(SlicePlayer::kRemove, &threeQuarters, 8));
    s = r.module->slices();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].start, 0);
    EXPECT_EQ(s[0].end, frames);
    EXPECT_FALSE(r.module->setData(SlicePlayer::kRemove, &past, 8));
}

TEST(SliceList, ANewOriginalTempoScalesEveryBeat)
{
    SliceRig r;
    r.loadTones();
    // The loaded loop's analysis gave its own tempo; the text sets the beats.
    r.set(SlicePlayer::kOriginalTempo, 0.12f);
    ASSERT_TRUE(r.module->setData(SlicePlayer::kApplyTempo, nullptr, 0));
    // Taken after the first apply, so both lists result from a known tempo.
    const auto before = r.module->slices();
    r.set(SlicePlayer::kOriginalTempo, 0.06f);
    ASSERT_TRUE(r.module->setData(SlicePlayer::kApplyTempo, nullptr, 0));
    const auto after = r.module->slices();
    ASSERT_EQ(before.size(), after.size());
    // Half the tempo fits half as many beats into the same two seconds, which goes for the closing
    // entry too.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(after[i].beat, before[i].beat * 0.5f, 1e-5) << i;
    int length = 0;
    const float sixteenths = *static_cast<const float*>(r.module->getData(SlicePlayer::kLoopSixteenths, &length));
    EXPECT_NEAR(sixteenths, 4.0f * after.back().beat, 1e-4);
    // Two seconds at 60 bpm are 2 beats, or 8 sixteenths.
    EXPECT_NEAR(sixteenths, 8.0f, 1e-4);
}

TEST(SliceList, ReplacingNeedsAPlayedSlice)
{
    SliceRig r;
    r.loadTones();
    // Apart from the pitch the record keeps its defaults, so its start and beat are not those of
    // slice 1 and would show if they were taken over.
    SliceRecord given;
    given.pitch = 0.75f;
    // Until a note has been played there is no current slice to replace, and the call is refused.
    EXPECT_FALSE(r.module->setData(SlicePlayer::kReplace, &given, int(sizeof given)));
    r.note(0x90, 49, 100);
    ASSERT_TRUE(r.module->setData(SlicePlayer::kReplace, &given, int(sizeof given)));
    const auto s = r.module->slices();
    EXPECT_EQ(s[1].pitch, 0.75f);
    EXPECT_EQ(s[1].start, kToneFrames) << "start and cue stay the slice's";
    EXPECT_NEAR(s[1].beat, 1.0, 1e-6);
    // The neighbour keeps its default pitch: just the slice played last is changed.
    EXPECT_EQ(s[0].pitch, 0.5f);
}

TEST(SliceList, ViewRecordShowsTheCurrentList)
{
    SliceRig r;
    r.loadTones();
    r.note(0x90, 50, 100);
    int length = 0;
    const auto* view = static_cast<const SliceView*>(r.module->getData(nox::fourcc("slvw"), &length));
    ASSERT_EQ(length, 88);
    EXPECT_EQ(view->count, 4);
    // Counted from 0, so key 50 gives 2.
    EXPECT_EQ(view->currentSlice, 2);
    EXPECT_EQ(view->slices[2].start, 2 * kToneFrames);
    // The play range is given as fractions, and here it is the whole loop.
    EXPECT_DOUBLE_EQ(view->playStart, 0.0);
    EXPECT_DOUBLE_EQ(view->playEnd, 1.0);
}

TEST(SliceList, TheOverviewWritesNoMorePointsThanTheRequestHolds)
{
    SliceRig r;
    r.loadTones();
    int length = 0;
    // The host shares this record with the module: writing to it through the returned pointer is
    // how the display tells the module how many points it wants, hence the cast.
    auto* view = const_cast<SliceView*>(static_cast<const SliceView*>(r.module->getData(44, &length)));
    view->displayPoints = 1000; // more than the request below holds
    view->displayValue = 100;
    // Sixteen points for the request and four more behind them as a guard. -7 marks an entry that
    // has not been written.
    std::vector<std::int32_t> points(16 + 4, -7);
    // The size in bytes is the real limit: 64 bytes hold 16 points, whatever the shared record
    // asks for.
    ASSERT_TRUE(r.module->setData(SlicePlayer::kOverview, points.data(), 16 * 4));
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(points[size_t(i)], -7) << "past the request";
    // At least one point has risen above 0, so the request was filled and not just left alone.
    EXPECT_GT(*std::max_element(points.begin(), points.begin() + 16), 0);
}

// ---------------------------------------------------------------------------

struct ExportedEvent
{
    int status, data1, data2;
    double beat;
};

// Fetches a MIDI export, reads it back with the engine's own file reader and returns the channel
// events of the first track in file order, with their times in beats.
std::vector<ExportedEvent> exported(SliceRig& r, int id)
{
    int length = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(r.module->getData(id, &length));
    EXPECT_NE(bytes, nullptr);
    SmfReader reader;
    EXPECT_TRUE(reader.load(bytes, length));
    EXPECT_STREQ(reader.sequenceName(), "Slice Sequence");
    std::vector<ExportedEvent> list;
    for (int i = 0; i < reader.eventCount(0); ++i) {
        const SmfEvent& e = reader.events(0)[i];
        // Keeps note, controller and other channel messages. Names, tempo and the track end fall
        // outside the range and would upset the check for neighbouring events.
        if (e.kind >= 0x80 && e.kind < 0xF0)
            list.push_back({e.kind, e.data1, e.data2, e.time});
    }
    return list;
}

TEST(SliceExport, EveryNoteFollowsItsClassControllerOnTheRightChannel)
{
    SliceRig r;
    // A constant level has no attacks, so the loop's analysis finds no hits that could set a
    // slice's class.
    std::vector<float> loop(size_t(100 * 441), 0.1f);
    r.load(loop);
    std::vector<SliceRow> rows;
    // A slice on every quarter beat, 25 beats altogether, with the tags low, mid and high in turn.
    for (int i = 0; i < 100; ++i)
        rows.push_back({250000 * i, 441 * i, 441 * i, 441 * (i + 1), 441 * (i + 1), 500, i % 3, 500, 0});
    ASSERT_TRUE(r.text(sliceText(rows, 25000000)));

    struct Case
    {
        int id;
        // Slice 0 is note 48, so the first channel has room for 128 - 48 = 80 notes. The full
        // export goes on to the second channel with the other 20.
        int notes;
    } cases[] = {{SlicePlayer::kExportFirstChannel, 80}, {SlicePlayer::kExportAll, 100}};
    for (const Case& c : cases) {
        const auto events = exported(r, c.id);
        int notes = 0;
        double lastOff = 0.0;
        int previousController = -1;
        for (size_t i = 0; i < events.size(); ++i) {
            const auto& e = events[i];
            const int status = e.status & 0xF0, channel = e.status & 0x0F;
            if (status == 0xB0) {
                EXPECT_EQ(e.data1, 119);
                // No hit of the analysis starts these slices: the class
                // follows the tag (low 1, mid 2, high 0).
                const int slice = notes;
                const int byTag[3] = {1, 2, 0};
                if (slice > 0) {
                    EXPECT_EQ(e.data2, byTag[slice % 3]) << "slice " << slice;
                }
                previousController = int(i);
            }
            if (status == 0x90 && e.data2 > 0) {
                // Directly before in the list: a note-off sorted in between would also break this,
                // so the order of events at the same beat matters.
                EXPECT_EQ(previousController, int(i) - 1) << "a controller right before each note";
                // Slice 79 is note 127 on channel 0; slice 80 gives 128, which is key 0 on channel
                // 1.
                const int n = 48 + notes;
                EXPECT_EQ(channel, n / 128);
                EXPECT_EQ(e.data1, n % 128);
                ++notes;
            }
            // A note-on with velocity 0 is a note-off in MIDI, so both spellings count.
            if ((status == 0x90 && e.data2 == 0) || status == 0x80)
                lastOff = std::max(lastOff, e.beat);
        }
        EXPECT_EQ(notes, c.notes) << c.id;
        // This holds for the short export as well: its last slice starts at beat 19.75, yet its
        // note is held to beat 25.
        EXPECT_NEAR(lastOff, 25.0, 1e-3) << "the last note lasts to the loop end";
    }
}

TEST(SliceExport, ALongListIsExportedWhole)
{
    SliceRig r;
    std::vector<float> loop(size_t(1000 * 100), 0.1f);
    r.load(loop);
    std::vector<SliceRow> rows;
    // A thousand slices reach note 48 + 999 = 1047, which is key 23 on channel 8, still within
    // MIDI's 16 channels.
    for (int i = 0; i < 1000; ++i)
        rows.push_back({100000 * i, 100 * i, 100 * i, 100 * (i + 1), 100 * (i + 1), 500, 2, 500, 0});
    ASSERT_TRUE(r.text(sliceText(rows, 100000000)));
    int notes = 0;
    for (const auto& e : exported(r, SlicePlayer::kExportAll))
        notes += (e.status & 0xF0) == 0x90 && e.data2 > 0;
    EXPECT_EQ(notes, 1000);
}

// ---------------------------------------------------------------------------

struct LoopFile
{
    // The process id in the name keeps parallel runs apart.
    explicit LoopFile(const char* name, float hz = 0.0f)
        : path((std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".wav")).string())
    {
        std::unique_ptr<Nox::T8::Sample> s(hz > 0.0f ? sineSample(hz, kRate, 2.0f, 16)
                                                     : synth::makeSample(fourTones(), 1, kRate, 16).release());
        s->rename(path.c_str());
        s->saveWav(path.c_str(), false);
    }
    ~LoopFile() { std::filesystem::remove(path); }
    std::string path;
};

// The path the content item answers: the missing one, else the loaded one.
std::string contentText(SliceRig& r)
{
    int length = 0;
    const auto* text = static_cast<const char*>(r.module->getData(SlicePlayer::kContent, &length));
    if (!text)
        return "(none)";
    // The length includes the terminator, the same convention as when the path is set.
    EXPECT_EQ(length, int(std::strlen(text)) + 1);
    return text;
}

TEST(SliceContent, AMissingLoopKeepsItsTextUntilRelinked)
{
    SliceRig r;
    EXPECT_EQ(contentText(r), "(none)");
    const std::string missing = "/nonexistent/slice-loop.wav";
    // The load fails, but the path is remembered so that it can be relinked later.
    EXPECT_FALSE(r.module->setData(SlicePlayer::kContent, missing.c_str(), int(missing.size() + 1)));
    const std::string text = sliceText(toneRows(), 4000000);
    EXPECT_TRUE(r.text(text));
    int length = 0;
    // Without a loop the text cannot become slices, so it is kept and returned as it was given
    // while the slice count stays 0. A patch saved in this state loses nothing.
    EXPECT_EQ(std::string(static_cast<const char*>(r.module->getData(SlicePlayer::kSliceInfo, &length))), text);
    EXPECT_EQ(r.module->sliceCount(), 0);

    LoopFile file("slice-relink-");
    // 8192 characters without a terminator: the search for the end of a path must give up at some
    // limit and refuse the request.
    std::vector<char> endless(8192, 'x');
    // The relink item takes two text pointers, the path to look for and the one to put in its
    // place.
    const char* bad[2] = {endless.data(), file.path.c_str()};
    EXPECT_FALSE(r.module->setData(nox::fourcc("T8sr"), bad, int(sizeof bad))) << "an unterminated path";
    // A relink to a path that fails too keeps the first missing path.
    const std::string alsoMissing = "/nonexistent/slice-loop-2.wav";
    const char* wrong[2] = {missing.c_str(), alsoMissing.c_str()};
    // The request itself is accepted although the new path cannot be loaded either; the checks
    // below show that nothing has changed.
    EXPECT_TRUE(r.module->setData(nox::fourcc("T8sr"), wrong, int(sizeof wrong)));
    EXPECT_EQ(r.module->missingPath(), missing);
    EXPECT_EQ(contentText(r), missing);
    EXPECT_EQ(r.module->sliceCount(), 0);

    const char* texts[2] = {missing.c_str(), file.path.c_str()};
    ASSERT_TRUE(r.module->setData(nox::fourcc("T8sr"), texts, int(sizeof texts)));
    EXPECT_EQ(r.module->missingPath(), "");
    EXPECT_EQ(contentText(r), file.path);
    // The text kept from before is applied now that a loop is there: four slices and the closing
    // entry, without being sent again.
    const auto s = r.module->slices();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[2].start, 2 * kToneFrames);
    r.note(0x90, 50, 100);
    EXPECT_NEAR(measuredPitch(r.rendered(kToneFrames), kRate), 440.0, 4.0);
}

TEST(SliceContent, ARelinkedLoopPlaysForEverySliceAndTheOldOneIsHandedBack)
{
    SliceRig r;
    // The second loop is a single 1000 Hz tone, a pitch found nowhere in the first, so it is plain
    // which of the two a slice reads.
    LoopFile first("slice-first-"), second("slice-second-", 1000.0f);
    ASSERT_TRUE(r.module->setData(SlicePlayer::kContent, first.path.c_str(), int(first.path.size() + 1)));
    EXPECT_EQ(contentText(r), first.path);
    ASSERT_TRUE(r.text(sliceText(toneRows(), 4000000)));
    // This voice is sounding when the loop is exchanged, so the old loop is still in use at that
    // moment and cannot be given up at once.
    r.note(0x90, 51, 100);
    r.render(1024);
    const char* texts[2] = {first.path.c_str(), second.path.c_str()};
    ASSERT_TRUE(r.module->setData(nox::fourcc("T8sr"), texts, int(sizeof texts)));
    r.note(0x80, 51, 0x80);
    // Lets the released voice finish. The old loop can be handed back once no voice reads from it.
    r.render(4096);
    EXPECT_EQ(r.module->retiredWaiting(), 0) << "no voice plays the old loop any more";
    for (int key = 48; key < 52; ++key) {
        r.note(0x90, key, 100);
        const auto out = r.rendered(8192);
        EXPECT_NEAR(measuredPitch(out, kRate), 1000.0, 10.0) << key;
        // Ends this note before the next key, so that two slices do not overlap in the
        // measurement.
        r.note(0x80, key, 0x80);
        r.render(2048);
    }
    // The new loop has 88200 frames, and no slice may reach beyond them.
    for (const auto& s : r.module->slices())
        EXPECT_LE(s.end, std::int32_t(2 * kRate));
}

// Loops installed on another thread while the audio thread plays notes and
// takes parameter writes: the load's tempo reads back at once and reaches
// setParameter on the audio thread, never from the loading one.
TEST(SliceContent, ALoopInstalledFromAnotherThreadHandsItsTempoOver)
{
    SliceRig r;
    r.loadTones();
    // Atomic because one thread sets it while the other polls it.
    std::atomic<bool> done{false};
    // Each load brings in a new loop, with its own tempo, while notes started by the other thread
    // may still be playing the one before.
    std::thread loader([&] {
        for (int i = 0; i < 6; ++i)
            r.load(fourTones());
        done = true;
    });
    int n = 0;
    while (!done) {
        // Changing the level, slice and block on each pass puts parameter writes, note starts and
        // rendering up against the loads at varying moments.
        r.set(SlicePlayer::kLevel, n % 2 ? 0.5f : 0.6f);
        r.note(0x90, 48 + n++ % 4, 100);
        r.render(256);
    }
    // From here on no load is running, so the tempo read next is the last loop's.
    loader.join();
    const float tempo = r.module->loopTempo() * 0.001f;
    // Read before another block is rendered: the parameter has to answer with the new tempo at
    // once, even if the handover to the audio thread is still waiting.
    EXPECT_FLOAT_EQ(r.module->getParameter(SlicePlayer::kOriginalTempo), tempo);
    r.render(256);
    // After a block the waiting value has been handed over, and it must be the same one, not a
    // leftover from an earlier load.
    EXPECT_FLOAT_EQ(r.module->getParameter(SlicePlayer::kOriginalTempo), tempo);
}

} // namespace
