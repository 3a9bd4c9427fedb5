/*
 * Checks how a patch and its parts are read from XML text and written back. Whole documents go in
 * through setData, under "chnk" for a full load and "para" for the patch's own settings, and come
 * out through getData as text that is parsed again or loaded into a second patch. Single parts
 * pass through writePart, setPartState and setPartParameters. A full load is refused once a patch
 * has parts, so tests that try several part documents build a new patch for each. The last two
 * tests turn to assignments: how a mode maps a source value, and how controllers and knobs then
 * move parameters.
 */
#include "PatchTestSupport.h"

#include "engine/core/Debug.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/EngineXml.h"
#include "platform/os/DebugOutput.h"

#include <cmath>
#include <cstdlib>

using namespace patchtest;

namespace {

// Fetches the full state through getData, the counterpart of the setData calls below, and copies
// it by the reported length. A null result becomes an empty string, so a failed write shows up as
// a failed comparison or search.
std::string written(T8Patch& p)
{
    int length = 0;
    const char* text = static_cast<const char*>(p.getData(nox::fourcc("chnk"), &length));
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Finds a direct child by exact name, attributes included, since they sit in the same sibling list
// as elements. The skip count drops only on a matching name because the test for it comes last:
// skip 1 with "T8Part" gives the second part, whatever stands between. A null node gives null, so
// lookups can be nested.
const XmlNode* child(const XmlNode* node, const char* name, int skip = 0)
{
    for (const XmlNode* n = node ? node->firstChild : nullptr; n; n = n->nextSibling) {
        if (n->name && std::strcmp(n->name, name) == 0 && skip-- == 0)
            return n;
    }
    return nullptr;
}

// Relies on attributes standing before the elements in the child list and stops at the first node
// that is not one. The order is kept, so comparisons with the result also fix the order in which
// attributes are written. The node must not be null.
std::vector<std::string> attributeNames(const XmlNode* node)
{
    std::vector<std::string> names;
    for (const XmlNode* n = node->firstChild; n && n->isAttribute; n = n->nextSibling)
        names.push_back(n->name);
    return names;
}

// A document that uses most of the vocabulary.
const std::string kFullPatch =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<T8Patch Version=\"1.0\" id=\"main\">"
    "<T8Part Type=\"ProbeArp\" Name=\"seq\" Children=\"2\" id=\"s1\"/>"
    "<T8Part Type=\"ProbeSynth\" Name=\"lead\" Mute=\"On\">"
    "<Gain>0.75</Gain><Wave>Square</Wave><Steps>7</Steps><Label>hello there</Label><Blob>00AB</Blob>"
    "<T8Assign Source=\"CC7\" Dest=\"Gain\" Mode=\"Switch\"/>"
    "<T8Assign Source=\"CC20\" Dest=\"Tone\" Mode=\"Relative\" SourceValue=\"0.75\"/>"
    "<T8Assign Source=\"DrumPad3\"/>"
    "<T8Assign Source=\"Keyswitch4\" Dest=\"Mute\" Mode=\"Toggle\" Min=\"0.25\" Active=\"0\"/>"
    "</T8Part>"
    "<T8Part Type=\"ProbeSynth\" Solo=\"On\"/>"
    "<T8Part Type=\"T8Part\" Name=\"group\"/>"
    "<Level>0.25</Level><MidiBus>C</MidiBus><MaxPoly>16</MaxPoly><Comment>a comment</Comment>"
    "<T8Assign Source=\"Edit2\" Dest=\"Pan\" Min=\"0.1\" Max=\"0.9\"/>"
    "<T8Assign Source=\"CC7\" Name=\"Volume\"/>"
    "<T8Assign Source=\"Edit3\" Name=\"Brightness\"/>"
    "</T8Patch>";

} // namespace

// Loads the large document, checks the values it leads to, then writes it, loads that text into a
// second patch and looks at the written nodes one by one.
TEST_F(PatchFixture, PatchDocumentRoundTripsAndReadsItsVocabulary)
{
    ASSERT_TRUE(load(kFullPatch));
    ASSERT_EQ(patch->getPartCount(), 4);
    // The root's id serves as the patch name, and for the first part the id "s1" wins over Name
    // "seq".
    EXPECT_EQ(patch->getName(), "main");
    EXPECT_EQ(patch->getPart(0)->getName(), "s1");
    auto* lead = part<TestInstrument>(1);
    EXPECT_FLOAT_EQ(lead->getParameter(0), 0.75f); // the switch on CC7 does not act until CC7 moves
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, 0), 0.75f);
    EXPECT_FLOAT_EQ(lead->getParameter(1), 0.5f); // Square of three
    EXPECT_EQ(waveType().toIndex(lead->getParameter(1)), 1);
    EXPECT_EQ(stepsType().toIndex(lead->getParameter(2)), 7);
    // Twelve characters are compared: the eleven of the text and the terminating zero, which the
    // part receives as well.
    EXPECT_EQ(lead->label, std::string("hello there", 12));
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    EXPECT_EQ(lead->blob, std::string("\x00\xAB", 2));
    EXPECT_FLOAT_EQ(lead->getParameter(3), 0.25f + 0.5f); // relative offset 2 * 0.75 - 1
    // Mute and the other settings common to all parts are addressed by a four-character code
    // instead of an index into the part's own table.
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, nox::fourcc("mute")), 1.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kLevel), 0.25f);
    EXPECT_STREQ(patch->sourceName(7), "Volume");
    // Numbers in source names count from one, offsets from zero: Edit3 is the first knob source
    // plus 2. Controllers need no offset, so CC7 is source 7.
    EXPECT_STREQ(patch->sourceName(T8Patch::kFirstKnobSource + 2), "Brightness");
    // An assign element with a Name and no Dest names the source without giving it an assignment.
    EXPECT_FALSE(patch->hasAssignments(T8Patch::kFirstKnobSource + 2));
    const T8Assignment* pad = patch->assignmentsOf(T8Patch::kFirstDrumPadSource + 2);
    ASSERT_NE(pad, nullptr);
    // The document gives this pad no Mode; the kind of source decides it.
    EXPECT_EQ(pad->mode, kAssignDrumPad);
    const T8Assignment* key = patch->assignmentsOf(T8Patch::kFirstKeyswitchSource + 3);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->active, 0);
    EXPECT_EQ(key->dest, nox::fourcc("mute"));

    // The second text is compared with the first written one, not with the input: writing puts
    // elements in its own order and leaves out defaults, so only text that has been written once
    // can be expected to repeat.
    const std::string first = written(*patch);
    T8Patch second(&instance, &info, nullptr, nullptr, &buses);
    ASSERT_TRUE(second.setData(nox::fourcc("chnk"), first.c_str(), static_cast<int>(first.size())));
    EXPECT_EQ(written(second), first);

    XmlNode* root = parseXml(first.c_str(), 0);
    ASSERT_NE(root, nullptr);
    const XmlNode* leadPart = child(root, "T8Part", 1);
    // Solo is absent because it is off; settings at their default are not written here.
    EXPECT_EQ(attributeNames(leadPart), (std::vector<std::string>{"Type", "Name", "Mute"}));
    EXPECT_EQ(attributeNames(child(root, "T8Part", 0)), (std::vector<std::string>{"Type", "Name", "Children", "id"}));
    EXPECT_EQ(attributeNames(child(root, "T8Part", 2)), (std::vector<std::string>{"Type", "Solo"}));
    EXPECT_STREQ(child(leadPart, "Gain")->data, "0.75");
    EXPECT_STREQ(child(leadPart, "Wave")->data, "Square");
    EXPECT_STREQ(child(leadPart, "Steps")->data, "7");
    EXPECT_STREQ(child(leadPart, "Blob")->data, "00AB");
    EXPECT_STREQ(child(leadPart, "Hidden")->data, "0.75"); // not public: always written
    const XmlNode* switchAssign = child(leadPart, "T8Assign", 0);
    // Min and Max are missing since they hold their defaults, and a switch carries no SourceValue,
    // unlike the relative and toggle modes below.
    EXPECT_EQ(attributeNames(switchAssign), (std::vector<std::string>{"Source", "Dest", "Mode"}));
    EXPECT_EQ(attributeNames(child(leadPart, "T8Assign", 1)),
              (std::vector<std::string>{"Source", "Dest", "Mode", "SourceValue"}));
    // Read fourth but written third: the drum pad moves behind the keyswitch. Min and Active
    // appear because 0.25 and 0 differ from the defaults, while Max stays out.
    EXPECT_EQ(attributeNames(child(leadPart, "T8Assign", 2)),
              (std::vector<std::string>{"Source", "Dest", "Min", "Active", "Mode", "SourceValue"}));
    EXPECT_STREQ(child(child(leadPart, "T8Assign", 2), "Source")->data, "Keyswitch4");
    EXPECT_EQ(attributeNames(child(leadPart, "T8Assign", 3)),
              (std::vector<std::string>{"Source", "Mode", "SourceValue"})); // drum pads have no Dest
    EXPECT_STREQ(child(root, "MidiBus")->data, "C");
    // Source names come last.
    const XmlNode* last = root->firstChild;
    while (last->nextSibling)
        last = last->nextSibling;
    EXPECT_EQ(attributeNames(last), (std::vector<std::string>{"Source", "Name"}));
    EXPECT_STREQ(child(last, "Source")->data, "Edit3");
    // The tree from parseXml belongs to the caller, and deleting the root ends the use of the
    // nodes found in it.
    delete root;
}

// Stores values that are hard to print in few digits and demands the identical float after a write
// and a load, hence EXPECT_EQ where other tests allow a small tolerance.
TEST_F(PatchFixture, EveryStoredValueComesBackExactly)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><T8Part Type=\"T8Part\"/>"
                     "<T8Part Type=\"ProbeEffect\"/></T8Patch>"));
    // All lie within 0 to 1, the range of a parameter. Among them are the largest float below one,
    // very small numbers that decimals of fixed length would lose, and a third, which has no
    // finite decimal form.
    const float awkward[] = {0.5f, 1e-9f, 0.012345678f, 0.99999994f, 0.1f, 1.0f / 3.0f, 7e-5f, 0.0f, 1.0f};
    int next = 0;
    // The counter goes on across both loops: the part takes the first three values, so the patch
    // parameters start with 0.99999994 and wrap round after the ninth.
    auto value = [&] { return awkward[next++ % std::size(awkward)]; };
    // Indices 1 and 2 are the wave and the step count, which hold one of a set of steps and cannot
    // keep an arbitrary value.
    for (int i : {0, 3, 6})
        patch->setPartParameter(0, i, value());
    for (int i = 0; i < T8Patch::kParameterCount; ++i) {
        // Takes continuous parameters only, those with a step count of zero. An index may have no
        // record or no type, so both are tested before the step count is asked for.
        const vxParameterInfo* r = patch->getParameterInfo(i);
        if (r && r->type && r->type->getStepCount() == 0 && i != T8Patch::kSoloActive)
            patch->setParameter(i, value());
    }
    const std::string text = written(*patch);
    T8Patch copy(&instance, &info, nullptr, nullptr, &buses);
    ASSERT_TRUE(copy.setData(nox::fourcc("chnk"), text.c_str(), static_cast<int>(text.size())));
    // Compares every parameter of the patch, so the stepped ones left at their defaults must match
    // too.
    for (int i = 0; i < T8Patch::kParameterCount; ++i)
        EXPECT_EQ(copy.getParameter(i), patch->getParameter(i)) << i;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(copy.getPart(0)->getParameter(i), patch->getPart(0)->getParameter(i)) << i;
    EXPECT_EQ(written(copy), text);
}

// Fixes the text form for plain numbers, then asks of harder ones only that parsing the text gives
// the same float again.
TEST(PatchXmlNumbers, ValuesAreWrittenShortAndExact)
{
    struct Case
    {
        float value;
        const char* text;
    } cases[] = {{0.5f, "0.5"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {-1.0f, "-1."}, {10.0f, "10."},
                 {0.12345678f, "0.12345678"}, {0.25f, "0.25"}};
    // The point stays even for whole numbers, and their texts come out three characters long:
    // "1.0", "-1." and "10.".
    for (const Case& c : cases)
        EXPECT_EQ(formatXmlFloat(c.value), c.text) << c.value;
    for (float v : {1e-9f, 0.012345678f, 3.4e-20f, 0.99999994f}) {
        // Starts at -1, which none of the inputs equals, so a parse that stores nothing cannot
        // pass.
        float back = -1.0f;
        parseXmlFloat(formatXmlFloat(v).c_str(), &back);
        EXPECT_EQ(back, v) << formatXmlFloat(v);
    }
}

// Feeds damaged or odd documents and checks both the verdict and what was loaded. A wrong root or
// plain text is refused with no parts, a root in other letter case is accepted, and a document cut
// off in the middle keeps the part read so far.
TEST_F(PatchFixture, OutsideTextIsRefusedOrLoadedAsFarAsValid)
{
    struct Case
    {
        const char* text;
        bool accepted;
        int parts;
    } cases[] = {
        {"", false, 0},
        {"just text", false, 0},
        {"<Other><T8Part Type=\"ProbeSynth\"/></Other>", false, 0},
        {"<t8patch><T8Part Type=\"ProbeSynth\"/></t8patch>", true, 1},
        {"<T8Patch><T8Part Type=\"ProbeSynth\"", true, 1},
        {"<T8Patch><T8Part Name=\"no type\"/><T8Part Type=\"ProbeSynth\"/></T8Patch>", true, 1},
        {"<T8Patch><T8Part Type=\"ProbeArp\" Children=\"999\"/><T8Part Type=\"ProbeSynth\"/></T8Patch>", true, 2},
        {"<T8Patch><T8Part Type=\"ProbeArp\" Children=\"-5\"/></T8Patch>", true, 1},
        {"<T8Patch><T8Part Type=\"ProbeSynth\"><Gain>1e30</Gain><Tone>nan</Tone><Wave>Nonsense</Wave>"
         "<Steps>99999</Steps><Blob>0G1</Blob><Unknown>1</Unknown></T8Part>"
         "<T8Assign Source=\"C\" Dest=\"Level\"/><T8Assign Source=\"CC999\" Dest=\"Level\"/>"
         "<T8Assign Source=\"Edit\" Dest=\"Pan\"/><T8Assign Dest=\"Level\"/><T8Assign Source=\"CC3\"/>"
         "<CCName200>x</CCName200><KnobName0>x</KnobName0><KeyName33>x</KeyName33><CCName>y</CCName>"
         "<Level>-3</Level><Pan>abc</Pan></T8Patch>",
         true, 1},
    };
    // A new patch for each text, as parts left by one case would make the next full load fail.
    for (const Case& c : cases) {
        T8Patch p(&instance, &info, nullptr, nullptr, &buses);
        platform::ScopedDebugCapture quiet;
        EXPECT_EQ(p.setData(nox::fourcc("chnk"), c.text, static_cast<int>(std::strlen(c.text))), c.accepted) << c.text;
        EXPECT_EQ(p.getPartCount(), c.parts) << c.text;
        for (int i = 0; i < p.getPartCount(); ++i) {
            EXPECT_GE(p.getPartChildCount(i), 0);
            // A child count is limited to the parts that follow. With two parts and Children="999"
            // the first may claim one at most; with one part and "-5" the count must be zero.
            EXPECT_LE(i + p.getPartChildCount(i), p.getPartCount() - 1);
            for (int k = 0; k < p.getPart(i)->getParameterCount(true); ++k) {
                const float v = p.getPart(i)->getParameter(k);
                // Written as a range test so that it also fails for a NaN, whose comparisons are
                // false; the Tone given as "nan" must not get through.
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << c.text << " " << k;
            }
        }
        // Only the long case has a Level element, and its -3 is limited to 0. The other cases must
        // show the default 0.7072, refused texts included.
        EXPECT_FLOAT_EQ(p.getParameter(T8Patch::kLevel), c.parts && std::strstr(c.text, "<Level>") ? 0.0f : 0.7072f);
        EXPECT_FLOAT_EQ(p.getParameter(T8Patch::kPan), 0.5f);
        p.prepare(&info);
        float* buffers[8] = {};
        // One block of 512 floats serves all eight channels, channel n starting at n * 64. The
        // output is not compared; the patch only has to run two blocks with whatever was loaded.
        std::vector<float> memory(8 * 64);
        for (int ch = 0; ch < 8; ++ch)
            buffers[ch] = memory.data() + ch * 64;
        unsigned flags = 0;
        p.process(nullptr, buffers, 64, &flags, 0);
        p.process(nullptr, buffers, 64, &flags, 0);
    }
    EXPECT_FALSE(patch->setData(nox::fourcc("chnk"), nullptr, 10));
    // A full load into a patch that has parts is refused.
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    // Set up after the first load, so the message looked for can only come from the second.
    platform::ScopedDebugCapture capture;
    EXPECT_FALSE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    EXPECT_TRUE(capture.contains("T8Patch::setState should not be called if parts already exist!"));
    EXPECT_EQ(patch->getPartCount(), 1);
}

// The order of attributes counts: Mute before Type has no effect, while the same Mute after it
// does. A part whose type is unknown is left out and reported, so two of three remain, and the
// rest of the document still loads.
TEST_F(PatchFixture, AttributesBeforeTheTypeAreDroppedAndFailuresReported)
{
    platform::ScopedDebugCapture capture;
    ASSERT_TRUE(load("<T8Patch><T8Part Mute=\"on\" Type=\"ProbeSynth\"/><T8Part Type=\"ProbeSynth\" Mute=\"on\"/>"
                     "<T8Part Type=\"Missing\" Name=\"gone\"/></T8Patch>"));
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, nox::fourcc("mute")), 0.0f);
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, nox::fourcc("mute")), 1.0f);
    EXPECT_TRUE(capture.contains("  failed to create Missing \"gone\""));
    EXPECT_EQ(patch->getPartCount(), 2);
}

// A "para" load takes patch settings only. The part element in it adds nothing, Level and Pan keep
// the patch's present values even though the document says 0.9 for Level, and a setting the
// document does not mention, such as FineTune, returns to its default.
TEST_F(PatchFixture, PatchSettingsReloadKeepsPartsAndSavedParameters)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><Level>0.3</Level><Pan>0.2</Pan>"
                     "<Octave>+2</Octave><FineTune>0.6</FineTune></T8Patch>"));
    const std::string settings = "<T8Patch><Transpose>+6</Transpose><T8Part Type=\"ProbeEffect\"/>"
                                 "<Level>0.9</Level></T8Patch>";
    ASSERT_TRUE(patch->setData(nox::fourcc("para"), settings.c_str(), static_cast<int>(settings.size())));
    EXPECT_EQ(patch->getPartCount(), 1);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kLevel), 0.3f); // saved and restored
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kPan), 0.2f);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kFineTune), 0.5f); // back to its default
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kTranspose), 0.75f);
}

// A debug level stored in a document belongs to the patch that loads it: the patch reports level 4
// while the process-wide mask stays as it was before.
TEST_F(PatchFixture, StoredDebugSettingAffectsOnlyItsPatch)
{
    const std::string withDebug = "<T8Patch><T8System><Debug>4</Debug></T8System></T8Patch>";
    const std::string plain = "<T8Patch><Level>0.5</Level></T8Patch>";
    const std::int32_t processMask = Nox::T8::debugMask();
    platform::ScopedDebugCapture capture;
    ASSERT_TRUE(load(withDebug));
    EXPECT_TRUE(capture.contains("Enabled T8 debug text output (level 4)"));
    EXPECT_EQ(Nox::T8::debugMask(), processMask);
    EXPECT_EQ(patch->debugMask(), 4);

    T8Patch other(&instance, &info, nullptr, nullptr, &buses);
    // Forgets the lines of the first load, so the next check concerns the other patch alone.
    capture.clear();
    ASSERT_TRUE(other.setData(nox::fourcc("para"), plain.c_str(), static_cast<int>(plain.size())));
    EXPECT_FALSE(capture.contains("patch setState:"));
    ASSERT_TRUE(patch->setData(nox::fourcc("para"), plain.c_str(), static_cast<int>(plain.size())));
    // The same check failed to find the line just before, without a clear in between, so it must
    // come from this patch's own load.
    EXPECT_TRUE(capture.contains("patch setState:"));
}

// A word where a number stands is read through the parameter's own text, or
// leaves the default with a line in the debug output; it is never taken as 0.
TEST_F(PatchFixture, WordsInPlaceOfNumbersAreReadAsTheParameterText)
{
    struct Case
    {
        const char* xml;
        int index;
        float expected;
    } cases[] = {
        {"<Mod1Sync>On</Mod1Sync>", T8Patch::kMod1Sync, 1.0f},
        {"<Mod1Sync>Off</Mod1Sync>", T8Patch::kMod1Sync, 0.0f},
        {"<Mod1Sync>1</Mod1Sync>", T8Patch::kMod1Sync, 1.0f},
        {"<Level>loud</Level>", T8Patch::kLevel, 0.7072f},
        {"<Level>0.25</Level>", T8Patch::kLevel, 0.25f},
    };
    // Each text meets a new patch, so a value that is not taken shows as the default: "loud"
    // leaves Level at 0.7072.
    for (const Case& c : cases) {
        T8Patch p(&instance, &info, nullptr, nullptr, &buses);
        const std::string text = std::string("<T8Patch>") + c.xml + "</T8Patch>";
        platform::ScopedDebugCapture capture;
        ASSERT_TRUE(p.setData(nox::fourcc("chnk"), text.c_str(), static_cast<int>(text.size()))) << c.xml;
        EXPECT_NEAR(p.getParameter(c.index), c.expected, 1e-4f) << c.xml;
    }
    // A part's continuous record given a word keeps its default.
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"><Gain>half</Gain><Steps>many</Steps></T8Part></T8Patch>"));
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(2), 0.0f);
}

// The rate's record depends on the sync switch, so two patches with different switches need
// different records for the same index.
TEST_F(PatchFixture, EachPatchRewritesOnlyItsOwnRecords)
{
    ASSERT_TRUE(load("<T8Patch><Mod1Sync>1</Mod1Sync><Mod1Rate>4/4</Mod1Rate></T8Patch>"));
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kMod1Sync), 1.0f);
    T8Patch other(&instance, &info, nullptr, nullptr, &buses);
    other.setParameter(T8Patch::kMod1Rate, 0.3f);
    // Both records are fetched before either is examined. If the patches shared one record, the
    // second call would rewrite what the first pointer shows and the choices would be gone.
    const vxParameterInfo* synced = patch->getParameterInfo(T8Patch::kMod1Rate);
    const vxParameterInfo* free = other.getParameterInfo(T8Patch::kMod1Rate);
    ASSERT_NE(synced->type->getChoices(nullptr), nullptr);
    EXPECT_EQ(free->type->getChoices(nullptr), nullptr);
    // Whatever the other patch asked last, each writes its own form.
    patch->getParameterInfo(T8Patch::kMod1Rate);
    XmlNode* a = parseXml(written(other).c_str(), 0);
    XmlNode* b = parseXml(written(*patch).c_str(), 0);
    // As a float 0.3 is about 0.300000012, which at eight decimals reads 0.30000001; the synced
    // patch writes the note value's name instead.
    EXPECT_STREQ(child(a, "Mod1Rate")->data, "0.30000001");
    EXPECT_STREQ(child(b, "Mod1Rate")->data, "4/4");
    delete a;
    delete b;
}

namespace {

// A rate whose type follows the sync switch after it, as effects' rates do:
// a note value while the switch is on, a share while it is off.
const vxParameterInfo kSwitchedTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &vxTypes::percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
};

// Stands in for an effect whose first record changes type with its second parameter. The records
// live in the object, so the type one instance shows does not touch another's.
class SwitchedRate : public vxDSP
{
public:
    SwitchedRate(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info), m_records(kSwitchedTable, 2)
    {
        // Done in the body because the base class is constructed before m_records; its table does
        // not exist any earlier.
        setParameterTable(m_records.table(), 2, 2);
    }
    const vxParameterInfo* getParameterInfo(int index) override
    {
        if (index != 0)
            return m_records.record(index);
        // The switch is read at each call, so the type returned follows a change of parameter 1
        // with no further notice.
        const bool synced = vxTypes::onOff.isOn(getParameter(1));
        // The cast gives both branches a common pointer type, which the conditional needs.
        return m_records.withType(0, synced ? static_cast<vxParameterType*>(&rateNoteChoices()) : &vxTypes::percent);
    }
    void process(void*, float**, int, unsigned*, int) override {}

private:
    EffectRecords m_records;
};

} // namespace

// A record read before the switch that sets its type is read again with
// the type the switch leaves, whatever the order of the elements, in every
// way a part's elements are read.
TEST_F(PatchFixture, RecordsReadBeforeTheirTypeSwitchKeepTheirValue)
{
    // The type must be known before the first load, or the part could not be created.
    registerModuleType("ProbeSwitched", createModuleOf<SwitchedRate>, kCategoryAudio);
    const float dotted = rateNoteChoices().fromIndex(7); // "4D"
    // Covers the rate before its switch, after it, with the switch off, and with no switch at all,
    // where the default off applies.
    const struct
    {
        const char* elements;
        float rate;
        float sync;
    } cases[] = {
        {"<Rate>4D</Rate><Sync>On</Sync>", dotted, 1.0f},
        {"<Sync>On</Sync><Rate>4D</Rate>", dotted, 1.0f},
        {"<Rate>0.3</Rate><Sync>Off</Sync>", 0.3f, 0.0f},
        {"<Rate>0.3</Rate>", 0.3f, 0.0f},
    };
    auto partXml = [](const char* elements) {
        return std::string("<T8Part Type=\"ProbeSwitched\">") + elements + "</T8Part>";
    };
    // Shared check for the three ways of reading; the first argument names the way in a failure
    // message. A failed ASSERT inside leaves only this lambda, not the test.
    auto holds = [&](const char* how, const char* elements, float rate, float sync) {
        vxDSP* part = patch->getPart(0);
        ASSERT_NE(part, nullptr) << how << " " << elements;
        EXPECT_FLOAT_EQ(part->getParameter(0), rate) << how << " " << elements;
        EXPECT_FLOAT_EQ(part->getParameter(1), sync) << how << " " << elements;
    };
    for (const auto& c : cases) {
        patch = std::make_unique<T8Patch>(&instance, &info, nullptr, nullptr, &buses);
        ASSERT_TRUE(load("<T8Patch>" + partXml(c.elements) + "</T8Patch>"));
        holds("patch", c.elements, c.rate, c.sync);
        // Over a part synced to another note value and back off again.
        const std::string other = partXml("<Sync>On</Sync><Rate>16</Rate>");
        // Puts the part on a different note value with sync on first, so a load that changed
        // nothing could not pass. The state load that follows resets it, so the case without a
        // Sync element ends with sync off.
        ASSERT_TRUE(patch->setPartState(0, other.c_str(), 0, true, true, true));
        const std::string state = partXml(c.elements);
        ASSERT_TRUE(patch->setPartState(0, state.c_str(), 0, true, true, true));
        holds("part state", c.elements, c.rate, c.sync);
        ASSERT_TRUE(patch->setPartState(0, other.c_str(), 0, true, true, true));
        // setPartParameters does not reset the part first, so the switch has to be stated. The
        // case with the rate alone becomes Rate 0.3 followed by Sync Off, read over a part that is
        // still synced, and must end at 0.3.
        const std::string written = partXml((std::string(c.elements) + "<Sync>" + (c.sync > 0.5f ? "On" : "Off") +
                                             "</Sync>").c_str());
        ASSERT_TRUE(patch->setPartParameters(0, written.c_str(), 0, true));
        holds("part values", c.elements, c.rate, c.sync);
    }
    // The patch holds a part of the test's type and has to go before that type is unregistered.
    patch.reset();
    unregisterModuleType("ProbeSwitched");
}

// Covers a part written on its own and the two ways of reading one: setPartState returns unnamed
// values to their defaults, setPartParameters leaves them as they are.
TEST_F(PatchFixture, SinglePartDocuments)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"><Gain>0.2</Gain></T8Part></T8Patch>"));
    int length = 0;
    char* text = patch->writePart(0, &length, false);
    ASSERT_NE(text, nullptr);
    XmlNode* root = parseXml(text, length);
    // The caller frees the text, with std::free. The tree is used afterwards, so it must not
    // depend on this buffer.
    std::free(text);
    // A part on its own carries Version and a Name even when empty; inside a patch document an
    // empty name is left out.
    EXPECT_EQ(attributeNames(root), (std::vector<std::string>{"Version", "Type", "Name"}));
    EXPECT_STREQ(child(root, "Name")->data, "");
    EXPECT_STREQ(child(root, "Gain")->data, "0.2");
    delete root;

    const std::string other = "<T8Part Type=\"ProbeEffect\"><Gain>0.9</Gain></T8Part>";
    // A state written for another type of part is refused, so the Gain of 0.9 never arrives and
    // 0.2 still stands below.
    EXPECT_FALSE(patch->setPartState(0, other.c_str(), 0, true, true, true));
    const std::string same = "<T8Part Type=\"ProbeSynth\" Name=\"renamed\"><Tone>0.9</Tone></T8Part>";
    ASSERT_TRUE(patch->setPartParameters(0, same.c_str(), 0, true));
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(0), 0.2f); // kept: no reset first
    EXPECT_STREQ(patch->getPartName(0), "renamed");
    ASSERT_TRUE(patch->setPartState(0, same.c_str(), 0, true, true, true));
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(0), 0.5f); // reset to its default
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(3), 0.9f);
    const std::string lowerHex = "<T8Part Type=\"ProbeSynth\"><Blob>00ab</Blob></T8Part>";
    ASSERT_TRUE(patch->setPartParameters(0, lowerHex.c_str(), 0, false));
    EXPECT_EQ(part<TestInstrument>(0)->blob, std::string("\x00\xAB", 2));
}

// Runs source values through map for each mode. Scale gives min + value * (max - min): 0.2 + 0.5 *
// 0.6 = 0.5. Switch jumps to max from 0.5 on. A negative input acts as a release: held falls back
// to min, while toggle, trigger, current and velocity answer -1.
TEST(AssignmentMap, ModesTurnSourceValuesIntoParameterValues)
{
    struct Step
    {
        float in;
        float out;
    };
    struct Case
    {
        int mode;
        float min;
        float max;
        std::vector<Step> steps;
    } cases[] = {
        {kAssignScale, 0.2f, 0.8f, {{0.5f, 0.5f}, {1.0f, 0.8f}}},
        {kAssignSwitch, 0.2f, 0.8f, {{0.49f, 0.2f}, {0.5f, 0.8f}}},
        {kAssignToggle, 0.0f, 1.0f, {{0.5f, 1.0f}, {-0.1f, -1.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}}},
        {kAssignHeld, 0.1f, 0.9f, {{0.3f, 0.9f}, {-0.1f, 0.1f}}},
        {kAssignTrigger, 0.1f, 0.9f, {{0.3f, 0.9f}, {-0.1f, -1.0f}}},
        {kAssignCurrent, 0.1f, 0.9f, {{0.3f, 0.9f}, {-0.1f, -1.0f}}},
        {kAssignVelocity, 0.0f, 0.5f, {{0.5f, 0.25f}, {-0.1f, -1.0f}}},
        {kAssignRelative, 0.0f, 1.0f, {{0.7f, 0.7f}}},
    };
    for (const Case& c : cases) {
        // One assignment serves all steps of a case because toggle remembers its state: 1, nothing
        // on release, 0, then 1 again.
        T8Assignment a;
        a.mode = c.mode;
        a.min = c.min;
        a.max = c.max;
        for (const Step& s : c.steps)
            EXPECT_FLOAT_EQ(a.map(s.in), s.out) << c.mode << " " << s.in;
        // Switched off, an assignment reports no change in any mode.
        a.active = 0;
        EXPECT_EQ(a.map(0.5f), T8Assignment::kNoChange);
    }
    T8Assignment trigger;
    trigger.mode = kAssignTrigger;
    trigger.map(0.5f);
    trigger.map(-0.5f);
    // A release also puts the stored source value of a trigger back to zero.
    EXPECT_EQ(trigger.sourceValue, 0.0f);
}

TEST_F(PatchFixture, DefaultAndKnobAssignmentsActOnPatchParameters)
{
    ASSERT_TRUE(load("<T8Patch><T8Assign Source=\"Edit1\" Dest=\"Level\" Min=\"0.2\" Max=\"0.4\"/>"
                     "<T8Assign Source=\"CC30\" Dest=\"Level\" Mode=\"Relative\" SourceValue=\"0.5\"/></T8Patch>"));
    // A control change for controller 7 at full value. The document gives CC7 no assignment, so
    // Level reaching 1.0 shows the built-in one at work.
    const unsigned char cc7[3] = {0xB0, 7, 127};
    patch->handleEvent(cc7, 0, true);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kLevel), 1.0f);
    patch->setParameter(T8Patch::kEdit1, 1.0f);
    // The knob at 1.0 gives the assignment's Max, 0.4, not full level.
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kLevel), 0.4f);
    const unsigned char cc30[3] = {0xB0, 30, 0};
    patch->handleEvent(cc30, 0, true);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kLevel), 0.4f); // the base value
    int length = 0;
    const float* level = static_cast<const float*>(patch->getData(T8Patch::kDataLastController, &length));
    // Twelve bytes are three values of four bytes. The first is an integer, the number of the
    // controller moved last, and is therefore read through another pointer type.
    ASSERT_EQ(length, 12);
    EXPECT_EQ(reinterpret_cast<const std::int32_t*>(level)[0], 30);
    // Controller 65 switches glide: below 0.5 "Off", from 0.5 "On".
    const unsigned char cc65[3] = {0xB0, 65, 127};
    patch->handleEvent(cc65, 0, true);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kGlideMode), 1.0f);
    const int knobs[6] = {21, 22, -1, 24, 25, 7};
    patch->setKnobDefaultControllers(knobs);
    ASSERT_TRUE(patch->hasAssignments(7));
    // The place in the array picks the knob: 7 stands at index 5, so CC7 now drives the sixth.
    // Having no next entry shows that the earlier link to Level was replaced, not kept beside the
    // new one.
    EXPECT_EQ(patch->assignmentsOf(7)->dest, T8Patch::kEdit1 + 5);
    EXPECT_EQ(patch->assignmentsOf(7)->next, nullptr);
}
