#pragma once
// The drum machine's engine instance: the shell's configured instance whose
// patch holds the drum sequencer "seq" (part 0), driving the drum module
// "syn" (part 1). It publishes the host parameters, installs the default
// controller map, hands host MIDI to its patch unchanged, and stores the
// product's state chunks:
//   'chnk' (also read as 'chna'): two byte arrays in a version-9 data
//          stream, the XML of "seq" and of "syn", each with its zero byte;
//   'midi': two floats, the sequencer's Sync and PattChaining, which belong
//          to the host's state and never to a preset.
//
// Threads: built, and its chunks read and written, on the host's UI thread;
// handleEvent runs on the audio thread and takes no lock.
#include "shell/FoundryDSP.h"

#include <QByteArray>

class Router;
class vxStreamInfo;
namespace Nox::T8 {
class T8Patch;
}

class ZokaDSP : public CFoundryDSP
{
public:
    static constexpr int kKitNameId = 1315;

    ZokaDSP(Router* router, noxPlugin::IDSPParentInterface* parent, vxStreamInfo* streamInfo);
    ~ZokaDSP() override;

    void installDefaultMidiAssignments(InstanceAssignments* assignments) override;

    // State chunks; every other id goes to the shell's instance.
    bool setData(int id, const void* data, int length) override;
    // The block stays valid until the next call.
    const void* getData(int id, int* length) override;

    // Host MIDI goes to the patch as it is, through either entry: the
    // instance's own channel handling (bank and program) stays out of it.
    bool receiveEvent(const unsigned char* event, int bus, bool live) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    Nox::T8::T8Patch* patch() const { return m_patch; }
    vxDSP* seq() const { return m_seq; }
    vxDSP* syn() const { return m_syn; }
    Router* router() const { return m_router; }

private:
    bool readPartsChunk(const void* data, int length);
    bool readMidiChunk(const void* data, int length);
    const void* writePartsChunk(int* length);
    const void* writeMidiChunk(int* length);
    float seqParameter(int index) const;
    void setSeqParameter(int index, float value);

    Nox::T8::T8Patch* m_patch = nullptr;
    vxDSP* m_seq = nullptr;
    vxDSP* m_syn = nullptr;
    Router* m_router;
    QByteArray m_chunk;
};
