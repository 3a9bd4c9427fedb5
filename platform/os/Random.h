#pragma once
// The engine's one random source: 15-bit results with the classic C run-time
// arithmetic, so formulas written for 0..32767 hold. Lock-free, one state per
// thread, seeded with 1 until seeded.
namespace platform {

constexpr int kRandomMax = 32767;

// The same arithmetic on a state of its own: a voice that draws from one
// sounds the same however the draws of other voices fall between its own
// (blocks of any length). Plain value, no lock.
class Random15
{
public:
    constexpr explicit Random15(unsigned seed = 1) : m_state(seed) {}
    // Next value in 0..kRandomMax.
    int next()
    {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7fffu);
    }
    void seed(unsigned seed) { m_state = seed; }

private:
    unsigned m_state;
};

// Next value in 0..kRandomMax.
int random15();
// Seeds the calling thread's generator.
void seedRandom15(unsigned seed);

} // namespace platform
