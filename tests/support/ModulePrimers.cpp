#include "support/ModulePrimers.h"

#include "engine/content/Sample.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/NOXDrumModule.h"
#include "engine/instruments/Sampler.h"
#include "engine/instruments/Scratcher.h"
#include "engine/instruments/Stretcher.h"
#include "engine/instruments/TonewheelOrgan.h"
#include "engine/instruments/PhysicalModel.h"
#include "engine/instruments/SlicePlayer.h"
#include "engine/drum/DrumSynth.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/ChordProcessor.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

using namespace Nox::T8;

namespace {

// A one-track MIDI file: notes 60, 64, 67 and 71, an eighth note each on the beats.
const unsigned char kFourNotePhrase[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 43,
    0x00, 0x90, 60, 100, 0x81, 0x70, 0x80, 60, 0,   0x81, 0x70, 0x90, 64, 100,
    0x81, 0x70, 0x80, 64, 0,   0x81, 0x70, 0x90, 67, 100, 0x81, 0x70, 0x80, 67, 0,
    0x81, 0x70, 0x90, 71, 100, 0x81, 0x70, 0x80, 71, 0,   0x00, 0xFF, 0x2F, 0x00,
};

} // namespace

namespace {

// A stereo 16-bit burst of noise at -6 dBFS that decays to nothing. The
// headroom is a kit's: a chord of pads at +12 dB each, both layers full
// scale, would pass +24 dBFS by their sum alone.
Sample* makeNoiseSample(int frames, unsigned seed)
{
    const int channels = 2;
    auto data = std::make_unique<std::uint8_t[]>(static_cast<size_t>(frames * channels * 2));
    std::mt19937 random(seed);
    for (int i = 0; i < frames * channels; ++i) {
        const float decay = 0.5f * (1.0f - float(i / channels) / float(frames));
        const auto v = static_cast<std::int16_t>(float(int(random() % 65536) - 32768) * decay);
        std::memcpy(data.get() + 2 * i, &v, 2);
    }
    auto* sample = new Sample("primer", std::move(data), static_cast<std::uint32_t>(frames * channels * 2));
    sample->format = Sample::kFormat16;
    sample->channels = channels;
    sample->frames = frames;
    sample->sampleRate = 44100.0f;
    return sample;
}

const std::map<std::string, std::function<void(vxDSP*)>>& primers()
{
    static const std::map<std::string, std::function<void(vxDSP*)>> table = {
        // Both layers of every pad get a decaying noise burst.
        {"DrumModule", [](vxDSP* module) {
             auto* drums = dynamic_cast<DrumModule*>(module);
             for (int pad = 0; drums && pad < DrumModule::kPads; ++pad)
                 for (int layer = 0; layer < 2; ++layer)
                     drums->setLayerSample(pad, layer, makeNoiseSample(2000 + 700 * pad, unsigned(pad * 2 + layer)));
         }},
        // The same, and layer A of every other pad a loop of four slices of
        // noise, half a beat long at 120 bpm, so hits start slice loops.
        {"NOXDrumModule", [](vxDSP* module) {
             auto* drums = dynamic_cast<NOXDrumModule*>(module);
             for (int pad = 0; drums && pad < NOXDrumModule::kPads; ++pad) {
                 for (int layer = 0; layer < 2; ++layer) {
                     Sample* sample = makeNoiseSample(2000 + 700 * pad, unsigned(pad * 2 + layer));
                     if (layer == 0 && pad % 2 == 1) {
                         sample->sliceCount = 4;
                         sample->slices.resize(5);
                         for (int i = 0; i <= 4; ++i)
                             sample->slices[size_t(i)] = {sample->frames * i / 4, 0.125f * float(i)};
                     }
                     drums->setLayerSample(pad, layer, sample);
                 }
             }
         }},
        // One decaying noise burst for every key.
        {"Sampler", [](vxDSP* module) {
             if (auto* sampler = dynamic_cast<Sampler*>(module))
                 sampler->installContent(makeNoiseSample(20000, 7));
         }},
        // A generated wheel bank, so held keys sound.
        {"TonewheelOrgan", [](vxDSP* module) {
             if (auto* organ = dynamic_cast<TonewheelOrgan*>(module)) {
                 const std::vector<std::uint8_t> bank = tonewheel::makeBank(22050.0f);
                 auto data = std::make_unique<std::uint8_t[]>(bank.size());
                 std::memcpy(data.get(), bank.data(), bank.size());
                 organ->installContent(new T8ContentItem("wheels", std::move(data), std::uint32_t(bank.size())));
             }
         }},
        // A short noise burst excites every string.
        {"PhysicalModel", [](vxDSP* module) {
             if (auto* strings = dynamic_cast<PhysicalModel*>(module))
                 strings->installContent(makeNoiseSample(400, 11));
         }},
        // The generated content folder: its noise samples let the layers sound.
        {"DrumSynth", [](vxDSP* module) {
             static const char kFolder[] = ZOKA_DRUMSYNTH_CONTENT;
             module->setData(DrumSynth::kDataContentFolder, kFolder, int(sizeof kFolder - 1));
         }},
        // Phrase 1: C, E, G and B, an eighth note each on the beats, so
        // every held chord plays.
        {"ChordDetection", [](vxDSP* module) { module->setData(7, kFourNotePhrase, int(sizeof kFourNotePhrase)); }},
        // Phrase 1 as above; every key plays it.
        {"PhrasePlayer", [](vxDSP* module) { module->setData(5, kFourNotePhrase, int(sizeof kFourNotePhrase)); }},
        // Eight slices on the half beats of a 4-beat loop in every variation;
        // the suite's key 48 is a loop key.
        {"RexPlayer", [](vxDSP* module) {
             RexVariation v;
             v.eventCount = 8;
             v.length = 4.0f;
             for (int i = 0; i < 8; ++i) {
                 v.events[i].note = std::uint8_t(RexPlayer::kFirstSliceNote + i);
                 v.events[i].sliceIndex = i;
                 v.events[i].position = 0.5f * float(i);
             }
             for (int i = 0; i < RexPlayer::kVariations; ++i)
                 module->setData(RexPlayer::kFirstVariation + i, &v, 8 + 32 * 8);
         }},
        // Phrase 1 as above, started by the suite's key 48 (trigger octave C2).
        {"DrumPlayer", [](vxDSP* module) {
             module->setParameter(1, 4.0f / 9.0f);
             module->setData(4, kFourNotePhrase, int(sizeof kFourNotePhrase));
         }},
        // Every phrase: a bass note, a strum, arpeggio steps and a pair on
        // each beat, so every held chord plays steps.
        {"ChordProcessor", [](vxDSP* module) {
             using Nox::T8::ChordPhrase;
             ChordPhrase p;
             const int codes[4] = {8, 14, 60, 62};
             p.count = 8;
             for (int i = 0; i < 4; ++i) {
                 const auto code = static_cast<std::uint8_t>(codes[i]);
                 p.events[2 * i] = {0x90, code, 100, 1, float(i), 0};
                 p.events[2 * i + 1] = {0x80, code, 0, 0, float(i) + 0.5f, 0};
             }
             for (int n = 0; n < Nox::T8::ChordProcessor::kPhrases; ++n)
                 module->setData(Nox::T8::ChordProcessor::kPhrase1 + n, &p, p.blobBytes());
         }},
        // Every variation hits slices 0-3 on the four beats of its bar: all
        // twelve start empty and would stop at once. The same hits in each,
        // since the last variation key stays selected across a prepare.
        {"SliceSequencer", [](vxDSP* module) {
             SliceVariation v;
             SliceSequencer::initVariation(v);
             v.eventCount = 4;
             for (int i = 0; i < 4; ++i) {
                 v.events[i] = SliceSequencer::defaultEvent();
                 v.events[i].position = float(i);
                 v.events[i].slice = i;
             }
             for (int i = 0; i < SliceSequencer::kVariations; ++i)
                 module->setData(SliceSequencer::kVariation1 + i, &v, 8 + 48 * 4);
         }},
        // Every phrase a rising line of eight eighth-notes, the fourth one
        // gliding: all twelve start empty and would stop at once.
        {"MonoPianoRoll", [](vxDSP* module) {
             PianoRollPhrase p;
             p.count = 8;
             p.start = 0.0f;
             p.end = 4.0f;
             for (int i = 0; i < 8; ++i)
                 p.notes[i] = PianoRollNote{0.5f * float(i), 0.5f, 12 + i, 0.8f, 0u, 0.0f, 1.0f, 1.0f,
                                            i == 3 ? std::uint32_t(PianoRollNote::kGlide) : 0u};
             for (int n = 0; n < MonoPianoRoll::kPhrases; ++n)
                 module->setData(MonoPianoRoll::kPhrase1 + n, &p, p.blobBytes());
         }},
        // The tone on: off, it adds nothing to what passes.
        {"TuningReference", [](vxDSP* module) { module->setParameter(3, 1.0f); }},
        // A decaying noise burst for the built-in gestures to drag.
        {"Scratcher", [](vxDSP* module) {
             if (auto* scratcher = dynamic_cast<Scratcher*>(module))
                 scratcher->installSample(makeNoiseSample(40000, 11));
         }},
        // A noise burst to stretch.
        {"Stretcher", [](vxDSP* module) {
             if (auto* stretcher = dynamic_cast<Stretcher*>(module))
                 stretcher->installSample(makeNoiseSample(40000, 11));
         }},
        // A noise burst cut into sixteen even slices, so keys 48 to 63 play.
        {"SlicePlayer", [](vxDSP* module) {
             auto* player = dynamic_cast<SlicePlayer*>(module);
             if (!player)
                 return;
             player->installSample(makeNoiseSample(40000, 11));
             std::string text = "v30 16 slices 8000000 uBeats:";
             for (int i = 0; i < 16; ++i)
                 text += "\r\n" + std::to_string(500000 * i) + " " + std::to_string(2500 * i) + " "
                       + std::to_string(2500 * i) + " " + std::to_string(2500 * i + 2500) + " "
                       + std::to_string(2500 * i + 2500) + " 500 0 500 0\tprimer";
             player->setData(SlicePlayer::kSliceInfo, text.c_str(), int(text.size() + 1));
         }},
        // The input passes at full level: with no notes and no thru it is silent.
        {"Harmonizer", [](vxDSP* module) { module->setParameter(0, 1.0f); }},
    };
    return table;
}

} // namespace

void primeModule(const std::string& typeName, vxDSP* module)
{
    const auto& table = primers();
    if (auto found = table.find(typeName); found != table.end() && module)
        found->second(module);
}

} // namespace testsupport
