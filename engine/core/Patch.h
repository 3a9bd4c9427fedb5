#pragma once
// The unit of sound an engine instance runs: a DSP node owning an ordered set
// of parts built by type name, processed block by block into the instance's
// output buses. It routes MIDI to its parts, applies mute and solo with short
// fades, keeps the settings its parts share, owns the assignments that map
// controllers, knobs and keys onto parameters, and stores itself as XML.
//
// Threads. The building thread (the host's UI thread) loads, edits parts,
// reads and writes XML and calls idle. The audio thread calls process,
// transportChanged and the MIDI input. Hand-overs between them:
// - part lists: built whole, published with an atomic exchange of the pending
//   list, adopted at the start of the next block; the replaced list is freed
//   by the building thread (next install or idle). A list the audio thread
//   never took waits for the list it played before to go, as that one may
//   share parts with it. Other threads that look parts up (a host's
//   automation) count themselves in, and nothing is freed while they read;
// - MIDI messages queued by the building thread: a single-producer,
//   single-consumer ring that drops messages when it is full;
// - assignment chains: a changed source chain is built anew and its head
//   swapped in atomically; the old chain is freed by idle once the audio
//   thread has finished two block boundaries since;
// - everything else that the audio thread must act on waits behind the
//   pending-work flag and the change counters.
#include "engine/core/Assignment.h"
#include "engine/core/EngineXml.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/SendAndOutput.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class T8ContentStore;
struct XmlNode;

namespace Nox::T8 {

class T8Instance;
class T8VoiceManager;
class T8StreamManager;

// The block of settings every part of a patch reads ('T8ps', 116 bytes).
struct PatchState
{
    float knobValues[6];
    std::int32_t knobChangeCount;
    std::int32_t currentKeyswitch;
    float partSends;
    float partOutputs;
    std::int32_t changeFlag;
    float levelGain;
    float masterVolumeGain;
    float glideTime;
    std::int32_t monoMode;
    std::int32_t glideMode;
    std::int32_t lfo1Sources[2];
    std::int32_t lfo1Dest;
    std::int32_t lfo1AmpCode;
    std::int32_t lfo2Sources[2];
    std::int32_t lfo2Dest;
    std::int32_t lfo2AmpCode;
    float lfo1SourceMix;
    float lfo1Depth;
    float lfo2SourceMix;
    float lfo2Depth;
    float staticPanOffset;
};
static_assert(sizeof(PatchState) == 116, "parts read the patch state as 116 bytes");

// The parameters of one patch LFO. The modulator that renders them belongs
// to the instruments; the patch only keeps the values, the drawn shape, the
// rate it derives and the phase.
class PatchLfo
{
public:
    static constexpr int kParameterCount = 13;
    enum Index
    {
        kOn = 0,
        kMode = 1,
        kSync = 2,
        kRate = 3,
        kTrig = 4,
        kDelay = 5,
        kFade = 6,
        kRandomRate = 7,
        kRandomDepth = 8,
        kRandomStart = 9,
    };

    PatchLfo() { deriveRate(); }

    void setParameter(int index, float value);
    float parameter(int index) const;
    void setSampleRate(float sampleRate);
    // Tempo in beats per minute; the synced rate follows it.
    void setTempo(double tempo);
    // A drawn shape: 8-byte points after an 8-byte header.
    bool loadData(const void* data, int length);
    const void* data(int* length) const;
    // Rate in cycles per second (the synced rate while Sync is on), kept
    // from the last change of rate, sync, tempo or sample rate: the patch
    // reads it every block.
    float rateHz() const { return m_rateHz; }
    // Rate in cycles per control step (sample rate / 32).
    float ratePerStep() const { return m_ratePerStep; }
    bool synced() const { return m_values[kSync] >= 0.5f; }
    // The phase (0 to 1) at the end of the last block the patch played,
    // worked out when asked from what that block left: nothing reads it on
    // most blocks.
    double phase() const;
    // What a block leaves for the phase: the transport position it started
    // at (beats), the tempo, the sample rate and its length.
    void endBlock(double position, double tempo, double sampleRate, int frames)
    {
        m_block = {position, tempo, sampleRate, frames, m_rateHz, true};
    }

private:
    void deriveRate();
    float computeRateHz() const;

    float m_values[kParameterCount] = {1.0f, 0.0f, 0.0f, 0.5f};
    float m_controlRate = 44100.0f / 32.0f;
    double m_beatsPerSecond = 2.0;
    float m_ratePerStep = 0.0f;
    float m_rateHz = 0.0f;
    ByteBuffer m_shape;
    struct
    {
        double position = 0.0;
        double tempo = 0.0;
        double sampleRate = 0.0;
        int frames = 0;
        float rateHz = 0.0f;
        bool played = false;
    } m_block;
};

// Shows a smart knob as the value of what it is assigned to.
class vxParameterTypeMacroKnobDisplay : public vxParameterTypePercent
{
public:
    vxParameterTypeMacroKnobDisplay() = default;
    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    // The destination (its record, or the code 'mute' / 'solo') and its value.
    void setDestination(const vxParameterInfo* record, std::int32_t code, float value);

private:
    const vxParameterInfo* m_record = nullptr;
    std::int32_t m_code = 0;
    float m_value = 0.0f;
};

class T8Patch : public vxDSP
{
public:
    // Patch parameters.
    enum Parameter
    {
        kMute = 0,
        kSolo = 1,
        kLevelTrim = 2,
        kLevel = 3,
        kPan = 4,
        kOutputBus = 5,
        kSend1On = 6,
        kSend4Level = 17,
        kPartSends = 18,
        kPartOutputs = 19,
        kMidiChannel = 20,
        kMidiBus = 21,
        kOctave = 22,
        kTranspose = 23,
        kLiveTranspose = 24,
        kFineTune = 25,
        kBendRangeUp = 26,
        kBendRangeDown = 27,
        kKeyLow = 28,
        kKeyLowFade = 29,
        kKeyHigh = 30,
        kKeyHighFade = 31,
        kVelLow = 32,
        kVelLowFade = 33,
        kVelHigh = 34,
        kVelHighFade = 35,
        kMonoMode = 36,
        kGlideMode = 37,
        kGlideTime = 38,
        kMaxPoly = 39,
        kPriority = 40,
        kEdit1 = 41,
        kEdit6 = 46,
        kMod1On = 47,
        kMod1Sync = 49,
        kMod1Rate = 50,
        kMod1Source = 57,
        kMod1Dest = 58,
        kMod1Depth = 59,
        kMod2On = 60,
        kMod2Sync = 62,
        kMod2Rate = 63,
        kMod2Source = 70,
        kMod2Dest = 71,
        kMod2Depth = 72,
        kMasterVolume = 73,
        kMasterTranspose = 74,
        kMasterFineTune = 75,
        kAutomationChannel = 76,
        kSendAllCCsToParts = 77,
        kKeyswitchStartNote = 78,
        kKeyswitchMidiEnable = 79,
        kCurrentKeyswitch = 80,
        kSoloSafe = 81,
        kAuxEffectPatch = 82,
        kAuxMasterSend = 83,
        kBypassAllFX = 84,
        kDisabled = 85,
        kSoloActive = 86,
        kEdit1Display = 87,
        kEdit6Display = 92,
        kMuteGroup1Poly = 93,
        kMuteGroup8Poly = 100,
        kMod1Name = 101,
        kMod1Data = 102,
        kMod2Name = 103,
        kMod2Data = 104,
        kComment = 105,
        kUiRef = 111,
        kUiGroup = 112,
        kSFPartParamTable = 128,
        kParameterCount = 129,
        kPublicParameterCount = 73,
    };

    // Data ids of setData / getData besides the parameters' own.
    enum DataId
    {
        kDataMidiMessage = 129,
        kDataMidiCounter = 130,
        kDataMeter = 131,
        kDataStereoMeter = 132,
        kDataHeldNotes = 133,
        kDataVoices = 134,
        kDataLastController = 135,
        kDataInstrumentSolo = 136,
        kDataChangeFlag = 137,
        kDataKeyswitches = 138,
    };

    // Sources of assignments.
    static constexpr int kControllerSources = 132; // 0..127, 128 bend, 129 bend up, 130 bend down, 131 pressure
    static constexpr int kKnobSources = 6;
    static constexpr int kKeyswitchSources = 32;
    static constexpr int kDrumPadSources = 16;
    static constexpr int kAutoLaneSources = 12;
    static constexpr int kNamedSources = kControllerSources + kKnobSources + kKeyswitchSources;
    static constexpr int kSources = kNamedSources + kDrumPadSources + kAutoLaneSources;
    static constexpr int kFirstKnobSource = kControllerSources;
    static constexpr int kFirstKeyswitchSource = kFirstKnobSource + kKnobSources;
    static constexpr int kFirstDrumPadSource = kFirstKeyswitchSource + kKeyswitchSources;
    static constexpr int kFirstAutoLaneSource = kFirstDrumPadSource + kDrumPadSources;
    static constexpr int kPitchBendSource = 128;
    static constexpr int kPressureSource = 131;

    static constexpr int kMidiRingSize = 32;
    static constexpr int kOmni = 0;
    static constexpr int kBusFx = 8;

    T8Patch(vxDSP_Parent* instance, vxStreamInfo* streamInfo, T8ContentStore* contentStore,
            T8VoiceManager* voiceManager, T8StreamManager* streamManager);
    ~T8Patch() override;

    // Non-zero while a stopping patch must stay on the instance's running list.
    int stillSoundingCount() const { return m_stillSounding; }

    T8ContentStore* contentStore() const { return m_contentStore; }
    T8VoiceManager* voiceManager() const { return m_voiceManager; }
    T8StreamManager* streamManager() const { return m_streamManager; }
    PatchVoiceState* voiceState() { return &m_voiceState; }
    const PatchState& patchState() const { return m_state; }

    // The content store's clean-up pass, run by idle; set by the content side.
    using ContentCollector = void (*)(T8ContentStore*);
    static void setContentCollector(ContentCollector collector);

    // Parent interface.
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool setPartParameterOf(vxDSP* part, int index, float value) override;
    bool getPartParameterOf(vxDSP* part, int index, float* value) override;

    // DSP interface.
    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void transportChanged(int kind, float value) override;
    void setParameter(int index, float value) override;
    float getParameter(int index) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    void onChildParameterChanged(vxDSP* child, int index, float value) override;

    // MIDI interface.
    bool receiveEvent(const unsigned char* event, int bus, bool live) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;

    // Part operations (building thread). Indices count entries in list order.
    virtual int getPartCount();
    virtual const char* getPartType(int index);
    virtual const char* getPartName(int index);
    virtual void setPartName(int index, const char* text);
    virtual int getPartChildCount(int index);
    virtual void setPartChildCount(int index, int count);
    virtual vxDSP* getPart(int index);
    virtual int findPart(vxDSP* node);
    // One part as XML; the caller frees the text with std::free.
    virtual char* writePart(int index, int* length, bool writeAll);
    virtual bool setPartState(int index, const char* text, int length, bool takeName, bool takeId,
                              bool withAssignments);
    virtual float getPartParameter(int partIndex, int parameterIndex);
    virtual void setEntryParameter(PartEntry* entry, int parameterIndex, float value);
    virtual void setPartParameter(int partIndex, int parameterIndex, float value);
    virtual bool setPartParameters(int index, const char* text, int length, bool takeId);
    virtual bool insertPart(int position, const char* text, int length, bool activate);
    virtual bool replacePart(int index, const char* text, int length, bool activate, bool takeId);
    virtual bool removePart(int index);

    // A parameter of a part (or of the patch itself) resolved for a run of
    // writes from outside, such as a host's automation: the part lookup is
    // done once and holds while the patch's part lists stay as they were.
    struct ResolvedParameter
    {
        PartEntry* entry = nullptr;
        ParameterSlot* slot = nullptr;
        int index = -1;
        std::uint32_t listChanges = 0;
        // A part's parameter with a slot, neither its mute nor its solo.
        bool plain = false;
    };
    // False when the node is not this patch nor one of its parts.
    bool resolvePartParameter(vxDSP* node, int index, ResolvedParameter& target);
    // The place of a part: it stays with the part's position through
    // replacements (replacePart, setPartState) and goes with its removal, so
    // whoever keeps it reaches the part now there, or nothing. 0 for none.
    int placeOf(vxDSP* node);
    // The module at a place now (null when the place is gone): for
    // comparing, or for the building thread to use.
    vxDSP* partAtPlace(int place);
    // Parameter writes and reads through a place, as setPartParameterOf and
    // getPartParameterOf do through a module; false when the place is gone.
    bool setPlaceParameter(int place, int index, float value);
    bool getPlaceParameter(int place, int index, float* value);
    bool resolvePlaceParameter(int place, int index, ResolvedParameter& target);
    bool stillResolved(const ResolvedParameter& target) const
    {
        return target.entry && target.listChanges == m_listChanges.load(std::memory_order_acquire);
    }
    // The write setParameterFromOutside makes, for a thread whose writes
    // apply now (the audio thread holding the engine); the value is not NaN.
    void writeResolved(const ResolvedParameter& target, float value)
    {
        value = std::clamp(value, 0.0f, 1.0f);
        // The usual point: nothing modulates the parameter and the part is
        // in place, so the slot and the module take the value as it is.
        if (target.plain && !__atomic_load_n(&target.slot->assignments, __ATOMIC_ACQUIRE) &&
            !partHandedOver(*target.entry)) {
            storeSlot(*target.slot, value, nullptr);
            target.entry->object->setParameter(target.index, value);
            return;
        }
        if (target.entry != &m_ownEntry)
            applyEntryParameter(target.entry, target.slot, target.index, value, nullptr);
        else if (target.index >= 0 && target.index < kParameterCount)
            applyOwnParameter(target.index, value, nullptr);
    }

    // Renders one item of a part list in place, with mute, solo and fades.
    // MIDI parts call it for their targets.
    void processPartEntry(float** buffers, int frames, unsigned* flags, int offset, const PartListItem& item);

    // The whole patch as XML (owned by the patch until the next call).
    const char* writeState(int* length);
    bool setState(const char* text, int length, bool keepParts, bool skipAssignments);

    // Assignments.
    void applyAssignments(int source, float value);
    bool hasAssignments(int source) const { return sourceHead(source) != nullptr; }
    const T8Assignment* assignmentsOf(int source) const { return sourceHead(source); }
    // Switches every assignment of `source` on or off and clears its
    // not-stored mark, as an automation lane starts or stops. Made for the
    // audio thread (no lock, no allocation, no wait); a chain of the source
    // published afterwards (a learn, a load) takes the last switch too.
    void switchAssignments(int source, bool on);
    // Reads one T8Assign element aimed at `entry`; false when it neither
    // assigned nor named anything.
    bool readAssignment(const XmlNode* element, PartEntry* entry, bool inactive);
    // Adds a copy of an assignment's settings to the chain of `source`.
    void addAssignment(int source, const T8Assignment& settings);
    void detachPartAssignments(int index);
    const char* sourceName(int source) const;
    PartEntry* ownEntry() { return &m_ownEntry; }

    // The instance's default knob controllers (six, -1 for none): knob n
    // gets an assignment on its controller, replacing what that held.
    void setKnobDefaultControllers(const int* controllers);
    // The instance's keyswitch start notes that stored state may select.
    void setFactoryKeyswitchNotes(int startNote, int drumsNote)
    {
        m_factoryKeyswitchStart = startNote;
        m_factoryKeyswitchDrums = drumsNote;
    }

    // MIDI changes that are announced through the parent like edits.
    void setParameterFromMidi(int index, float value);
    // Sends a message to one part, as the queued part messages do.
    void sendToPart(const unsigned char* message, int partIndex);

    // Patch-wide part settings parts read through the patch.
    int transposition() const { return m_transposition; }
    float tuning() const { return m_tuning; }
    float pitchBend() const { return m_pitchBend; }
    int bendRangeUp() const { return m_bendUp; }
    int bendRangeDown() const { return m_bendDown; }
    int maxPolyIndex() const { return m_maxPolyIndex; }
    int priorityIndex() const { return m_priorityIndex; }
    bool silenced() const { return m_silenced; }
    bool midiInputDisabled() const { return m_midiDisabled; }
    int keyswitchStartNote() const { return m_keyswitchStart; }
    const HeldNotes& heldNotes() const { return m_heldNotes; }
    const PatchLfo& lfo(int n) const { return m_lfo[n & 1]; }
    std::uint8_t instrumentSolo() const { return m_instrumentSolo; }
    // The channels the last block carried out of the patch (the extent of
    // its process flags), 0 when it rendered nothing. Read on the thread
    // that processes.
    int renderedChannels() const { return (m_flags & kProcessNoOutput) ? 0 : processChannelCount(m_flags); }
    // This patch's own debug mask (from stored state); added to the engine's.
    std::int32_t debugMask() const { return m_debugMask; }
    void setDebugMask(std::int32_t mask) { m_debugMask = mask; }

private:
    struct RetiredChain
    {
        T8Assignment* chain;
        std::uint32_t epoch;
    };
    struct MidiMessage
    {
        std::uint8_t bytes[4];
    };

    // Part lists.
    PartList* readerList() const;
    void installList(PartList* list);
    void pushRetired(PartList* first);
    int nextPlace();
    int indexOfPlace(const PartList* list, int place) const;
    // Counts a thread other than the audio and the building thread in while
    // it walks a part list: retired lists wait for it.
    class OutsideRead
    {
    public:
        explicit OutsideRead(const T8Patch& patch);
        ~OutsideRead();
        OutsideRead(const OutsideRead&) = delete;
        OutsideRead& operator=(const OutsideRead&) = delete;

    private:
        const T8Patch* m_patch;
    };
    bool swapInPartList(); // true when a new list was taken
    void freeRetired();
    PartEntry* entryAt(int index) const;
    PartEntry* makeEntryFromXml(const XmlNode* root, bool activate, bool takeId, const char** name);

    // Processing.
    void processPending();
    // The thread rule for parameter writes (T8Instance::writesApplyNow).
    bool writesApplyNow() const;
    // A write that has no slot to wait in: now where writes apply now; off
    // the audio thread while audio runs, under a hold taken for it (the
    // audio thread's blocks are silent meanwhile); nowhere on an audio
    // thread a load has kept out.
    enum WriteHold
    {
        kWriteNow,
        kWriteHeld,
        kWriteNowhere,
    };
    WriteHold holdForWrite();
    void endHoldForWrite(WriteHold hold);
    bool applyPendingEntry(PartEntry* entry, std::uint64_t before);
    // The write itself once the thread rule allows it. With replacing set, the
    // value came from the slot and goes back to it only if no newer write
    // landed there meanwhile.
    void applyEntryParameter(PartEntry* entry, ParameterSlot* slot, int index, float value, const float* replacing);
    void applyOwnParameter(int index, float value, const float* replacing);
    static void storeSlot(ParameterSlot& slot, float value, const float* replacing)
    {
        if (replacing)
            slot.replace(*replacing, value);
        else
            slot.set(value);
    }
    void applyPendingParameters();
    void sendTuningToParts();
    void sendPatchStateToParts();
    void renderFade(float** buffers, int frames, unsigned* flags, int offset, PartEntry& e, bool fadingOut);
    void updateMeters(float** buffers, int frames, int offset, int channels);
    void advanceLfos(int frames);
    // Silent parts reset by idle, handed over and back at block starts.
    void resetSilentParts();
    void handOverSilentParts();

    // Parameters.
    void applyParameter(int index, float value);
    void applySilence();
    void applyLevelGain();
    void applyLfoState(int lfo);
    void deriveTransposition();
    void deriveTuning();
    float effectiveValue(PartEntry* entry, int slot, float base) const;
    bool keyswitch(int note, int velocity);
    void applyRegisteredParameter();
    bool forwardToParts(const unsigned char* event, int bus, bool live);
    void deliverNote(const unsigned char* event, int bus, bool live, int onlyIndex);
    float noteWeight(int key, int velocity) const;
    void queueMessage(const std::uint8_t* bytes);
    void switchKnobDisplay(int knob);
    bool debugEnabled(int level) const;
    void debug(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // Assignments.
    T8Assignment* sourceHead(int source) const;
    void publishSource(int source, T8Assignment* chain);
    void followSwitch(int source);
    void retireChain(T8Assignment* chain);
    void freeRetiredChains(bool all);
    void linkAssignment(int source, T8Assignment* a);
    ParameterSlot* slotOf(PartEntry* entry, std::int32_t dest) const;
    // The rest of a resolved target once its entry is found, the list counted at `changes`.
    void fillResolved(ResolvedParameter& target, PartEntry* entry, int index, std::uint32_t changes) const;
    void replaceInDestination(T8Assignment* old, T8Assignment* replacement);
    void removeFromDestination(T8Assignment* a);
    void addDefaultAssignments();
    void writeAssignments(PartEntry* entry, XmlNode* node);
    void writeParameters(PartEntry* entry, XmlNode* node, bool writeAll);
    void writePartElement(int index, const PartListItem& item, XmlNode* root);
    bool readParameterElement(PartEntry* entry, const XmlNode* element, int& runningIndex);
    void applyPartXml(const XmlNode* root, PartEntry* entry, bool activate, bool takeId, bool withAssignments);
    bool readSourceName(const char* name, const char* text);

    T8ContentStore* m_contentStore;
    T8VoiceManager* m_voiceManager;
    T8StreamManager* m_streamManager;
    PatchVoiceState m_voiceState;
    int m_stillSounding = 0;

    std::uint8_t m_instrumentSolo = 0;
    std::uint8_t m_soloSeen = 0;

    std::atomic<PartList*> m_current{nullptr};
    std::atomic<PartList*> m_pending{nullptr};
    std::atomic<PartList*> m_retired{nullptr};
    std::atomic<PartList*> m_newest{nullptr}; // the last list installed; what lookups walk
    mutable std::atomic<int> m_outsideReaders{0};
    std::atomic<int> m_entryCount{0}; // the newest list's; lookups on other threads read it
    int m_lastPlace = 0;

    PatchState m_state{};
    PartEntry m_ownEntry;
    vxParameterInfo m_table[kParameterCount];
    float m_stored[kParameterCount] = {};
    vxParameterTypeMacroKnobDisplay m_knobDisplay[kKnobSources];

    std::atomic<T8Assignment*> m_sources[kSources] = {};
    // The last switchAssignments of each source: 0 none yet, 1 on, 2 off.
    std::atomic<std::uint8_t> m_sourceSwitch[kSources] = {};
    ByteBuffer m_sourceNames[kNamedSources];
    std::vector<RetiredChain> m_retiredChains;
    std::atomic<std::uint32_t> m_audioEpoch{0};

    HeldNotes m_heldNotes;
    MidiMessage m_ring[kMidiRingSize] = {};
    std::atomic<int> m_ringWrite{0};
    std::atomic<int> m_ringRead{0};
    std::atomic<bool> m_allSoundOff{false};
    std::atomic<bool> m_pendingWork{false};
    std::atomic<bool> m_pendingParameters{false}; // a slot holds a write for the next block
    std::atomic<std::uint64_t> m_writeStamp{0};   // counts writes waiting in slots
    T8Instance* m_instance = nullptr;             // the owning instance, when there is one
    std::atomic<int> m_lastFoundPart{-1};         // findPart's first guess
    std::atomic<std::uint32_t> m_listChanges{0};  // counts lists installed: resolved parameters go stale
    std::atomic<bool> m_releaseHeld{false};
    std::atomic<int> m_tuningChanges{0};
    int m_tuningSent = -1;
    std::atomic<int> m_stateChanges{0};
    int m_stateSeen = -1;
    float m_fadeStep = 1.0f / 1378.0f;
    std::atomic<bool> m_reachedSilence{false};
    std::atomic<bool> m_resetAsked{false};       // idle to the audio thread: hand silent parts over
    std::atomic<bool> m_resetHandedOver{false};  // the audio thread to idle: parts are handed over
    std::atomic<bool> m_resetDone{false};        // idle to the audio thread: parts are reset

    T8SendAndOutput m_output;
    unsigned m_flags = kProcessNoInput | 2u | kProcessNoOutput;
    float m_peaks[3] = {};
    float m_meterValues[2] = {};
    std::int32_t m_midiCounter = 0;
    struct
    {
        std::int32_t source = -1;
        float value = 0.0f;
        std::int32_t counter = 0;
    } m_lastController;
    std::int32_t m_voiceReport[2] = {};
    std::int32_t m_keyswitchReport[kKeyswitchSources] = {};

    PatchLfo m_lfo[2];
    ByteBuffer m_texts[11]; // data ids 101 to 111
    char* m_lastXml = nullptr;
    QMutex m_mutex{QMutex::Recursive};

    // Settings derived from the parameters.
    bool m_silenced = false;
    bool m_soloSafe = false;
    int m_auxMode = 0;
    float m_auxSendGain = 1.0f;
    float m_auxGain = 1.0f;
    bool m_effectsDisabled = false;
    bool m_midiDisabled = false;
    int m_keyswitchStart = 36;
    bool m_keyswitchMidi = true;
    bool m_sendAllCCs = false;
    int m_midiChannel = 0;
    int m_midiBus = 0;
    int m_transposition = 0;
    float m_tuning = 0.0f;
    float m_pitchBend = 0.0f;
    int m_bendUp = 2;
    int m_bendDown = 2;
    int m_keyLow = 0;
    int m_keyHigh = 127;
    float m_keyLowFade = 1.0f;
    float m_keyHighFade = 1.0f;
    int m_velLow = 1;
    int m_velHigh = 127;
    float m_velLowFade = 1.0f;
    float m_velHighFade = 1.0f;
    int m_maxPolyIndex = 32;
    int m_priorityIndex = 1;
    int m_knobDisplayIndex[kKnobSources] = {1, 1, 1, 1, 1, 1};
    int m_muteGroupPoly[8] = {};
    int m_currentKeyswitch = -1;
    int m_registeredParameter = 0x3FFF;
    int m_dataEntry = 0;
    bool m_preparing = false;
    std::int32_t m_debugMask = 0;
    int m_factoryKeyswitchStart = 24;
    int m_factoryKeyswitchDrums = 36;
};

// A normalised value as patch XML writes it: eight decimals without
// trailing zeros, more where eight would not read back exactly.
std::string formatXmlFloat(float value);

// The patch a module stands in, found by asking its parent for 'T8pp'; null
// when the parent is not a patch (a module created on its own works without
// the patch's services).
T8Patch* patchAbove(vxDSP_Parent* parent);

} // namespace Nox::T8
