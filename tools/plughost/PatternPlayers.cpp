/*
 * Drives plug-in instances block by block through a ProcessData that is wired up once, in the
 * constructor, and reused for each block. A player must be started before it plays; its running
 * sample count then gives the transport position. playOnThreads splits the players so that no two
 * threads touch the same one.
 */
#include "PatternPlayers.h"

#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr double kTempo = 120.0;
// The key that holds a new instance's current pattern.
constexpr int16 kPatternKey = 60;
// A cache line's worth of floats on either side of each channel.
constexpr int kPadding = 16;

} // namespace

PatternPlayer::PatternPlayer(PluginModule& module, double rate, int block)
    : m_instance(module), m_rate(rate), m_block(block),
      m_samples(static_cast<std::size_t>(2 * block + 3 * kPadding), 0.0f)
{
    // With a block of 512 the buffer has 1072 floats: left starts at 16, right at 544 and ends at
    // 1056, which leaves 16 behind it.
    m_left = m_samples.data() + kPadding;
    m_right = m_left + block + kPadding;
    m_channels[0] = m_left;
    m_channels[1] = m_right;
    m_output.numChannels = 2;
    m_output.channelBuffers32 = m_channels;
    m_data.processMode = kRealtime;
    m_data.symbolicSampleSize = kSample32;
    m_data.numSamples = block;
    m_data.numOutputs = 1;
    // m_data keeps addresses of this object's own members, so a player must stay where it was
    // built.
    m_data.outputs = &m_output;
    m_data.inputEvents = &m_events;
    m_data.inputParameterChanges = &m_changes;
    m_data.processContext = &m_context;
}

bool PatternPlayer::start(std::string& error)
{
    if (!m_instance.create(error))
        return false;
    if (!m_instance.start(m_rate, m_block, false)) {
        error = "the bundle refused the processing set-up";
        return false;
    }
    return true;
}

void PatternPlayer::recordBlocks(int blocks)
{
    m_recorded.clear();
    m_recordCapacity = static_cast<std::size_t>(blocks) * 2 * static_cast<std::size_t>(m_block);
    m_recorded.reserve(m_recordCapacity);
}

void PatternPlayer::playBlock()
{
    m_events.clear();
    if (m_done == 0) {
        Event hold = EventList::noteOn(0, 0, kPatternKey, 1.0f);
        m_events.addEvent(hold);
    }
    const double samplesPerBeat = m_rate * 60.0 / kTempo;
    m_context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                      ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    m_context.sampleRate = m_rate;
    m_context.projectTimeSamples = m_done;
    // Counted in quarter notes: at 44100 Hz a beat is 22050 samples, so the second block of 512
    // starts at about 0.0232.
    m_context.projectTimeMusic = static_cast<double>(m_done) / samplesPerBeat;
    m_context.tempo = kTempo;
    m_context.timeSigNumerator = 4;
    m_context.timeSigDenominator = 4;
    m_instance.processor()->process(m_data);
    m_done += m_block;
    // Reserved beforehand: recording never allocates.
    if (m_recorded.size() < m_recordCapacity) {
        // A block adds 2 * m_block floats and the capacity is a multiple of that, so the last
        // recorded block fills it exactly and later ones play unrecorded.
        m_recorded.insert(m_recorded.end(), m_left, m_left + m_block);
        m_recorded.insert(m_recorded.end(), m_right, m_right + m_block);
    }
}

void playOnThreads(std::vector<std::unique_ptr<PatternPlayer>>& players, int threads, int blocks)
{
    const auto play = [&players, threads, blocks](int thread) {
        for (int b = 0; b < blocks; ++b) {
            // With 5 players and 2 threads, thread 0 plays 0, 2 and 4 and thread 1 plays 1 and 3.
            // The thread count is the stride, so it must be at least 1.
            for (std::size_t i = static_cast<std::size_t>(thread); i < players.size(); i += static_cast<std::size_t>(threads))
                players[i]->playBlock();
        }
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t)
        others.emplace_back(play, t);
    play(0);
    // The threads reach the players through a reference, so they have to end before this returns.
    for (std::thread& t : others)
        t.join();
}
