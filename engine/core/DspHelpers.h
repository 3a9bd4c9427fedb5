#pragma once
// Small numeric routines shared by modules of several areas. All of them may
// run on the audio thread: none allocates, locks or keeps global state apart
// from the calling thread's random generator.
#include <cstdint>

// A clipped Gaussian for humanising: |N(0, 1) x 0.6| when that is at most 1,
// otherwise a uniform value; always within 0..1 (1.0 included).
float gaussianRandom();

// Reverses the bytes of each of count 32-bit words in place.
void byteSwap32(void* data, int count);

// Correction ring of band-limited edges: the head and 16 samples used as a
// circle starting at the head. The owner clears and advances the head slot.
struct BandLimitedRing
{
    std::int32_t head = 0;
    float samples[16] = {};
};

constexpr int kImpulseTaps = 16;
constexpr int kImpulsePhases = 64;
// The oversampled impulse: entry kImpulsePhases * tap + phase.
const float* bandLimitedImpulseTable();

// Adds gain times the impulse at the sub-sample position (0 <= position < 1).
void addBandLimitedImpulse(BandLimitedRing* ring, float position, float gain);

// Two-band crossover from a pair of all-pass branches (a polyphase half-band
// pair warped to the crossover frequency), in double precision. The two
// prototype coefficients shape the branches; the defaults suit most users.
class AllpassCrossover
{
public:
    static constexpr double kDefaultPrototypeA = 0.1489;
    static constexpr double kDefaultPrototypeB = 0.6017;

    explicit AllpassCrossover(double prototypeA = kDefaultPrototypeA, double prototypeB = kDefaultPrototypeB);

    // Takes effect at the next setFrequency (reset included).
    void setPrototype(double prototypeA, double prototypeB);
    // Clears the state and sets the crossover to half the Nyquist frequency.
    void reset();
    // f: the crossover as a fraction of the Nyquist frequency, 0.0004..0.999.
    void setFrequency(float f);
    // One sample of the low band; the high band is the input minus it.
    float lowPass(float x);
    // One crossover step in double precision that leaves both bands
    // readable: low band A + C, high band A - C (the branch outputs A and C
    // stay readable too, for users that form the difference themselves).
    void split(double x);
    double lowBand() const { return m_a0 + m_c0; }
    double highBand() const { return m_a0 - m_c0; }
    double branchA() const { return m_a0; }
    double branchC() const { return m_c0; }

private:
    double m_x0 = 0, m_x1 = 0;
    double m_a0 = 0, m_a1 = 0;
    double m_b0 = 0, m_b1 = 0;
    double m_c0 = 0;
    double m_w = 0;
    double m_gA1 = 0, m_gA2 = 0, m_gB1 = 0, m_gB2 = 0;
    double m_offset = 0;
    double m_kA;
    double m_kB;
};

// Sum of the linearly interpolated values at position and position + width
// (twice the signal level) from a ring whose highest index is count. The
// ring wraps once; the caller keeps two guard samples after index count and
// positions and widths within the ring (width 0..1).
float readInterpolated(float position, float width, int base, const float* samples, int count);
