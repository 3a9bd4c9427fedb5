/*
 * Declares the binary contract between host and plug-in: abstract interfaces found by id through
 * queryInterface, and plain structures passed between them. The factory lists classes and creates
 * instances; the component and audio processor are set up, activated and then fed blocks through
 * ProcessData, which points at buffers, parameter queues and events. The controller describes
 * parameters, creates the editor view and reports user edits through IComponentHandler. The order
 * of virtual methods and of fields is part of the contract, since both sides are compiled
 * separately: inserting or reordering one makes the other side call the wrong slot or read the
 * wrong bytes.
 */
#pragma once
// The VST 3 interfaces and structures the shell implements or calls, with
// the sizes and offsets a Linux host relies on (checked in Interfaces.cpp).
#include "platform/vst3/Base.h"

namespace Steinberg {

// ---------------------------------------------------------------------------
// Plug-in factory

struct PFactoryInfo
{
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        // Bit 2 is skipped, so this is 8. Renumbering the flags without the gap would change what
        // the host reads.
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo
{
    // Value for the cardinality field below, meaning no limit on the number of instances.
    static constexpr int32 kManyInstances = 0x7FFFFFFF;
    TUID cid;
    int32 cardinality;
    char8 category[32];
    // Text is stored inline, so a name has room for 63 characters and its terminator.
    char8 name[64];
};

struct PClassInfo2
{
    // The first four fields repeat PClassInfo in the same order, which puts classFlags at 116,
    // exactly where the shorter structure ends.
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

struct PClassInfoW
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    // Here name, vendor, version and sdkVersion are 16-bit text, while category and subCategories
    // stay 8-bit. Copying code must treat the two kinds separately.
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown
{
public:
    // A host reads the class count, asks for each index from 0 to count - 1, and passes the cid it
    // found to createInstance together with the id of the interface it wants back.
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // cid and iid point at 16-byte ids, not text.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;

    static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

class IPluginFactory2 : public IPluginFactory
{
public:
    // Deriving from IPluginFactory places this after the inherited slots, so one object can serve
    // callers of the older and the newer interface.
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;

    // Hides the inherited iid. Without it, IPluginFactory2::iid would silently name the base
    // interface.
    static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2
{
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    // The context arrives as a bare FUnknown; the plug-in queries it for what it needs, such as
    // IHostApplication.
    virtual tresult setHostContext(FUnknown* context) = 0;

    static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// ---------------------------------------------------------------------------
// Editor view

struct ViewRect
{
    // The fields are edges, not a size: width is right - left and height is bottom - top. Left 10
    // and right 410 give a width of 400.
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

// Declared ahead because the two interfaces refer to each other: resizeView takes a view and
// setFrame takes a frame.
class IPlugView;

class IPlugFrame : public FUnknown
{
public:
    // Called by the plug-in to ask for a new size. The host resizes its window and answers through
    // the view's onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;

    static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IPlugView : public FUnknown
{
public:
    // The host checks the platform type first, then calls attached with the parent window. The
    // pair attached and removed brackets the time in which the view may use that parent.
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // The proposed rectangle is passed by pointer so that the view can adjust it in place to a
    // size it accepts.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

    static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

// Compare this by content, not by address: the host passes its own copy of the text. With this
// type, the parent given to attached carries an X11 window id.
inline constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// The host's content scale of a view (HiDPI), in physical pixels per
// logical pixel.
class IPlugViewContentScaleSupport : public FUnknown
{
public:
    using ScaleFactor = float;
    // At a factor of 1.5, a view 400 logical pixels wide covers 600 physical ones.
    virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;

    static constexpr Uid iid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

// ---------------------------------------------------------------------------
// The Linux run loop: a host's UI thread runs the host's own loop; a plug-in
// gets its timers and file-descriptor events through it. The host context
// and the view's frame answer IRunLoop.
namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown
{
public:
    // The descriptor is passed in, so one handler can serve several and tell them apart.
    virtual void onFDIsSet(FileDescriptor fd) = 0;

    static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown
{
public:
    // Nothing identifies the timer, so a plug-in that must tell two timers apart needs two handler
    // objects.
    virtual void onTimer() = 0;

    static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

class IRunLoop : public FUnknown
{
public:
    // The loop calls back through the pointers registered here, so a handler must be unregistered
    // before it is destroyed. Removal identifies it by the handler pointer alone, without
    // descriptor or interval.
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;

    static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

} // namespace Linux

namespace Vst {

using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using UnitID = int32;
using ProgramListID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using KnobMode = int32;
using CtrlNumber = int16;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;

// The largest 32-bit value marks the absence of a parameter, so no real parameter may use it as
// its id.
inline constexpr ParamID kNoParamId = 0xFFFFFFFF;

// These enums have int32 as underlying type and are unscoped, so their values convert directly to
// the int32 aliases and fields used in calls and structures.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// The value chosen here decides which pointer of the AudioBusBuffers union is in use.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
// Unit ids form a tree: the root is 0 and has -1 as its parent, so 0 must not be taken to mean "no
// unit".
enum : UnitID { kRootUnitId = 0, kNoParentUnitId = -1 };
enum : ProgramListID { kNoProgramListId = -1 };

// Hosts match the class category text exactly. Both strings fit the 32-byte category field with
// their terminator.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";
// A bit for classFlags, telling the host that the component and controller may run apart from each
// other and so must communicate by messages rather than shared pointers.
inline constexpr uint32 kDistributable = 1 << 0;

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
// Mono has its own speaker at bit 19 and is not the left speaker at bit 0. A comparison with 1
// would therefore miss it.
inline constexpr SpeakerArrangement kMono = 1 << 19;
inline constexpr SpeakerArrangement kStereo = 0x3;
} // namespace SpeakerArr

// Channels of an arrangement: one per speaker bit.
inline int32 channelCount(SpeakerArrangement arrangement)
{
    // The 64-bit builtin is needed because speaker bits may lie above bit 31. kStereo (binary 11)
    // gives 2, kMono gives 1 and kEmpty gives 0.
    return __builtin_popcountll(arrangement);
}

enum ControllerNumbers : int16 {
    // MIDI controllers take 0 to 127, so these two continue the range for messages that are not
    // controllers. A table indexed by controller number needs kCountCtrlNumber entries.
    kAfterTouch = 128,
    kPitchBend = 129,
    kCountCtrlNumber = 130,
};

// Bits for restartComponent, combined when several things change at once: kParamValuesChanged with
// kLatencyChanged is 4 + 8 = 12.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
};

// ---------------------------------------------------------------------------
// Structures

struct BusInfo
{
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    // Inside this structure the name hides the free function channelCount. For an audio bus the
    // two must agree with the bus arrangement.
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo
{
    // Names one channel of one bus; getRoutingInfo uses a pair of these to relate an input to an
    // output.
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ProcessSetup
{
    int32 processMode;
    int32 symbolicSampleSize;
    // Upper limit for numSamples in later process calls, so buffers can be sized at setup instead
    // of on the audio thread.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers
{
    int32 numChannels;
    // One bit per channel, bit 0 for channel 0. A silent stereo bus has 0x3; the buffers must
    // still contain zeros.
    uint64 silenceFlags;
    // Both members share one pointer. Read the one that matches symbolicSampleSize; the other
    // would interpret the samples with the wrong width.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord
{
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate
{
    // A whole number, so a rate such as 29.97 cannot be expressed here without flags.
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext
{
    // Mixes transport state with validity bits. Test the matching Valid bit before using a field:
    // state 0x402 is kPlaying plus kTempoValid, so the tempo may be read but the time signature
    // may not.
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    // Start of the current bar in quarter notes. With projectTimeMusic 9.5 and a bar start of 8.0,
    // the position is 1.5 quarters into the bar.
    TQuarterNotes barPositionMusic;
    // kCycleValid covers both ends of the range; kCycleActive separately tells whether looping is
    // on.
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

struct NoteOnEvent
{
    int16 channel;
    int16 pitch;
    // Tuning comes before velocity here but last in NoteOffEvent, so positional initializers
    // cannot be carried over from one to the other.
    float tuning;
    float velocity;
    int32 length;
    // Ties later note-off, pressure and expression events to this note, even when two notes share
    // a pitch.
    int32 noteId;
};

struct NoteOffEvent
{
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent
{
    uint32 size;
    uint32 type;
    // Not owned by the event. Copying an Event copies this pointer, so a receiver that keeps the
    // data beyond the call must copy the bytes.
    const uint8* bytes;
};

struct PolyPressureEvent
{
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent
{
    uint32 typeId;
    // The target note is given by id alone, without channel or pitch, so the note-on must have
    // carried a usable id.
    int32 noteId;
    double value;
};

struct NoteExpressionTextEvent
{
    uint32 typeId;
    int32 noteId;
    // Counts characters of the text. The pointer after it needs 8-byte alignment, which brings
    // this structure to 24 bytes and makes it the largest in the Event union.
    uint32 textLen;
    const TChar* text;
};

struct LegacyMIDICCOutEvent
{
    // Unsigned, so it can hold 128 and 129 from ControllerNumbers, which int8 could not.
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

struct Event
{
    enum EventFlags : uint16 { kIsLive = 1 << 0 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        // The top of the uint16 range, far from the consecutive types, so a table indexed by type
        // does not suit this enum.
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    // Counted from the start of the current block, so it is below numSamples in a normal block.
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // type selects the valid member. Check it before reading, as the members place different
    // fields at the same offsets.
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

struct ParameterInfo
{
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Number of steps, one less than the number of states: 0 is continuous, 1 a switch, and 3
    // gives the four normalized values 0, 1/3, 2/3 and 1.
    int32 stepCount;
    // Given in the 0 to 1 range, not in the units shown to the user.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

struct UnitInfo
{
    UnitID id;
    // Links units into a tree; the root unit uses kNoParentUnitId.
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo
{
    ProgramListID id;
    String128 name;
    // Program indices for this list run from 0 to programCount - 1.
    int32 programCount;
};

// ---------------------------------------------------------------------------
// Host-side lists handed to process

class IParamValueQueue : public FUnknown
{
public:
    // One queue holds the changes of one parameter within one block. Offsets count from the block
    // start, and values are normalized.
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

    static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown
{
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Returns a queue for the id and reports its position in index. The list keeps ownership of
    // the queue, and the result can be null, so check it before adding points.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

    static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

class IEventList : public FUnknown
{
public:
    virtual int32 getEventCount() = 0;
    // Copies the event out by value, but pointers inside it still refer to memory owned elsewhere.
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;

    static constexpr Uid iid = makeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

struct ProcessData
{
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0 when a host delivers parameter changes without audio, so process must handle those
    // before skipping an empty block.
    int32 numSamples;
    // Counts buses, not channels: inputs points at this many AudioBusBuffers, each with its own
    // numChannels.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // The lists and the context are optional, so test these pointers for null. They belong to the
    // host and must not be kept after process returns.
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// ---------------------------------------------------------------------------
// Messages between the parts of a plug-in

class IAttributeList : public FUnknown
{
public:
    using AttrID = const char*;
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The limit is in bytes, not characters: a buffer of 128 two-byte characters is passed as 256.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands back a pointer and a size instead of filling a buffer, so copy the data if it must
    // outlast the list.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

    static constexpr Uid iid = makeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

class IMessage : public FUnknown
{
public:
    // The id tells the receiver what kind of message it has and thus which attributes to look up.
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;

    static constexpr Uid iid = makeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

// Offered by the streams of state calls that carry more than bytes: the
// attribute "StateType" tells a project from a preset.
class IStreamAttributes : public FUnknown
{
public:
    // As a parameter, the String128 array is really a pointer, so sizeof gives no length here. The
    // caller must supply room for 128 characters.
    virtual tresult getFileName(String128 name) = 0;
    virtual IAttributeList* getAttributes() = 0;

    static constexpr Uid iid = makeUid(0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4);
};

class IConnectionPoint : public FUnknown
{
public:
    // The component and controller each receive the other's connection point, which may be a host
    // proxy; do not cast it to a concrete class.
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;

    static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

// ---------------------------------------------------------------------------
// Processor side

class IComponent : public IPluginBase
{
public:
    // Writes the 16-byte id of the matching controller class, which the host then creates through
    // the factory.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    // Reads what getState wrote, so the two must agree on the order and size of fields. The same
    // data also goes to the controller's setComponentState.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;

    static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

class IAudioProcessor : public FUnknown
{
public:
    static constexpr uint32 kNoTail = 0;

    // Each array holds one speaker mask per bus. The host proposes a layout; if it is refused,
    // getBusArrangement tells what the processor uses instead.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    // The host uses this to align tracks. Announce a later change with kLatencyChanged.
    virtual uint32 getLatencySamples() = 0;
    // Called while the component is inactive. The usual order is setupProcessing, setActive on,
    // setProcessing on, then process calls, with the switches undone in reverse.
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    // Samples of output that continue after the input falls silent; kNoTail lets the host stop
    // calling at once.
    virtual uint32 getTailSamples() = 0;

    static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown
{
public:
    // Returns a mask of the context data the processor needs. Its bits are numbered separately
    // from StatesAndFlags, so the two sets must not be mixed.
    virtual uint32 getProcessContextRequirements() = 0;

    static constexpr Uid iid = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

// ---------------------------------------------------------------------------
// Controller side

class IComponentHandler : public FUnknown
{
public:
    // beginEdit and endEdit bracket the performEdit calls of one gesture, such as a knob drag, so
    // the host can record it as one automation pass. A missing endEdit leaves the parameter held.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;

    static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IUnitHandler : public FUnknown
{
public:
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;

    static constexpr Uid iid = makeUid(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
};

class IHostApplication : public FUnknown
{
public:
    virtual tresult getName(String128 name) = 0;
    // Lets a plug-in obtain host-made objects, typically an IMessage to fill and send through a
    // connection point.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;

    static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

class IEditController : public IPluginBase
{
public:
    // Takes the component's state so that the controller can match it; setState and getState below
    // handle the controller's own data, in a separate stream.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // Takes a position from 0 to getParameterCount() - 1, whereas the calls below take the ParamID
    // reported in info. The two need not be equal.
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // The inverse of plainParamToNormalized. For a linear range of 20 to 220, normalized 0.5 is
    // plain 120, and 120 converts back to 0.5.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    // The host updates the controller with this. It must not lead to performEdit, or a host change
    // would return as a user edit.
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The caller receives a reference to the new view and releases it when done.
    virtual IPlugView* createView(FIDString name) = 0;

    static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IEditController2 : public FUnknown
{
public:
    virtual tresult setKnobMode(KnobMode mode) = 0;
    // With onlyCheck set, the call reports whether help exists without opening it.
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;

    static constexpr Uid iid = makeUid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IMidiMapping : public FUnknown
{
public:
    // Maps a MIDI controller to a parameter, so the host can deliver it as parameter changes. It
    // accepts numbers up to kPitchBend; report changed mappings with kMidiCCAssignmentChanged.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;

    static constexpr Uid iid = makeUid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IUnitInfo : public FUnknown
{
public:
    virtual int32 getUnitCount() = 0;
    // Takes an index, while selectUnit and the parent links use the unit's id.
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
    // The first argument is either a program list id or a unit id, both plain int32, so the type
    // does not show which was passed.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    static constexpr Uid iid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

} // namespace Vst
} // namespace Steinberg
