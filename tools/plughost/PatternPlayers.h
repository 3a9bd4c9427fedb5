#pragma once
// Instances of a bundle each playing its current pattern, as a host plays
// several on its audio threads: every instance keeps its own buffers, event
// list and transport, and a thread processes only its own instances, one
// after the other, block by block.
#include "PluginHost.h"

#include "platform/vst3/HostSide.h"

#include <memory>
#include <string>
#include <vector>

class PatternPlayer
{
public:
    PatternPlayer(PluginModule& module, double rate, int block);

    // Creates and activates the instance (realtime mode); on the host's UI
    // thread, as a host creates its instances.
    bool start(std::string& error);
    // The next block: the pattern key is taken in the first and held.
    void playBlock();

    const float* left() const { return m_left; }
    const float* right() const { return m_right; }
    int block() const { return m_block; }
    // Left and right of every block played while recording, interleaved by
    // block: left of block 0, right of block 0, left of block 1, ...
    void recordBlocks(int blocks);
    const std::vector<float>& recorded() const { return m_recorded; }

private:
    PluginInstance m_instance;
    double m_rate;
    int m_block;
    // Padded on both sides so that no cache line of the samples is shared
    // with another player's data.
    std::vector<float> m_samples;
    float* m_left = nullptr;
    float* m_right = nullptr;
    float* m_channels[2] = {};
    Steinberg::Vst::AudioBusBuffers m_output{};
    Steinberg::Vst::EventList m_events{16};
    Steinberg::Vst::ParameterChanges m_changes{1, 1};
    Steinberg::Vst::ProcessContext m_context{};
    Steinberg::Vst::ProcessData m_data{};
    long long m_done = 0;
    std::vector<float> m_recorded;
    std::size_t m_recordCapacity = 0;
};

// Plays `blocks` blocks of every player with the players split over
// `threads` threads (player i on thread i % threads); returns once all are
// done. One thread plays on the caller's thread.
void playOnThreads(std::vector<std::unique_ptr<PatternPlayer>>& players, int threads, int blocks);
