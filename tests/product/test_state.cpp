/*
 * Saves state from one plug-in instance, loads it back or into another, and compares parameters,
 * data items and chunk bytes. Edits reach the sequencer as part 0 and the drum module as part 1,
 * while host-level values go through the router. Some cases use the fixture's chunk calls; others
 * hand payloads straight to the DSP's setData, so that damaged bytes can be built by hand. When a
 * chunk is taken relative to the edits matters, because the stored bytes are the reference for
 * what a load has to bring back.
 */
#include "ProductFixture.h"
#include "ProductTestSupport.h"

#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaPlugin.h"
#include "gui/Dialogs.h"
#include "shell/DataStream.h"
#include "shell/Router.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>

using namespace producttest;

namespace {

const int kChnk = nox::fourcc("chnk");
const int kChna = nox::fourcc("chna");
const int kMidi = nox::fourcc("midi");
// Parameter indices within the sequencer part, meant for setSeq; the same number given to setSyn
// would address a drum module parameter.
constexpr int kSync = 6;
constexpr int kChaining = 31;
constexpr int kSwing = 4;
// A data item id on the drum module, not a parameter index. It is 1301 + 14, so the item loop of
// the round trip covers it too.
constexpr int kKitName = 1315;
constexpr float kSyncOff = 1.0f; // third of "Beat|16th|Off"
constexpr float kSyncBeat = 0.0f;

QByteArray payload(const char* data, int length) { return QByteArray(data, length); }

// Asks the DSP directly and copies the bytes out at once, so the result does not depend on the
// returned pointer staying valid. A null answer becomes an empty array.
QByteArray dspChunk(ZokaDSP* dsp, int id)
{
    int length = 0;
    const void* data = dsp->getData(id, &length);
    return data ? payload(static_cast<const char*>(data), length) : QByteArray();
}

// Each block is written as a 32-bit big-endian length followed by its bytes, sequencer first. The
// order is part of the format: the refusal cases swap it on purpose.
QByteArray partsPayload(const QByteArray& seq, const QByteArray& syn)
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << seq << syn;
    return bytes;
}

// Returns two entries whatever the input, since a failed read leaves its array empty; callers can
// index 0 and 1 but must check for emptiness.
std::vector<QByteArray> blocksOf(const QByteArray& bytes)
{
    QDataStreamQt43 stream(bytes);
    QByteArray a, b;
    stream >> a >> b;
    return {a, b};
}

void setSeq(Instance& instance, int index, float value) { instance.patch()->setPartParameter(0, index, value); }
void setSyn(Instance& instance, int index, float value) { instance.patch()->setPartParameter(1, index, value); }

// Cuts the item at its first zero byte, bounded by the reported length, so terminators or padding
// do not take part in comparisons.
QByteArray kitName(Instance& instance)
{
    int length = 0;
    const auto* data = static_cast<const char*>(instance.syn()->getData(kKitName, &length));
    return data && length > 0 ? QByteArray(data, static_cast<int>(strnlen(data, size_t(length)))) : QByteArray();
}

} // namespace

TEST(ProductState, PartsRoundTripThroughTheHostState)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance source;
    setSeq(source, kSwing, 0.8f);
    setSeq(source, 19, 1.0f); // Kick mute
    // Parameter 39 of the fourth pad: pads are 81 parameters apart, so this is index 282.
    setSyn(source, 39 + 81 * 3, 0.25f);
    const QByteArray kit = textItem("Mine");
    source.syn()->setData(kKitName, kit.constData(), kit.size());
    const QByteArray stored = source.chunk(kChnk);

    Instance target;
    ASSERT_TRUE(target.setChunk(kChnk, stored));
    for (int i = 0; i < source.seq()->getParameterCount(true); ++i)
        EXPECT_FLOAT_EQ(target.seq()->getParameter(i), source.seq()->getParameter(i)) << "seq " << i;
    for (int i = 0; i < source.syn()->getParameterCount(true); ++i)
        EXPECT_FLOAT_EQ(target.syn()->getParameter(i), source.syn()->getParameter(i)) << "syn " << i;
    // Walks 16 groups of 15 item ids, 1301 to 1540.
    for (int id = 1301; id < 1301 + 15 * 16; ++id) {
        int a = 0, b = 0;
        const void* from = source.syn()->getData(id, &a);
        const void* to = target.syn()->getData(id, &b);
        ASSERT_EQ(a, b) << "item " << id;
        // Skips the content of offsets 2 and 9 in each group, as 9 % 7 is also 2; ids 1303 and
        // 1310 are the first two. Their sizes are still compared above. Offset 14, the kit name in
        // the first group, gives 0 and is compared.
        if (a > 0 && (id - 1301) % 15 % 7 != 2) { // views carry the sample's frame count only
            EXPECT_EQ(std::memcmp(from, to, size_t(a)), 0) << "item " << id;
        }
    }
    EXPECT_EQ(kitName(target), QByteArray("Mine")) << "a stored kit name keeps the default kit away";
}

TEST(ProductState, BlocksAreTheTwoPartsWithTheirZeroBytes)
{
    Instance instance;
    const std::vector<QByteArray> blocks = blocksOf(dspChunk(instance.dsp, kChnk));
    for (int part = 0; part < 2; ++part) {
        const QByteArray& block = blocks[static_cast<size_t>(part)];
        // Has to stop the test here, because back() on an empty array is undefined.
        ASSERT_FALSE(block.isEmpty());
        EXPECT_EQ(block.back(), '\0');
        // Together with the line above this allows exactly one zero byte, the last one.
        EXPECT_EQ(strnlen(block.constData(), size_t(block.size())), size_t(block.size() - 1));
        EXPECT_TRUE(block.contains(part == 0 ? "Type=\"SimpleDrumSequencer\"" : "Type=\"DrumModule\"")) << block.left(200).constData();
    }
}

TEST(ProductState, SyncAndChainingFollowOnlyTheMidiChunk)
{
    Instance source;
    setSeq(source, kSync, kSyncOff);
    setSeq(source, kChaining, 1.0f);
    const QByteArray parts = source.chunk(kChnk);
    const QByteArray midi = source.chunk(kMidi);

    Instance target;
    // The target starts from the opposite of both source values, so a parts chunk that carried
    // either of them would show.
    setSeq(target, kSync, kSyncBeat);
    setSeq(target, kChaining, 0.0f);
    ASSERT_TRUE(target.setChunk(kChnk, parts));
    EXPECT_FLOAT_EQ(target.seq()->getParameter(kSync), kSyncBeat);
    EXPECT_FLOAT_EQ(target.seq()->getParameter(kChaining), 0.0f);
    ASSERT_TRUE(target.setChunk(kMidi, midi));
    EXPECT_FLOAT_EQ(target.seq()->getParameter(kSync), kSyncOff);
    EXPECT_FLOAT_EQ(target.seq()->getParameter(kChaining), 1.0f);

    // Raw payloads: two floats, missing ones read as 0.
    const struct
    {
        // Floats are big-endian: 3f800000 is 1.0 and 3f000000 is 0.5. The second row ends after
        // one float and the third holds none.
        QByteArray bytes;
        float sync;
        float chaining;
    } cases[] = {
        {QByteArray::fromHex("3f80000000000000"), 1.0f, 0.0f},
        {QByteArray::fromHex("3f000000"), 0.5f, 0.0f},
        {QByteArray(), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        setSeq(target, kSync, 0.5f);
        // Chaining starts at 1 while every row expects 0, so a missing float must really be
        // written as 0 and not just skipped.
        setSeq(target, kChaining, 1.0f);
        EXPECT_TRUE(target.dsp->setData(kMidi, c.bytes.constData(), c.bytes.size()));
        EXPECT_FLOAT_EQ(target.seq()->getParameter(kSync), c.sync) << c.bytes.toHex().constData();
        EXPECT_FLOAT_EQ(target.seq()->getParameter(kChaining), c.chaining) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(dspChunk(target.dsp, kMidi).size(), 8);
}

TEST(ProductState, StateWithoutKitNameLoadsTheDefaultKit)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance source;
    const QByteArray parts = dspChunk(source.dsp, kChnk);
    Instance target;
    // The payload read under chnk is handed over under the id chna, so this covers loading by the
    // second id.
    ASSERT_TRUE(target.dsp->setData(kChna, parts.constData(), parts.size()));
    EXPECT_EQ(kitName(target), QByteArray("Electro"));
}

TEST(ProductState, RefusedBlocksLeaveTheirPartAndReportFailureOnlyWhenBothGo)
{
    Instance instance;
    // Taken before the edits below, so these blocks hold swing 0.35 and drum parameter 39 at 0.6,
    // the values a restored part must show.
    const std::vector<QByteArray> good = blocksOf(dspChunk(instance.dsp, kChnk));
    setSeq(instance, kSwing, 0.9f);
    setSyn(instance, 39, 0.1f);
    const QByteArray kit = textItem("Kept");
    instance.syn()->setData(kKitName, kit.constData(), kit.size());
    const struct
    {
        // One accepted block is enough for a true answer. Two bytes cannot even hold a length, and
        // 7fffffff announces 2147483647 bytes with only one following.
        const char* what;
        QByteArray bytes;
        bool answer;
        bool seqRestored;
        bool synRestored;
    } cases[] = {
        {"swapped blocks", partsPayload(good[1], good[0]), false, false, false},
        {"garbage", partsPayload("<T8Part", "not xml"), false, false, false},
        {"too short", QByteArray("\0\0", 2), false, false, false},
        {"huge length", QByteArray::fromHex("7fffffff00"), false, false, false},
        {"only the sequencer", partsPayload(good[0], "x"), true, true, false},
        {"only the drum module", partsPayload("x", good[1]), true, false, true},
    };
    for (const auto& c : cases) {
        // Set again for each row, so a restore from an earlier row cannot pass for one in this
        // row, and a refused block shows as 0.9 or 0.1 left standing.
        setSeq(instance, kSwing, 0.9f);
        setSyn(instance, 39, 0.1f);
        EXPECT_EQ(instance.dsp->setData(kChnk, c.bytes.constData(), c.bytes.size()), c.answer) << c.what;
        EXPECT_FLOAT_EQ(instance.seq()->getParameter(kSwing), c.seqRestored ? 0.35f : 0.9f) << c.what;
        EXPECT_FLOAT_EQ(instance.syn()->getParameter(39), c.synRestored ? 0.6f : 0.1f) << c.what;
    }
    // The id sess is accepted even with this one-byte payload, while an unknown id is refused.
    EXPECT_TRUE(instance.dsp->setData(nox::fourcc("sess"), "x", 1));
    EXPECT_FALSE(instance.dsp->setData(nox::fourcc("zzzz"), "x", 1));
}

namespace {

// Distance between the same parameter of neighbouring pads; the effect offsets below are relative
// to a pad's first parameter.
constexpr int kPadStride = 81;
constexpr int kFx1On = 15;
constexpr int kFx1Type = 16;
constexpr int kAdjuster = 17;
// Counted in the router's host numbering, one Adjuster per voice from here, so it must not be
// mixed with the pad offsets above.
constexpr int kFirstAdjusterHostIndex = 5;

// Every voice's first effect of a type (voice v takes `first` + v, round the
// list), switched on or off, with its Adjuster away from the default.
void setEffects(Instance& instance, int first)
{
    vxDSP* syn = instance.syn();
    // A kit name keeps the default kit from being loaded over the state.
    const QByteArray kit = textItem("'80s & <Co>");
    syn->setData(kKitName, kit.constData(), kit.size());
    const vxParameterInfo* info = syn->getParameterInfo(kFx1Type);
    ASSERT_TRUE(info && info->type);
    const int types = info->type->getStepCount() + 1;
    for (int v = 0; v < 10; ++v) {
        const int base = kPadStride * v;
        // The modulo keeps the index inside the list when first + v runs past its end, and
        // fromIndex turns it into the parameter value.
        setSyn(instance, base + kFx1Type, info->type->fromIndex(info->type->firstIndex() + (first + v) % types));
        setSyn(instance, base + kFx1On, v % 2 == 0 ? 1.0f : 0.0f);
        // Goes through the router so that the Adjuster rule runs. Values climb from 0.15 for voice
        // 0 to 0.78 for voice 9, never 0, which makes the later move to 0 a real change for each
        // voice.
        instance.router->setParameter(kFirstAdjusterHostIndex + v, 0.15f + 0.07f * v);
        // The Adjuster rule has switched the effect by its type: store the
        // opposite, as a user can by switching it afterwards.
        setSyn(instance, base + kFx1On, v % 2 == 0 ? 1.0f : 0.0f);
    }
}

// Stands in for the file dialogs while it lives: the save dialog returns the name set by the test
// and questions are answered with Yes. The destructor puts the former provider back, so nested
// instances must end in reverse order.
struct ScriptedSave : DialogProvider
{
    ScriptedSave() : previous(setDialogProvider(this)) {}
    ~ScriptedSave() override { setDialogProvider(previous); }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, QFileDialog::Options) override
    {
        return name;
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton) override
    {
        return QMessageBox::Yes;
    }
    void warning(QWidget*, const QString&, const QString&) override {}
    QString name;
    DialogProvider* previous;
};

std::vector<float> hostValues(Instance& instance)
{
    std::vector<float> values;
    for (int i = 0; i < instance.router->getParameterCount(false); ++i)
        values.push_back(instance.router->getParameter(i));
    return values;
}

} // namespace

TEST(ProductState, LoadsKeepTheStoredEffectSwitchesWhateverTheAdjusters)
{
    ScriptedSave dialog;
    // The ten voices take type indices 0 to 9 in the first round and 10 to 19, wrapped, in the
    // second.
    for (int first : {0, 10}) {
        SCOPED_TRACE(first);
        Instance source;
        setEffects(source, first);
        const QByteArray stored = source.chunk(kChnk);
        const std::vector<float> values = hostValues(source);

        // The chunk alone, then the chunk and the host values as a host
        // state brings them.
        Instance target;
        ASSERT_TRUE(target.setChunk(kChnk, stored));
        EXPECT_EQ(target.chunk(kChnk), stored);
        // The bracket marks the values as part of a load. Without it, the Adjuster writes would
        // switch effects by type and overwrite the stored switches, and the chunk comparison after
        // it would fail.
        target.plugin->beginStateLoad();
        for (size_t i = 0; i < values.size(); ++i)
            target.router->setParameter(int(i), values[i]);
        target.plugin->endStateLoad();
        EXPECT_EQ(target.chunk(kChnk), stored);
        EXPECT_EQ(hostValues(target), values);

        // A setting file saved by the preset browser and loaded into a new instance.
        dialog.name = QDir::homePath() + QStringLiteral("/effects-%1.tfx").arg(first);
        // Clears any file from an earlier run, so what is loaded below was written by this save.
        QFile::remove(dialog.name);
        ASSERT_TRUE(source.controller->saveSetting(nullptr));
        Instance loaded;
        loaded.controller->loadItem(0, dialog.name, 0);
        EXPECT_EQ(loaded.chunk(kChnk), stored);
        EXPECT_EQ(hostValues(loaded), values);

        // After the load the rule acts again on a move: Adjuster to 0 turns a
        // Para EQ on, any other type but Tube off.
        vxDSP* syn = loaded.syn();
        for (int v = 0; v < 10; ++v) {
            const int base = kPadStride * v;
            // Reads the type back from the loaded instance, so the expectation follows what was
            // restored, not what setEffects chose.
            const int type = syn->getParameterInfo(base + kFx1Type)->type->toIndex(syn->getParameter(base + kFx1Type));
            loaded.router->setParameter(kFirstAdjusterHostIndex + v, 0.0f);
            EXPECT_FLOAT_EQ(syn->getParameter(base + kFx1On), type == 2 ? 1.0f : 0.0f) << "voice " << v;
        }
    }
}
