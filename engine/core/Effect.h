#pragma once
// The base of the engine's audio effect modules and the delay memory that
// effects size in their prepare.
//
// Threads: construction, prepare and DelayBuffer::allocate run on the
// non-audio side (they may allocate); process runs on the audio thread and
// reads the rate forms kept here.
#include "engine/core/StreamManager.h"
#include "engine/core/vxDSP.h"

#include <memory>

namespace Nox::T8 {

class T8Effect : public vxDSP, public T8Surround
{
public:
    // Runs prepare(streamInfo); until a stream gives a rate the values are
    // those of 44100 Hz.
    T8Effect(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~T8Effect() override;

    // Takes the stream's rate in the forms effects use per sample and resets
    // the counter. A rate that is not a positive, finite number keeps the
    // previous forms. Derived effects call it before sizing their memory.
    bool prepare(vxStreamInfo* info) override;

    // Samples an effect's output may go on after its input fell silent:
    // a fifth of a second, more for effects with longer memories.
    virtual int tailFrames() const { return fifthOfSecond; }

    int getCounter() const { return counter; }
    int getFifthOfSecond() const { return fifthOfSecond; }
    float getRate() const { return rate; }
    float getInverseRate() const { return inverseRate; }
    float getControlStep() const { return controlStep; }

protected:
    static constexpr float kDefaultRate = 44100.0f;
    // Control-rate updates happen every this many samples.
    static constexpr float kControlInterval = 32.0f;
    static constexpr double kFifthOfSecond = 0.2;

    int counter = 0;                 // free for the derived effect; 0 after prepare
    int fifthOfSecond = int(double(kDefaultRate) * kFifthOfSecond);
    float rate = kDefaultRate;
    float inverseRate = 1.0f / kDefaultRate;
    // kControlInterval / rate, or 1 / maximum block size when that is smaller
    float controlStep = kControlInterval / kDefaultRate;
};

} // namespace Nox::T8

// Delay memory: `length` samples and `guard` samples after them for
// interpolated reads.
struct DelayBuffer
{
    DelayBuffer() = default;
    DelayBuffer(const DelayBuffer&) = delete;
    DelayBuffer& operator=(const DelayBuffer&) = delete;
    DelayBuffer(DelayBuffer&&) = default;
    DelayBuffer& operator=(DelayBuffer&&) = default;

    // Non-audio (prepare). Takes a new array when length + guard changed,
    // then clears all of it and rewinds the write position. A size of 0
    // keeps the old array and its contents. Negative values count as 0.
    void allocate(int length, int guard);

    int size() const { return length + guard; }

    std::unique_ptr<float[]> data;
    int length = 0;
    int guard = 0;
    int writePosition = 0;
};
