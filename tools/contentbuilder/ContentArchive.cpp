/*
 * Defines the voices, instruments and kits as fixed tables and packs them into one ZIP archive.
 * buildArchive walks the tables and adds kit texts, then instrument texts, then synthesised
 * samples; writeArchive puts the result on disk through a partial file and a rename, then logs the
 * contents. The tables are tied together by names and positions: an instrument's voice is an index
 * into voices(), kits name instruments by file name, and sampleEntryName gives both the path
 * inside an instrument's text and the entry the sample is stored under.
 */
#include "tools/contentbuilder/ContentArchive.h"

#include "product/ZokaFactoryPresets.h"

#include "tools/contentbuilder/ZipWriter.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace contentbuilder {

namespace {

constexpr double kGroupCount = 5; // Off, A, B, C, D
// Position in the list above, counted from Off as 0.
constexpr int kGroupA = 1;

// Closed and open hi-hat cut each other off, as on a real stand.
const std::vector<std::pair<int, double>> kHatChoke = {{pad::kGroup, choiceValue(kGroupA, int(kGroupCount))}};

// The toms use 0.6 and 0.4, the same distance either side of 0.5.
std::vector<std::pair<int, double>> panned(double pan)
{
    return {{pad::kPan, pan}};
}

InstrumentDefinition define(int voice, const char* fileName, SoundKind kind, double pitchHz, double seconds,
                            double colour, unsigned seed, std::vector<std::pair<int, double>> changes = {},
                            InstrumentFormat format = InstrumentFormat::V1_1)
{
    InstrumentDefinition d;
    d.voice = voice;
    d.fileName = fileName;
    // Filled by position, so the order here has to follow the fields of Recipe.
    d.recipe = Recipe{kind, pitchHz, seconds, colour, seed};
    d.changes = std::move(changes);
    d.format = format;
    return d;
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

// The position in this table is the voice number used by the instruments and by the kits' lists,
// so reordering it means renumbering both. The folder becomes part of the entry paths.
const std::array<Voice, kVoiceCount>& voices()
{
    static const std::array<Voice, kVoiceCount> table = {{
        {"01 Kick", "Kick"},
        {"02 Snare", "Snare"},
        {"03 Rim", "Rim"},
        {"04 Clap", "Clap"},
        {"05 ClosedHH", "ClosedHH"},
        {"06 OpenHH", "OpenHH"},
        {"07 HiTom", "HiTom"},
        {"08 LoTom", "LoTom"},
        {"09 Ride", "Ride"},
        {"10 Crash", "Crash"},
    }};
    return table;
}

// Strips the prefix only when something follows it: "01 Electro" gives "Electro", while "Boom" and
// a bare "01 " stay as they are. The casts matter because isdigit is undefined for negative char
// values.
std::string InstrumentDefinition::shownName() const
{
    const std::string& n = fileName;
    if (n.size() > 3 && std::isdigit(static_cast<unsigned char>(n[0])) &&
        std::isdigit(static_cast<unsigned char>(n[1])) && n[2] == ' ')
        return n.substr(3);
    return n;
}

std::string InstrumentDefinition::entryName() const
{
    return std::string("Instruments/") + voices()[size_t(voice)].folder + "/" + fileName;
}

// Voice 0 with "Boom" gives "Samples/01 Kick/Boom Kick.wav". As the number is dropped, two
// instruments of one voice must differ in more than their number, or their samples would share an
// entry name.
std::string InstrumentDefinition::sampleEntryName() const
{
    const Voice& v = voices()[size_t(voice)];
    return std::string("Samples/") + v.folder + "/" + shownName() + " " + v.word + ".wav";
}

const std::vector<InstrumentDefinition>& instruments()
{
    using K = SoundKind;
    //                         voice, file,        kind,     Hz,     s,    colour, seed
    static const std::vector<InstrumentDefinition> table = {
        define(0, "01 Electro", K::Kick, 150.0, 0.40, 0.15, 101),
        define(0, "02 Basic", K::Kick, 135.0, 0.50, 0.40, 102),
        define(0, "Boom", K::Kick, 125.0, 0.80, 0.0, 103),
        define(1, "01 Electro", K::Snare, 180.0, 0.30, 0.55, 201),
        define(1, "02 Basic", K::Snare, 200.0, 0.25, 0.65, 202),
        define(1, "03 Vintage", K::Snare, 170.0, 0.35, 0.45, 203, {}, InstrumentFormat::V1_0),
        define(2, "01 Electro", K::Rim, 1700.0, 0.12, 0.0, 301),
        define(2, "02 Basic", K::Rim, 1650.0, 0.10, 0.0, 302),
        define(3, "01 Electro", K::Clap, 1200.0, 0.40, 0.0, 401),
        define(3, "02 Basic", K::Clap, 1500.0, 0.35, 0.0, 402),
        define(4, "01 Electro", K::HiHat, 7000.0, 0.05, 0.0, 501, kHatChoke),
        define(4, "02 Basic", K::HiHat, 8000.0, 0.06, 0.0, 502, kHatChoke),
        define(5, "01 Electro", K::HiHat, 7000.0, 0.40, 0.0, 601, kHatChoke),
        define(5, "02 Basic", K::HiHat, 6500.0, 0.45, 0.0, 602, kHatChoke),
        define(6, "01 Electro", K::Tom, 220.0, 0.50, 0.0, 701, panned(0.6)),
        define(6, "02 Basic", K::Tom, 235.0, 0.45, 0.0, 702, panned(0.6)),
        define(7, "01 Electro", K::Tom, 140.0, 0.60, 0.0, 801, panned(0.4)),
        define(7, "02 Basic", K::Tom, 130.0, 0.65, 0.0, 802, panned(0.4)),
        define(8, "01 Electro", K::Ride, 520.0, 1.50, 0.0, 901),
        define(8, "02 Basic", K::Ride, 470.0, 1.50, 0.0, 902),
        define(9, "01 Electro", K::Crash, 0.0, 2.00, 0.0, 1001),
        define(9, "02 Basic", K::Crash, 0.0, 1.80, 0.0, 1002),
    };
    // Seeds follow voice and place: 501 is the first instrument of voice 4, 1002 the second of
    // voice 9. The order of the rows is also the order of the archive's entries.
    return table;
}

// The place in each list is the voice, and the name there has to match the fileName of an
// instrument of that voice. Renaming an instrument therefore means changing it here too.
const std::vector<KitDefinition>& kits()
{
    static const std::vector<KitDefinition> table = {
        {"01 Basic.xml",
         {"Boom", "02 Basic", "02 Basic", "02 Basic", "02 Basic", "02 Basic", "02 Basic", "02 Basic", "02 Basic",
          "02 Basic"}},
        {"05 Electro.xml",
         {"01 Electro", "01 Electro", "01 Electro", "01 Electro", "01 Electro", "01 Electro", "01 Electro",
          "01 Electro", "01 Electro", "01 Electro"}},
    };
    return table;
}

std::vector<std::uint8_t> buildArchive(std::string* message)
{
    ZipWriter zip;
    // The first failure ends the build. An empty vector is what tells the caller, so the message
    // may be left null.
    auto fail = [&](const std::string& why) {
        if (message)
            *message = why;
        return std::vector<std::uint8_t>();
    };
    for (const KitDefinition& kit : kits()) {
        const std::vector<std::string> names(kit.instruments.begin(), kit.instruments.end());
        if (!zip.add("Kits/" + kit.fileName, bytesOf(kitText(names))))
            return fail(zip.message());
    }
    for (const InstrumentDefinition& instrument : instruments()) {
        InstrumentSettings settings;
        // For the first instrument this is "$Zoka/Samples/01 Kick/Electro Kick.wav": the mount
        // name in front of the very entry name the sample gets in the last loop.
        settings.samplePath = std::string(kMountName) + "/" + instrument.sampleEntryName();
        settings.changes = instrument.changes;
        settings.format = instrument.format;
        if (!zip.add(instrument.entryName(), bytesOf(instrumentText(settings))))
            return fail(zip.message());
    }
    // A second pass over the same table, so that the samples come after the last instrument text
    // and in the same order.
    for (const InstrumentDefinition& instrument : instruments()) {
        std::vector<std::uint8_t> wav = encodeWav16(synthesise(instrument.recipe));
        if (wav.empty())
            return fail("the WAV writer failed for " + instrument.sampleEntryName());
        if (!zip.add(instrument.sampleEntryName(), std::move(wav)))
            return fail(zip.message());
    }
    return zip.finish();
}

bool writeArchive(const std::string& folder, std::string& log)
{
    namespace fs = std::filesystem;
    std::string message;
    const std::vector<std::uint8_t> archive = buildArchive(&message);
    if (archive.empty()) {
        log += "Could not build the archive: " + message + "\n";
        return false;
    }
    std::error_code error;
    // The result is not looked at here: if the folder is missing after this, opening the partial
    // file fails and is reported below.
    fs::create_directories(folder, error);
    const fs::path target = fs::path(folder) / kArchiveName;
    // Named per process: two builders writing one folder each rename their
    // own whole file, never one the other is still writing.
    const fs::path partial =
        fs::path(folder) / (std::string(kArchiveName) + ".partial-" + std::to_string(::getpid()));
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
        // Closing flushes, so the test comes after it; a failed open, write or flush leaves the
        // stream in a failed state, and one check catches all three.
        out.close();
        if (!out) {
            fs::remove(partial, error);
            log += "Could not write " + partial.string() + "\n";
            return false;
        }
    }
    // Both names lie in one folder, so the rename replaces an earlier archive in a single step and
    // a reader finds either the old file or the new one.
    fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        log += "Could not replace " + target.string() + "\n";
        return false;
    }
    // Listed only once the archive is in place, so a failed run logs its reason and no contents.
    for (const KitDefinition& kit : kits())
        log += "  Kits/" + kit.fileName + "\n";
    for (const InstrumentDefinition& instrument : instruments())
        log += "  " + instrument.entryName() + "  (" + instrument.sampleEntryName() + ")\n";
    // The entry count as the end record holds it.
    const size_t countAt = archive.size() - 12;
    const unsigned entryCount = unsigned(archive[countAt]) | unsigned(archive[countAt + 1]) << 8;
    log += "Wrote " + target.string() + ": " + std::to_string(entryCount) + " entries, " +
           std::to_string(archive.size()) + " bytes\n";
    return true;
}

bool writeFactoryPresets(const std::string& folder, std::string& log)
{
    return zokaWriteFactoryPresets(folder, log);
}

} // namespace contentbuilder
