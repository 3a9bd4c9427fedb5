#pragma once
// The drum machine's instrument files ("kDMPData" text: one pad's parameters
// and data items) and kit files (XML naming one instrument per voice).
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace contentbuilder {

// The sampled drum module's per-pad parameters: 43 of the pad, then 19 of
// layer A and 19 of layer B.
constexpr int kPadParameterCount = 81;
constexpr int kLayerAFirst = 43;
constexpr int kLayerBFirst = 62;

struct PadParameter
{
    const char* name; // the key without the pad letter ("Poly", "1_Start")
    double defaultValue; // normalised
};

// Pad-relative index → name and default.
const std::array<PadParameter, kPadParameterCount>& padParameters();

// A few pad-relative indices the content sets.
namespace pad {
constexpr int kGroup = 1;
constexpr int kPan = 35;
constexpr int kLevel = 34;
} // namespace pad

// Normalised value of a choice among count choices.
double choiceValue(int index, int count);

// Decimal text of a normalised value, independent of the process locale,
// never in exponent form.
std::string numberText(double value);

// One data line: each byte as a decimal number followed by a blank.
std::string dataLine(const std::vector<std::uint8_t>& bytes);
// A text as its UTF-8 bytes and a terminating zero.
std::vector<std::uint8_t> textBytes(const std::string& text);

enum class InstrumentFormat { V1_0, V1_1 };

struct InstrumentSettings
{
    std::string samplePath; // virtual path of layer A's sample ("$Zoka/Samples/…")
    std::vector<std::pair<int, double>> changes; // pad-relative index → normalised value
    InstrumentFormat format = InstrumentFormat::V1_1;
};

// The file's text. Lines: header; 81 parameter values; the data items of
// layer A and B (WaveInfo only in V1.1); the last-preset line. No line feed
// after the last line.
std::string instrumentText(const InstrumentSettings& settings);

// Kit XML: channel v + 1 names instrumentNames[v] of voice v.
std::string kitText(const std::vector<std::string>& instrumentNames);

} // namespace contentbuilder
