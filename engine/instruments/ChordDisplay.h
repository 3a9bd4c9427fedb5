#pragma once
// "ChordDisplay": passes its audio through untouched and names the chord
// it hears. The mono sum is low-passed and decimated to about 8 kHz; two
// half-overlapping 2,048-point frames give spectra whose harmonic product
// folds into a chromagram; its chord finder names a major or minor triad.
// Each analysis becomes one text line (the chromagram as digits, then the
// chord) that the idle call writes to the debug output.
//
// Threads: construction and prepare on the side that builds the module;
// process on the audio thread, which formats lines into a fixed ring; idle
// on the main thread, which writes them out. One writer, one reader.
#include "engine/content/Chromagram.h"
#include "engine/core/DspHelpers.h"
#include "engine/core/Effect.h"

#include <atomic>

namespace Nox::T8 {

class ChordDisplay : public T8Effect
{
public:
    static constexpr int kSize = 2048;
    // Bins analysed: up to about 2.9 kHz at the decimated rate.
    static constexpr int kTopBin = 819;
    static constexpr int kLineSize = 32;
    static constexpr int kLines = 16;

    ChordDisplay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;

    int decimation() const { return m_decimation; }
    float decimatedRate() const { return m_decimatedRate; }
    int firstBin() const { return m_firstBin; }
    int analysedFrames() const { return m_analysed; }

private:
    struct Frame
    {
        float data[2 * kSize];
        int position = 0;
        float peak = 0.0f;
    };

    void feed(Frame& frame, float x);
    void analyse(float* spectrum);
    void queueLine(const char* text);

    AllpassCrossover m_lowPass;
    Chromagram m_chroma;
    int m_decimation = 6;
    int m_countdown = 6;
    float m_decimatedRate = 7350.0f;
    int m_firstBin = 20;
    int m_analysed = 0;
    float m_window[kSize];
    Frame m_frame[2];
    char m_lines[kLines][kLineSize] = {};
    std::atomic<unsigned> m_written{0};
    std::atomic<unsigned> m_read{0};
};

} // namespace Nox::T8
