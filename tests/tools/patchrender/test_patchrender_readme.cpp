// The README's render commands, run as a reader runs them: from a project
// root laid out as `make demo` leaves it (the tool, the generated content,
// the examples folder and a demo.wav of the same shape), through the shell,
// word for word as README.md prints them. Each command's render must match
// the table below, and the patch files it names must stand in the README as
// they stand in the examples folder, so neither can change alone.
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kProgram[] = "tools/patchrender/patchrender ";

std::string readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QString sourcePath(const char* relative)
{
    return QDir(QStringLiteral(ZOKA_SOURCE_DIR)).filePath(QString::fromLatin1(relative));
}

std::string readme()
{
    return readText(sourcePath("README.md"));
}

// Every indented (code) line of the README that runs the render tool, its
// continuation lines ("\" at the end) joined on.
std::vector<std::string> renderCommands(const std::string& text)
{
    std::vector<std::string> commands;
    std::istringstream lines(text);
    std::string command;
    for (std::string line; std::getline(lines, line);) {
        const bool code = line.rfind("    ", 0) == 0;
        if (!code) {
            command.clear();
            continue;
        }
        const size_t first = line.find_first_not_of(' ');
        std::string part = first == std::string::npos ? std::string() : line.substr(first);
        const bool continues = !part.empty() && part.back() == '\\';
        if (continues)
            part.pop_back();
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        command += command.empty() ? part : " " + part;
        if (continues)
            continue;
        if (command.find(kProgram) != std::string::npos)
            commands.push_back(command);
        command.clear();
    }
    return commands;
}

std::vector<std::string> words(const std::string& command)
{
    std::istringstream in(command);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The value after `option` in `command`, empty when it has none.
std::string optionValue(const std::string& command, const std::string& option)
{
    const std::vector<std::string> w = words(command);
    const auto at = std::find(w.begin(), w.end(), option);
    return at == w.end() || at + 1 == w.end() ? std::string() : *(at + 1);
}

// The folder a command changes to first ("cd DIR && ..."), else ".".
std::string workingFolder(const std::string& command)
{
    const std::vector<std::string> w = words(command);
    return w.size() > 2 && w[0] == "cd" && w[2] == "&&" ? w[1] : ".";
}

// What each README command renders, by its --out file as written.
struct Expected
{
    const char* out;
    int rate;
    int channels;
    long long frames;
};

constexpr int kDemoRate = 44100;
// `make demo` renders 8 bars at 120 BPM: 16 seconds.
constexpr long long kDemoFrames = 16LL * kDemoRate;
// A MIDI file alone gives its length and a second more; phrase.mid ends at 4 s.
constexpr long long kPhraseFrames = 5LL * 48000;

const Expected kExpected[] = {
    {"chain.wav", kDemoRate, 2, kDemoFrames},       // the input's rate and length
    {"piano.wav", 48000, 2, kPhraseFrames},         // the tool's own rate
    {"bass.wav", 48000, 2, 4LL * 2 * 48000},        // four bars at 120 BPM
    {"click.wav", 44100, 2, 2LL * 44100},           // one bar
    {"drumsynth.wav", 48000, 2, kPhraseFrames},
    {"noise.wav", 48000, 2, kPhraseFrames},
    {"cowbell.wav", 48000, 2, kPhraseFrames},
    {"../../leslie.wav", 48000, 2, kPhraseFrames}, // from build/content
};

void PrintTo(const Expected& e, std::ostream* os)
{
    *os << e.out;
}

// Two bars of a drum-like loop repeated: a falling sine on the beats, noise
// bursts between, a little apart on the two channels.
std::vector<float> demoLoop()
{
    std::vector<float> interleaved(size_t(kDemoFrames) * 2, 0.0f);
    const long long beat = kDemoRate / 2;
    std::uint32_t noise = 12345u;
    for (long long i = 0; i < kDemoFrames; ++i) {
        const double t = double(i % beat) / kDemoRate;
        const double kick = std::sin(2.0 * M_PI * (50.0 * t + 40.0 * (1.0 - std::exp(-t * 30.0)) / 30.0)) *
                            std::exp(-t * 8.0);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / double(1u << 24) * 2.0 - 1.0);
        const long long half = (i + beat / 2) % beat;
        const double hat = hiss * std::exp(-double(half) / kDemoRate * 40.0);
        interleaved[size_t(i) * 2] = float(0.6 * kick + 0.25 * hat);
        interleaved[size_t(i) * 2 + 1] = float(0.6 * kick + 0.2 * hat);
    }
    return interleaved;
}

// A project root as `make demo` leaves it, in a temporary folder: the
// generated folders are links into this build, demo.wav is written anew.
class ReadmeRoot
{
public:
    bool make()
    {
        if (!dir.isValid())
            return false;
        QDir root(dir.path());
        const QString content = QStringLiteral(ZOKA_CONTENT_FOLDER);
        return root.mkpath("build/tools/patchrender") && root.mkpath("build/content") &&
               QFile::link(QStringLiteral(ZOKA_PATCHRENDER), root.filePath("build/tools/patchrender/patchrender")) &&
               QFile::link(content + "/DrumSynth", root.filePath("build/content/DrumSynth")) &&
               QFile::link(content + "/tonewheels", root.filePath("build/content/tonewheels")) &&
               QFile::link(sourcePath("examples"), root.filePath("examples")) &&
               writeFloatWav(root.filePath("demo.wav").toStdString(), kDemoRate, 2, demoLoop());
    }
    QString path(const std::string& relative) const
    {
        return QDir(dir.path()).filePath(QString::fromStdString(relative));
    }

    QTemporaryDir dir;
};

struct ShellRun
{
    bool finished = false;
    int exitCode = -1;
    std::string err;
};

ShellRun runInShell(const QString& folder, const std::string& command)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(command)});
    ShellRun run;
    run.finished = process.waitForStarted(10000) && process.waitForFinished(120000) &&
                   process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// ---------------------------------------------------------------------------

TEST(ReadmeCommands, EachRenderCommandHasOneRowOfTheTableAndEachRowOneCommand)
{
    const std::vector<std::string> commands = renderCommands(readme());
    ASSERT_FALSE(commands.empty()) << "README.md not found or holds no render command";
    std::multiset<std::string> outs;
    for (const std::string& c : commands) {
        const std::string out = optionValue(c, "--out");
        outs.insert(out);
        const bool known = std::any_of(std::begin(kExpected), std::end(kExpected),
                                       [&](const Expected& e) { return out == e.out; });
        EXPECT_TRUE(known) << "a README command without a row here: " << c;
    }
    for (const Expected& e : kExpected)
        EXPECT_EQ(outs.count(e.out), 1u) << e.out << ": commands in README.md rendering it";
}

// The README prints each example patch whole, as an indented block: the
// reader sees the file the command renders.
TEST(ReadmeCommands, ShowsEachExamplePatchAsTheFileHoldsItAndUsesEveryExampleFile)
{
    const std::string text = readme();
    const std::vector<std::string> commands = renderCommands(text);
    const QDir examples(sourcePath("examples"));
    const QStringList files = examples.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const std::string used = "examples/" + name.toStdString();
        EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                                [&](const std::string& c) { return c.find(used) != std::string::npos; }))
            << used << " is used by no README command";
        if (!name.endsWith(QLatin1String(".xml")))
            continue;
        std::istringstream lines(readText(examples.filePath(name)));
        std::string block;
        for (std::string line; std::getline(lines, line);)
            block += "    " + line + "\n";
        ASSERT_FALSE(block.empty()) << used;
        EXPECT_NE(text.find("\n\n" + block), std::string::npos) << used << " is not shown in README.md as it stands";
    }
}

class ReadmeCommand : public ::testing::TestWithParam<Expected>
{
};

TEST_P(ReadmeCommand, RendersWithoutComplaintAFiniteSoundOfItsLength)
{
    const Expected& e = GetParam();
    std::string command;
    for (const std::string& c : renderCommands(readme()))
        command = optionValue(c, "--out") == e.out ? c : command;
    ASSERT_FALSE(command.empty()) << "no README command renders " << e.out;

    ReadmeRoot root;
    ASSERT_TRUE(root.make());
    const ShellRun run = runInShell(root.dir.path(), command);
    ASSERT_TRUE(run.finished) << command;
    ASSERT_EQ(run.exitCode, 0) << command << "\n" << run.err;
    // A missing content file is only a note on standard error.
    EXPECT_EQ(run.err, "") << command;

    int rate = 0, channels = 0;
    std::vector<float> samples;
    const QString out = QDir(root.path(workingFolder(command))).filePath(QString::fromLatin1(e.out));
    ASSERT_TRUE(readFloatWav(QFileInfo(out).absoluteFilePath().toStdString(), rate, channels, samples)) << command;
    EXPECT_EQ(rate, e.rate);
    ASSERT_EQ(channels, e.channels);
    EXPECT_EQ(samples.size() / size_t(channels), size_t(e.frames));
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }));
    // Every channel sounds: above -40 dBFS at its peak.
    for (int c = 0; c < channels; ++c) {
        float peak = 0.0f;
        for (size_t i = size_t(c); i < samples.size(); i += size_t(channels))
            peak = std::max(peak, std::fabs(samples[i]));
        EXPECT_GT(peak, 0.01f) << "channel " << c << " of " << e.out;
    }
}

std::string nameOf(const ::testing::TestParamInfo<Expected>& info)
{
    std::string name = QFileInfo(QString::fromLatin1(info.param.out)).completeBaseName().toStdString();
    name.erase(std::remove_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
               name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeCommand, ::testing::ValuesIn(kExpected), nameOf);

} // namespace
