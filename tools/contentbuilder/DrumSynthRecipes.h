#pragma once
// The drum synthesizer's sound presets: one recipe per model of its eight
// model lists, written as the ".adss" file of layer values and the ".adsm"
// file of macro targets and the pitch parameter that the module reads from
// "Content/<instrument>/<model>" in its content folder. The same bytes on
// every run.
#include <string>
#include <vector>

namespace contentbuilder {

// One parameter a macro knob moves, from its value at knob position 0 to
// its value at 1 (normalised), along the module's curve code (0 straight,
// 1 the first half, 2 the second half, 3 a bend that eases out).
struct DrumSynthMacroTarget
{
    std::string key;
    float start = 0.0f;
    float end = 1.0f;
    int curve = 0;
};

struct DrumSynthMacro
{
    std::string name; // one word, shown on the knob
    float position = 0.5f; // where the knob starts
    std::vector<DrumSynthMacroTarget> targets;
};

struct DrumSynthSetting
{
    std::string key;
    float value = 0.0f; // normalised
};

struct DrumSynthRecipe
{
    std::string instrument; // display texts of the choice lists
    std::string model;
    // Layer parameters that differ from their table defaults; every layer
    // is off unless its switch is set here.
    std::vector<DrumSynthSetting> settings;
    std::vector<DrumSynthMacro> macros;
    std::string pitch; // key of the parameter the pitch display shows; empty for none
};

// All 54 recipes, in the order of the instrument and model lists.
const std::vector<DrumSynthRecipe>& drumSynthRecipes();

// The names of the layers a recipe switches on ("Kick", "Tone 1", ...).
std::vector<std::string> drumSynthRecipeLayers(const DrumSynthRecipe& recipe);

// The two files of a recipe. An unknown key throws std::invalid_argument.
std::string drumSynthParameterFile(const DrumSynthRecipe& recipe);
std::string drumSynthMacroFile(const DrumSynthRecipe& recipe);

// "Content/<instrument>/<model>" without an extension.
std::string drumSynthPresetPath(const DrumSynthRecipe& recipe);

// Writes every preset pair under FOLDER/Content (creating the folders);
// false, with the reason in log, when a file cannot be written.
bool writeDrumSynthPresets(const std::string& folder, std::string& log);

} // namespace contentbuilder
