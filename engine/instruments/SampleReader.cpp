/*
 * Steps through a sample at a fixed fractional speed and blends linearly between two cached
 * frames. start resets the whole record, checks the sample and primes the cache; each read then
 * adds speed to frac and fetches one frame per whole step. A speed of zero marks the reader as
 * ended, and read gives silence from then on.
 */
#include "engine/instruments/SampleReader.h"

#include "engine/content/Sample.h"
#include "engine/content/SampleLayoutReader.h"
#include "engine/content/SampleValues.h"

#include <cmath>

namespace Nox::T8 {

namespace {
constexpr float kLogSemitone = 0.057762265f; // ln 2 / 12
}

bool SampleReader::start(const Sample* s, float semitones, float rateFactor)
{
    *this = SampleReader();
    if (!s || !sample_layout::isDecodable(s->format))
        return false;
    const int frames = sample_values::readableFrames(*s);
    if (frames <= 0)
        return false;
    sample = s;
    data = s->data();
    format = s->format;
    channels = s->channels;
    // A loop that does not fit the readable frames plays as a one-shot.
    const bool loops = s->loopLength > 0 && s->loopEnd > 0 && s->loopEnd <= frames && s->loopLength <= s->loopEnd;
    end = loops ? s->loopEnd : frames;
    loopLength = loops ? s->loopLength : 0;
    // Frames per output sample: 44100 Hz on a 48000 Hz output gives 0.91875, twelve semitones
    // higher 1.8375.
    speed = std::exp(kLogSemitone * semitones) * s->sampleRate * rateFactor;
    // An infinite speed would never leave the loop in read.
    if (!(speed > 0.0f) || !std::isfinite(speed)) {
        speed = 0.0f;
        return false;
    }
    // The cache starts with frame 0, and frac is still 1 from the reset, so the first read steps
    // from -1 to frame 0.
    position = 0;
    fetch();
    previousLeft = currentLeft;
    previousRight = currentRight;
    position = -1;
    return true;
}

void SampleReader::fetch()
{
    const std::size_t index = std::size_t(position) * std::size_t(channels);
    currentLeft = sample_layout::read(data, format, index);
    currentRight = channels == 2 ? sample_layout::read(data, format, index + 1) : currentLeft;
}

void SampleReader::read(float& left, float& right)
{
    frac += speed;
    while (frac >= 1.0f) {
        ++position;
        frac -= 1.0f;
        if (position >= end) {
            if (loopLength > 0) {
                // With end 1000 and loopLength 200, frame 1000 becomes frame 800.
                position -= loopLength;
            } else {
                position = 0;
                frac = 0.0f;
                speed = 0.0f;
                previousLeft = currentLeft = previousRight = currentRight = 0.0f;
                left = right = 0.0f;
                return;
            }
        }
        previousLeft = currentLeft;
        previousRight = currentRight;
        fetch();
    }
    left = previousLeft + (currentLeft - previousLeft) * frac;
    right = previousRight + (currentRight - previousRight) * frac;
}

} // namespace Nox::T8
