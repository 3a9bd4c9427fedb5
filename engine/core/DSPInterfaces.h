#pragma once
// The interfaces through which the host adapter, the router, parent nodes and
// the editor reach an engine node.
//
// Threads: process, setParameter from automation, receiveEvent and
// handleEvent run on the audio thread and must not lock or allocate.
// setData, getData, idle and setStreamInfo come from the non-audio side.
// A block may have any length, zero included.

struct vxParameterInfo;

namespace noxPlugin {

// The host's stream description; the engine converts it to vxStreamInfo.
class IStreamInfoInterface
{
public:
    virtual ~IStreamInfoInterface() = default;
};

class IDSPInterface;

class IDSPParentInterface
{
public:
    virtual ~IDSPParentInterface() = default;
    // A data block or message by id; false when not taken.
    virtual bool setData(int id, const void* data, int length) = 0;
    // A block owned by the node, its byte length written to *length.
    virtual const void* getData(int id, int* length) = 0;
    // The id of the index-th extra state block; 0 ends the list.
    virtual int getStateChunkId(int index) = 0;
    virtual void childParameterChanged(IDSPInterface* child, int index, float value) = 0;
    virtual void childEvent(IDSPInterface* child, int id) = 0;
};

class IDSPInterface : public IDSPParentInterface
{
public:
    // Flag in *flags of process: the output buffers hold no valid audio yet.
    static constexpr unsigned kOutputsUninitialised = 4;

    virtual void release() = 0;
    virtual bool setStreamInfo(IStreamInfoInterface* info) = 0;
    virtual void transportChanged(int kind, float value) = 0;
    virtual void process(void* context, float** buffers, int frames, unsigned* flags, int offset) = 0;
    virtual int reservedQueryA() = 0;
    virtual int reservedQueryB() = 0;
    virtual int getParameterCount(bool all) = 0;
    virtual void setParameter(int index, float value) = 0;
    virtual float getParameter(int index) = 0;
    virtual const vxParameterInfo* getParameterInfo(int index) = 0;
    virtual float getParameterExtra(int index, int* extra) = 0;
    virtual bool isParameterMirrored(int index) = 0;
    virtual int mapChildParameter(IDSPInterface* node, int index) = 0;
};

class IMIDIInterface
{
public:
    virtual ~IMIDIInterface() = default;
    virtual bool receiveEvent(const unsigned char* event, int bus, bool live) = 0;
    virtual bool handleEvent(const unsigned char* event, int bus, bool live) = 0;
    virtual void idle() = 0;
    virtual int reservedMidiQuery(int a, int b, int* out) = 0;
};

} // namespace noxPlugin
