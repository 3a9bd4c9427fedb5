/*
 * Builds the text of instrument and kit files in memory, without touching the disk. instrumentText
 * starts from the defaults in the padParameters table, lays the caller's changes over them, and
 * appends the data items of two layers, each item turned into bytes first and then into a line of
 * decimal numbers. The position in the table is both the index used by changes and the line order
 * in the file, so the two cannot be altered separately. kitText stands apart and only lists names
 * as XML.
 */
#include "tools/contentbuilder/InstrumentFile.h"

#include <charconv>
#include <cstring>

namespace contentbuilder {

namespace {

// The data item a layer keeps unused or default: a single byte 0, which the
// module takes as empty.
const std::vector<std::uint8_t> kEmptyItem = {0};
// Curves: one point at value 0.5 (the module's default).
const std::vector<std::uint8_t> kDefaultCurve = {1, 0, 0, 0, 0, 0, 0, 63};

// View record: region 0.0 to 1.0 and the marker 1, little-endian.
std::vector<std::uint8_t> wholeSampleView()
{
    // Bytes 0 to 7 stay zero, which is the double 0.0, the start of the region. Bytes 17 to 19
    // stay zero as well.
    std::vector<std::uint8_t> bytes(20, 0);
    const double end = 1.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &end, sizeof bits);
    // Shifting the bit pattern gives the same byte order on any host. 1.0 is 0x3FF0000000000000,
    // so bytes 8 to 13 are 0, byte 14 is 240 and byte 15 is 63.
    for (int i = 0; i < 8; ++i)
        bytes[size_t(8 + i)] = std::uint8_t(bits >> (8 * i));
    bytes[16] = 1;
    return bytes;
}

} // namespace

const std::array<PadParameter, kPadParameterCount>& padParameters()
{
    // The order is the file format: an entry inserted or moved shifts the meaning of each later
    // line and of the fixed indices in the header, such as Level at 34. An entry left out would
    // still compile, with a null name at the end of the array. Being static, the table is built
    // once and the returned reference stays valid.
    static const std::array<PadParameter, kPadParameterCount> table = {{
        {"Poly", 0.0},       {"Group", 0.0},      {"Mute", 0.0},       {"Solo", 0.0},
        {"Pitch", 0.5},      {"Cutoff", 1.0},     {"Reso", 0.2},       {"Hold", 0.25},
        {"Decay", 1.0},      {"EnvRateVel", 0.5},
        {"FX1On", 1.0},      {"FX1Alg", 0.0},
        {"FX1p1", 0.5},      {"FX1p2", 0.5},      {"FX1p3", 0.5},      {"FX1p4", 0.5},
        {"FX1p5", 0.5},      {"FX1p6", 0.5},
        {"FX2On", 1.0},      {"FX2Alg", 0.0},
        {"FX2p1", 0.5},      {"FX2p2", 0.5},      {"FX2p3", 0.5},      {"FX2p4", 0.5},
        {"FX2p5", 0.5},      {"FX2p6", 0.5},
        {"FX3On", 1.0},      {"FX3Alg", 0.0},
        {"FX3p1", 0.5},      {"FX3p2", 0.5},      {"FX3p3", 0.5},      {"FX3p4", 0.5},
        {"FX3p5", 0.5},      {"FX3p6", 0.5},
        {"Level", 0.5},      {"Pan", 0.5},        {"Output", 0.0},     {"Send1", 0.0},
        {"Send2", 0.0},      {"Length", 1.0},     {"Dummy2", 0.0},     {"Dummy3", 0.5},
        {"Dummy4", 0.5},
        // layer A
        {"1_Start", 0.0},    {"1_StartVel", 0.0}, {"1_StartRnd", 0.0}, {"1_End", 1.0},
        {"1_Reverse", 0.0},  {"1_Pitch", 0.5},    {"1_PitchEnvDepth", 1.0},
        {"1_PitchEnvVel", 0.0}, {"1_Cutoff", 0.5}, {"1_FiltEnvDepth", 1.0},
        {"1_FiltEnvVel", 0.0}, {"1_FilterOn", 1.0}, {"1_FilterMode", 0.0},
        {"1_Level", 0.5},    {"1_LevelVel", 0.95}, {"1_Dummy1", 0.0},  {"1_Dummy2", 0.0},
        {"1_Pan", 0.5},      {"1_Dummy4", 0.5},
        // layer B
        {"2_Start", 0.0},    {"2_StartVel", 0.0}, {"2_StartRnd", 0.0}, {"2_End", 1.0},
        {"2_Reverse", 0.0},  {"2_Pitch", 0.5},    {"2_PitchEnvDepth", 1.0},
        {"2_PitchEnvVel", 0.0}, {"2_Cutoff", 0.5}, {"2_FiltEnvDepth", 1.0},
        {"2_FiltEnvVel", 0.0}, {"2_FilterOn", 1.0}, {"2_FilterMode", 0.0},
        {"2_Level", 0.5},    {"2_LevelVel", 0.95}, {"2_Dummy1", 0.0},  {"2_Dummy2", 0.0},
        {"2_Pan", 0.5},      {"2_Dummy4", 0.5},
    }};
    return table;
}

double choiceValue(int index, int count)
{
    // Spreads the choices evenly from 0 to 1: index 2 of 5 gives 2 / 4 = 0.5. A single choice
    // gives 0.0 instead of dividing by zero. The index is not clamped.
    return count > 1 ? double(index) / double(count - 1) : 0.0;
}

std::string numberText(double value)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double:
    // 0.95 gives "0.95" and 1.0 gives "1". It adds no terminating zero, so the string must end at
    // result.ptr. A value needing more than 64 characters, such as 1e100, becomes "0".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

std::string dataLine(const std::vector<std::uint8_t>& bytes)
{
    // The blank after the last number stays, so the single byte 0 gives "0 ". No bytes at all give
    // an empty line.
    std::string line;
    for (std::uint8_t b : bytes) {
        line += std::to_string(unsigned(b));
        line += ' ';
    }
    return line;
}

std::vector<std::uint8_t> textBytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // An empty text becomes the single byte 0, the same as kEmptyItem, so an empty samplePath
    // writes layer A as cleared.
    bytes.push_back(0);
    return bytes;
}

std::string instrumentText(const InstrumentSettings& settings)
{
    std::array<double, kPadParameterCount> values{};
    for (int k = 0; k < kPadParameterCount; ++k)
        values[size_t(k)] = padParameters()[size_t(k)].defaultValue;
    // Applied in order, so the last change to an index wins. Indices outside 0 to 80 are skipped
    // silently, and values are written without clamping.
    for (const auto& [index, value] : settings.changes)
        if (index >= 0 && index < kPadParameterCount)
            values[size_t(index)] = value;

    const bool withWaveInfo = settings.format == InstrumentFormat::V1_1;
    // V1.1 comes to 97 lines: the header, 81 values, 7 for each of the two layers and the last
    // preset. V1.0 lacks one line per layer and has 95.
    std::vector<std::string> lines;
    lines.push_back(withWaveInfo ? "kDMPData V1.1" : "kDMPData V1.0");
    for (double v : values)
        lines.push_back(numberText(v));

    // Layer A plays the sample; layer B is cleared.
    const std::vector<std::uint8_t> layers[2] = {textBytes(settings.samplePath), kEmptyItem};
    for (const auto& wave : layers) {
        if (withWaveInfo)
            lines.push_back(dataLine(kEmptyItem));
        lines.push_back(dataLine(wave));
        // The cleared layer gets the full region and the default curves too, which keeps the line
        // count the same whether or not a layer has a sample.
        lines.push_back(dataLine(wholeSampleView()));
        lines.push_back(dataLine(kEmptyItem)); // the name comes from the file name
        for (int curve = 0; curve < 3; ++curve)
            lines.push_back(dataLine(kDefaultCurve));
    }
    lines.push_back(dataLine(kEmptyItem)); // last preset

    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

std::string kitText(const std::vector<std::string>& instrumentNames)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kit>\n";
    for (size_t v = 0; v < instrumentNames.size(); ++v) {
        // Escaping goes character by character into a new string, so the ampersand of an inserted
        // "&lt;" is not escaped again. An apostrophe may pass unchanged because the attribute is
        // enclosed in double quotes.
        std::string name;
        for (char c : instrumentNames[v]) {
            switch (c) {
            case '&': name += "&amp;"; break;
            case '<': name += "&lt;"; break;
            case '>': name += "&gt;"; break;
            case '"': name += "&quot;"; break;
            default: name += c;
            }
        }
        text += "  <Instrument channel=\"" + std::to_string(v + 1) + "\" name=\"" + name + "\"/>\n";
    }
    text += "</Kit>\n";
    return text;
}

} // namespace contentbuilder
