// The binary facts a host relies on: id bytes, slot order, interface
// answers and reference counts.
#include "Vst3Fixture.h"

#include "platform/vst3/FUID.h"

namespace vst3test {
namespace {

// A host asks for interfaces by these ids, so a single wrong digit would make an interface
// impossible to find.
TEST(Vst3Abi, InterfaceIdsAreTheirHexDigitsInOrder)
{
    const struct
    {
        Uid id;
        const char* text;
    } cases[] = {
        {FUnknown::iid, "0000000000000000C000000000000046"},
        {IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
        {IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
        {IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
        {IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FUID(c.id).toString(), c.text);
}

// Calls a slot of an interface's table directly, as a host's compiled code does.
template <class Result, class... Args>
Result callSlot(void* object, int slot, Args... args)
{
    using Function = Result (*)(void*, Args...);
    // The object's first word points to its function table. The object is passed explicitly as the
    // hidden first argument, and the argument types are deduced, so callers cast each value to the
    // exact type of the slot's signature.
    Function* table = *static_cast<Function**>(object);
    return table[slot](object, args...);
}

// Slots 0 to 2 belong to FUnknown. IComponent also inherits two from IPluginBase, so its own begin
// at 5, while IAudioProcessor's begin at 3.
TEST(Vst3Abi, ProcessorSlotsAnswerInTheirPublishedOrder)
{
    RecordingHost host;
    Instance instance(host, false);
    void* processor = nullptr;
    void* component = nullptr;
    // Each interface is fetched by its own query, because the slot numbers count within that
    // interface's table and the two pointers may differ.
    ASSERT_EQ(instance.processor->queryInterface(IAudioProcessor::iid.bytes, &processor), kResultOk);
    ASSERT_EQ(instance.processor->queryInterface(IComponent::iid.bytes, &component), kResultOk);

    // IAudioProcessor: 5 canProcessSampleSize, 10 getTailSamples.
    EXPECT_EQ(callSlot<tresult>(processor, 5, int32(kSample32)), kResultOk);
    EXPECT_EQ(callSlot<tresult>(processor, 5, int32(kSample64)), kResultFalse);
    EXPECT_EQ(callSlot<uint32>(processor, 10), 0u);
    // IComponent: 7 getBusCount, 6 setIoMode.
    EXPECT_EQ(callSlot<int32>(component, 7, int32(kAudio), int32(kInput)), 2);
    EXPECT_EQ(callSlot<int32>(component, 7, int32(kEvent), int32(kInput)), 1);
    EXPECT_EQ(callSlot<tresult>(component, 6, int32(kSimple)), kNotImplemented);
    // FUnknown: 1 addRef, 2 release, counting from the host's references.
    const uint32 count = callSlot<uint32>(component, 1);
    // addRef returned the raised count, so the matching release must return one less and leaves
    // the count as it was.
    EXPECT_EQ(callSlot<uint32>(component, 2), count - 1);
    // Gives back the references taken by the two queries. A void pointer may only be cast to the
    // interface that was asked for.
    static_cast<IAudioProcessor*>(processor)->release();
    static_cast<IComponent*>(component)->release();
}

TEST(Vst3Abi, ControllerSlotsAnswerInTheirPublishedOrder)
{
    RecordingHost host;
    Instance instance(host);
    void* controller = nullptr;
    void* mapping = nullptr;
    ASSERT_EQ(instance.controller->queryInterface(IEditController::iid.bytes, &controller), kResultOk);
    ASSERT_EQ(instance.controller->queryInterface(IMidiMapping::iid.bytes, &mapping), kResultOk);
    // IEditController: 8 getParameterCount, 14 getParamNormalized (a double in xmm0).
    EXPECT_EQ(callSlot<int32>(controller, 8), SynthDSP::kParameterCount + NoxVstProcess::kMidiMappingCount);
    // 0.25 is exact in both float and double, so the value survives the router's float and can be
    // compared exactly.
    instance.router()->setParameter(SynthDSP::kLevel, 0.25f);
    EXPECT_DOUBLE_EQ(callSlot<double>(controller, 14, ParamID(SynthDSP::kLevel)), 0.25);
    // IMidiMapping: 3 getMidiControllerAssignment.
    ParamID id = 0;
    // The method takes the id by reference; at this level that is a pointer, hence &id.
    EXPECT_EQ(callSlot<tresult>(mapping, 3, int32(0), int16(1), CtrlNumber(7), &id), kResultOk);
    // The first mapping id, plus one channel of 130 controllers, plus controller 7: 10136.
    EXPECT_EQ(id, 9999u + 130u + 7u);
    static_cast<IEditController*>(controller)->release();
    static_cast<IMidiMapping*>(mapping)->release();
}

struct QueryCase
{
    const char* name;
    Uid id;
    bool answered;
};

template <class Object>
void checkQueries(Object* object, FUnknown* unknown, const std::vector<QueryCase>& cases)
{
    // The FUnknown pointer is the object's identity: whichever interface is asked, it must lead
    // back to this same address. The reference held here also keeps the object alive during the
    // loop.
    void* first = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(unknown->queryInterface(FUnknown::iid.bytes, &first), kResultOk);
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy, so the check below proves that a refusal writes null.
        void* obj = reinterpret_cast<void*>(1);
        // Reads the current count through a balanced addRef and release. With 3 references addRef
        // returns 4 and before is 3; the query raises it to 4 again, and releasing the answer must
        // return 3.
        const uint32 before = unknown->addRef() - 1;
        unknown->release();
        const tresult result = unknown->queryInterface(c.id.bytes, &obj);
        if (!c.answered) {
            EXPECT_EQ(result, kNoInterface);
            EXPECT_EQ(obj, nullptr);
            continue;
        }
        ASSERT_EQ(result, kResultOk);
        ASSERT_NE(obj, nullptr);
        auto* answer = static_cast<FUnknown*>(obj);
        // The answer adds exactly one reference and is the same object.
        EXPECT_EQ(answer->release(), before);
        // The answer's own reference is already released here; it can still be called because
        // other references remain.
        void* again = nullptr;
        ASSERT_EQ(answer->queryInterface(FUnknown::iid.bytes, &again), kResultOk);
        EXPECT_EQ(again, first);
        static_cast<FUnknown*>(again)->release();
    }
    static_cast<FUnknown*>(first)->release();
    (void)object;
}

TEST(Vst3Abi, ProcessorAnswersItsInterfacesWithOneReferenceEach)
{
    RecordingHost host;
    Instance instance(host, false);
    // The cast picks one base, as the processor reaches FUnknown through several interfaces and a
    // direct conversion would be ambiguous. The two false rows show that controller interfaces are
    // not answered by the processor.
    checkQueries(instance.processor, static_cast<IComponent*>(instance.processor),
                 {{"FUnknown", FUnknown::iid, true},
                  {"IPluginBase", IPluginBase::iid, true},
                  {"IComponent", IComponent::iid, true},
                  {"IAudioProcessor", IAudioProcessor::iid, true},
                  {"IProcessContextRequirements", IProcessContextRequirements::iid, true},
                  {"IConnectionPoint", IConnectionPoint::iid, true},
                  {"IEditController", IEditController::iid, false},
                  {"IUnitInfo", IUnitInfo::iid, false}});
}

// The mirror of the processor's test: here the component and audio interfaces must be refused.
TEST(Vst3Abi, ControllerAnswersItsInterfacesWithOneReferenceEach)
{
    RecordingHost host;
    Instance instance(host);
    checkQueries(instance.controller, static_cast<IEditController*>(instance.controller),
                 {{"FUnknown", FUnknown::iid, true},
                  {"IPluginBase", IPluginBase::iid, true},
                  {"IEditController", IEditController::iid, true},
                  {"IEditController2", IEditController2::iid, true},
                  {"IUnitInfo", IUnitInfo::iid, true},
                  {"IMidiMapping", IMidiMapping::iid, true},
                  {"IConnectionPoint", IConnectionPoint::iid, true},
                  {"IComponent", IComponent::iid, false},
                  {"IAudioProcessor", IAudioProcessor::iid, false}});
}

// The rows cover one, two, three and four byte sequences; the last, U+1F3B5, becomes the surrogate
// pair D83C DFB5. Each is converted in both directions.
TEST(Vst3Abi, TextsConvertBetweenUtf8AndUtf16)
{
    const struct
    {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"MainOut1", u"MainOut1"},
        {"K\xC3\xA4se \xE2\x82\xAC", u"K\u00E4se \u20AC"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16ToUtf8(c.utf16.c_str()), c.utf8);
    }
    // Malformed bytes become U+FFFD; a cut never leaves half a pair.
    EXPECT_EQ(utf8ToUtf16("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
    // Room for two units and the terminator. After "a" the pair would need two more units, so it
    // is dropped whole.
    char16 out[3];
    copyUtf8ToUtf16(out, 3, "a\xF0\x9F\x8E\xB5");
    EXPECT_EQ(std::u16string(out), u"a");
}

} // namespace
} // namespace vst3test
