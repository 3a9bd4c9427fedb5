/*
 * Listens to the audio passing through, without changing it, and prints a guess at the chord being
 * played. process() sums and low-passes the input, thins it to roughly 8 kHz and feeds two frames
 * that run half a frame apart. Each full frame that is loud enough is transformed, folded into
 * pitch classes and turned into a line of text. Lines cross to idle() through a ring with one
 * writer and one reader, so process() never prints.
 */
#include "engine/instruments/ChordDisplay.h"

#include "engine/core/Debug.h"
#include "engine/core/EffectFrame.h"
#include "engine/instruments/OverlapFFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

const char* const kNoteNames[Chromagram::kPitchClasses] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};
// A frame whose loudest decimated sample stays at or below this is silence.
constexpr float kQuiet = 0.001f;
// Keeps the low-pass out of denormals.
constexpr float kBias = 1e-8f;

} // namespace

ChordDisplay::ChordDisplay(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Effect(parent, streamInfo)
{
    // The transform's plans, made here rather than on the audio thread.
    prepareFftPlans();
    ChordDisplay::prepare(streamInfo);
}

bool ChordDisplay::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // At 44100 Hz this gives 5.51 + 0.5, cut to 6: every sixth sample is kept, at 7350 Hz.
    m_decimation = std::max(1, int(rate * 0.000125f + 0.5f));
    m_countdown = m_decimation;
    m_decimatedRate = rate / float(m_decimation);
    // The bin nearest 70 Hz.
    m_firstBin = int(143360.0f / m_decimatedRate + 0.5f);
    m_lowPass.reset();
    m_lowPass.setFrequency(0.47f / float(m_decimation));
    const double step = 2.0 * 3.14159265358979323846 / double(kSize);
    // Two of these raised-cosine windows half a frame apart add up to one, so a note that falls at
    // the edge of one frame is in the middle of the other.
    for (int i = 0; i < kSize; ++i)
        m_window[i] = float(0.5 - 0.5 * std::cos(step * double(i)));
    for (Frame& f : m_frame) {
        std::fill(std::begin(f.data), std::end(f.data), 0.0f);
        f.peak = 0.0f;
    }
    m_frame[0].position = kSize / 2;
    m_frame[1].position = 0;
    return true;
}

void ChordDisplay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || !buffers[0] || frames <= 0)
        return;
    // Silence passes as silence and holds nothing to analyse.
    if (*flags & kProcessNoInput) {
        // The countdown and half-filled frames stay as they are, so the next sound continues them.
        EffectSilence::goneSilent(flags);
        return;
    }
    const float* left = buffers[0] + offset;
    // A missing right channel counts the left twice, which keeps the level comparable with kQuiet.
    const float* right = buffers[1] ? buffers[1] + offset : left;
    for (int i = 0; i < frames; ++i) {
        // The filter must see every sample, before any are dropped, or high frequencies would fold
        // down into the notes.
        const float x = m_lowPass.lowPass(left[i] + right[i] + kBias);
        if (--m_countdown > 0)
            continue;
        m_countdown = m_decimation;
        feed(m_frame[0], x);
        feed(m_frame[1], x);
    }
    EffectSilence::rendered(flags);
}

void ChordDisplay::feed(Frame& frame, float x)
{
    frame.peak = std::max(frame.peak, std::fabs(x));
    frame.data[2 * frame.position] = x * m_window[frame.position];
    // Rewritten each time because analyse() leaves its results in this buffer.
    frame.data[2 * frame.position + 1] = 0.0f;
    if (++frame.position < kSize)
        return;
    if (frame.peak > kQuiet)
        analyse(frame.data);
    frame.position = 0;
    frame.peak = 0.0f;
}

void ChordDisplay::analyse(float* spectrum)
{
    // The magnitude loop must run upwards: it writes k after reading 2k and 2k + 1, so no unread
    // value is overwritten.
    complexFft(spectrum, kSize, false);
    // Magnitudes in place of the real parts: nothing reads the spectrum
    // after this.
    for (int k = 0; k <= kTopBin; ++k)
        spectrum[k] = std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
    const float* M = spectrum;

    std::fill(std::begin(m_chroma.bins), std::end(m_chroma.bins), 0.0f);
    const float binHz = m_decimatedRate / float(kSize);
    for (int k = m_firstBin; k <= kTopBin; ++k) {
        // For 440 Hz the formula gives about 69.5, cut to 69, and 69 modulo 12 is 9, which is A.
        const float f = float(k) * binHz;
        // 12 log2 f from a quarter tone below C: each class spans its note
        // plus and minus half a semitone.
        const int twelfths = int(17.31234f * std::log(f) - 35.8763f);
        const int cls = ((twelfths % Chromagram::kPitchClasses) + Chromagram::kPitchClasses) % Chromagram::kPitchClasses;
        // A bin counts only as far as the bins one and two octaves below it sound too; octaves
        // share a class, so all three support the same note.
        m_chroma.bins[cls] += M[k / 2] * M[k] * M[k / 4];
    }
    Chromagram::ChordResult chord;
    const int root = Chromagram::estimateChord(m_chroma, &chord);

    const float top = *std::max_element(std::begin(m_chroma.bins), std::end(m_chroma.bins));
    char line[kLineSize];
    int at = 0;
    for (float value : m_chroma.bins) {
        // An all-zero chroma skips the division and prints zeros.
        const float v = top > 0.0f ? value / top : value;
        // The square root lifts weak classes: 0.11 of the strongest prints as 3, not 1.
        const int digit = int(std::nearbyint(9.0f * std::sqrt(std::max(v, 0.0f))));
        line[at++] = char('0' + std::min(digit, 9));
    }
    line[at++] = ' ';
    for (const char* name = kNoteNames[((root % 12) + 12) % 12]; *name; ++name)
        line[at++] = *name;
    if (chord.minor)
        line[at++] = 'm';
    line[at] = '\0';
    queueLine(line);
    ++m_analysed;
}

void ChordDisplay::queueLine(const char* text)
{
    const unsigned written = m_written.load(std::memory_order_relaxed);
    // A full ring drops the newest line rather than touch one being read.
    if (written - m_read.load(std::memory_order_acquire) >= unsigned(kLines))
        return;
    std::strncpy(m_lines[written % kLines], text, kLineSize - 1);
    // Release publishes the text copied above; idle() must not see the new count before the line
    // is complete.
    m_written.store(written + 1, std::memory_order_release);
}

void ChordDisplay::idle()
{
    T8Effect::idle();
    const unsigned written = m_written.load(std::memory_order_acquire);
    for (unsigned read = m_read.load(std::memory_order_relaxed); read != written; ++read) {
        debugPrint(0, "%s\n", m_lines[read % kLines]);
        // Each slot is given back only after its line is printed, since queueLine() may then reuse
        // it.
        m_read.store(read + 1, std::memory_order_release);
    }
}

} // namespace Nox::T8
