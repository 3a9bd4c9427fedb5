/*
 * Loads kits and instruments through ZokaContent and checks which parameters and data items reach
 * the nodes it watches. The fixture mounts the test archive, then registers one node that stores
 * parameters and items and another that notes the ids sent to it. A load finds its file by a key,
 * turns value lines into parameters and byte lines into items; the tests compare the result with a
 * marker value set beforehand, so a skipped write shows as clearly as a wrong one. Format cases
 * build the instrument text in memory and pass it straight to loadInstrument.
 */
#include "ProductTestSupport.h"

#include "engine/core/FourCC.h"
#include "engine/core/vxDSP.h"
#include "product/ZokaContent.h"
#include "streams/StreamManager.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstring>
#include <map>
#include <vector>

using namespace producttest;

namespace {

// Parameter p of voice v has the id kPad * v + p, and item k of voice v the id kFirstItem + kItems
// * v + k. The strides come from ZokaContent, while the relative indices below are written out by
// hand.
constexpr int kPad = ZokaContent::kPadParameterStride;
constexpr int kFirstItem = ZokaContent::kFirstPadItem;
constexpr int kItems = ZokaContent::kPadItemStride;
// Pad-relative indices of the voice's mixer settings and of mute and solo.
constexpr int kAdjuster = 17, kLevel = 39, kPan = 40, kDecay = 44, kTune = 53, kMute = 7, kSolo = 8;
// Pad items.
constexpr int kWaveInfo1 = 0, kWave1 = 1, kView1 = 2, kName1 = 3, kPitchCurve1 = 4, kWave2 = 8, kAmpCurve2 = 13;
// On voice 0 this slot is where the kit name is stored, so the tests treat a write there
// differently from one on other voices.
constexpr int kLastPreset = 14;

// Stands in for the drum module: its parameter and data-item layout.
class DrumModuleLayout : public vxDSP
{
public:
    static constexpr int kParameterCount = 1543;

    DrumModuleLayout() : vxDSP(nullptr, nullptr)
    {
        for (int i = 0; i < kParameterCount; ++i)
            m_table[i] = {i, nullptr, 0, 0.0f, "p", nullptr, nullptr, 0, nullptr};
        setParameterTable(m_table, kParameterCount, kParameterCount);
        // The table has to be set before this loop, as the parameters it fills are the ones the
        // table declares.
        for (int i = 0; i < kParameterCount; ++i)
            setParameter(i, kUntouched);
    }

    bool setData(int id, const void* data, int length) override
    {
        // The bytes are copied, so the caller's buffer may go away afterwards. Null data is stored
        // as an empty item whatever length comes with it.
        items[id] = QByteArray(static_cast<const char*>(data), data ? length : 0);
        // Counted apart from the contents, because looking up a missing id in items with []
        // creates an empty entry. Ask writes.count whether something was really stored.
        ++writes[id];
        return true;
    }
    const void* getData(int id, int* length) override
    {
        auto it = items.find(id);
        if (it == items.end()) {
            *length = 0;
            return nullptr;
        }
        *length = it->second.size();
        // The pointer leads into the stored array and holds until that item is written again or
        // removed.
        return it->second.constData();
    }

    float pad(int voice, int p) { return getParameter(kPad * voice + p); }
    // Reading an id that was never written gives an empty array and also adds it to items, so a
    // check that items is empty has to come before any call of this.
    QByteArray item(int voice, int k) { return items[kFirstItem + kItems * voice + k]; }

    // Exact in a float (15/16) and out of reach of the loaded values: the bases 0, 0.1 and 0.5
    // plus at most 0.081, and the 1.0 of the length switch.
    static constexpr float kUntouched = 0.9375f;
    std::map<int, QByteArray> items;
    std::map<int, int> writes;

private:
    vxParameterInfo m_table[kParameterCount];
};

// Notes the ids in order of arrival and answers false, so a test can compare the complete list of
// messages sent to the second node.
class Recorder : public vxDSP
{
public:
    Recorder() : vxDSP(nullptr, nullptr) {}
    bool setData(int id, const void*, int) override
    {
        ids.push_back(id);
        return false;
    }
    std::vector<int> ids;
};

class ContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mountTestContent());
        content.watchSyn(&syn);
        content.watchDsp(&dsp);
    }

    // The value line k of a test instrument with base b.
    static float lineValue(float base, int k) { return base + static_cast<float>(k) / 1000.0f; }

    // Both nodes are declared before content and are therefore destroyed after it, so content
    // never outlives a node it still watches here.
    DrumModuleLayout syn;
    Recorder dsp;
    ZokaContent content;
};

QStringList names(const std::vector<CInfo*>* entries)
{
    // Keeps the order of the entries, which the folder test relies on. The list must not be null;
    // callers assert that first.
    QStringList list;
    for (CInfo* info : *entries)
        list << QString::fromStdString(info->name());
    return list;
}

} // namespace

TEST(ContentMount, FindsTheArchiveOnlyWhereItIs)
{
    ZokaContent content;
    EXPECT_EQ(content.settingsKey(), QStringLiteral("Content"));
    const QString empty = QDir::tempPath() + QStringLiteral("/no-content-here/");
    EXPECT_FALSE(content.mount(empty));
    EXPECT_TRUE(content.mount(contentLocation()));
    EXPECT_NE(CStreamManager::instance()->findMount("$Zoka"), nullptr);
}

TEST(ContentNames, TwoDigitPrefixIsDroppedOnlyBeforeWhiteSpace)
{
    // The prefix goes when exactly two digits are followed by white space and something is left
    // over: "12 X" gives "X", but "12 " stays as it is. Digits and blanks count in the Unicode
    // sense, as the Arabic digits and the no-break space show.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"05 Electro", "Electro"},   {"05 Electro.xml", "Electro.xml"}, {"5 Snare", "5 Snare"},
        {"Plain", "Plain"},          {"12 ", "12 "},                    {"12 X", "X"},
        {"12\tTab", "Tab"},          {"1a Word", "1a Word"},            {"123 Word", "123 Word"},
        {"\u0661\u0662 Arabic", "Arabic"}, {"07\u00a0Nbsp", "Nbsp"},    {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zokaWithoutNumberPrefix(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ContentNames, FoldersAndKeys)
{
    EXPECT_EQ(zokaContentFolder(-1), QStringLiteral("$Zoka/Kits"));
    EXPECT_EQ(zokaContentFolder(0), QStringLiteral("$Zoka/Instruments/01 Kick"));
    EXPECT_EQ(zokaContentFolder(9), QStringLiteral("$Zoka/Instruments/10 Crash"));
    EXPECT_TRUE(zokaContentFolder(10).isEmpty());
    EXPECT_TRUE(zokaContentFolder(-2).isEmpty());
    // The folder index takes the last two characters of a key: -1 fills both, while 3 is padded to
    // " 3". That is why the kit key has no blank before its index.
    EXPECT_EQ(zokaItemKey(QStringLiteral("05 Electro.xml"), -1), QStringLiteral("05 Electro.xml-1"));
    EXPECT_EQ(zokaItemKey(QStringLiteral("01 Deep"), 3), QStringLiteral("01 Deep 3"));
}

TEST_F(ContentTest, FoldersListTheirEntriesInArchiveOrder)
{
    const std::vector<CInfo*>* kits = content.openFolder(-1);
    ASSERT_NE(kits, nullptr);
    EXPECT_EQ(names(kits), QStringList({"05 Electro.xml", "07 Odd.xml"}));
    const std::vector<CInfo*>* crash = content.openFolder(9);
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(names(crash), QStringList({"01 Deep", "02 Thin"}));
    EXPECT_EQ(content.openFolder(10), nullptr);
}

TEST_F(ContentTest, WholeKitSetsEveryVoiceAndPublishesNames)
{
    content.loadItem(-1, QStringLiteral("05 Electro.xml-1"), true);
    for (int v = 0; v < ZokaContent::kVoiceCount; ++v) {
        SCOPED_TRACE(v);
        EXPECT_FLOAT_EQ(syn.pad(v, 5), lineValue(0.1f, 1));       // line 1: X_Poly
        EXPECT_FLOAT_EQ(syn.pad(v, kLevel), lineValue(0.1f, kLevel - 4));
        EXPECT_FLOAT_EQ(syn.pad(v, kAdjuster), lineValue(0.1f, kAdjuster - 4));
        EXPECT_FLOAT_EQ(syn.pad(v, 85), lineValue(0.1f, 81));     // line 81: last pad parameter
        // Mute and solo have value lines too, 3 and 4 by the same rule, but a load passes over
        // them.
        EXPECT_FLOAT_EQ(syn.pad(v, kMute), DrumModuleLayout::kUntouched);
        EXPECT_FLOAT_EQ(syn.pad(v, kSolo), DrumModuleLayout::kUntouched);
        EXPECT_EQ(syn.item(v, kName1), textItem("Deep"));
        EXPECT_EQ(syn.item(v, kWave1), textItem(("$Zoka/Samples/v" + std::to_string(v) + ".wav").c_str()));
        EXPECT_EQ(syn.writes.count(kFirstItem + kItems * v + kLastPreset), v == 0 ? 1u : 0u)
            << "the last item line is never stored; pad A's holds the kit name";
    }
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Electro"));
    EXPECT_FLOAT_EQ(syn.getParameter(ZokaContent::kLengthOnParameter), 1.0f);
    // Comparing the whole list also proves that the kit load sends this node one message and not
    // one per instrument.
    EXPECT_EQ(dsp.ids, std::vector<int>({nox::fourcc("kitl")}));
}

TEST_F(ContentTest, DefaultKitWayKeepsTheMixerOfEveryVoice)
{
    content.loadItem(-1, QStringLiteral("05 Electro.xml-1"), false);
    for (int v = 0; v < ZokaContent::kVoiceCount; ++v) {
        for (int p : {kAdjuster, kLevel, kPan, kDecay, kTune})
            EXPECT_FLOAT_EQ(syn.pad(v, p), DrumModuleLayout::kUntouched) << v << " " << p;
        EXPECT_FLOAT_EQ(syn.pad(v, 6), lineValue(0.1f, 2));
    }
    // The kit name replaces whatever mark the loads of its instruments left.
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Electro"));
}

TEST_F(ContentTest, KitEntriesOutsideTheVoicesOrMissingLoadNothing)
{
    // Entries that can't be placed are skipped one by one: voice 9 still gets its instrument and
    // the kit its name.
    content.loadItem(-1, QStringLiteral("07 Odd.xml-1"), true);
    EXPECT_FLOAT_EQ(syn.pad(0, 5), lineValue(0.5f, 1)) << "channel 0 and 11 must not reach voice 0";
    EXPECT_FLOAT_EQ(syn.pad(2, 5), DrumModuleLayout::kUntouched);
    EXPECT_FLOAT_EQ(syn.pad(9, 5), lineValue(0.5f, 1));
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Odd"));
}

TEST_F(ContentTest, SingleInstrumentKeepsTheMixerAndMarksTheKitOnce)
{
    content.loadItem(-1, QStringLiteral("05 Electro.xml-1"), true);
    const float level = syn.pad(0, kLevel);
    content.loadItem(0, QStringLiteral("02 Thin 0"), false);
    EXPECT_FLOAT_EQ(syn.pad(0, kLevel), level);
    EXPECT_FLOAT_EQ(syn.pad(0, 5), lineValue(0.5f, 1));
    EXPECT_EQ(syn.item(0, kName1), textItem("Thin"));
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Electro (*)"));
    // A second change to the same kit must not add a second mark to the name.
    content.loadItem(0, QStringLiteral("Plain 0"), false);
    EXPECT_EQ(syn.item(0, kName1), textItem("Plain"));
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Electro (*)"));
}

TEST_F(ContentTest, InstrumentGoesToTheChosenVoiceFromTheKeysFolder)
{
    // Extended menu: the Crash folder's file into the Kick voice.
    content.loadItem(0, QStringLiteral("02 Thin 9"), true);
    EXPECT_FLOAT_EQ(syn.pad(0, 5), lineValue(0.5f, 1));
    EXPECT_EQ(syn.item(0, kWave1), textItem("$Zoka/Samples/v9.wav"));
    EXPECT_FLOAT_EQ(syn.pad(9, 5), DrumModuleLayout::kUntouched);
}

TEST_F(ContentTest, BadKeysAndNonInstrumentsChangeNothingButLengthOn)
{
    // Length-on separates two kinds of failure: it is set once a file was found, even if its text
    // is then refused, and stays untouched when the key is bad or the file is missing.
    const struct
    {
        int folder;
        const char* key;
        bool lengthOn;
    } cases[] = {
        {0, "03 Text 0", true},      // not an instrument file
        {0, "01 Deep x", false},     // no folder index
        {0, "01 Deep12", false},     // folder index out of range
        {0, "0", false},             // too short
        {0, "09 Missing 0", false},  // no such file
        {5, "05 Electro.xml-1", true}, // a kit file is no instrument
    };
    for (const auto& c : cases) {
        DrumModuleLayout fresh;
        content.watchSyn(&fresh);
        content.loadItem(c.folder, QString::fromUtf8(c.key), true);
        EXPECT_FLOAT_EQ(fresh.pad(0, 5), DrumModuleLayout::kUntouched) << c.key;
        EXPECT_TRUE(fresh.items.empty()) << c.key;
        EXPECT_FLOAT_EQ(fresh.getParameter(ZokaContent::kLengthOnParameter),
                        c.lengthOn ? 1.0f : DrumModuleLayout::kUntouched)
            << c.key;
        // The local node is about to be destroyed, so content is turned back to the fixture's node
        // first.
        content.watchSyn(&syn);
    }
}

TEST_F(ContentTest, OldAndNewFormatsPlaceTheirFirstDataLine)
{
    // The same single line lands in item 1 under V1.0 and in item 0 under V1.1. The write counts
    // show that the other slot was not even cleared.
    const QByteArray first = byteLine(textItem("first"));
    content.loadInstrument(QString::fromUtf8(instrumentFile("kDMPData V1.0", instrumentValues(0), {first})), 1,
                           "a", true);
    EXPECT_EQ(syn.item(1, kWave1), textItem("first"));
    EXPECT_EQ(syn.writes.count(kFirstItem + kItems + kWaveInfo1), 0u);
    content.loadInstrument(QString::fromUtf8(instrumentFile("kDMPData V1.1", instrumentValues(0), {first})), 2,
                           "b", true);
    EXPECT_EQ(syn.item(2, kWaveInfo1), textItem("first"));
    EXPECT_EQ(syn.writes.count(kFirstItem + kItems * 2 + kWave1), 0u);
}

TEST_F(ContentTest, EmptyDataLineClearsWhatTheLastInstrumentLeft)
{
    // Layer B of the first instrument plays a wave; the next one has none.
    std::vector<QByteArray> withSecond(13, byteLine(textItem("x")));
    // Under V1.1 the data lines start at item 0, so an index into this vector is also the item
    // number.
    withSecond[kWave2] = byteLine(textItem("$Zoka/Samples/second.wav"));
    content.loadInstrument(QString::fromUtf8(instrumentFile("kDMPData V1.1", instrumentValues(0), withSecond)), 0,
                           "a", true);
    ASSERT_EQ(syn.item(0, kWave2), textItem("$Zoka/Samples/second.wav"));
    // Fourteen empty lines cover items 0 to 13. They have to be written and not skipped, or the
    // wave of the previous instrument would go on playing.
    std::vector<QByteArray> empty(14, QByteArray());
    content.loadInstrument(QString::fromUtf8(instrumentFile("kDMPData V1.1", instrumentValues(0), empty)), 0, "b",
                           true);
    EXPECT_EQ(syn.item(0, kWave2), textItem(""));
    EXPECT_EQ(syn.item(0, kView1), textItem(""));
    EXPECT_EQ(syn.item(0, kPitchCurve1), onePointCurve(0.5f)) << "an empty curve is the one-point default";
}

TEST_F(ContentTest, MalformedLinesAreRefusedWithinTheirLine)
{
    QByteArray swapped = onePointCurve(0.25f);
    // Reverses each four-byte word in place; this needs a curve whose size is a multiple of four.
    for (int i = 0; i < swapped.size(); i += 4)
        std::reverse(swapped.begin() + i, swapped.begin() + i + 4);
    // Fields are decimal numbers ended by a blank, and the low eight bits become the byte: 321 is
    // 256 + 65 and gives 0x41, -1 gives 0xff. A refused text line writes nothing, whereas a
    // refused curve falls back to the default. The wrong count is a curve that announces 2 points
    // and brings one.
    const struct
    {
        const char* what;
        QByteArray line;
        int item;
        QByteArray expected; // empty: the item is left as it was
    } cases[] = {
        {"letters in a field", "65 6x6 67 ", kWave1, {}},
        {"sign only", "65 - ", kWave1, {}},
        {"number too large for any integer", "65 99999999999999999999999 ", kWave1, {}},
        {"decimal point", "65 6.5 ", kWave1, {}},
        {"low eight bits", "321 -1 ", kWave1, QByteArray("\x41\xff", 2)},
        {"double blank gives 0", "65  66 ", kWave1, QByteArray("A\0B", 3)},
        {"last field is never a byte", "65 66", kWave1, QByteArray("A", 1)},
        {"curve of a wrong count", byteLine(QByteArray("\x02\0\0\0\0\0\0\x3f", 8)), kPitchCurve1,
         onePointCurve(0.5f)},
        {"curve of a ragged length", "1 0 0 0 0 0 ", kPitchCurve1, onePointCurve(0.5f)},
        {"curve in the other byte order", byteLine(swapped), kPitchCurve1, onePointCurve(0.25f)},
    };
    for (const auto& c : cases) {
        DrumModuleLayout fresh;
        content.watchSyn(&fresh);
        std::vector<QByteArray> lines(14, byteLine("z"));
        lines[c.item] = c.line;
        content.loadInstrument(QString::fromUtf8(instrumentFile("kDMPData V1.1", instrumentValues(0), lines)), 0,
                               "a", true);
        EXPECT_EQ(fresh.item(0, c.item), c.expected) << c.what;
        // Other items get exactly their own line.
        EXPECT_EQ(fresh.item(0, kWaveInfo1), QByteArray("z")) << c.what;
        EXPECT_EQ(fresh.item(0, kWave2), QByteArray("z")) << c.what;
        content.watchSyn(&syn);
    }
}

TEST_F(ContentTest, ValueLinesWithoutANumberLeaveTheirParameter)
{
    std::vector<float> values = instrumentValues(0.0f);
    QByteArray text = instrumentFile("kDMPData V1.1", values, {});
    // The format line is lines[0], so lines[k] is value line k and belongs to pad parameter k + 4.
    QList<QByteArray> lines = text.split('\n');
    lines[1] = "";           // X_Poly
    lines[2] = "nan";        // pad parameter 6
    lines[3] = "  0.25xyz";  // leading blanks, trailing junk
    lines[4] = "7";          // out of range: clamped
    content.loadInstrument(QString::fromUtf8(lines.join('\n')), 3, "a", true);
    EXPECT_FLOAT_EQ(syn.pad(3, 5), DrumModuleLayout::kUntouched);
    EXPECT_FLOAT_EQ(syn.pad(3, 6), DrumModuleLayout::kUntouched);
    EXPECT_FLOAT_EQ(syn.pad(3, 7 + 0), DrumModuleLayout::kUntouched) << "mute is never set";
    EXPECT_FLOAT_EQ(syn.pad(3, 9), lineValue(0.0f, 5));
}

TEST_F(ContentTest, OscLinesDropTheLastLine)
{
    std::vector<QByteArray> lines(15, byteLine("z"));
    lines[kLastPreset] = "Osc1";
    lines.push_back(byteLine("late"));
    QByteArray text = instrumentFile("kDMPData V1.1", instrumentValues(0), lines);
    text.chop(1); // the line after "Osc1" is the file's last
    content.loadInstrument(QString::fromUtf8(text), 4, "a", true);
    // The single byte "z" can't be a curve, so item 13 holds the default; this shows that the
    // lines before "Osc1" were still handled.
    EXPECT_EQ(syn.item(4, kAmpCurve2), onePointCurve(0.5f));
    EXPECT_EQ(syn.writes.count(kFirstItem + kItems * 4 + kLastPreset), 0u);
}

TEST_F(ContentTest, RenameKitWalksTheVoices)
{
    content.loadItem(-1, QStringLiteral("05 Electro.xml-1"), true);
    content.loadItem(1, QStringLiteral("02 Thin 1"), true);
    // Each call takes the name of the next voice, starting at voice 0: Deep, then Thin from voice
    // 1, then Deep from voice 2, which leaves 3 as the next.
    content.renameKit();
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Deep (*)"));
    content.renameKit();
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Thin (*)"));
    content.renameKit();
    EXPECT_EQ(syn.items[ZokaContent::kKitNameId], textItem("Deep (*)"));
    EXPECT_EQ(content.nextRenameVoice(), 3);
}

TEST_F(ContentTest, GoneNodesAreLeftAlone)
{
    {
        // Made with new because release() ends its life. Watching does not keep a node alive:
        // syn() has to be null afterwards.
        auto* doomed = new DrumModuleLayout;
        content.watchSyn(doomed);
        doomed->release();
    }
    EXPECT_EQ(content.syn(), nullptr);
    // Nothing is compared from here on; the load and the rename pass by running through without a
    // node to write to.
    content.loadItem(-1, QStringLiteral("05 Electro.xml-1"), true);
    content.renameKit();
}
