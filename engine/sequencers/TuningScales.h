#pragma once
// "TuningScales": retunes the engine notes passing through it by the
// deviation of their scale degree, taken from scale A or B and scaled by a
// depth, added to the note's transposition fields. Every other event passes
// as it stands.
//
// Threads: MIDI, process and parameters on the audio thread. Scale blobs,
// rotations and tuning files (ids 5, 6, 10, 11, 14, 15) come from the
// editing side, which keeps its own copy of both scales and hands each
// change over whole (HandOver); the audio thread takes it when it next
// handles a note or a block. A tuning file is loaded on the calling thread.
#include "engine/core/HandOver.h"
#include "engine/core/MidiPart.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Nox::T8 {

class TuningScales : public T8MidiPart
{
public:
    static constexpr int kScaleSize = 129; // the marker, then degrees 0..127
    static constexpr int kDegrees = 128;

    enum Parameter
    {
        kLength = 0,
        kRoot = 1,
        kDepth = 2,
        kMode = 3,
        kSelect = 4,
        kScaleA = 5,
        kScaleB = 6,
        kCommentA = 7,
        kCommentB = 8,
        kParameterCount = 9,
        kPublicParameterCount = 5,
    };
    enum DataId
    {
        kLoadTuningA = 10,
        kLoadTuningB = 11,
        kLoadedLengthValue = 12,
        kLastDegree = 13,
        kRotateDown = 14,
        kRotateUp = 15,
    };
    enum Select
    {
        kSelectA = 0,
        kSelectB = 1,
        kSelectByDirection = 2,
    };

    struct Scales
    {
        float scale[2][kScaleSize];
    };

    TuningScales(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

private:
    void applyParameter(int index, float value, int step);
    void takeScales();
    bool setScale(int which, const void* data, int length);
    bool loadTuning(int which, const char* path);
    void rotate(bool up);
    int lengthNow() const;

    // Editing side.
    Scales m_editScales{};
    std::string m_comments[2];
    bool m_hasComment[2] = {false, false};
    HandOver<Scales> m_handOver;
    std::atomic<float> m_loadedLengthValue{0.0f};

    // Audio thread.
    Scales m_scales{};
    std::int32_t m_length = 12;
    std::int32_t m_root = 0;
    float m_depth = 1.0f;
    bool m_repitchOnly = false;
    std::int32_t m_select = kSelectA;
    std::int32_t m_currentScale = 0;
    std::int32_t m_lastKey = 0;
    std::atomic<std::int32_t> m_lastDegree{0};
    // Answers of getData, read by the caller after it returns.
    float m_lengthAnswer = 0.0f;
    std::int32_t m_degreeAnswer = 0;
};

} // namespace Nox::T8
