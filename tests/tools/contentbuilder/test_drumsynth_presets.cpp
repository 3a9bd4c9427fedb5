// The drum synthesizer's sound presets as the build writes them: one pair
// per model, read whole by the module itself, and each model sounding like
// its instrument when played as a user plays it (note 48, velocity 100,
// 44.1 kHz, its macros where the preset puts them).
#include "AudioMeasures.h"

#include "support/ModuleRig.h"

#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/drum/DrumSynth.h"
#include "tools/contentbuilder/DrumSynthRecipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace contentbuilder;
using Nox::T8::DrumSynth;
namespace fs = std::filesystem;

namespace {

const fs::path kFolder = ZOKA_DRUMSYNTH_CONTENT;
constexpr double kRate = 44100.0;
// Renders advance in whole blocks, so the length of a render is a multiple of 512 samples, about
// 11.6 ms each.
constexpr int kBlock = 512;

// Binary mode keeps line ends as they are on disk, since the tests compare whole files byte for
// byte. A file that can't be opened reads as an empty string, so it shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A newline at the end of the text adds no empty last line, so the number of lines can be compared
// with a number of parameters.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Gives the position in the module's own list, which is what setChoice() expects, or -1 for a name
// that isn't in it.
int instrumentIndex(const std::string& name)
{
    for (int i = 0; i < DrumSynth::kInstruments; ++i)
        if (name == DrumSynth::instrumentName(i))
            return i;
    return -1;
}

// The list of models has no count: it ends at the first empty name, and the loop relies on that.
// The index counts within one instrument, so the same number means another model under another
// instrument.
int modelIndex(int instrument, const std::string& name)
{
    for (int m = 0; DrumSynth::modelName(instrument, m)[0]; ++m)
        if (name == DrumSynth::modelName(instrument, m))
            return m;
    return -1;
}

// One module with the build's content folder, played through its patch as
// a host plays it.
class Player
{
public:
    // A module that isn't a DrumSynth leaves m_synth null, and the content folder is then not set.
    // The constructor reports nothing itself; a test has to ask valid() before it uses the player.
    Player() : m_rig("DrumSynth", float(kRate), kBlock)
    {
        m_synth = dynamic_cast<DrumSynth*>(m_rig.module());
        const std::string folder = kFolder.string();
        if (m_synth)
            m_synth->setData(DrumSynth::kDataContentFolder, folder.c_str(), int(folder.size()));
    }
    // Dereferences without a check, so valid() has to hold first.
    DrumSynth& synth() { return *m_synth; }
    bool valid() const { return m_synth && m_synth->samplesLoaded(); }

    // Turns a position in a choice list into the value the parameter stores for it, and sends it
    // through the patch as set() does.
    void setChoice(int index, int choice)
    {
        m_rig.patch()->setPartParameter(0, index, m_synth->getParameterInfo(index)->type->fromIndex(choice));
    }
    void set(int index, float value) { m_rig.patch()->setPartParameter(0, index, value); }
    // Through another instrument, so that the model loads even when it is
    // the current one.
    void select(const DrumSynthRecipe& r)
    {
        // Steps to the next instrument and back; the modulo wraps the last one to index 0, so the
        // detour always names an existing instrument.
        const int instrument = instrumentIndex(r.instrument);
        setChoice(DrumSynth::kInstrument, (instrument + 1) % DrumSynth::kInstruments);
        setChoice(DrumSynth::kInstrument, instrument);
        // The model has to follow the instrument: its index counts within that instrument, and an
        // instrument change puts the model back to 0.
        setChoice(DrumSynth::kModel, modelIndex(instrument, r.model));
        // The tests read macro names, macro positions and the change flag after this call, not
        // straight after the choices.
        m_synth->idle();
    }

    // One hit, mono, rendered until the voice has finished.
    std::vector<double> hit(int note, int velocity, double seconds = 8.0)
    {
        // The event is built by hand: type, note and velocity in the first three bytes, and a
        // float gain of 1 at byte 12. The rest stays zero. memcpy writes the float because a byte
        // array can't be assumed to be aligned for one.
        unsigned char e[Nox::T8::PartEvent::kSize] = {};
        e[0] = Nox::T8::kEventStep;
        e[1] = std::uint8_t(note);
        e[2] = std::uint8_t(velocity);
        const float gain = 1.0f;
        std::memcpy(e + 12, &gain, sizeof gain);
        m_synth->handleEvent(e, 0, true);
        std::vector<double> out;
        std::vector<float> left(kBlock), right(kBlock);
        // The limit is tested after a whole block, so a render can run slightly past it: 0.2 s is
        // 8820 samples, which takes 18 blocks or 9216 samples.
        const size_t limit = size_t(seconds * kRate);
        // The first block is rendered before voiceCount() is asked, so the result holds at least
        // one block even if the voice ends at once.
        do {
            // Cleared for every block, so that a block the module leaves unwritten counts as
            // silence and doesn't repeat the one before.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            float* buffers[2] = {left.data(), right.data()};
            // Set afresh for each block, because process() gets a pointer to it and could change
            // it.
            unsigned flags = Nox::T8::kProcessNoOutput | 2u;
            m_synth->process(nullptr, buffers, kBlock, &flags, 0);
            // The mean of both channels: equal channels keep their level, while a sound on one
            // side alone comes out at half.
            for (int i = 0; i < kBlock; ++i)
                out.push_back(0.5 * (double(left[size_t(i)]) + double(right[size_t(i)])));
        } while (m_synth->voiceCount() > 0 && out.size() < limit);
        return out;
    }

private:
    // Declared before m_synth, so the rig and its module exist before the constructor body looks
    // the module up.
    testsupport::ModuleRig m_rig;
    DrumSynth* m_synth = nullptr;
};

// The fields of a line between separators, and numbers read from them
// without the process locale (the files are written in the "C" one).
std::vector<std::string> fieldsOf(const std::string& line, char separator)
{
    // Two separators in a row give an empty field, which still counts, but a separator at the very
    // end adds none: "a b " has two fields.
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);)
        fields.push_back(field);
    return fields;
}

// True if the whole text is one number: "12" passes, while "12x" and an empty text fail. On "12x"
// the value has already been set to 12, so callers must go by the result and not by the value.
template <typename T>
bool numberOf(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

// ---------------------------------------------------------------------------
// Measures of one hit

double energy(const std::vector<double>& x)
{
    // A plain sum of squares, not divided by the length, so a longer hit holds more energy.
    // Multiplied by a band's share it gives that band's energy, which makes two renders of
    // different length or loudness comparable.
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return sum;
}

// Seconds until the hit has fallen for good 60 dB below its peak.
double hitLength(const std::vector<double>& x)
{
    // 1e-3 is -60 dB: a peak of 0.5 puts the limit at 0.0005.
    const double limit = measure::peak(x) * 1e-3;
    // Searches from the end for the last sample at or above the limit, so a quiet gap between two
    // bursts doesn't end the hit early. If that is sample 44099, the length is 44100 / 44100 = 1
    // s. An all-zero render has a limit of 0, which its last sample meets, so it counts at full
    // length; an empty one gives 0.
    for (size_t i = x.size(); i-- > 0;)
        if (std::fabs(x[i]) >= limit)
            return double(i + 1) / kRate;
    return 0.0;
}

std::vector<double> slice(const std::vector<double>& x, double from, double to)
{
    const size_t a = std::min(x.size(), size_t(from * kRate));
    const size_t b = std::min(x.size(), size_t(to * kRate));
    return std::vector<double>(x.begin() + std::ptrdiff_t(a), x.begin() + std::ptrdiff_t(b));
}

// Separate peaks of the 1 ms loudness within the first `seconds`: a peak
// counts once the loudness has fallen 3 dB below it, and the next one once
// it has risen 3 dB above the dip.
int envelopePeaks(const std::vector<double>& x, double seconds)
{
    // 44 samples, a little under 1 ms. The first 60 ms are 2646 samples and so hold 60 full
    // windows; a part of a window at the end is left out.
    const int window = int(kRate / 1000.0);
    int peaks = 0;
    // The loop switches between climbing, where it keeps the highest level in `top`, and falling,
    // where it keeps the lowest in `dip`. Levels of 0.1, 0.4, 0.2, 0.1, 0.3, 0.1 give two peaks:
    // 0.2 is below 0.4 * 0.707, which counts the first; 0.3 is above 0.1 * 1.414, which starts a
    // new climb; and the last 0.1 is below 0.3 * 0.707, which counts the second.
    bool rising = true;
    double top = 0.0, dip = 0.0;
    for (int w = 0; (w + 1) * window <= int(std::min(x.size(), size_t(seconds * kRate))); ++w) {
        const double level = measure::rms(x, kRate, double(w * window) / kRate, double((w + 1) * window) / kRate);
        if (rising) {
            top = std::max(top, level);
            if (top > 0.0 && level < top * 0.707) {
                ++peaks;
                rising = false;
                dip = level;
            }
        } else {
            dip = std::min(dip, level);
            // The fixed floor is needed after a silent gap: with a dip of 0, the faintest residue
            // would otherwise start a new peak.
            if (level > dip * 1.414 && level > 1e-4) {
                rising = true;
                top = level;
            }
        }
    }
    // A climb that hasn't fallen by 3 dB when the time is up still counts as a peak. Silence
    // leaves `top` at 0 and gives none.
    return peaks + (rising && top > 0.0 ? 1 : 0);
}

struct Measures
{
    double peak = 0.0;
    double length = 0.0;
    double mainHz = 0.0;
    std::unique_ptr<measure::Spectrum> spectrum;
    double total = 0.0;

    explicit Measures(const std::vector<double>& x)
        : peak(measure::peak(x)), length(hitLength(x)),
          spectrum(std::make_unique<measure::Spectrum>(x, kRate)), total(energy(x))
    {
        // Set here and not in the initialiser list: members are initialised in the order of their
        // declaration, and mainHz stands before the spectrum it is read from.
        mainHz = spectrum->peakHz(20.0);
    }
    // Callers pass 1e6 as the upper edge to mean "no upper limit", as it lies far above half the
    // sample rate.
    double share(double low, double high) const { return spectrum->share(low, high); }
};

std::string describe(const std::vector<double>& x)
{
    // Measures the hit again from scratch, spectrum included. The cost is paid when a check fails
    // or the measures are asked for, as GoogleTest evaluates a streamed message on failure alone.
    const Measures m(x);
    char text[256];
    std::snprintf(text, sizeof text,
                  "peak %.3f, length %.3f s, main %.0f Hz, <200 %.2f, >1k %.2f, >1.5k %.2f, >2k %.2f, >3k %.2f, "
                  ">4k %.2f, 150-12k %.2f, 500-6k %.2f",
                  m.peak, m.length, m.mainHz, m.share(0, 200), m.share(1000, 1e6), m.share(1500, 1e6),
                  m.share(2000, 1e6), m.share(3000, 1e6), m.share(4000, 1e6), m.share(150, 12000), m.share(500, 6000));
    return text;
}

// Main-peak ranges of the pitched percussion.
struct PeakRange
{
    // In Hz; judge() counts both ends as inside the range.
    double low, high;
};
// Keyed by model name. A percussion model that isn't listed here is not held to a range for its
// main peak.
const std::map<std::string, PeakRange> kPercussionPeaks = {
    {"Timpani", {60, 250}},  {"Conga", {120, 500}},   {"Conga-8", {120, 500}},    {"Tabla", {120, 500}},
    {"Darbuka", {120, 500}}, {"Bongo", {250, 800}},  {"Cowbell", {450, 1200}}, {"Clave-8", {1500, 3500}},
};

// What a hit of its instrument must measure; empty when it does.
std::string judge(const DrumSynthRecipe& r, const std::vector<double>& x)
{
    const Measures m(x);
    std::string faults;
    // Notes the rule that was broken, not the value measured, and goes on, so one run reports all
    // broken rules of a hit, as in "70 % below 200 Hz; length 0.15 to 2 s". The caller adds the
    // values with describe().
    auto need = [&](bool ok, const char* what) {
        if (!ok)
            faults += std::string(faults.empty() ? "" : "; ") + what;
    };
    const std::string& i = r.instrument;
    if (i == "Kick") {
        need(m.share(0, 200) >= 0.7, "70 % below 200 Hz");
        need(m.mainHz >= 35 && m.mainHz <= 150, "main peak 35 to 150 Hz");
        need(m.length >= 0.15 && m.length <= 2.0, "length 0.15 to 2 s");
    } else if (i == "Snare") {
        // The two bands overlap: the sound from 1.5 to 12 kHz counts for both rules, and at most a
        // tenth may lie outside 150 Hz to 12 kHz.
        need(m.share(1500, 1e6) >= 0.25, "25 % above 1.5 kHz");
        need(m.share(150, 12000) >= 0.9, "90 % from 150 Hz to 12 kHz");
        need(m.length >= 0.1 && m.length <= 1.0, "length 0.1 to 1 s");
    } else if (i == "Clap") {
        need(m.share(500, 6000) >= 0.6, "60 % from 500 Hz to 6 kHz");
        // Tells a clap's separate bursts from a single burst of noise, which could meet the band
        // and length rules as well.
        need(envelopePeaks(x, 0.06) >= 3, "three peaks in the first 60 ms");
        need(m.length >= 0.1 && m.length <= 1.2, "length 0.1 to 1.2 s");
    } else if (i == "Hi-Hat") {
        need(m.share(4000, 1e6) >= 0.75, "75 % above 4 kHz");
        need(m.length >= 0.03 && m.length <= 1.5, "length 0.03 to 1.5 s");
    } else if (i == "Ride") {
        need(m.share(1000, 1e6) >= 0.7, "70 % above 1 kHz");
        need(m.length >= 0.8 && m.length <= 6.0, "length 0.8 to 6 s");
    } else if (i == "Crash") {
        need(m.share(2000, 1e6) >= 0.75, "75 % above 2 kHz");
        need(m.length >= 1.0 && m.length <= 6.0, "length 1 to 6 s");
    } else if (i == "Tom") {
        need(m.mainHz >= 60 && m.mainHz <= 400, "main peak 60 to 400 Hz");
        // Compares the main peak of the first 50 ms with that of the next 50 ms. The 3 % of play
        // is about half a semitone: an early peak of 100 Hz allows a late one of up to 103 Hz.
        const double early = measure::Spectrum(slice(x, 0.0, 0.05), kRate).peakHz(40.0);
        const double late = measure::Spectrum(slice(x, 0.05, 0.1), kRate).peakHz(40.0);
        need(late <= early * 1.03, "falling or steady over the first 100 ms");
        need(m.length >= 0.15 && m.length <= 2.0, "length 0.15 to 2 s");
    } else if (i == "Percussion") {
        if (r.model == "Shaker" || r.model == "Tambourine")
            need(m.share(3000, 1e6) >= 0.7, "70 % above 3 kHz");
        const auto range = kPercussionPeaks.find(r.model);
        if (range != kPercussionPeaks.end())
            need(m.mainHz >= range->second.low && m.mainHz <= range->second.high, "main peak in its range");
        // There is no lower limit here, unlike for the other instruments, so a very short click
        // passes this rule.
        need(m.length < 3.0, "length under 3 s");
    } else {
        // An instrument without rules fails, so a new one can't pass unmeasured.
        need(false, "an instrument of the list");
    }
    return faults;
}

// Uses a new module for each hit, so no ringing voice or moved macro carries over from one to the
// next. The result is empty if the module or its content didn't load.
std::vector<double> play(const DrumSynthRecipe& r, int note = 48, int velocity = 100)
{
    Player p;
    if (!p.valid())
        return {};
    p.select(r);
    return p.hit(note, velocity);
}

// ---------------------------------------------------------------------------
// Files

TEST(DrumSynthPresets, EveryModelHasItsPairWithTheSameBytesOnEveryRun)
{
    const std::vector<DrumSynthRecipe>& recipes = drumSynthRecipes();
    // One recipe per model, in list order.
    size_t at = 0;
    // `at` runs on across both loops, so the recipes must stand in the same order as the module's
    // instruments and models. The assertion stops the test before a missing recipe would be read.
    for (int i = 0; i < DrumSynth::kInstruments; ++i)
        for (int m = 0; DrumSynth::modelName(i, m)[0]; ++m, ++at) {
            ASSERT_LT(at, recipes.size());
            EXPECT_EQ(recipes[at].instrument, DrumSynth::instrumentName(i));
            EXPECT_EQ(recipes[at].model, DrumSynth::modelName(i, m));
        }
    // The number is written out, so adding or dropping a model means changing it here too. Without
    // it, a model missing from both lists would go unnoticed.
    EXPECT_EQ(at, 54u);
    EXPECT_EQ(recipes.size(), 54u);
    EXPECT_EQ(drumSynthPresetPath(recipes.front()), "Content/Kick/Hybrid");
    EXPECT_EQ(drumSynthPresetPath(recipes.back()), "Content/Percussion/FM-Synth");

    // The program writes what the build's folder holds, and writes it again
    // the same.
    const fs::path out = fs::temp_directory_path() / ("drumsynth-presets-" + std::to_string(::getpid()));
    // The paths are quoted for the shell, as they may hold spaces, and the process id in the
    // folder's name keeps test runs at the same time apart.
    const std::string command = std::string("\"") + ZOKA_CONTENTBUILDER_PROGRAM + "\" --drumsynth \"" +
                                out.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Three sources must agree byte for byte: the text made in this process, the files of the
    // build, and those the program has just written.
    for (const DrumSynthRecipe& r : recipes) {
        const std::string base = drumSynthPresetPath(r);
        const std::string adss = drumSynthParameterFile(r);
        const std::string adsm = drumSynthMacroFile(r);
        // Made a second time in the same process, to catch text that depends on state left by the
        // first call.
        EXPECT_EQ(adss, drumSynthParameterFile(r));
        EXPECT_EQ(readText(kFolder / (base + ".adss")), adss) << base;
        EXPECT_EQ(readText(kFolder / (base + ".adsm")), adsm) << base;
        EXPECT_EQ(readText(out / (base + ".adss")), adss) << base;
        EXPECT_EQ(readText(out / (base + ".adsm")), adsm) << base;
    }
    fs::remove_all(out);
}

// Every line of every pair is taken: each "Param" line's value is where the
// file puts it (or where a macro at its default moves it), each "Macro" line
// is a target of its macro, and the "Pitch" line names the pitch parameter.
TEST(DrumSynthPresets, TheModuleTakesEveryLineOfEveryPair)
{
    Player p;
    ASSERT_TRUE(p.valid());
    DrumSynth& synth = p.synth();
    for (const DrumSynthRecipe& r : drumSynthRecipes()) {
        SCOPED_TRACE(r.instrument + "/" + r.model);
        const std::string base = drumSynthPresetPath(r);
        const std::vector<std::string> adss = linesOf(readText(kFolder / (base + ".adss")));
        const std::vector<std::string> adsm = linesOf(readText(kFolder / (base + ".adsm")));
        // One line per parameter from the first layer parameter on; a file that leaves one out
        // would let the module keep an old value.
        ASSERT_EQ(adss.size(), size_t(DrumSynth::kParameterCount - DrumSynth::kFirstLayerParameter));
        // Something else first, so that every value has to come from the files.
        for (int i = DrumSynth::kFirstLayerParameter; i < DrumSynth::kParameterCount; ++i)
            synth.setParameter(i, 0.123f);
        p.select(r);

        // Where the macros put their targets.
        std::map<int, float> moved;
        // Added to the numbers on the lines that follow it, so "ParamOffset" has to come before
        // the "Macro" and "Pitch" lines it applies to.
        int offset = 0;
        std::map<int, int> targetsPerMacro;
        // 0 stands for "no pitch parameter", both here and in what pitchParameter() is expected to
        // return.
        int pitch = 0;
        for (const std::string& line : adsm) {
            const std::vector<std::string> f = fieldsOf(line, '\t');
            // The condition for each kind of line checks the number of fields, the keywords and
            // every number, so a line with a single malformed field falls through to the failure
            // at the end.
            int number = 0, m = -1, parameter = -1, curve = -1;
            float start = 0, end = 0, position = 0;
            if (f.size() == 2 && f[0] == "ParamOffset" && numberOf(f[1], number)) {
                offset = number;
            } else if (f.size() == 10 && f[0] == "Macro" && numberOf(f[1], m) && f[2] == "Param" &&
                       numberOf(f[3], parameter) && numberOf(f[4], start) && numberOf(f[5], end) &&
                       numberOf(f[6], curve) && f[7] == "Def" && numberOf(f[8], position)) {
                const std::string& name = f[9];
                ASSERT_TRUE(m >= 0 && m < DrumSynth::kMacros) << line;
                const Nox::T8::MacroSlot& slot = synth.macro(m);
                // The nth line of a macro must be the nth target in its slot. The count is
                // compared before the slot's arrays are read at that place.
                const int k = targetsPerMacro[m]++;
                ASSERT_LT(k, slot.count) << line;
                EXPECT_EQ(slot.target[k], offset + parameter) << line;
                EXPECT_FLOAT_EQ(slot.start[k], start) << line;
                EXPECT_FLOAT_EQ(slot.end[k], end) << line;
                EXPECT_EQ(slot.curve[k], curve) << line;
                EXPECT_EQ(slot.name, name) << line;
                EXPECT_FLOAT_EQ(synth.getParameter(DrumSynth::kMacro1 + m), position) << line;
                ASSERT_EQ(curve, 0) << "the recipes move their targets straight";
                // A straight line between the two ends: from 0.2 to 0.8 at position 0.5 the target
                // stands at 0.5. This is why the curve has to be 0. If two lines name the same
                // parameter, the later one sets the expected value.
                moved[offset + parameter] = start + (end - start) * position;
            } else if (f.size() == 2 && f[0] == "Pitch" && numberOf(f[1], number)) {
                pitch = offset + number;
            } else {
                ADD_FAILURE() << "a line of no kind: " << line;
            }
        }
        // The other direction: the slot may not hold more targets than the file has lines for.
        for (const auto& [m, count] : targetsPerMacro)
            EXPECT_EQ(synth.macro(m).count, count) << "macro " << m;
        // A macro without a single target line has no entry in the map, so the sizes would differ.
        EXPECT_EQ(targetsPerMacro.size(), r.macros.size());
        EXPECT_GE(r.macros.size(), 3u) << "at least three macros";
        EXPECT_EQ(synth.pitchParameter(), pitch);
        EXPECT_EQ(pitch != 0, !r.pitch.empty());
        // Every pitch parameter is a frequency, which the display names as a note.
        int length = 0;
        // The text is read up to its terminator or the reported length, whichever comes first, so
        // it needn't be terminated.
        const auto* display = static_cast<const char*>(synth.getData(DrumSynth::kDataPitchDisplay, &length));
        const std::string note = display && length > 0 ? std::string(display, strnlen(display, size_t(length))) : "";
        if (pitch != 0)
            EXPECT_TRUE(!note.empty() && std::string("ABCDEFG").find(note[0]) != std::string::npos) << note;
        else
            EXPECT_EQ(note, "");

        // Comes after the macro lines, because a parameter that a macro moves is expected at the
        // macro's value and not at the one in this file.
        for (const std::string& line : adss) {
            const std::vector<std::string> f = fieldsOf(line, ' ');
            int number = -1;
            float value = -1.0f;
            // "Param 12: 0.5" splits into "Param", "12:" and "0.5"; the colon is cut off before
            // the number is read. The numbers count from the first layer parameter.
            ASSERT_TRUE(f.size() == 3 && f[0] == "Param" && f[1].size() > 1 && f[1].back() == ':' &&
                        numberOf(f[1].substr(0, f[1].size() - 1), number) && numberOf(f[2], value))
                << line;
            const int index = number + DrumSynth::kFirstLayerParameter;
            ASSERT_LT(index, DrumSynth::kParameterCount) << line;
            const auto found = moved.find(index);
            EXPECT_NEAR(synth.getParameter(index), found == moved.end() ? value : found->second, 1e-6) << line;
        }
    }
}

// What a model's name promises, as the loaded module shows it.
TEST(DrumSynthPresets, ModelsDoWhatTheirNamesSay)
{
    Player p;
    ASSERT_TRUE(p.valid());
    DrumSynth& synth = p.synth();
    auto value = [&](const char* key) { return synth.getParameter(synth.findParameterIndex(key, 0)); };
    // Reads a choice parameter back as its position in the list, the reverse of
    // Player::setChoice().
    auto choice = [&](const char* key) {
        const int i = synth.findParameterIndex(key, 0);
        return synth.getParameterInfo(i)->type->toIndex(synth.getParameter(i));
    };
    auto on = [&](DrumSynth::Layer layer) { return synth.layerOn(layer); };
    for (const DrumSynthRecipe& r : drumSynthRecipes()) {
        SCOPED_TRACE(r.instrument + "/" + r.model);
        p.select(r);
        int layers = 0;
        for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
            layers += synth.layerOn(layer) ? 1 : 0;
        EXPECT_GE(layers, 1);
        const bool noise = on(DrumSynth::kNoise1) || on(DrumSynth::kNoise2);
        // The branches go by model name whatever the instrument, and a recipe takes one of them at
        // most. A snare or clap whose name has a branch of its own is therefore not tested by the
        // last one.
        if (r.model == "Bandpass") {
            // "2BP Mix" or "BP Mix" on a sounding noise layer.
            EXPECT_TRUE((on(DrumSynth::kNoise1) && choice("MGnBandpass") >= 4) ||
                        (on(DrumSynth::kNoise2) && choice("MGn2Bandpass") >= 4));
        } else if (r.model == "Clipped") {
            EXPECT_TRUE(on(DrumSynth::kKick));
            EXPECT_GE(value("KDist"), 0.8f);
        } else if (r.model == "Driven 8") {
            EXPECT_TRUE(on(DrumSynth::kNineKick));
            EXPECT_EQ(choice("MK9NineMode"), 1) << "808";
            EXPECT_GT(value("MK9Sat"), 0.5f);
            EXPECT_GT(value("MK9PostSat"), 0.0f);
        } else if (r.model == "Ringy") {
            EXPECT_TRUE(on(DrumSynth::kTone1) || on(DrumSynth::kTone2));
        } else if (r.model == "Noisy") {
            EXPECT_TRUE(noise);
            for (DrumSynth::Layer tonal : {DrumSynth::kKick, DrumSynth::kNineKick, DrumSynth::kTone1, DrumSynth::kTone2})
                EXPECT_FALSE(on(tonal)) << tonal;
        } else if (r.model == "Complex") {
            EXPECT_GE(layers, 3);
        } else if (r.model == "Shaker" || r.model == "Tambourine" || r.instrument == "Snare" ||
                   r.instrument == "Clap") {
            EXPECT_TRUE(noise);
        }
        // Stands outside the chain, so it applies to each clap, whichever branch its name took.
        if (r.instrument == "Clap") {
            EXPECT_TRUE((on(DrumSynth::kNoise1) && choice("MGnGrainMode") == 0) ||
                        (on(DrumSynth::kNoise2) && choice("MGn2GrainMode") == 0))
                << "bursts of noise";
        }
    }
}

// ---------------------------------------------------------------------------
// Playing

TEST(DrumSynthPresets, AnInstrumentChangeLoadsItsFirstModelWithTheMacrosAtTheirDefaults)
{
    Player p;
    ASSERT_TRUE(p.valid());
    DrumSynth& synth = p.synth();
    const auto& recipes = drumSynthRecipes();
    // Returns a copy, and the pair of names must exist, since the search result is used directly.
    auto recipeOf = [&](const std::string& instrument, const std::string& model) {
        return *std::find_if(recipes.begin(), recipes.end(),
                             [&](const DrumSynthRecipe& r) { return r.instrument == instrument && r.model == model; });
    };
    auto text = [&](int id) {
        int n = 0;
        const auto* data = static_cast<const char*>(synth.getData(id, &n));
        return data && n > 0 ? std::string(data, strnlen(data, size_t(n))) : std::string();
    };
    // Reading the flag also clears it. -1 marks an answer that isn't exactly one byte, so it can't
    // be taken for "not changed".
    auto changed = [&] {
        int n = 0;
        const auto* data = static_cast<const unsigned char*>(synth.getData(DrumSynth::kDataChanged, &n));
        return n == 1 ? int(*data) : -1;
    };

    // Starts from moved macros and a voice that has just played, so that the defaults checked
    // below have to come from the load. The unused changed() clears the flag these steps may have
    // raised.
    p.select(recipeOf("Percussion", "Conga"));
    for (int m = 0; m < DrumSynth::kMacros; ++m)
        p.set(DrumSynth::kMacro1 + m, 0.9f);
    p.hit(48, 100, 0.2);
    changed();

    // Each step is a real change of instrument, starting from Percussion and returning to it. The
    // model is left alone, as its reset is what is being tested.
    for (const std::string instrument : {"Tom", "Kick", "Percussion"}) {
        SCOPED_TRACE(instrument);
        p.setChoice(DrumSynth::kInstrument, instrumentIndex(instrument));
        EXPECT_EQ(synth.currentModel(), 0);
        EXPECT_EQ(synth.getParameterInfo(DrumSynth::kModel)->type->toIndex(synth.getParameter(DrumSynth::kModel)), 0);
        synth.idle();
        // The reference keeps the returned copy alive until the end of the loop body.
        const DrumSynthRecipe& first = recipeOf(instrument, DrumSynth::modelName(instrumentIndex(instrument), 0));
        EXPECT_EQ(changed(), 1);
        EXPECT_EQ(changed(), 0) << "answered once";
        for (int m = 0; m < DrumSynth::kMacros; ++m) {
            // Macros beyond those of the recipe must have an empty name, so no name remains from
            // the model before.
            const bool defined = m < int(first.macros.size());
            EXPECT_EQ(text(DrumSynth::kDataMacroName + m), defined ? first.macros[size_t(m)].name : "") << m;
            if (defined) {
                EXPECT_FLOAT_EQ(synth.getParameter(DrumSynth::kMacro1 + m), first.macros[size_t(m)].position) << m;
            }
        }
        // The pitch display names a note of the pitch parameter.
        const std::string display = text(DrumSynth::kDataPitchDisplay);
        ASSERT_FALSE(first.pitch.empty());
        ASSERT_FALSE(display.empty());
        EXPECT_NE(std::string("ABCDEFG").find(display[0]), std::string::npos) << display;
        // A macro that tunes moves it.
        ASSERT_EQ(first.macros[0].name, "Tune");
        p.set(DrumSynth::kMacro1, 1.0f);
        EXPECT_NE(text(DrumSynth::kDataPitchDisplay), display);
        EXPECT_EQ(changed(), 1);
    }

    // A model without a pitch parameter shows none.
    p.select(recipeOf("Hi-Hat", "Noisy"));
    EXPECT_EQ(text(DrumSynth::kDataPitchDisplay), "");
    EXPECT_EQ(text(DrumSynth::kDataMacroName), "Tone");
}

// One instrument's models at a time: each a test of its own, in time.
class DrumSynthInstrument : public ::testing::TestWithParam<const char*>
{
protected:
    // GetParam() is a C string, but comparing it with a std::string compares the text and not the
    // address.
    std::vector<DrumSynthRecipe> models() const
    {
        std::vector<DrumSynthRecipe> v;
        for (const DrumSynthRecipe& r : drumSynthRecipes())
            if (r.instrument == GetParam())
                v.push_back(r);
        return v;
    }
};

TEST_P(DrumSynthInstrument, EveryModelSoundsLikeItsInstrument)
{
    const std::vector<DrumSynthRecipe> recipes = models();
    // A misspelt instrument would select no recipes, and the loop would then pass without playing
    // anything.
    ASSERT_FALSE(recipes.empty());
    for (const DrumSynthRecipe& r : recipes) {
        SCOPED_TRACE(r.instrument + "/" + r.model);
        const std::vector<double> x = play(r);
        ASSERT_FALSE(x.empty());
        for (double v : x)
            ASSERT_TRUE(std::isfinite(v));
        // -30 dB is an amplitude of about 0.032.
        EXPECT_GT(measure::peak(x), std::pow(10.0, -30.0 / 20.0)) << "silent";
        EXPECT_EQ(judge(r, x), "") << describe(x);
        // DRUMSYNTH_DESCRIBE=1 prints every model's measures, for tuning recipes.
        if (std::getenv("DRUMSYNTH_DESCRIBE"))
            std::printf("%s/%s: %s\n", r.instrument.c_str(), r.model.c_str(), describe(x).c_str());

        const std::vector<double> loud = play(r, 48, 127);
        for (double v : loud)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_LT(measure::peak(loud), 1.0) << "clips at velocity 127";

        // Models whose main sound is pitched (the noise of a snare or a
        // hi-hat does not follow the note, though its tone does).
        const bool pitched = r.instrument == "Kick" || r.instrument == "Tom" ||
                             (r.instrument == "Percussion" && r.model != "Shaker" && r.model != "Tambourine");
        if (pitched) {
            ASSERT_FALSE(r.pitch.empty()) << "names its pitch parameter";
            // Note 60 is an octave above 48, so a peak that follows the note fully would double. A
            // rise of more than 10 % is enough here: 100 Hz must go above 110 Hz.
            const double low = measure::Spectrum(x, kRate).peakHz(20.0);
            const double high = measure::Spectrum(play(r, 60), kRate).peakHz(20.0);
            EXPECT_GT(high, low * 1.1) << "a higher note raises the main peak";
        }
    }
}

// Renders at macro positions 0 and 1 differ by 3 dB in a band that holds at
// least half a per cent of the sound, or by a fifth in length.
TEST_P(DrumSynthInstrument, EveryMacroChangesTheSoundAudibly)
{
    // Ten bands without gaps, up to half the sample rate.
    const double edges[] = {20, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000, 22050};
    for (const DrumSynthRecipe& r : models()) {
        for (size_t m = 0; m < r.macros.size(); ++m) {
            SCOPED_TRACE(r.instrument + "/" + r.model + " macro " + r.macros[m].name);
            std::vector<double> at[2];
            for (int end = 0; end < 2; ++end) {
                // A new module for each end, so the two renders differ in this macro alone while
                // the others stay at their defaults.
                Player p;
                ASSERT_TRUE(p.valid());
                p.select(r);
                p.set(DrumSynth::kMacro1 + int(m), float(end));
                at[end] = p.hit(48, 100);
            }
            const Measures a(at[0]), b(at[1]);
            double widest = 0.0;
            for (size_t k = 0; k + 1 < std::size(edges); ++k) {
                // Energy and not just the share, so a macro that changes the loudness alone counts
                // as well.
                const double ea = a.total * a.share(edges[k], edges[k + 1]);
                const double eb = b.total * b.share(edges[k], edges[k + 1]);
                // A band is left out when it is faint in both renders, measured against the louder
                // one: with totals of 100 and 40, the bands need 0.5 in at least one of them.
                if (std::max(ea, eb) < 0.005 * std::max(a.total, b.total))
                    continue;
                // The band is empty in one render and above the floor in the other, which counts
                // as an unlimited difference and also avoids a logarithm of zero.
                if (std::min(ea, eb) <= 0.0)
                    widest = HUGE_VAL;
                else
                    widest = std::max(widest, std::fabs(10.0 * std::log10(ea / eb)));
            }
            // The longer over the shorter, so the direction doesn't matter: 0.5 s and 0.65 s give
            // 1.3, which passes. The tiny minimum prevents a division by zero.
            const double lengths = std::max(a.length, b.length) / std::max(1e-9, std::min(a.length, b.length));
            EXPECT_TRUE(widest >= 3.0 || lengths >= 1.2)
                << "bands differ by " << widest << " dB at most, lengths by a factor " << lengths;
        }
    }
}

// The names must match those in the recipes. An instrument missing here has no tests of its sound
// or its macros.
INSTANTIATE_TEST_SUITE_P(DrumSynthPresets, DrumSynthInstrument,
                         ::testing::Values("Kick", "Snare", "Clap", "Hi-Hat", "Ride", "Crash", "Tom", "Percussion"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest takes letters, digits and underscores in the name of a
                             // test, so "Hi-Hat" becomes "HiHat".
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace
