#pragma once
// "AudioRecorder": a loop recorder for a stereo pair, in step with the bars
// of the host transport. "Record" writes the signal into a ring of 16
// seconds and passes it unchanged; "Pause" finishes the bar being recorded
// and passes the signal; "Play" loops the last 1, 2 or 4 bars. A min/max
// overview of what was recorded is kept at three resolutions (1, 2 and 4
// bars) for the editor, and the last bars can be saved as a 24-bit WAV file
// with an "acid" chunk carrying the tempo.
//
// Threads: prepare allocates the ring (non-audio side). process,
// setParameter and transportChanged run on the audio thread. The editor
// polls getData 5 to 7 and sets the overview size (setData 9) from its own
// thread: the size is handed over to the audio thread, which takes it up at
// its next block; the overview points, the ring and the positions are read
// there whole (each value loaded atomically), so a read during recording
// can only mis-draw. A save (setData 8) runs on the caller's thread: it
// takes the end point once, copies the frames out while recording goes on,
// and writes the file; the audio thread neither waits nor allocates for it.
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

class AudioRecorder : public ToneEffect
{
public:
    enum Index { kBars, kMode, kCompensateVolume, kOverviewScrollMode, kParameterCount };
    enum Mode { kRecord, kPause, kPlay };
    enum DataId
    {
        kDataChangeCounter = 5, // get: int32, grows with every new overview point shown
        kDataOverview = 6,      // get: I points (int16 minimum, int16 maximum) of the level of "Bars"
        kDataLoopPosition = 7,  // get: float, the loop's play position 0..1, or -1 when not playing
        kDataSave = 8,          // set: a file path; writes the last bars as a WAV file
        kDataOverviewSize = 9,  // set: int32 I, points per bar, 1..320
    };
    static constexpr int kDefaultOverviewPoints = 160;
    static constexpr int kMaxOverviewPoints = 320;
    // Each level keeps its 2I points twice over (a doubled ring), so a window
    // of I points starting anywhere in the first 2I is contiguous.
    static constexpr int kLevelPoints = 4 * kMaxOverviewPoints;
    static constexpr int kLevels = 3;
    // The ring holds this many floats per whole hertz of the rate: 16 s of
    // interleaved stereo.
    static constexpr int kRingFloatsPerHertz = 32;

    AudioRecorder(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~AudioRecorder() override;

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // For tests: the ring length in floats, the overview points per bar in
    // use, the samples per bar, the loop length in frames that "Play" uses.
    int ringLength() const { return m_ring.length; }
    int overviewPoints() const { return m_points.load(std::memory_order_relaxed); }
    double samplesPerBar() const { return m_samplesPerBar.load(std::memory_order_relaxed); }
    int loopFrames() const;
    float recordGain() const { return m_recordGain; }
    float playGain() const { return m_playGain; }
    bool recordingLatched() const { return m_latched.load(std::memory_order_relaxed); }

    // The frames a save writes, copied out in order (left, right); false
    // when there is no ring. Any thread; allocates.
    struct Take;
    bool copyTake(Take& take) const;

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    bool workPending() const override;
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;
    // A recording is kept whatever it holds.
    void clearState() override {}

private:
    int bars() const;
    // Takes the bar from the stream when its tempo and bar length are
    // positive and finite; keeps the previous one otherwise.
    void takeBar();
    void clearOverview();
    void clearRing();
    void writeOverviewPoint(double quarterNote);
    void storePoint(int level, int j, std::int16_t low, std::int16_t high);
    bool save(const char* path, int length) const;

    DelayBuffer m_ring;
    std::atomic<int> m_write{0};
    std::atomic<int> m_play{0};
    std::atomic<int> m_barStart{0};
    // Where a save ends: the start of the bar being recorded, or the write
    // position once a stop has been carried out.
    std::atomic<int> m_end{0};
    std::atomic<int> m_rate{44100};

    int m_mode = kRecord;
    bool m_recording = true;
    bool m_playing = false;
    std::atomic<bool> m_latched{true};
    std::atomic<bool> m_wasPlaying{false};
    float m_recordGain = 1.0f;
    float m_playGain = 1.0f;

    std::atomic<double> m_samplesPerBar{88200.0};
    std::atomic<double> m_barQuarters{4.0};
    double m_samplesPerQuarter = 22050.0;
    std::atomic<float> m_tempo{120.0f};
    float m_pointsPerSample = 0.0f;
    // The stream position at the start of the block being rendered, and the
    // offset of its first piece.
    double m_blockPosition = 0.0;
    int m_blockOffset = -1;

    // Overview: per level 4I points of (minimum, maximum), the doubled ring.
    std::int16_t m_overview[kLevels][2 * kLevelPoints] = {};
    std::atomic<int> m_levelIndex[kLevels] = {};
    std::atomic<int> m_points{kDefaultOverviewPoints};
    std::atomic<int> m_pointsRequested{kDefaultOverviewPoints};
    float m_runMin = 0.0f;
    float m_runMax = 0.0f;
    float m_accumulator = 0.0f;
    std::atomic<int> m_changeCounter{0};
    std::atomic<double> m_barPhase{0.0};

    // Replies of getData, owned by the module.
    std::int32_t m_counterReply = 0;
    float m_positionReply = -1.0f;
    std::int16_t m_overviewReply[2 * kMaxOverviewPoints] = {};
};

struct AudioRecorder::Take
{
    std::unique_ptr<float[]> frames; // interleaved left, right
    int frameCount = 0;
    int rate = 0;
    float tempo = 0.0f;
};

} // namespace Nox::T8
