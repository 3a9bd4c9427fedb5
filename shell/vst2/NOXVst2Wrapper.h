#pragma once
// The drum machine's VST 2 effect: the generic wrapper over the library's
// VST 3 processor and edit controller, plus what this system adds: the
// host-type code by which the controller decides on a host program list,
// the host's vendor and product strings and vendor-specific call, the
// program the plug-in loaded by itself, preset-aware chunk loading and
// its own vendor queries.
//
// Threads: as the wrapper's (dispatcher on the host's UI thread); the
// host-type code may be asked from any thread.
#include "platform/vst2/Vst2Extensions.h"
#include "platform/vst2/Vst2Wrapper.h"

#include <atomic>

namespace Steinberg {
namespace Vst {

class NoxVstProcess;

class NOXVst2Wrapper : public Vst2Wrapper,
                       public IVstHostVendorSpecific,
                       public IVstSetCurrentProgram,
                       public IVstHostType
{
public:
    // Host-type codes.
    enum HostType : int32 {
        kHostLongProgramNames = 0,
        kHostOther = 1,
        kHostCubase = 2,
        kHostWaveLab = 3,
        kHostProgramList = 4,
        kHostSymbiosis = 5,
    };
    // The product strings of codes 0 and 4, compared ignoring case.
    struct HostName
    {
        const char* name;
        int32 code;
    };
    static constexpr HostName kProgramListHosts[] = {
        {"Noxtone Studio", kHostLongProgramNames},
        {"Noxtone Session", kHostLongProgramNames},
        {"Noxtone Player", kHostProgramList},
    };
    // The product string kept of the host's answer.
    static constexpr int kHostProductKept = 127;

    // The two capability texts answered before the generic ones.
    static constexpr const char* kHandshakeCapability = "noxtoneWrapperHandshake";
    static constexpr const char* kSendMidiCapability = "noxtoneSendMidi";
    // Vendor-specific calls of this system: index kVendorIndex with value
    // kProgramNameRequest (or kAltProgramNameRequest for the name with its
    // folders) puts the address of a wrapper-owned 1024-byte buffer holding
    // the name of program (int)opt (-1: the current one) into *ptr.
    static constexpr VstInt32 kVendorIndex = 0x4E6F7856;          // 'NoxV'
    static constexpr VstIntPtr kProgramNameRequest = 0x50724E6D;  // 'PrNm'
    static constexpr VstIntPtr kAltProgramNameRequest = 0x50724E61; // 'PrNa'
    static constexpr VstIntPtr kHandshake = 0x4E6F7854;          // 'NoxT'
    static constexpr uint32 kProgramNameBuffer = 1024;

    // The effect of the processor class of the factory, with the host
    // callback handed to the processor; null when a part cannot be made or
    // refuses to initialise.
    static NOXVst2Wrapper* create(IPluginFactory* factory, const TUID processorClass, int32 uniqueId,
                                  audioMasterCallback host);
    // The class version text "a.b.c.d" as major << 24 | minor << 16 |
    // sub << 8 | build, as far as the fields are read.
    static int32 versionFromText(const char* text);
    // The host-type code of a product string (the table above, then the
    // names of codes 2, 3 and 5).
    static int32 hostTypeOfProduct(const std::string& product);

    NOXVst2Wrapper(IAudioProcessor* processor, IEditController* controller, audioMasterCallback host,
                   const Vst2WrapperInfo& info);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    int32 canDo(const char* text) override;
    VstIntPtr vendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt) override;
    void setProgram(int32 program) override;

    VstIntPtr hostVendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt) override;
    std::string getHostVendorString() override;
    std::string getHostProductString() override;
    void setCurrentProgram(int32 index) override;
    int32 getHostType() override;
    NoxVstProcess* noxProcessor() const { return m_noxProcessor; }

protected:
    tresult readComponentState(IBStream* stream, bool isPreset) override;

private:
    std::string hostString(int32 opcode);

    NoxVstProcess* m_noxProcessor = nullptr;
    std::atomic<int32> m_hostType{-1};
    char m_programName[kProgramNameBuffer] = {};
};

} // namespace Vst
} // namespace Steinberg
