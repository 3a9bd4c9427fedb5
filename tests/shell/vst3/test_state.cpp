/*
 * Saves the state of a filled instance and reads it back through the processor or the controller,
 * whole, damaged or behind a foreign header. The byte arithmetic relies on the stream's layout: a
 * 32-bit little-endian count, that many 32-bit floats, then blocks that each follow their own
 * 32-bit length. Source and target are filled from different bases, so a value that was not
 * restored stands out. The engine's sessions and completions counters tell how far a read got, and
 * saving again shows whether anything changed.
 */
#include "Vst3Fixture.h"

#include "engine/core/FourCC.h"
#include "shell/editor/FoundryController.h"

#include <cmath>
#include <cstring>

namespace vst3test {
namespace {

const int kChunk = nox::fourcc("chnk");
const int kMidi = nox::fourcc("midi");
const int kPreset = nox::fourcc("prst");

// Gives each parameter a value in [0, 1) by stepping 1/16 and wrapping: from base 0.3, index 11
// gets 0.9875 and index 12 gets 0.05 instead of 1.05. Bases 0.3 and 0.8 stay half a turn apart at
// every index, so the two fillings share no value.
void fillInstance(Instance& instance, float base)
{
    for (int i = 0; i < SynthDSP::kParameterCount; ++i)
        instance.router()->setParameter(i, std::fmod(base + 0.0625f * static_cast<float>(i), 1.0f));
    SynthDSP* engine = instance.engine();
    // The length is given because the data holds a zero byte; read as a C string it would end
    // after 15 of its 17 bytes.
    engine->blocks[kChunk] = QByteArray("pattern data \x01\x02\x00\xff", 17);
    engine->blocks[kMidi] = QByteArray("midi payload");
    engine->blocks[kPreset] = QByteArray(5000, 'p'); // past the small-block size
}

// Appends the lowest byte first. The value is made unsigned before the shift, so negative numbers
// keep their bit pattern: -5 becomes FB FF FF FF.
void put32(std::vector<char>& bytes, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF));
}

tresult readInto(IComponent* component, const std::vector<char>& bytes)
{
    MemoryStream stream(bytes);
    return component->setState(&stream);
}

TEST(Vst3State, RestoringASavedStateGivesBackEveryValueAndChunk)
{
    RecordingHost host;
    Instance source(host);
    fillInstance(source, 0.3f);
    const std::vector<char> saved = saveState(source.processor);

    Instance target(host);
    fillInstance(target, 0.8f);
    // fillInstance puts the same blocks into both instances, so they are removed here; otherwise
    // the comparison below would pass without anything being read.
    target.engine()->blocks.clear();
    ASSERT_EQ(readInto(target.processor, saved), kResultOk);
    for (int i = 0; i < SynthDSP::kParameterCount; ++i) {
        const float a = source.router()->getParameter(i);
        const float b = target.router()->getParameter(i);
        // Compares the bits, which is stricter than a float comparison: a state must not round.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(float)), 0) << i;
    }
    for (int id : {kChunk, kMidi, kPreset})
        EXPECT_EQ(target.engine()->blocks[id], source.engine()->blocks[id]);
    EXPECT_EQ(target.engine()->sessions, 1);
    EXPECT_EQ(target.engine()->completions, 1);
    // Saving the restored instance must give the same bytes, which covers the order and lengths of
    // the blocks as well as their content.
    EXPECT_EQ(saveState(target.processor), saved);

    // The controller writes the same stream, and reads it without 'sess'.
    MemoryStream fromController;
    ASSERT_EQ(source.controller->getState(&fromController), kResultOk);
    EXPECT_EQ(fromController.bytes(), saved);
    // A third base, so the values restored by the processor's read are gone and the controller's
    // read has to bring them back.
    fillInstance(target, 0.1f);
    MemoryStream toController(saved);
    ASSERT_EQ(target.controller->setState(&toController), kResultOk);
    // Still 1 from the processor's read, while completions goes up to 2: the controller finishes a
    // read but starts no session.
    EXPECT_EQ(target.engine()->sessions, 1);
    EXPECT_EQ(target.engine()->completions, 2);
    EXPECT_EQ(saveState(target.processor), saved);
}

TEST(Vst3State, TruncatedOrForeignStateIsRefusedAndChangesNothing)
{
    RecordingHost host;
    Instance source(host);
    fillInstance(source, 0.3f);
    const std::vector<char> saved = saveState(source.processor);
    // Where the values end and the first block's length field begins. The cases below are cut or
    // patched relative to this point.
    const size_t valuesEnd = 4 + 4 * SynthDSP::kParameterCount;

    auto cut = [&](size_t length) { return std::vector<char>(saved.begin(), saved.begin() + static_cast<long>(length)); };
    // Swaps the leading count and keeps the rest, so the count no longer fits the data behind it.
    auto withCount = [&](std::int32_t count) {
        std::vector<char> bytes;
        put32(bytes, count);
        bytes.insert(bytes.end(), saved.begin() + 4, saved.end());
        return bytes;
    };
    // Keeps the values, writes another length for the first block and skips the four bytes it
    // replaces.
    auto withFirstLength = [&](std::int32_t length) {
        std::vector<char> bytes(saved.begin(), saved.begin() + static_cast<long>(valuesEnd));
        put32(bytes, length);
        bytes.insert(bytes.end(), saved.begin() + static_cast<long>(valuesEnd) + 4, saved.end());
        return bytes;
    };
    // Each row breaks the stream at another place. "values cut" keeps 16 bytes, the count and
    // three values; "length field cut" keeps two of four length bytes; "block cut" keeps the
    // length and six bytes of data. 1 << 24 claims 16 MB, far more than is there.
    const struct
    {
        const char* name;
        std::vector<char> bytes;
    } cases[] = {
        {"empty", {}},
        {"half a count", cut(2)},
        {"values cut", cut(4 + 4 * 3)},
        {"length field cut", cut(valuesEnd + 2)},
        {"block cut", cut(valuesEnd + 10)},
        {"last block cut", cut(saved.size() - 1)},
        {"negative count", withCount(-1)},
        {"huge count", withCount(0x7FFFFFFF)},
        {"negative length", withFirstLength(-5)},
        {"length past the end", withFirstLength(1 << 24)},
        {"wrapped header without data", std::vector<char>{'V', 's', 't', 'W'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new target for each case, so the counters start at zero and one case cannot hide the
        // damage of another.
        Instance target(host);
        fillInstance(target, 0.8f);
        const std::vector<char> before = saveState(target.processor);
        EXPECT_EQ(readInto(target.processor, c.bytes), kResultFalse);
        MemoryStream forController(c.bytes);
        EXPECT_EQ(target.controller->setState(&forController), kResultFalse);
        // Both counters stay at zero after two attempts, so a bad stream has to be refused before
        // any of it is applied.
        EXPECT_EQ(target.engine()->sessions, 0);
        EXPECT_EQ(target.engine()->completions, 0);
        EXPECT_EQ(saveState(target.processor), before);
    }
}

TEST(Vst3State, AStateEndingAfterItsValuesAppliesTheValues)
{
    RecordingHost host;
    Instance source(host);
    fillInstance(source, 0.3f);
    const std::vector<char> saved = saveState(source.processor);
    Instance target(host);
    fillInstance(target, 0.8f);
    // Ends exactly where the first length field would start. That is a complete state, whereas two
    // bytes more are refused in the test above.
    const std::vector<char> valuesOnly(saved.begin(), saved.begin() + 4 + 4 * SynthDSP::kParameterCount);
    ASSERT_EQ(readInto(target.processor, valuesOnly), kResultOk);
    // Index 2 separates the two clearly: 0.3 + 0.125 = 0.425 from the source against 0.925 in the
    // target.
    EXPECT_FLOAT_EQ(target.router()->getParameter(2), source.router()->getParameter(2));
    EXPECT_EQ(target.engine()->blocks[kMidi], QByteArray("midi payload")); // untouched
    EXPECT_EQ(target.engine()->completions, 1);
}

TEST(Vst3State, WrappedStatesAreReadFromTheSameOffsetByProcessorAndController)
{
    RecordingHost host;
    Instance source(host);
    fillInstance(source, 0.3f);
    const std::vector<char> saved = saveState(source.processor);

    // A header tag at the start, the state from `stateAt` on.
    struct Case
    {
        const char* tag;
        size_t stateAt;
        std::vector<char> bytes;
    };
    std::vector<Case> cases = {{"VstW", 192, {}}, {"CcnK", 76, {}}};
    for (Case& c : cases) {
        // The header is all zeros apart from its four-byte tag, so the reader can go by nothing
        // else to find the offset.
        c.bytes.assign(c.stateAt, 0);
        std::memcpy(c.bytes.data(), c.tag, 4);
        c.bytes.insert(c.bytes.end(), saved.begin(), saved.end());
    }
    for (const Case& c : cases) {
        for (bool useController : {false, true}) {
            SCOPED_TRACE(std::string(c.tag) + (useController ? " controller" : " processor"));
            Instance target(host);
            fillInstance(target, 0.8f);
            target.engine()->blocks.clear();
            MemoryStream stream(c.bytes);
            // The cast selects the component's setState on the processor, the one a host would
            // call.
            const tresult result = useController ? target.controller->setState(&stream)
                                                 : static_cast<IComponent*>(target.processor)->setState(&stream);
            ASSERT_EQ(result, kResultOk);
            EXPECT_EQ(saveState(target.processor), saved);
        }
    }

    // Too short for the header it announces: refused whole.
    for (const char* tag : {"CcnK", "VstW"}) {
        SCOPED_TRACE(tag);
        // 40 bytes hold the tag but are fewer than the 76 and the 192 at which the two kinds of
        // state begin.
        std::vector<char> bytes(40, 0);
        std::memcpy(bytes.data(), tag, 4);
        Instance target(host);
        fillInstance(target, 0.8f);
        const std::vector<char> before = saveState(target.processor);
        EXPECT_EQ(readInto(target.processor, bytes), kResultFalse);
        EXPECT_EQ(saveState(target.processor), before);
    }
}

} // namespace
} // namespace vst3test

namespace vst3test {
namespace {

// The editor's block sits between the 'midi' block and the Router's chunks.
std::vector<char> editorBlockOf(const std::vector<char>& state)
{
    // Reverse of put32. The unsigned char cast stops bytes above 0x7F from spreading their sign
    // into the upper bits, and at() throws instead of reading past the end.
    auto get32 = [&](size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(static_cast<unsigned char>(state.at(at + size_t(i)))) << (8 * i);
        return static_cast<std::int32_t>(v);
    };
    // Steps over the count and the values, then over two blocks with their length fields. With 10
    // values the first length is at 4 + 40 = 44, and a block of 17 bytes there puts the next one
    // at 65.
    size_t at = 4 + 4 * size_t(get32(0));
    for (int block = 0; block < 2; ++block)
        at += 4 + size_t(get32(at));
    const std::int32_t length = get32(at);
    return std::vector<char>(state.begin() + long(at + 4), state.begin() + long(at + 4) + length);
}

} // namespace

TEST(Vst3State, TheEditorsPageTravelsWithTheState)
{
    RecordingHost host;
    Instance instance(host);
    Editor* editor = instance.plugin()->editor();
    ASSERT_NE(editor, nullptr);
    CFoundryController* controller = editor->controller();
    ASSERT_EQ(controller->currentActionName(), "MainPage"); // open without any window
    const std::vector<char> saved = saveState(instance.processor);
    const std::vector<char> block = editorBlockOf(saved);
    ASSERT_FALSE(block.empty());
    int size = 0;
    // Returns a pointer and writes the length to size; the comparison copies the bytes at once and
    // needs no terminator.
    const char* own = editor->saveState(&size);
    EXPECT_EQ(block, std::vector<char>(own, own + size));

    // The controller reads the stream over the editor's block.
    controller->openPage(QString());
    MemoryStream toController(saved);
    ASSERT_EQ(instance.controller->setState(&toController), kResultOk);
    EXPECT_EQ(controller->currentPage(), nullptr);
    // A preset keeps the page as it is; a project state opens its page.
    MemoryStream preset(saved);
    // The second argument tells a preset (true) from a project (false). Each read gets a stream of
    // its own, because reading moves the position.
    ASSERT_EQ(instance.processor->readState(&preset, true), kResultOk);
    EXPECT_EQ(controller->currentPage(), nullptr);
    MemoryStream project(saved);
    ASSERT_EQ(instance.processor->readState(&project, false), kResultOk);
    EXPECT_NE(controller->currentPage(), nullptr);
    EXPECT_EQ(controller->currentActionName(), "MainPage");
}

} // namespace vst3test
