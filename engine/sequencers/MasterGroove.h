#pragma once
// "KillerMasterGroove": a part without audio or MIDI of its own that holds
// one master groove, 16 offsets in beats (one per sixteenth of a bar), and
// publishes them scaled by its GrooveDepth. The patch answers 'mgrv' with
// them for its sequencers; 'nwgr' goes two levels up whenever they change.
//
// Threads: setData, getData from the editor's side and idle run off the
// audio thread, one at a time; they own the groove and its names. Each
// change hands the groove over whole (HandOver); the audio thread takes it
// when it next asks for the scaled groove or processes, so getData(10) on
// the audio thread answers a copy only that thread writes, never half
// updated. setParameter may run on either side: GrooveDepth is one atomic
// value both sides scale by. Notices raised on the audio thread wait for idle.
#include "engine/core/HandOver.h"
#include "engine/core/Part.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Nox::T8 {

class KillerMasterGroove : public T8Part
{
public:
    static constexpr int kSteps = 16;
    static constexpr int kGrooveBytes = kSteps * static_cast<int>(sizeof(float));
    static constexpr float kStepLimit = 0.33333334f;
    static constexpr int kPresetCount = 5;

    enum Parameter
    {
        kAccentDepth = 0,
        kGrooveDepth = 1,
        kDummy1 = 2,
        kDummy2 = 3,
        kAccentPattern = 4,
        kGroovePattern = 5,
        kAccentName = 6,
        kGrooveName = 7,
        kParameterCount = 8,
        kPublicParameterCount = 2,
    };

    enum DataId
    {
        kDataGroove = 5,
        kDataAccentName = 6,
        kDataGrooveName = 7,
        kDataRawGroove = 9,
        kDataScaledGroove = 10,
        kDataTemplate = 11,
        kDataPreset = 12,
        kDataCurrentStep = 13,
        kDataPointEdit = 14,
    };

    struct Steps
    {
        float values[kSteps] = {};
    };

    KillerMasterGroove(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // True for every id.
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // The editing side's groove and names (tests read them).
    const Steps& rawGroove() const { return m_raw; }
    const std::string& grooveName() const { return m_grooveName; }
    const std::string& accentName() const { return m_accentName; }
    bool edited() const { return m_edited; }

private:
    void loadGroove(const void* data, int length);
    void loadPreset(const void* data, int length);
    void pointEdit(const void* data, int length);
    void loadGrooveTemplate(const void* data, int length);
    void enforceStepOrder(int protectedStep);
    void setGrooveName(const char* text, int length);
    // After every change of the groove: hand it over, tell observers and
    // the node two levels up.
    void grooveChanged();
    void announce();
    float depthFactor() const { return 2.0f * m_depth.load(std::memory_order_relaxed) - 1.0f; }
    // Audio thread: takes a handed-over groove and rescales when needed.
    void adoptOnAudioThread();

    // Editing side.
    Steps m_raw;
    Steps m_reference;
    Steps m_export;
    Steps m_ownerScaled;
    std::string m_grooveName;
    std::string m_accentName;
    bool m_edited = false;
    std::int32_t m_currentStep = 0;

    std::atomic<float> m_depth{0.5f};
    HandOver<Steps> m_handOver;
    std::atomic<bool> m_pendingAnnounce{false};

    // Audio side.
    Steps m_audioRaw;
    Steps m_audioScaled;
    float m_audioFactor = 0.0f;
};

} // namespace Nox::T8
