// End to end: the plug-in bundle loaded and driven only through its entry
// points and the VST 3 interfaces, with the content the content builder
// makes, rendering the sequencer's pattern at a host tempo.
#include "ProductFixture.h"
#include "ProductTestSupport.h"
#include "BundleContent.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/drum/DrumPattern.h"
#include "platform/os/SystemFolders.h"
#include "platform/vst3/HostSide.h"
#include "platform/vst3/Strings.h"
#include "platform/vst3/ViewSnapshot.h"
#include "tools/common/WavFile.h"
#include "tools/contentbuilder/ContentArchive.h"
#include "tools/plughost/PluginHost.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QSettings>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr double kRate = 44100.0;
constexpr double kTempo = 120.0;
constexpr int kBlock = 512;
constexpr double kSamplesPerBeat = kRate * 60.0 / kTempo;
constexpr double kStepBeats = 0.25;
constexpr ParamID kKickMute = 25;
constexpr int16 kFirstPatternKey = 60;
constexpr ParamID kKickLevel = 35;

struct Render
{
    std::vector<float> left;
    std::vector<float> right;
};

// What a host hands one process call: stereo output, events, parameter
// changes and a playing four-four transport.
struct HostBlock
{
    HostBlock(int block, int32 mode) : left(static_cast<size_t>(block)), right(static_cast<size_t>(block))
    {
        channels[0] = left.data();
        channels[1] = right.data();
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        data.processMode = mode;
        data.symbolicSampleSize = kSample32;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    // The next call: `frames` from frame `done` on at `tempo`, with the
    // events and changes already filled.
    void process(IAudioProcessor* processor, int64 done, int frames, double tempo)
    {
        const double position = static_cast<double>(done) / (kRate * 60.0 / tempo);
        context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                        ProcessContext::kTempoValid | ProcessContext::kBarPositionValid |
                        ProcessContext::kTimeSigValid;
        context.sampleRate = kRate;
        context.projectTimeSamples = done;
        context.projectTimeMusic = position;
        context.barPositionMusic = std::floor(position / 4.0) * 4.0;
        context.tempo = tempo;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        data.numSamples = frames;
        processor->process(data);
    }

    std::vector<float> left;
    std::vector<float> right;
    float* channels[2] = {};
    AudioBusBuffers output{};
    EventList events{16};
    ParameterChanges changes{76, 8}; // every host parameter, a few points each
    ProcessContext context{};
    ProcessData data{};
};

// One instance: its own state read back into it (a state without a kit name
// brings the default kit), then `beats` of playing transport.
Render renderBundle(double beats, const std::vector<std::pair<ParamID, double>>& settings)
{
    Render out;
    PluginModule module;
    std::string error;
    if (!module.open(ZOKA_PRODUCT_BUNDLE, error)) {
        ADD_FAILURE() << error;
        return out;
    }
    PluginInstance instance(module);
    if (!instance.create(error) || !instance.start(kRate, kBlock, true)) {
        ADD_FAILURE() << "the bundle does not start: " << error;
        return out;
    }
    std::vector<char> state;
    EXPECT_TRUE(instance.saveState(state));
    EXPECT_TRUE(instance.loadState(state));

    HostBlock host(kBlock, kOffline);
    const auto total = static_cast<int64>(std::llround(beats * kSamplesPerBeat));
    for (int64 done = 0; done < total; done += kBlock) {
        host.changes.clear();
        host.events.clear();
        if (done == 0) {
            for (const auto& [id, value] : settings)
                host.changes.addChange(id, 0, value);
            // The first pattern's key, held: the sequencer plays that pattern.
            Event start = EventList::noteOn(0, 0, kFirstPatternKey, 1.0f);
            host.events.addEvent(start);
        }
        const int frames = static_cast<int>(std::min<int64>(kBlock, total - done));
        host.process(instance.processor(), done, frames, kTempo);
        out.left.insert(out.left.end(), host.left.begin(), host.left.begin() + frames);
        out.right.insert(out.right.end(), host.right.begin(), host.right.begin() + frames);
    }
    instance.stop();
    return out;
}

// Start times (in beats) of sounds: the envelope of 5 ms windows rising
// from quiet to loud.
std::vector<double> onsets(const std::vector<float>& samples)
{
    constexpr int kWindow = 220;
    std::vector<float> envelope;
    for (size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
        float peak = 0.0f;
        for (size_t k = i; k < i + kWindow; ++k)
            peak = std::max(peak, std::fabs(samples[k]));
        envelope.push_back(peak);
    }
    std::vector<double> found;
    for (size_t w = 0; w < envelope.size(); ++w) {
        const float before = w == 0 ? 0.0f
                                    : *std::max_element(envelope.begin() + static_cast<long>(w > 8 ? w - 8 : 0),
                                                        envelope.begin() + static_cast<long>(w));
        if (envelope[w] > 0.02f && envelope[w] > 2.5f * before)
            found.push_back(static_cast<double>(w * kWindow) / kSamplesPerBeat);
    }
    return found;
}

double energy(const std::vector<float>& samples, double fromBeat, double toBeat)
{
    const auto from = static_cast<size_t>(fromBeat * kSamplesPerBeat);
    const auto to = std::min(samples.size(), static_cast<size_t>(toBeat * kSamplesPerBeat));
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

// The step times of the sequencer's first pattern, and those of lane 0.
void patternSteps(std::vector<double>* any, std::vector<double>* kick)
{
    Nox::T8::DrumPattern pattern{};
    Nox::T8::clearDrumPattern(pattern, false);
    Nox::T8::applyFactorySteps(0, pattern);
    for (int step = 0; step < 16; ++step) {
        bool set = false;
        for (int lane = 0; lane < Nox::T8::kDrumLaneCount; ++lane)
            set = set || pattern.lanes[lane].steps[step].isOn();
        if (set)
            any->push_back(step * kStepBeats);
        if (pattern.lanes[0].steps[step].isOn())
            kick->push_back(step * kStepBeats);
    }
}

} // namespace

TEST(ProductBundle, RendersThePatternAndFollowsMuteAndLevel)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    constexpr double kBars = 2.0;
    const Render plain = renderBundle(kBars * 4.0, {});
    ASSERT_FALSE(plain.left.empty());

    std::vector<double> steps, kickSteps;
    patternSteps(&steps, &kickSteps);
    ASSERT_FALSE(steps.empty());
    ASSERT_FALSE(kickSteps.empty());

    // Every sound starts on a step of the pattern (a swung step a little
    // later), and every Kick step sounds (the quieter voices may start
    // inside a louder one's sound, where no rise shows).
    const std::vector<double> found = onsets(plain.left);
    ASSERT_FALSE(found.empty()) << "the pattern is silent";
    const double lateness = 0.5 * kStepBeats;
    const double early = 0.02;
    for (double t : found) {
        const double inBar = std::fmod(t, 4.0);
        const bool onStep = std::any_of(steps.begin(), steps.end(), [&](double s) {
            return inBar >= s - early && inBar <= s + lateness;
        }) || inBar >= 4.0 - early;
        EXPECT_TRUE(onStep) << "a sound at beat " << t << " where the pattern has no step";
    }
    for (int bar = 0; bar < static_cast<int>(kBars); ++bar) {
        for (double s : kickSteps) {
            const double at = bar * 4.0 + s;
            const bool heard = std::any_of(found.begin(), found.end(), [&](double t) {
                return t >= at - early && t <= at + lateness;
            });
            EXPECT_TRUE(heard) << "no Kick at its step at beat " << at;
        }
    }

    // Mute and Level of the Kick change what the Kick's steps sound like.
    const Render muted = renderBundle(kBars * 4.0, {{kKickMute, 1.0}});
    const Render quiet = renderBundle(kBars * 4.0, {{kKickLevel, 0.0}});
    const double kickStep = kickSteps.front();
    const double plainKick = energy(plain.left, kickStep, kickStep + kStepBeats);
    EXPECT_LT(energy(muted.left, kickStep, kickStep + kStepBeats), 0.5 * plainKick);
    EXPECT_LT(energy(quiet.left, kickStep, kickStep + kStepBeats), 0.5 * plainKick);
    EXPECT_GT(energy(muted.left, 0.0, kBars * 4.0), 0.0) << "the other voices still play";
}

// One instance of the bundle with its edit controller, as a host that lists
// the parameters has it.
class BundleController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;
        m_instance = std::make_unique<PluginInstance>(m_module);
        ASSERT_TRUE(m_instance->create(error)) << error;
        controller = m_instance->controller();
    }

    // Names the archive every in-process instance of the bundle shares: the
    // first instance to mount one keeps it for the whole process.
    producttest::BundleContent m_content;
    PluginModule m_module;
    std::unique_ptr<PluginInstance> m_instance; // released before the module
    IEditController* controller = nullptr;
};

// What a host lists: the 75 parameters by id, with their names and the
// value texts of their defaults, through the edit controller.
TEST_F(BundleController, HostListsTheParametersWithNamesAndValueTexts)
{
    ASSERT_GE(controller->getParameterCount(), 75);
    const struct
    {
        ParamID id;
        const char* title;
        const char* text; // of the default value
        bool automatable;
    } cases[] = {
        {0, "Volume", "+6.1", true},          {1, "Dynamics", "50", true},
        {2, "Swing", "35", true},             {3, "Speed", "Normal", true},
        {4, "Triplets", "Off", true},         {5, "Kick Adjuster", "50", false},
        {19, "Closed Hi-Hat Solo", "Off", true}, {34, "Crash Mute", "Off", true},
        {35, "Kick Level", nullptr, true},    {47, "Rim Pan", nullptr, true},
        {55, "Kick Tune", nullptr, true},     {74, "Crash Decay", "100", true},
    };
    std::vector<std::string> titles;
    for (int32 i = 0; i < 75; ++i) {
        ParameterInfo p{};
        ASSERT_EQ(controller->getParameterInfo(i, p), kResultOk);
        EXPECT_EQ(p.id, static_cast<ParamID>(i));
        titles.push_back(utf16ToUtf8(p.title, 128));
        String128 text{};
        EXPECT_EQ(controller->getParamStringByValue(p.id, p.defaultNormalizedValue, text), kResultOk);
        EXPECT_FALSE(utf16ToUtf8(text, 128).empty()) << titles.back();
    }
    for (const auto& c : cases) {
        ParameterInfo p{};
        ASSERT_EQ(controller->getParameterInfo(static_cast<int32>(c.id), p), kResultOk);
        EXPECT_EQ(titles[c.id], c.title);
        EXPECT_EQ((p.flags & ParameterInfo::kCanAutomate) != 0, c.automatable) << c.title;
        if (c.text) {
            String128 text{};
            controller->getParamStringByValue(p.id, p.defaultNormalizedValue, text);
            EXPECT_EQ(utf16ToUtf8(text, 128), c.text) << c.title;
        }
    }
}

// What a host shows its user (its generic editor, its automation lists):
// the 75 parameters. The MIDI-mapping parameters exist for IMidiMapping
// alone: hidden, not automatable, with only flags VST 3 defines.
TEST_F(BundleController, AHostShowsTheSeventyFiveParametersAndNoMidiMappingOne)
{
    constexpr int32 kDefinedFlags = ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly |
                                    ParameterInfo::kIsWrapAround | ParameterInfo::kIsList | ParameterInfo::kIsHidden |
                                    ParameterInfo::kIsProgramChange | ParameterInfo::kIsBypass;
    std::set<ParamID> shown;
    std::set<ParamID> hidden;
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo p{};
        ASSERT_EQ(controller->getParameterInfo(i, p), kResultOk);
        EXPECT_EQ(p.flags & ~kDefinedFlags, 0) << p.id;
        if (p.flags & ParameterInfo::kIsHidden) {
            EXPECT_EQ(p.flags & ParameterInfo::kCanAutomate, 0) << p.id;
            hidden.insert(p.id);
        } else {
            shown.insert(p.id);
        }
    }
    ASSERT_EQ(shown.size(), 75u);
    EXPECT_EQ(*shown.rbegin(), 74u) << "ids 0 to 74";
    EXPECT_EQ(hidden.size(), size_t(count) - 75u);

    // Every controller of every channel still maps to a parameter of its own,
    // and each of them is a hidden one.
    void* answer = nullptr;
    ASSERT_EQ(controller->queryInterface(IMidiMapping::iid.bytes, &answer), kResultOk);
    auto* mapping = static_cast<IMidiMapping*>(answer);
    std::set<ParamID> mapped;
    for (int16 channel = 0; channel < 16; ++channel) {
        for (CtrlNumber number = 0; number < kCountCtrlNumber; ++number) {
            ParamID id = 0;
            ASSERT_EQ(mapping->getMidiControllerAssignment(0, channel, number, id), kResultOk) << channel << " " << number;
            EXPECT_EQ(hidden.count(id), 1u) << channel << " " << number;
            mapped.insert(id);
        }
    }
    EXPECT_EQ(mapped.size(), size_t(16 * kCountCtrlNumber));
    mapping->release();
}

// Every value text the host shows, typed back through the host's
// string-to-value call, gives a value that shows the same text, whatever the
// process locale.
TEST_F(BundleController, HostValueTextsTypeBackToTheSameValue)
{
    const float half = 0.5f;
    auto typeBack = [&](const char* where) {
        for (int32 i = 0; i < 75; ++i) {
            ParameterInfo p{};
            ASSERT_EQ(controller->getParameterInfo(i, p), kResultOk);
            std::vector<ParamValue> values = {0.0, 0.1, 0.25, std::nextafter(half, 0.0f), half,
                                              std::nextafter(half, 1.0f), 0.77, 1.0};
            for (int32 k = 0; p.stepCount > 0 && k <= p.stepCount; ++k)
                values.push_back(static_cast<ParamValue>(k) / p.stepCount);
            for (ParamValue v : values) {
                String128 shown{};
                ASSERT_EQ(controller->getParamStringByValue(p.id, v, shown), kResultOk);
                ParamValue typed = -1.0;
                ASSERT_EQ(controller->getParamValueByString(p.id, shown, typed), kResultOk);
                String128 again{};
                controller->getParamStringByValue(p.id, typed, again);
                EXPECT_EQ(utf16ToUtf8(again, 128), utf16ToUtf8(shown, 128))
                    << utf16ToUtf8(p.title, 128) << " at " << v << " typed back as " << typed << where;
            }
        }
    };
    typeBack("");
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (selectCommaLocale())
        typeBack(" under a comma-decimal locale");
    else
        ADD_FAILURE() << "no comma-decimal locale (de_DE.UTF-8) is installed";
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(ProductBundle, ContentFolderWithoutArchiveLeavesARunningInstance)
{
    producttest::BundleContent missing(false);
    ASSERT_TRUE(missing.ok);
    // Set-up, state and processing go on with the content marked missing.
    const Render render = renderBundle(4.0, {{kKickLevel, 0.25}});
    // (The library stays loaded between the tests of this process, and its
    // stream manager keeps what earlier instances mounted, so only the run
    // itself is checked here.)
    ASSERT_EQ(render.left.size(), static_cast<size_t>(4.0 * kSamplesPerBeat));
    for (float x : render.left)
        ASSERT_TRUE(std::isfinite(x));
}

namespace {

// A host state split into its parts: the host values, then the blocks.
struct HostState
{
    std::vector<float> values;
    std::vector<std::vector<char>> blocks; // 'chnk', 'midi', the editor's, the router's
};

bool readInt(const std::vector<char>& bytes, size_t& at, std::int32_t& value)
{
    if (at + 4 > bytes.size())
        return false;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    value = static_cast<std::int32_t>(v);
    at += 4;
    return true;
}

void writeInt(std::vector<char>& bytes, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(v >> (8 * i)));
}

bool split(const std::vector<char>& bytes, HostState& state)
{
    size_t at = 0;
    std::int32_t count = 0;
    if (!readInt(bytes, at, count) || count < 0)
        return false;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t bits = 0;
        if (!readInt(bytes, at, bits))
            return false;
        float value = 0.0f;
        std::memcpy(&value, &bits, 4);
        state.values.push_back(value);
    }
    while (at < bytes.size()) {
        std::int32_t length = 0;
        if (!readInt(bytes, at, length) || length < 0 || at + static_cast<size_t>(length) > bytes.size())
            return false;
        state.blocks.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += static_cast<size_t>(length);
    }
    return true;
}

std::vector<char> join(const HostState& state)
{
    std::vector<char> bytes;
    writeInt(bytes, static_cast<std::uint32_t>(state.values.size()));
    for (float value : state.values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        writeInt(bytes, bits);
    }
    for (const auto& block : state.blocks) {
        writeInt(bytes, static_cast<std::uint32_t>(block.size()));
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

} // namespace

// A host reopening a project: the state saved by one instance, loaded into
// a new one, is saved back the same, with every kind of effect in the first
// slot and the Adjusters away from their defaults.
TEST(ProductBundle, StateLoadedIntoANewInstanceIsSavedTheSame)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    PluginModule module;
    std::string error;
    ASSERT_TRUE(module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;

    // The effect types are no host parameters: an instance of the product in
    // this process writes the parts chunk that sets them.
    constexpr int kPadStride = 81, kFx1On = 15, kFx1Type = 16, kAdjuster = 17, kKitName = 1315;
    for (int first : {0, 10}) {
        SCOPED_TRACE(first);
        producttest::Instance source;
        vxDSP* syn = source.syn();
        const QByteArray kit("Project Kit", 12);
        syn->setData(kKitName, kit.constData(), kit.size());
        const vxParameterType* type = syn->getParameterInfo(kFx1Type)->type;
        const int types = type->getStepCount() + 1;
        for (int v = 0; v < 10; ++v) {
            syn->setParameter(kPadStride * v + kAdjuster, 0.2f + 0.05f * static_cast<float>(v));
            syn->setParameter(kPadStride * v + kFx1Type, type->fromIndex(type->firstIndex() + (first + v) % types));
            syn->setParameter(kPadStride * v + kFx1On, 1.0f);
        }
        const QByteArray parts = source.chunk(nox::fourcc("chnk"));

        PluginInstance first_(module);
        ASSERT_TRUE(first_.create(error) && first_.start(kRate, kBlock, true)) << error;
        std::vector<char> fresh;
        ASSERT_TRUE(first_.saveState(fresh));
        HostState state;
        ASSERT_TRUE(split(fresh, state));
        ASSERT_GE(state.blocks.size(), 2u);
        ASSERT_GE(state.values.size(), 15u);
        state.blocks[0].assign(parts.begin(), parts.end());
        for (int v = 0; v < 10; ++v)
            state.values[static_cast<size_t>(5 + v)] = syn->getParameter(kPadStride * v + kAdjuster);
        ASSERT_TRUE(first_.loadState(join(state)));
        std::vector<char> saved;
        ASSERT_TRUE(first_.saveState(saved));
        HostState savedParts;
        ASSERT_TRUE(split(saved, savedParts));
        EXPECT_TRUE(savedParts.blocks[0] == state.blocks[0]) << "the first instance's 'chnk' changed on loading";

        PluginInstance second(module);
        ASSERT_TRUE(second.create(error) && second.start(kRate, kBlock, true)) << error;
        ASSERT_TRUE(second.loadState(saved));
        std::vector<char> again;
        ASSERT_TRUE(second.saveState(again));
        HostState againParts;
        ASSERT_TRUE(split(again, againParts));
        EXPECT_EQ(againParts.values, savedParts.values);
        ASSERT_EQ(againParts.blocks.size(), savedParts.blocks.size());
        EXPECT_TRUE(againParts.blocks[0] == savedParts.blocks[0]) << "'chnk' differs";
        EXPECT_TRUE(againParts.blocks[1] == savedParts.blocks[1]) << "'midi' differs";
        EXPECT_TRUE(again == saved);
        for (ParamID id = 0; id < 75; ++id)
            EXPECT_EQ(second.controller()->getParamNormalized(id), first_.controller()->getParamNormalized(id)) << id;
        second.stop();
        first_.stop();
    }
}

namespace {

// A process of the project's tools in a home of its own, as a new user's.
class NewUser
{
public:
    NewUser() : environment(testsupport::environmentInHome(folder.path())) {}

    testsupport::ProcessResult run(const QString& program, const QStringList& arguments)
    {
        return testsupport::runProcess(program, arguments, environment, 300000);
    }

    QTemporaryDir folder;
    QProcessEnvironment environment;
};

} // namespace

// The host tool as a new user runs it after `make demo` installed the
// content and the factory presets: a render without a MIDI file plays the
// current pattern, and the state check reloads into a new instance and into
// the same one.
TEST(ProductBundle, HostToolRendersThePatternAndChecksTheState)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    NewUser user;
    ASSERT_TRUE(user.folder.isValid());
    // Where the plug-in looks without a "Content" setting: the generic data folder.
    const QString content = user.folder.path() + QStringLiteral("/.local/share/Noxtone/Zoka");
    const auto built = user.run(QStringLiteral(ZOKA_CONTENTBUILDER),
                                {"--out", content, "--presets", content + QStringLiteral("/Presets")});
    ASSERT_TRUE(built.succeeded()) << built.output;
    ASSERT_TRUE(QFile::exists(content + QStringLiteral("/Presets/Default.tfx"))) << built.output;

    const QString out = user.folder.path() + QStringLiteral("/pattern.wav");
    const auto render = user.run(QStringLiteral(ZOKA_PLUGHOST),
                                 {"render", ZOKA_PRODUCT_BUNDLE, "--out", out, "--tempo", "120", "--bars", "1"});
    ASSERT_TRUE(render.succeeded()) << render.output;
    int rate = 0;
    int channels = 0;
    std::vector<float> frames;
    ASSERT_TRUE(readFloatWav(out.toStdString(), rate, channels, frames));
    ASSERT_EQ(channels, 2);
    std::vector<float> left;
    for (size_t at = 0; at < frames.size(); at += 2)
        left.push_back(frames[at]);
    float peak = 0.0f;
    for (float x : left)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f) << "the render is silent: " << render.output;
    EXPECT_GE(onsets(left).size(), 2u) << "a bar of the pattern holds several hits";

    const auto state = user.run(QStringLiteral(ZOKA_PLUGHOST), {"state", ZOKA_PRODUCT_BUNDLE});
    EXPECT_TRUE(state.succeeded()) << state.output;
    EXPECT_NE(state.output.find("in a new instance identical, in the same instance identical"), std::string::npos)
        << state.output;
}

namespace {

// A view opened as a host opens it without a window of its own to give:
// the editor shows as a window of its own.
struct OpenEditor
{
    IPlugView* view = nullptr;
    QWidget* widget = nullptr;
};

OpenEditor openEditor(PluginInstance& instance)
{
    QList<QWidget*> shownBefore;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            shownBefore << widget;
    OpenEditor open;
    open.view = instance.controller()->createView("editor");
    if (!open.view || open.view->attached(nullptr, kPlatformTypeX11EmbedWindowID) != kResultOk)
        return open;
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && !shownBefore.contains(widget) && widget->findChild<QWidget*>("Mute1"))
            open.widget = widget;
    return open;
}

void closeEditor(OpenEditor& open)
{
    if (!open.view)
        return;
    open.view->removed();
    open.view->release();
    open = OpenEditor();
    QApplication::processEvents();
}

void clickChild(QWidget* editor, const char* name)
{
    QWidget* widget = editor ? editor->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    ASSERT_NE(widget, nullptr) << name;
    producttest::clickCentre(widget);
}

// The editor's pixels as a host without a window system takes them.
QImage snapshotOf(IPlugView* view)
{
    void* obj = nullptr;
    if (view->queryInterface(INoxViewSnapshot::iid.bytes, &obj) != kResultOk || !obj)
        return QImage();
    auto* snapshot = static_cast<INoxViewSnapshot*>(obj);
    int32 width = 0;
    int32 height = 0;
    QImage image;
    if (snapshot->getSnapshotSize(&width, &height) == kResultOk && width > 0 && height > 0) {
        image = QImage(width, height, QImage::Format_ARGB32);
        if (snapshot->copySnapshot(reinterpret_cast<uint32*>(image.bits()), width, height) != kResultOk)
            image = QImage();
    }
    snapshot->release();
    return image;
}

tresult setScale(IPlugView* view, float factor)
{
    void* obj = nullptr;
    if (view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, &obj) != kResultOk || !obj)
        return kNoInterface;
    auto* scaling = static_cast<IPlugViewContentScaleSupport*>(obj);
    const tresult result = scaling->setContentScaleFactor(factor);
    scaling->release();
    return result;
}

// The snapshot once the editor's opening lights have gone out: two in a row
// alike.
QImage settledSnapshotOf(IPlugView* view)
{
    QImage last = snapshotOf(view);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QImage next = snapshotOf(view);
        if (next == last)
            return next;
        last = next;
    }
    return last;
}

QSize viewSize(IPlugView* view)
{
    ViewRect rect{};
    view->getSize(&rect);
    return QSize(rect.right - rect.left, rect.bottom - rect.top);
}

QColor meanColour(const QImage& image, const QRect& area)
{
    long long sums[3] = {0, 0, 0};
    long long count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x, ++count) {
            const QColor c = image.pixelColor(x, y);
            sums[0] += c.red();
            sums[1] += c.green();
            sums[2] += c.blue();
        }
    if (count == 0)
        return QColor();
    return QColor(int(sums[0] / count), int(sums[1] / count), int(sums[2] / count));
}

bool sameColour(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

constexpr ParamID kSnareMute = 26;
// The host's key code of the left arrow and its Shift modifier.
constexpr int16 kVirtualKeyLeft = 11;
constexpr int16 kModifierShift = 1;

} // namespace

// A host with two tracks of the drum machine in one process, both editors
// open: each edits only its own instance, keys come back to the host while
// no text field is being edited, and closing one leaves the other working.
TEST(ProductBundle, TwoEditorsInOneProcessEachEditTheirOwnInstance)
{
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    PluginModule module;
    std::string error;
    ASSERT_TRUE(module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;
    auto first = std::make_unique<PluginInstance>(module);
    auto second = std::make_unique<PluginInstance>(module);
    ASSERT_TRUE(first->create(error)) << error;
    ASSERT_TRUE(second->create(error)) << error;
    first->context().recordEdits = true;
    second->context().recordEdits = true;

    OpenEditor one = openEditor(*first);
    OpenEditor two = openEditor(*second);
    ASSERT_NE(one.widget, nullptr);
    ASSERT_NE(two.widget, nullptr);
    ASSERT_NE(one.widget, two.widget);

    clickChild(one.widget, "Mute1");
    clickChild(two.widget, "Mute2");
    EXPECT_EQ(first->context().editLog, "b25 p25=1.000000 e25 ");
    EXPECT_EQ(second->context().editLog, "b26 p26=1.000000 e26 ");
    EXPECT_DOUBLE_EQ(first->controller()->getParamNormalized(kKickMute), 1.0);
    EXPECT_DOUBLE_EQ(first->controller()->getParamNormalized(kSnareMute), 0.0);
    EXPECT_DOUBLE_EQ(second->controller()->getParamNormalized(kKickMute), 0.0);
    EXPECT_DOUBLE_EQ(second->controller()->getParamNormalized(kSnareMute), 1.0);

    // Keys of a host's shortcuts: no text field takes them, so the host keeps them.
    QApplication::setActiveWindow(two.widget);
    QApplication::processEvents();
    EXPECT_EQ(two.view->onKeyDown('a', 0, 0), kResultFalse);
    EXPECT_EQ(two.view->onKeyUp('a', 0, 0), kResultFalse);
    EXPECT_EQ(two.view->onKeyDown(' ', 0, 0), kResultFalse);
    EXPECT_EQ(two.view->onKeyDown(0, kVirtualKeyLeft, kModifierShift), kResultFalse)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");

    // The first track goes: its editor, then the instance.
    closeEditor(one);
    first.reset();
    second->context().editLog.clear();
    clickChild(two.widget, "Mute1");
    EXPECT_EQ(second->context().editLog, "b25 p25=1.000000 e25 ");
    EXPECT_DOUBLE_EQ(second->controller()->getParamNormalized(kKickMute), 1.0);
    EXPECT_TRUE(two.widget->isVisible());
    closeEditor(two);
}

// Two tracks' editors in one process, at content scales 1 and 2: each draws
// at its own size, and one editor's scale leaves the other's pixels alone.
TEST(ProductBundle, EachEditorDrawsAtItsOwnContentScale)
{
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    PluginModule module;
    std::string error;
    ASSERT_TRUE(module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;
    PluginInstance first(module);
    PluginInstance second(module);
    ASSERT_TRUE(first.create(error)) << error;
    ASSERT_TRUE(second.create(error)) << error;
    OpenEditor one = openEditor(first);
    OpenEditor two = openEditor(second);
    ASSERT_NE(one.widget, nullptr);
    ASSERT_NE(two.widget, nullptr);

    const QSize single(860, 400);
    ASSERT_EQ(settledSnapshotOf(one.view).size(), single);
    ASSERT_EQ(settledSnapshotOf(two.view).size(), single);
    // No event is handled from here on, so only the scale can change what
    // is drawn.
    const QImage oneBefore = snapshotOf(one.view);
    const QImage twoBefore = snapshotOf(two.view);

    ASSERT_EQ(setScale(two.view, 2.0f), kResultOk);
    EXPECT_EQ(viewSize(two.view), single * 2);
    EXPECT_EQ(viewSize(one.view), single);
    const QImage twoScaled = snapshotOf(two.view);
    ASSERT_EQ(twoScaled.size(), single * 2);
    // The same editor, twice as large: controls sit at twice their places.
    for (const char* name : {"Mute1", "Swing", "Instr3", "Volume"}) {
        SCOPED_TRACE(name);
        const QWidget* control = two.widget->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        // Compared as a whole: the doubled art holds detail the 1x art has not.
        const QRect area(control->mapTo(two.widget, QPoint(0, 0)), control->size());
        EXPECT_TRUE(sameColour(meanColour(twoScaled, QRect(area.topLeft() * 2, area.size() * 2)),
                               meanColour(twoBefore, area)));
    }
    const QImage oneAfter = snapshotOf(one.view);
    ASSERT_EQ(oneAfter.size(), single);
    EXPECT_TRUE(oneAfter == oneBefore) << "the scale-1 editor was drawn anew at another scale";
    EXPECT_EQ(one.widget->devicePixelRatio(), 1);

    // Back at 1, the second editor draws as it did.
    ASSERT_EQ(setScale(two.view, 1.0f), kResultOk);
    EXPECT_EQ(viewSize(two.view), single);
    EXPECT_TRUE(snapshotOf(two.view) == twoBefore);
    closeEditor(one);
    closeEditor(two);
}

// A host's automation points inside a block land exactly where the host
// would land them by cutting the block at each point: the bundle rendered
// with points at offsets inside its blocks matches, sample for sample, the
// same values sent at offset 0 of separate process calls of the cut lengths.
namespace {

// 16384 samples per beat: every position of the render is exact in a
// double, so a block cut into calls tells the engine the same times.
constexpr double kExactTempo = 161.4990234375;
constexpr double kExactSamplesPerBeat = kRate * 60.0 / kExactTempo;
constexpr int kPointBlock = 64;
constexpr int kHostParameters = 75;

// Where the points of one block go: the host's block is cut there.
const int kOffsets[] = {0, 17, 40, 63};

// A point of parameter `id` for the frame `at`: a sweep wide enough to flip
// the switches and steps now and then, each parameter on its own phase.
double pointValue(int id, int64 at)
{
    const double phase = 2.0 * M_PI * (static_cast<double>(at) / (0.5 * kRate) + id / double(kHostParameters));
    return 0.5 + 0.45 * std::sin(phase);
}

enum class Points
{
    none,
    insideBlocks, // every point at its offset in the host's block
    cutCalls,     // the block cut at the offsets, each point at 0 of its call
};

// Interleaved stereo of `blocks` blocks of the pattern, with the parameters
// in `ids` automated as `points` says.
std::vector<float> render(PluginModule& module, int blocks, const std::vector<int>& ids, Points points)
{
    std::vector<float> out;
    PluginInstance instance(module);
    std::string error;
    if (!instance.create(error) || !instance.start(kRate, kPointBlock, false)) {
        ADD_FAILURE() << "the bundle does not start: " << error;
        return out;
    }
    HostBlock host(kPointBlock, kRealtime);
    const auto call = [&](int64 done, int frames) {
        host.process(instance.processor(), done, frames, kExactTempo);
        for (int i = 0; i < frames; ++i) {
            out.push_back(host.left[static_cast<size_t>(i)]);
            out.push_back(host.right[static_cast<size_t>(i)]);
        }
    };
    const auto addPoints = [&](int64 at, int offset) {
        for (int id : ids)
            host.changes.addChange(static_cast<ParamID>(id), offset, pointValue(id, at));
    };
    for (int b = 0; b < blocks; ++b) {
        const int64 done = int64(b) * kPointBlock;
        host.events.clear();
        host.changes.clear();
        if (b == 0) {
            Event start = EventList::noteOn(0, 0, kFirstPatternKey, 1.0f);
            host.events.addEvent(start);
        }
        if (points != Points::cutCalls) {
            if (points == Points::insideBlocks)
                for (int offset : kOffsets)
                    addPoints(done + offset, offset);
            call(done, kPointBlock);
            continue;
        }
        for (size_t k = 0; k < std::size(kOffsets); ++k) {
            const int from = kOffsets[k];
            const int to = k + 1 < std::size(kOffsets) ? kOffsets[k + 1] : kPointBlock;
            if (k > 0) {
                host.events.clear();
                host.changes.clear();
            }
            addPoints(done + from, 0);
            call(done + from, to - from);
        }
    }
    instance.stop();
    return out;
}

} // namespace

TEST(ProductBundle, AutomationPointsInsideABlockSoundAsTheBlockCutAtThem)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    PluginModule module;
    std::string error;
    ASSERT_TRUE(module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;

    // Two beats: the pattern's steps on every voice, swing and speed moving.
    const int blocks = static_cast<int>(2.0 * kExactSamplesPerBeat) / kPointBlock;
    std::vector<int> all(kHostParameters);
    for (int id = 0; id < kHostParameters; ++id)
        all[size_t(id)] = id;
    std::vector<int> levels;
    for (int id = 35; id < 45; ++id)
        levels.push_back(id);

    const std::vector<float> plain = render(module, blocks, {}, Points::none);
    ASSERT_EQ(plain, render(module, blocks, {}, Points::none)) << "two instances render alike";
    ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 0.01f) << "the pattern sounds";

    const struct
    {
        const char* name;
        const std::vector<int>& ids;
    } cases[] = {
        {"the ten Levels", levels},
        {"all 75 parameters", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> inside = render(module, blocks, c.ids, Points::insideBlocks);
        const std::vector<float> cut = render(module, blocks, c.ids, Points::cutCalls);
        ASSERT_EQ(inside.size(), cut.size());
        size_t first = inside.size();
        for (size_t i = 0; i < inside.size() && first == inside.size(); ++i)
            if (inside[i] != cut[i])
                first = i;
        EXPECT_EQ(first, inside.size()) << "first difference at frame " << first / 2 << ": " << inside[first]
                                        << " against " << cut[first];
        EXPECT_NE(inside, plain) << "the points reach the modules";
    }
}
