#pragma once
// Simple measurements of one-shot sounds: band energies from a power
// spectrum, loudness over a time window, frequency from zero crossings.
#include <vector>

namespace measure {

// Power spectrum of a mono signal, zero-padded to a power of two.
class Spectrum
{
public:
    Spectrum(const std::vector<double>& signal, double sampleRate);
    // Share of the whole energy between lowHz and highHz.
    double share(double lowHz, double highHz) const;
    // Frequency of the strongest bin above minHz.
    double peakHz(double minHz = 20.0) const;
    // Share of the energy in the strongest fraction of all bins (0.01: the
    // top one per cent): high for a few partials, low for noise.
    double topShare(double fraction) const;
    // The power of each bin from 0 Hz, binHz apart.
    const std::vector<double>& power() const { return m_power; }
    double binHz() const { return m_binHz; }

private:
    std::vector<double> m_power;
    double m_binHz = 0.0;
};

// Root mean square of signal[from, to) in seconds; 0 when empty.
double rms(const std::vector<double>& signal, double sampleRate, double fromSeconds, double toSeconds);
double peak(const std::vector<double>& signal);
// Frequency from the rising zero crossings in a window.
double zeroCrossingHz(const std::vector<double>& signal, double sampleRate, double fromSeconds, double toSeconds);

} // namespace measure
