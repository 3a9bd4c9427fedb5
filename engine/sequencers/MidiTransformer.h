#pragma once
// "MidiTransformer": takes one kind of MIDI value (note pitch or velocity,
// pitch bend, aftertouch or a controller), maps it through a four-point
// curve with an optional random offset and smoothing, and rewrites the
// event, converts it into another kind, or replaces or offsets events of the
// output kind with the mapped value. Other events pass as they stand.
//
// Threads: MIDI, process and parameters on the audio thread. The display
// data (ids 14 and 15) are read from any thread: the audio thread keeps
// what they show in atomics and the text is made by the caller.
#include "engine/core/MidiPart.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class MidiTransformer : public T8MidiPart
{
public:
    enum Parameter
    {
        kInput = 0,
        kRandom = 1,
        kSmooth = 2,
        kConvert = 3,
        kOutput = 4,
        kFirstPoint = 5, // X0, Y0, X1, Y1, X2, Y2, X3, Y3
        kParameterCount = 13,
    };
    enum Convert
    {
        kConvertOff = 0,
        kConvertOn = 1,
        kConvertReplace = 2,
        kConvertOffset = 3,
    };
    enum Code
    {
        kNotePitch = 200,
        kNoteVelocity = 201,
        kPitchBend = 202,
        kAftertouch = 203,
    };
    static constexpr int kDataInOut = 14;
    static constexpr int kDataDisplayText = 15;
    static constexpr int kTextSize = 64;

    MidiTransformer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;

    // The code of a choice of Input or Output.
    static int codeOfChoice(int choice);

private:
    struct Decoded
    {
        float value = 0.0f;
        int code = -1;          // the event's kind as a code; -1 passes it as it stands
        float pitchValue = 0.0f; // for a note: (key + coarse) / 127
    };

    void applyParameter(int index, float value, int step);
    Decoded decode(const unsigned char* event);
    float mapThroughCurve(float f) const;
    bool rewriteAndSend(const unsigned char* event, int code, const Decoded& decoded, int bus, bool live);
    void sendValueEvent(int code, float v);
    void recordForDisplay(const unsigned char* event);

    std::int32_t m_inputCode = kNoteVelocity;
    std::int32_t m_outputCode = 1;
    std::int32_t m_convert = kConvertOff;
    float m_randomAmount = 0.0f;
    bool m_smoothOn = false;
    float m_smoothStep = 1.0f;
    float m_target = 0.0f;
    float m_current = 0.0f;
    float m_points[8] = {0.0f, 0.0f, 0.3f, 0.3f, 0.7f, 0.7f, 1.0f, 1.0f};
    std::uint8_t m_bendBytes[2] = {2, 2};
    float m_bendExtra = 0.0f;

    // For display, from any thread.
    std::atomic<float> m_lastInput{0.0f};
    std::atomic<float> m_lastOutput{0.0f};
    std::atomic<std::int32_t> m_lastEvent{-1}; // status class | data1 << 8 | data2 << 16; -1 none
    std::atomic<float> m_bendValue{0.5f};
    float m_inOutAnswer[2] = {};
    char m_textAnswer[kTextSize] = {};
};

} // namespace Nox::T8
