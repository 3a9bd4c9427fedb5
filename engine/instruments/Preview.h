#pragma once
// The file audition: given a path it loads the file into one of two players
// it owns (REX loops into a slice player, every other file into a
// stretcher) and plays it, from the next bar line when synced to the host,
// into an output bus of the instance, optionally ducking what other parts
// rendered into its own outputs while it plays.
//
// Threads: construction and setData (loading) on the non-audio side; the
// players take their content through their own hand-overs. Prepare,
// parameters and process run on the audio thread and neither allocate nor
// lock.
#include "engine/core/vxDSP.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Nox::T8 {

class SlicePlayer;
class Stretcher;
class T8Patch;

class Preview : public vxDSP
{
public:
    enum Parameter { kPlay, kPitch, kLevel, kSync, kDuck, kOut, kContent, kParameterCount };
    static constexpr int kPublicCount = 6;
    enum DataId { kDescription = 8, kPlaying = 9, kFirstLoadDone = 10, kRenderInPlace = 1090 };

    Preview(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Preview() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // REX loops by their exact-case extension.
    static bool isRexPath(const std::string& path);

    // Read-outs for tests.
    bool playing() const { return m_playing; }
    bool rex() const { return m_isRex; }
    float duckGain() const { return m_duckGain; }
    SlicePlayer* slicePlayer() const { return m_slicePlayer.get(); }
    Stretcher* stretcher() const { return m_stretcher.get(); }

private:
    void sendNotes();

    std::vector<vxParameterInfo> m_records;
    T8Patch* m_patch = nullptr;
    std::unique_ptr<Stretcher> m_stretcher;
    std::unique_ptr<SlicePlayer> m_slicePlayer;
    std::string m_path;
    // Set where a file is given, read by process.
    std::atomic<bool> m_isRex{false}, m_playRequest{false};
    bool m_playing = false, m_startPending = false;
    bool m_sync = true, m_duck = false, m_renderInPlace = false;
    float m_duckGain = 1.0f, m_sampleRate = 44100.0f;
    int m_outputIndex = 0;
    long long m_lastBar = 0;
    unsigned char m_playingFlag = 0;
};

} // namespace Nox::T8
