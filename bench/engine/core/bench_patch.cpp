// The MIDI-part event queue and block splitter with a full queue.
#include "engine/core/MidiPart.h"
#include "engine/core/StreamInfo.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Nox::T8;

// Counts due events and does nothing else with them, so the timings show the queue and the
// splitter rather than any sound generation.
class QueuePlayer : public T8MidiPartArp
{
public:
    QueuePlayer(vxStreamInfo* info) : T8MidiPartArp(nullptr, info) {}
    void handleDueEvent(int) override
    {
        ++handled;
        // The handler has to remove the event itself, or it would stay at the head of the queue.
        m_queue.popHead();
    }
    long long handled = 0;
};

PartEvent step(int due, int tag)
{
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = 60;
    e.writeInt(32, due);
    e.writeInt(36, tag);
    return e;
}

// Insertion into a queue kept full, due times spread over the block.
void BM_InsertIntoFullQueue(benchmark::State& state)
{
    vxStreamInfo info;
    QueuePlayer player(&info);
    unsigned x = 1;
    for (int i = 0; i < PartEventQueue::kCapacity; ++i)
        player.postEvent(step(static_cast<int>(i * 7 % 4096), i));
    for (auto _ : state) {
        // Unsigned overflow wraps by definition. The shift keeps the top 12 bits, giving due times
        // 0 to 4095, the range of the initial fill; the first one is 968.
        x = x * 1664525u + 1013904223u;
        player.postEvent(step(static_cast<int>(x >> 20), 0));
    }
    benchmark::DoNotOptimize(player.queue().count());
}
BENCHMARK(BM_InsertIntoFullQueue);

// A block that plays a full queue of events spread over it.
void BM_SplitBlockWithFullQueue(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    vxStreamInfo info;
    QueuePlayer player(&info);
    std::vector<float> memory(2 * static_cast<size_t>(frames));
    float* buffers[2] = {memory.data(), memory.data() + frames};
    for (auto _ : state) {
        // Playing the block drains the queue, so it is refilled on each iteration with the clock
        // stopped.
        state.PauseTiming();
        // The modulo keeps each due time inside the block: at 256 frames, event 2 falls on 262 %
        // 256 = 6. As 131 is odd and the block sizes are powers of two, times repeat only after
        // `frames` events.
        for (int i = 0; i < PartEventQueue::kCapacity; ++i)
            player.postEvent(step(static_cast<int>((i * 131) % frames), i));
        state.ResumeTiming();
        unsigned flags = 0;
        player.processWithEvents(buffers, frames, &flags, 0);
    }
    state.counters["events"] = benchmark::Counter(static_cast<double>(player.handled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitBlockWithFullQueue)->Arg(256)->Arg(4096);

} // namespace
