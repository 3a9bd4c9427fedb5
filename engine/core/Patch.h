#pragma once
// The unit of sound an engine instance runs: a DSP node owning an ordered set
// of parts built by type name, processed block by block into the instance's
// output buses.
#include "engine/core/vxDSP.h"

class T8ContentStore;

namespace Nox::T8 {

class T8VoiceManager;
class T8StreamManager;

class T8Patch : public vxDSP
{
public:
    // Patch parameters the instance sets or copies.
    enum Parameter
    {
        kMute = 0,
        kSolo = 1,
        kLevel = 3,
        kPan = 4,
        kOutputBus = 5,
        kMidiChannel = 20,
        kMidiBus = 21,
        kMasterVolume = 73,
        kMasterTranspose = 74,
        kMasterFineTune = 75,
        kAutomationChannel = 76,
        kBypassAllFX = 84,
        kDisabled = 85,
        kSoloActive = 86,
        kUiGroup = 112,
        kParameterCount = 129,
        kPublicParameterCount = 73,
    };

    T8Patch(vxDSP_Parent* instance, vxStreamInfo* streamInfo, T8ContentStore* contentStore,
            T8VoiceManager* voiceManager, T8StreamManager* streamManager);
    ~T8Patch() override;

    // Non-zero while a stopping patch must stay on the instance's running list.
    int stillSoundingCount() const { return m_stillSounding; }

    T8ContentStore* contentStore() const { return m_contentStore; }
    T8VoiceManager* voiceManager() const { return m_voiceManager; }
    T8StreamManager* streamManager() const { return m_streamManager; }

    bool setData(int id, const void* data, int length) override;
    bool prepare(vxStreamInfo* info) override;

private:
    T8ContentStore* m_contentStore;
    T8VoiceManager* m_voiceManager;
    T8StreamManager* m_streamManager;
    int m_stillSounding = 0;
};

} // namespace Nox::T8
