// The phoneme singer's own state: text parsing, the schedule it makes of
// notes and phoneme keys, the bounded event ring, the stored text, the
// switch, the start-up flag, the rates and the names printed from idle.
#include "support/ModuleRig.h"

#include "engine/core/Part.h"
#include "engine/instruments/VocalSynth.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

int phoneme(const char* name) { return findPhoneme(name, int(std::strlen(name))); }

struct SingerRig
{
    explicit SingerRig(float rate = 44100.0f) : rig("VocalSynth", rate, 512)
    {
        singer = dynamic_cast<VocalSynth*>(rig.module());
    }
    void note(unsigned char status, unsigned char key, unsigned char velocity)
    {
        const unsigned char e[3] = {status, key, velocity};
        singer->handleEvent(e, 0, true);
    }
    // Renders in blocks of at most 512 frames.
    void render(int frames)
    {
        std::vector<float> a(512, 0.0f), b(512, 0.0f);
        float* buffers[8] = {a.data(), b.data(), a.data(), b.data(), a.data(), b.data(), a.data(), b.data()};
        for (int done = 0; done < frames; done += 512) {
            unsigned flags = 2u;
            singer->process(nullptr, buffers, std::min(512, frames - done), &flags, 0);
        }
    }
    // The events waiting, as {delay in samples, transition, phoneme}.
    std::vector<std::vector<int>> pending() const
    {
        std::vector<std::vector<int>> out;
        for (int n = 0; n < singer->pendingEvents(); ++n) {
            const auto& e = singer->pendingEvent(n);
            out.push_back({e.delay, e.transition, e.phoneme});
        }
        return out;
    }
    bool setText(const char* text) { return singer->setData(VocalSynth::kPhonemeSequence, text, int(std::strlen(text)) + 1); }

    testsupport::ModuleRig rig;
    VocalSynth* singer = nullptr;
};

TEST(VocalSynthText, ParsesTriplesOfPhonemeTransitionAndDuration)
{
    struct Row
    {
        const char* text;
        std::vector<std::vector<int>> steps; // {delay, transition, phoneme} up to the end marker
    };
    const int ah = phoneme("ah"), ee = phoneme("ee"), s = phoneme("s"), m = phoneme("m");
    const Row rows[] = {
        {"ah 10 100 ee 20 200", {{0, 10, ah}, {100, 20, ee}, {200, 0, -1}}},
        {"  ah\t10\n100", {{0, 10, ah}, {100, 0, -1}}},
        {"ah10 100s 5 7", {{0, 10, ah}, {100, 5, s}, {7, 0, -1}}},       // names run up to a digit
        {"AH 10 100", {{0, 10, VocalSynth::kStop}, {100, 0, -1}}},       // names match exactly
        {"m 30", {{0, 30, m}, {0, 0, -1}}},                              // the text ends mid-triple
        {"", {{0, 0, -1}}},
    };
    for (const Row& r : rows) {
        VocalSynth::StepList list;
        VocalSynth::parseText(r.text, int(std::strlen(r.text)), list);
        for (size_t i = 0; i < r.steps.size(); ++i) {
            const auto& st = list.steps[i];
            EXPECT_EQ((std::vector<int>{st.delay, st.transition, st.phoneme}), r.steps[i]) << r.text << ", step " << i;
        }
    }
    // The parser reads no further than the length it is given.
    const char text[] = "ah 10 100 ee 20 200";
    VocalSynth::StepList list;
    VocalSynth::parseText(text, 9, list);
    EXPECT_EQ(list.steps[0].phoneme, ah);
    EXPECT_EQ(list.steps[1].delay, 100);
    EXPECT_EQ(list.steps[1].phoneme, -1);
    // At most 63 phonemes, then the end marker.
    std::string longText;
    for (int i = 0; i < 80; ++i)
        longText += "ee 1 1 ";
    VocalSynth::parseText(longText.c_str(), int(longText.size()), list);
    EXPECT_EQ(list.steps[62].phoneme, ee);
    EXPECT_EQ(list.steps[63].phoneme, -1);
}

TEST(VocalSynthText, IsStoredSurvivesPrepareAndRoundTripsAsDataEight)
{
    SingerRig r;
    int length = 5;
    EXPECT_EQ(r.singer->getData(VocalSynth::kPhonemeSequence, &length), nullptr) << "no text at first";
    EXPECT_EQ(length, 0);
    ASSERT_TRUE(r.setText("oo 10 100 ee 10 100"));
    r.rig.prepareModule();
    const char* back = static_cast<const char*>(r.singer->getData(VocalSynth::kPhonemeSequence, &length));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(length, 20);
    EXPECT_STREQ(back, "oo 10 100 ee 10 100");
    r.render(16); // the audio thread takes the parsed steps
    EXPECT_EQ(r.singer->steps().steps[1].phoneme, phoneme("ee"));

    EXPECT_FALSE(r.singer->setData(VocalSynth::kPhonemeSequence, nullptr, 4));
    EXPECT_FALSE(r.singer->setData(VocalSynth::kPhonemeSequence, "x", 0));
    // Shorter than two bytes: no text, an empty sequence.
    EXPECT_TRUE(r.singer->setData(VocalSynth::kPhonemeSequence, "", 1));
    EXPECT_EQ(r.singer->getData(VocalSynth::kPhonemeSequence, &length), nullptr);
    r.render(16);
    EXPECT_EQ(r.singer->steps().steps[0].phoneme, -1);
}

TEST(VocalSynthSchedule, NotesKeysAndReleaseQueueTheParts)
{
    SingerRig r;
    r.render(44100 / 5); // the start's STOP events have run
    ASSERT_EQ(r.singer->pendingEvents(), 0);
    r.note(0x90, 60, 100);
    const int l = phoneme("l"), ah = phoneme("ah");
    EXPECT_EQ(r.pending(), (std::vector<std::vector<int>>{{0, 0, l}, {3528, 25, ah}}))
        << "\"l\" after silence takes no transition";
    // A second note while the first is held schedules nothing.
    r.note(0x90, 64, 100);
    EXPECT_EQ(r.singer->pendingEvents(), 2);
    r.render(44100 / 5);
    EXPECT_EQ(r.singer->currentPhoneme(), ah);
    // A phoneme key: velocity 127 gives a 6 ms transition, velocity 1 290 ms.
    r.note(0x90, 79 + phoneme("ee"), 127);
    r.note(0x90, 79 + phoneme("oo"), 1);
    EXPECT_EQ(r.pending(), (std::vector<std::vector<int>>{{0, 6, phoneme("ee")}, {0, 290, phoneme("oo")}}));
    r.note(0x90, 79 + 43, 100); // past the table: nothing
    EXPECT_EQ(r.singer->pendingEvents(), 2);
    // Phoneme keys are the singer's own: none is passed on.
    for (const auto& sent : r.rig.sent())
        EXPECT_LT(sent.bytes[1], 79) << "key " << int(sent.bytes[1]) << " was passed on";
    EXPECT_FALSE(r.rig.sent().empty()) << "the played keys are";
    r.render(64);
    EXPECT_NEAR(r.singer->transitionCoefficient(), 1.0f - std::exp(-1.7f / 290.0f), 1e-6f);
    // Releasing the last played note empties the queue and sings STOP.
    r.note(0x90, 79 + phoneme("ee"), 100);
    r.note(0x80, 60, 0);
    EXPECT_EQ(r.singer->pendingEvents(), 1);
    r.note(0x90, 64, 0); // a note-on of velocity 0 releases too
    // After a sustained phoneme STOP closes with a 120 ms transition.
    EXPECT_EQ(r.pending(), (std::vector<std::vector<int>>{{0, 120, VocalSynth::kStop}}));
    r.render(64);
    EXPECT_FALSE(r.singer->voicing());
}

TEST(VocalSynthSchedule, ALongTextDropsWhatTheRingCannotHold)
{
    SingerRig r;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "ah 10 10 s 10 10 "; // up to four events a phoneme
    ASSERT_TRUE(r.setText(text.c_str()));
    r.render(44100 / 5);
    r.note(0x90, 60, 100);
    ASSERT_EQ(r.singer->pendingEvents(), VocalSynth::kQueueSize - 1);
    // The first events are the text's first, unharmed by what came later.
    const auto queued = r.pending();
    EXPECT_EQ(queued[0], (std::vector<int>{0, 0, phoneme("ah")}));
    EXPECT_EQ(queued[1], (std::vector<int>{441, 120, VocalSynth::kStop}));
    EXPECT_EQ(queued[2], (std::vector<int>{2205, 0, phoneme("y")}));
    EXPECT_EQ(queued[3], (std::vector<int>{0, 10, phoneme("s")}));
    EXPECT_EQ(queued[4], (std::vector<int>{4806, 0, phoneme("s")}));
}

TEST(VocalSynthSwitches, StereoIsOnFromAHalfUp)
{
    SingerRig r;
    char text[32] = {};
    for (float v : {0.49f, 0.5f}) {
        r.singer->setParameter(VocalSynth::kStereo, v);
        r.singer->getParameterInfo(VocalSynth::kStereo)->type->getValueText(text, v);
        EXPECT_STREQ(text, v >= 0.5f ? "On" : "Off");
    }
    EXPECT_EQ(r.singer->getParameterCount(false), 8);
    EXPECT_EQ(r.singer->getParameterCount(true), 9);
}

TEST(VocalSynthStart, ClearsTheSilentFlagForATenthOfASecondOnly)
{
    SingerRig r;
    std::vector<float> a(441), b(441);
    float* buffers[8] = {a.data(), b.data(), a.data(), b.data(), a.data(), b.data(), a.data(), b.data()};
    for (int n = 0; n < 14; ++n) {
        unsigned flags = 2u;
        r.singer->process(nullptr, buffers, 441, &flags, 0);
        EXPECT_EQ((flags & 2u) == 0, n < 10) << "block " << n;
    }
}

TEST(VocalSynthRates, RowsAndFormantFollowTheRate)
{
    struct Row
    {
        float rate;
        int rows;
        float formant;
        int stopSamples;
    };
    for (const Row& row : {Row{44100.0f, 3, 1.0f, 2205}, Row{48000.0f, 3, 0.91875f, 2400}, Row{96000.0f, 6, 0.91875f, 4800}}) {
        SingerRig r(row.rate);
        EXPECT_EQ(r.singer->ringLength(), row.rows) << row.rate;
        EXPECT_NEAR(r.singer->formantFactor(), row.formant, 1e-5f) << row.rate;
        // prepare sings STOP: at once and its end 50 ms later.
        EXPECT_EQ(r.pending(), (std::vector<std::vector<int>>{{0, 0, VocalSynth::kStop}, {row.stopSamples, 0, VocalSynth::kStop}}))
            << row.rate;
    }
}

TEST(VocalSynthIdle, PrintsThePhonemesFromIdleNotFromTheAudioThread)
{
    platform::ScopedDebugCapture capture;
    SingerRig r;
    r.render(44100 / 5);
    r.note(0x90, 60, 100);
    r.render(44100 / 5);
    EXPECT_FALSE(capture.contains("ah")) << "nothing is printed while rendering";
    r.singer->idle();
    EXPECT_TRUE(capture.contains("[T8] STOP\n"));
    EXPECT_TRUE(capture.contains("[T8] l\n[T8] ah\n"));
}

} // namespace
