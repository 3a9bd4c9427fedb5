#pragma once
// The dispersive ring of the spring reverb: one chirp of about 16.6 ms,
// tabled at the two reduced rates the spring runs at. Built once, on first
// use (call it from construction or prepare, never first on the audio
// thread); read-only after that.
namespace Nox::T8 {

struct SpringChirp
{
    static constexpr int kShortTaps = 244; // at 14700 Hz
    static constexpr int kLongTaps = 266;  // at 16000 Hz
    static constexpr float kShortRate = 14700.0f;
    static constexpr float kLongRate = 16000.0f;

    // The table for a reduced rate above 46000 Hz halved (long) or not.
    static const float* table(bool longTable);
    static int taps(bool longTable) { return longTable ? kLongTaps : kShortTaps; }
};

} // namespace Nox::T8
