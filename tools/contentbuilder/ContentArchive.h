#pragma once
// What the drum machine's content archive "Zoka.big" holds and how it is
// made: kits, instruments per voice and their synthesised samples, packed in
// menu order.
#include "tools/contentbuilder/DrumSynthesis.h"
#include "tools/contentbuilder/InstrumentFile.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace contentbuilder {

constexpr int kVoiceCount = 10;
constexpr const char* kArchiveName = "Zoka.big";
constexpr const char* kMountName = "$Zoka";

struct Voice
{
    const char* folder; // "01 Kick", inside "Instruments/" and "Samples/"
    const char* word;   // "Kick"
};
const std::array<Voice, kVoiceCount>& voices();

struct InstrumentDefinition
{
    int voice = 0;
    std::string fileName; // "01 Electro": the menu shows the part after "NN "
    Recipe recipe;
    InstrumentFormat format = InstrumentFormat::V1_1;
    std::vector<std::pair<int, double>> changes; // pad parameters away from their defaults

    // "Electro": the file name without a leading "NN ".
    std::string shownName() const;
    // "Instruments/01 Kick/01 Electro".
    std::string entryName() const;
    // "Samples/01 Kick/Electro Kick.wav".
    std::string sampleEntryName() const;
};

struct KitDefinition
{
    std::string fileName; // "05 Electro.xml"
    std::array<std::string, kVoiceCount> instruments; // file names, one per voice
};

// In menu order: voice by voice, then within a voice.
const std::vector<InstrumentDefinition>& instruments();
// In menu order.
const std::vector<KitDefinition>& kits();

// The archive's bytes. The same on every call and in every locale. Empty, with
// a message, when an entry cannot be made.
std::vector<std::uint8_t> buildArchive(std::string* message = nullptr);

// Writes folder/Zoka.big (through a temporary file, so a failed run leaves no
// half archive). Reports what was written to log.
bool writeArchive(const std::string& folder, std::string& log);

// The factory presets: setting files of the preset browser made from the
// product itself (the content must be installed where the product finds
// it). Reports what was written to log.
bool writeFactoryPresets(const std::string& folder, std::string& log);

} // namespace contentbuilder
