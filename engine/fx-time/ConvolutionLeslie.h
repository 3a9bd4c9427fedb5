#pragma once
// "ConvolutionLeslie": a rotary speaker made from measured impulse
// responses. One content file holds a series of short responses taken at
// successive rotor angles; the mono input is convolved with one of them at
// a time, stepping through the series at the Speed, and the result is added
// to both channels' dry signal.
//
// Threads: the impulse file is loaded and turned into floats in the
// constructor, on the side that builds the patch, and released in the
// destructor there; setParameter, prepare and process run on the audio
// thread without allocation or lock. Without a usable file the module
// passes its input through.
#include "engine/fx-time/TimeFrame.h"

#include <memory>

namespace Nox::T8 {

class T8ContentItem;

class ConvolutionLeslie : public TimeEffect
{
public:
    static constexpr int kParameterCount = 1;
    enum Index { kSpeed };
    // Input history: the longest impulse the module takes.
    static constexpr int kHistory = 1024;
    static constexpr const char* kImpulsePath = "tonewheels/leslie760.wav";

    ConvolutionLeslie(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~ConvolutionLeslie() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // For tests: the impulse series, and where in it the module is.
    bool hasImpulses() const { return m_impulses != nullptr; }
    int impulseCount() const { return m_count; }
    int impulseLength() const { return m_length; }
    const float* impulse(int k) const { return m_impulses.get() + k * m_length; }
    float position() const { return m_position; }
    float increment() const { return m_increment; }

private:
    void parameterChanged(int index) override;
    // Reads the item's first zone's sample into floats; false (with the
    // reason) when it cannot serve as an impulse series.
    bool takeImpulses(const char** reason);

    T8ContentItem* m_item = nullptr;
    std::unique_ptr<float[]> m_impulses;
    int m_count = 0;  // C
    int m_length = 0; // L, frames
    float m_history[kHistory] = {};
    int m_write = 0;
    float m_position = 0.0f;
    float m_increment = 0.0f;
};

} // namespace Nox::T8
