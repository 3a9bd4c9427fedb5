/*
 * Finds the hits in a drum loop and assigns them to pads. The mono mix is turned into rows of band
 * energies, the rows into a curve of rises, the curve into onsets, and the onsets into kick, snare
 * and hat picks and a pad table. Slices stored in the sample take the place of the detection. The
 * steps share the rows and the onset list, so their order in analyse matters. The list ends with a
 * closing entry beyond onsetCount, which later steps read as the end of the last hit.
 */
#include "engine/content/BeatAnalysis.h"

#include "engine/content/SampleValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Added to the filter input and used as the starting energy, so band energies stay above zero even
// in silence.
constexpr double kTiny = 0.00000001;
constexpr int kMaxOctaveSplits = 24;
constexpr int kMinimumRows = 20;
// Bounds the merging in assignPads, which compares pairs of entries again for each one it removes.
constexpr int kMaxConsideredPads = 64;

bool usableRate(float rate)
{
    return std::isfinite(rate) && rate > 0.0f;
}

// Features scaled to 0..1 over all onsets; a feature every onset shares
// scales to 0.
void scaleFeature(std::vector<double>& values)
{
    if (values.empty())
        return;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double minimum = *lo;
    const double range = *hi - *lo;
    // With values 2, 4 and 6 the results are 0, 0.5 and 1. An infinite range also gives 0, so no
    // NaN gets into the later comparisons.
    for (double& v : values)
        v = range > 0.0 && std::isfinite(range) ? (v - minimum) / range : 0.0;
}

} // namespace

// Sets up a record without analysing. A tempo of 0 stands for unknown and makes analyse guess one;
// a missing, negative or non-finite tempo in the sample ends up as that. The list is closed here
// too, so readers find the closing entry in an unanalysed record.
BeatAnalysis::BeatAnalysis(const Sample* sample) : Metadata(kTag), m_sample(sample)
{
    std::fill(std::begin(padTable), std::end(padTable), -1);
    if (sample) {
        frameCount = sample_values::readableFrames(*sample);
        m_sampleRate = sample->sampleRate;
        tempo = std::isfinite(sample->tempo) && sample->tempo > 0.0f ? sample->tempo : 0.0f;
    }
    closeOnsets();
}

// The mono data is read during construction only, so the caller may free it afterwards. The sample
// pointer is kept.
BeatAnalysis::BeatAnalysis(const float* monoData, const Sample* sample, Sample::Metadata* nextRecord,
                           std::FILE* debugOutput)
    : BeatAnalysis(sample)
{
    next = nextRecord;
    m_debug = debugOutput;
    analyse(monoData, 0.05);
}

BeatAnalysis::~BeatAnalysis() = default;

// Returns the record already attached to the sample, or analyses once and attaches the result. If
// the sample can't be mixed, mono is null and the attached record has no onsets.
BeatAnalysis* BeatAnalysis::of(Sample& sample)
{
    if (auto* found = static_cast<BeatAnalysis*>(sample.findMetadata(kTag)))
        return found;
    const std::unique_ptr<float[]> mono = mixToMonoFloat(sample);
    auto* analysis = new BeatAnalysis(mono.get(), &sample, nullptr);
    sample.addMetadata(analysis);
    return analysis;
}

// The stored form is the tempo alone. The returned pointer is to a member, so it lasts as long as
// this object, and the next call writes the same bytes again.
const void* BeatAnalysis::getData(std::int32_t* tagOut, int* length) const
{
    std::uint32_t bits;
    std::memcpy(&bits, &tempo, sizeof bits);
    // Lowest byte first whatever the machine's byte order: 120.0 has the bits 0x42F00000 and is
    // stored as 00 00 F0 42.
    for (int i = 0; i < 4; ++i)
        m_stored[i] = std::uint8_t(bits >> (8 * i));
    if (tagOut)
        *tagOut = tag;
    if (length)
        *length = 4;
    return m_stored;
}

// Reverses getData. A wrong length, a negative or a non-finite value is refused and tempoOut stays
// untouched; 0 is accepted as an unknown tempo. A null tempoOut just tests the data.
bool BeatAnalysis::readStored(const std::uint8_t* data, int length, float* tempoOut)
{
    if (!data || length != 4)
        return false;
    const std::uint32_t bits = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                               std::uint32_t(data[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value < 0.0f)
        return false;
    if (tempoOut)
        *tempoOut = value;
    return true;
}

// Adds up the channels of each frame without dividing, so two full-scale channels can reach 2.0.
// The fixed levels in pickOnsets apply to this sum. Unusable input gives null, which analyse
// handles.
std::unique_ptr<float[]> BeatAnalysis::mixToMonoFloat(const std::uint8_t* data, int bitDepth, int channels,
                                                      int frames)
{
    if (!data || channels <= 0 || frames <= 0 || Sample::bytesPerValue(bitDepth) == 0)
        return nullptr;
    std::unique_ptr<float[]> mono(new float[std::size_t(frames)]);
    std::size_t index = 0;
    for (int f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += sample_values::asFloat(data, bitDepth, index++);
        mono[std::size_t(f)] = sum;
    }
    return mono;
}

std::unique_ptr<float[]> BeatAnalysis::mixToMonoFloat(const Sample& sample)
{
    return mixToMonoFloat(sample.data(), sample.format, sample.channels, sample_values::readableFrames(sample));
}

// Call once after filling the list: the count is taken before the closing entry goes in, and a
// second call would count that entry as a hit. Its start at frameCount gives the last hit a length
// like the others.
void BeatAnalysis::closeOnsets()
{
    onsetCount = std::int32_t(onsets.size());
    Onset closing;
    closing.start = closing.refinedStart = frameCount;
    onsets.push_back(closing);
}

// Clears earlier results first, so it can run again on the same record. The tempo is kept, since
// it may come from the sample.
void BeatAnalysis::analyse(const float* monoData, double minimumSpacingSeconds)
{
    bands.clear();
    rowCount = 0;
    largestPeak = largestOnsetValue = 0.0f;
    onsets.clear();
    kick = snare = hat = openHat = 0;
    std::fill(std::begin(padTable), std::end(padTable), -1);
    tempoOfBar = 120.0f;
    const float rate = m_sampleRate;
    if (!monoData || frameCount <= 0 || !usableRate(rate)) {
        // Nothing to measure against: no rows, no onsets, the tempo as it was.
        closeOnsets();
        if (m_debug)
            dump();
        return;
    }

    computeBandEnergies(monoData, frameCount, rate);
    if (rowCount > 0) {
        // The tempo at which the whole length, cut frames included, is one bar of four beats,
        // brought into 60 to 150. At 44,100 Hz, 88,200 frames give 120 directly; 352,800 frames
        // give 30, doubled to 60. Doubling a value below 60 can't pass 150, so the two loops don't
        // undo each other.
        const double fullFrames = double(m_sample->frames) + double(std::max(0, m_sample->cutFrames));
        double bar = 240.0 * rate / std::max(1.0, fullFrames);
        while (bar < 60.0)
            bar *= 2.0;
        while (bar > 150.0)
            bar *= 0.5;
        tempoOfBar = float(bar);
    }

    // The stored count and the list may differ, so the smaller one limits the reading.
    const std::size_t sliceEntries = std::min<std::size_t>(m_sample->sliceCount, m_sample->slices.size());
    if (sliceEntries > 0) {
        onsetsFromSlices(minimumSpacingSeconds);
    } else {
        computeOnsetFunction();
        bool clearAttack = false;
        // More than 40 rows are needed for the loop to have a row to test, as it leaves out 20 at
        // each end: with 41 rows just row 20 is checked.
        if (rowCount > 40) {
            // A tenth of the strongest rise, but at least 3, so a loop of weak rises does not pass
            // as one with clear attacks.
            const float threshold = std::max(0.1f * largestOnsetValue, 3.0f);
            for (int r = 20; r <= rowCount - 21 && !clearAttack; ++r)
                clearAttack = bands[std::size_t(r)].value[Attack] > threshold;
        }
        if (clearAttack)
            detectOnsets(*this, monoData, rate);
        else
            pickOnsets(monoData, rate);
    }
    // Runs before assignPads but depends on the length alone, not on the onsets.
    if (tempo == 0.0f)
        guessTempoFromLength(rate);
    assignPads();
    if (m_debug)
        dump();
}

void BeatAnalysis::onsetsFromSlices(double minimumSpacingSeconds)
{
    onsets.clear();
    // The loop's start counts as a hit even when no slice is there.
    onsets.push_back(Onset());
    // The distance is measured from the last slice kept. With 2,205 frames of spacing, slices at
    // 1,000, 3,000 and 5,000 leave just 3,000: the first is too near frame 0, the last too near
    // 3,000.
    const std::int32_t spacing =
        std::max<std::int32_t>(1, std::int32_t(minimumSpacingSeconds * double(m_sampleRate)));
    const std::size_t sliceEntries = std::min<std::size_t>(m_sample->sliceCount, m_sample->slices.size());
    std::int32_t previous = 0;
    for (std::size_t i = 0; i < sliceEntries; ++i) {
        const std::int32_t position = m_sample->slices[i].startFrame;
        // Slices out of order or outside the frames are not hits.
        if (position - previous <= spacing || position >= frameCount)
            continue;
        Onset onset;
        onset.start = onset.refinedStart = position;
        onsets.push_back(onset);
        previous = position;
    }
    closeOnsets();
}

// Splits the signal into octave bands by halving it again and again, and stores one row of
// energies and a peak per block. Fewer than 20 full blocks leave rowCount at 0, which the later
// steps take as nothing measured.
void BeatAnalysis::computeBandEnergies(const float* data, int frames, float sampleRate)
{
    bands.clear();
    rowCount = 0;
    largestPeak = 0.0f;
    if (!data || frames <= 0 || !usableRate(sampleRate))
        return;
    // At 44,100 Hz log2 is 15.4, so k is 8: eight splits, nine bands and blocks of 128 frames. The
    // block grows with the rate's octave, which keeps a row at a few milliseconds.
    const int k = std::clamp(int(std::floor(std::log2(double(sampleRate)))) - 7, 1, kMaxOctaveSplits);
    blockSize = 1 << (k - 1);
    const int rows = frames / blockSize;
    if (rows < kMinimumRows)
        return;

    double energy[kMaxOctaveSplits + 1];
    double stateA[kMaxOctaveSplits] = {}, stateB[kMaxOctaveSplits] = {}, previous[kMaxOctaveSplits] = {};
    std::fill(energy, energy + k + 1, kTiny);
    bands.resize(std::size_t(rows));
    double peak = 0.0;
    // Frames after the last full block are left out; assignPads allows for onsets that fall there.
    const int samples = rows * blockSize;
    for (int i = 0; i < samples; ++i) {
        const double x = double(data[i]);
        peak = std::max(peak, std::abs(x));
        double in = x + kTiny;
        int n = 0;
        // Split n runs on every 2^n-th sample: a polyphase half-band pair of
        // first-order all-passes, the current input in one branch and the
        // previous one in the other.
        for (; n < k; ++n) {
            // Split 3, for example, runs on samples 0, 8, 16 and so on. The last split runs once
            // per block, on its first sample.
            if (n > 0 && (i & ((1 << n) - 1)) != 0)
                break;
            const double a = 0.208 * in + stateA[n];
            stateA[n] = in - 0.208 * a;
            const double b = 0.682 * previous[n] + stateB[n];
            stateB[n] = previous[n] - 0.682 * b;
            previous[n] = in;
            // The difference of the branches holds the upper half of the spectrum and is counted
            // here. The sum holds the lower half and goes into the next split.
            const double upper = a - b;
            energy[k - n] += upper * upper;
            in = a + b;
        }
        // Reached just when every split ran; what is left is the lowest band.
        if (n == k)
            energy[0] += in * in;
        if ((i + 1) % blockSize == 0) {
            Row& row = bands[std::size_t(i / blockSize)];
            row.value[Peak] = float(peak);
            // The sum of the branches is not halved, so each split doubles the level and
            // multiplies the energy by 4. The weights even this out: with k = 8 the lowest band,
            // after eight splits, gets 1 and the top band, after none, 4^8.
            double weight = 1.0;
            for (int band = 0; band <= k; ++band, weight *= 4.0) {
                // Bands above the nine columns (very high rates) are left out.
                if (FirstBand + band < FirstBand + kBands)
                    row.value[FirstBand + band] = float(energy[band] * weight);
                // Just the energies start afresh per block. The filter states run on, so block
                // borders leave no step.
                energy[band] = kTiny;
            }
            largestPeak = std::max(largestPeak, float(peak));
            peak = 0.0;
        }
    }
    rowCount = rows;
    // The two lowest bands decay slowly, so a kick's tail does not read as a
    // fresh rise.
    for (int r = 1; r < rows; ++r) {
        for (int c = FirstBand; c < FirstBand + 2; ++c) {
            const float prior = bands[std::size_t(r - 1)].value[c];
            float& v = bands[std::size_t(r)].value[c];
            // Works forward on values already smoothed, so a drop from 8 to silence reads about 4,
            // 2, 1. Rises pass unchanged.
            if (v <= prior)
                v = prior + (v - prior) * 0.5f;
        }
    }
}

// Rates each row by how much louder the six rows after it are than the six ending with it. Twelve
// rows or fewer have no row with enough neighbours, and the curve stays 0.
void BeatAnalysis::computeOnsetFunction()
{
    largestOnsetValue = 0.0f;
    for (Row& row : bands)
        row.value[Attack] = 0.0f;
    if (rowCount <= 12 || bands.size() < std::size_t(rowCount))
        return;
    for (Row& row : bands) {
        double sum = 0.0;
        for (int c = FirstBand + 2; c < FirstBand + kBands; ++c)
            sum += row.value[c];
        // The logarithm makes the curve depend on ratios, not on the loop's level. The two lowest
        // bands are not in the sum, and the floor avoids the logarithm of 0.
        row.value[Envelope] = float(std::log(std::max(sum, 1e-30)));
    }
    for (int r = 6; r <= rowCount - 7; ++r) {
        double rise = 0.0;
        // If the energy doubles and stays there, each of the six differences is ln 2 = 0.69 and
        // the sum is 4.2, above the smallest threshold of 3.
        for (int i = 1; i <= 6; ++i)
            rise += double(bands[std::size_t(r + i)].value[Envelope]) -
                    double(bands[std::size_t(r - i + 1)].value[Envelope]);
        bands[std::size_t(r)].value[Attack] = float(rise);
        largestOnsetValue = std::max(largestOnsetValue, float(rise));
    }
}

// Narrows a row's position down to the sample where the hit begins, by comparing steps between
// neighbouring samples with those in a stretch ahead of it. Returns 0 when the window would reach
// before the data, and the position itself when no later step is sharper than the earlier ones.
std::int32_t BeatAnalysis::findAttack(const float* data, std::int32_t position, std::int32_t window) const
{
    if (!data || frameCount <= 0 || window <= 0)
        return 0;
    position = std::clamp(position, 0, frameCount - 1);
    if (position - window < 1)
        return 0;
    const std::int32_t half = window / 2;
    const std::int32_t end = std::min<std::int64_t>(std::int64_t(position) + window, frameCount);
    // d and e are the largest level and step in the quiet stretch, s the largest step from half a
    // window before the position onwards.
    float d = 0.0f, e = 0.0f, s = 0.0f;
    for (std::int32_t i = position - window; i < position - half; ++i) {
        d = std::max(d, std::abs(data[i]));
        e = std::max(e, std::abs(data[i] - data[i - 1]));
    }
    for (std::int32_t i = position - half; i < end; ++i)
        s = std::max(s, std::abs(data[i] - data[i - 1]));
    if (e >= s)
        return position;
    // With e = 0.01 and s = 0.2 the limit is 0.02; with e = 0.1 it is the midpoint 0.15. Either
    // way it lies between the earlier steps and the sharpest later one.
    const float threshold = e >= s * 0.25f ? (e + s) * 0.5f : 2.0f * e;
    d *= 2.0f;
    for (std::int32_t i = position - half; i < end; ++i)
        if (std::abs(data[i] - data[i - 1]) > threshold || std::abs(data[i]) > d)
            return i;
    return std::min(end, frameCount - 1);
}

// Walks the rise curve and accepts local maxima above a falling level. The loop's start is entered
// as the first hit without a test.
void BeatAnalysis::pickOnsets(const float* data, float sampleRate)
{
    onsets.clear();
    onsets.push_back(Onset());
    if (data && rowCount > 0 && bands.size() >= std::size_t(rowCount) && usableRate(sampleRate)) {
        const float t = std::max(0.1f * largestOnsetValue, 3.0f);
        float level = t;
        int accepted = -1;
        float acceptedValue = 0.0f;
        const std::int32_t back = std::int32_t(0.01 * double(sampleRate));
        for (int j = 0; j <= rowCount - 21; ++j) {
            const float value = bands[std::size_t(j)].value[Attack];
            // After a hit the next 6 rows are skipped, and rows 7 to 20 count just if their rise
            // is over four times as large. After a hit of 5 at row 100, rows 107 to 120 need more
            // than 20.
            if (accepted >= 0 && j - accepted <= 20 && (j - accepted <= 6 || value <= 4.0f * acceptedValue))
                continue;
            // The bar a new rise must beat sinks from the last accepted value towards t, by a
            // tenth of the gap per tested row. Skipped rows don't lower it.
            level += (t - level) * 0.1f;
            const float nextValue = bands[std::size_t(j + 1)].value[Attack];
            const float loud = 0.03f * largestPeak;
            // Takes a row just at the top of its rise, and not when this row and the next both
            // stay within 3 % of the loudest peak. The first 20 rows are left to the onset at
            // frame 0.
            if (j < kMinimumRows || value <= level || value <= nextValue ||
                (bands[std::size_t(j)].value[Peak] <= loud && bands[std::size_t(j + 1)].value[Peak] <= loud))
                continue;
            // Set before the position is checked, so a hit dropped below for its order still holds
            // off the rows after it.
            level = value;
            accepted = j;
            acceptedValue = value;
            const std::int32_t start = findAttack(data, j * blockSize, 3 * blockSize);
            bands[std::size_t(j)].onsetSample = start;
            // Onsets stay in order and apart, so lengths between them are positive.
            if (start <= onsets.back().start)
                continue;
            Onset onset;
            onset.start = onset.refinedStart = start;
            // Goes back up to 10 ms to a sign change or a level below 0.01, so refinedStart lies
            // near zero while start keeps the attack. If the attack is already quiet or nothing is
            // found, both stay equal.
            if (std::abs(data[start]) >= 0.003f) {
                const std::int32_t limit = std::max(0, start - back);
                for (std::int32_t i = start - 1; i >= limit; --i) {
                    if ((data[i] < 0.0f) != (data[i + 1] < 0.0f) || std::abs(data[i]) < 0.01f) {
                        onset.refinedStart = i + 1;
                        break;
                    }
                }
            }
            onsets.push_back(onset);
        }
    }
    closeOnsets();
}

// Takes the length as a power of two of beats and halves it until a beat lasts at most 0.75 s,
// which gives 80 up to just under 160 BPM. Two seconds become 0.5 s, so 120. Lengths of 0.75 s or
// less are taken as 120 without measuring.
void BeatAnalysis::guessTempoFromLength(float sampleRate)
{
    if (!usableRate(sampleRate))
        return;
    double length = double(frameCount) / double(sampleRate);
    if (length <= 0.75) {
        tempo = 120.0f;
    } else {
        while (length > 0.75)
            length *= 0.5;
        tempo = float(60.0 / length);
    }
    if (m_debug)
        std::fprintf(m_debug, "guess fpb %.0f (%.2f bpm) from length %d\n\n", double(sampleRate) * 60.0 / tempo,
                     double(tempo), frameCount);
}

// Needs a closed onset list. With fewer than two hits the table stays at -1 and the picks at 0.
void BeatAnalysis::assignPads()
{
    std::fill(std::begin(padTable), std::end(padTable), -1);
    kick = snare = hat = openHat = 0;
    const int count = onsetCount;
    if (count < 2 || onsets.size() < std::size_t(count) + 1)
        return;

    // Band sums and peaks over each onset's rows.
    const int rows = std::min(rowCount, int(bands.size()));
    for (int i = 0; i < count; ++i) {
        Onset& o = onsets[std::size_t(i)];
        const int first = blockSize > 0 ? std::max(0, o.start) / blockSize : rows;
        // A hit behind the last full row, or with no rows at all, has nothing to sum. It takes the
        // values of the hit before, which this loop has already filled.
        if (first >= rows) {
            if (i > 0) {
                std::copy(std::begin(onsets[std::size_t(i - 1)].bands), std::end(onsets[std::size_t(i - 1)].bands),
                          std::begin(o.bands));
                o.peak = onsets[std::size_t(i - 1)].peak;
            }
            continue;
        }
        // At least one row is used, even when the next hit starts in the same one.
        const int last = std::clamp(onsets[std::size_t(i + 1)].start / blockSize, first + 1, rows);
        std::fill(std::begin(o.bands), std::end(o.bands), 0.0f);
        o.peak = 0.0f;
        for (int r = first; r < last; ++r) {
            const Row& row = bands[std::size_t(r)];
            for (int b = 0; b < kBands; ++b)
                o.bands[b] += row.value[FirstBand + b];
            o.peak = std::max(o.peak, row.value[Peak]);
        }
    }

    const std::size_t n0 = std::size_t(count);
    std::vector<double> low(n0), mid(n0), high(n0), median(n0), length(n0);
    for (int i = 0; i < count; ++i) {
        const float* b = onsets[std::size_t(i)].bands;
        const std::size_t n = std::size_t(i);
        // The column weights add up to 4 in each of the three features, so none gains from
        // covering more columns.
        low[n] = 2.0 * (double(b[0]) + b[1]);
        mid[n] = double(b[2]) + b[3] + b[4] + b[5];
        high[n] = double(b[6]) + 2.0 * b[7] + b[8];
        double total = 0.0;
        for (int k = 0; k < kBands; ++k)
            total += b[k];
        double cumulative = 0.0, position = 0.0;
        for (int k = 0; k < kBands; ++k) {
            if (b[k] > 0.0f && cumulative + b[k] >= total * 0.5) {
                // The column at which half of the energy is reached, with a column's middle as its
                // whole number. Bands of 1 and 3 have their half at 2: 1 + (2 - 1) / 3 - 0.5 =
                // 0.83. The test for b[k] above 0 rules out dividing by 0.
                position = k + (total * 0.5 - cumulative) / b[k] - 0.5;
                break;
            }
            cumulative += b[k];
        }
        median[n] = std::clamp(position, 0.0, double(kBands - 1));
        length[n] = double(onsets[n + 1].start) - double(onsets[n].start);
    }
    // The limits below therefore compare hits within this loop, not against fixed energies.
    for (auto* feature : {&low, &mid, &high, &median, &length})
        scaleFeature(*feature);

    double kickScore = 0.0, snareScore = 0.0, hatScore = 0.0, openScore = 0.0;
    int kickPick = -1, snarePick = -1, hatPick = -1, openPick = -1;
    for (int i = 0; i < count; ++i) {
        Onset& o = onsets[std::size_t(i)];
        const std::size_t n = std::size_t(i);
        // Hits under 3 % of the loudest peak get no flags and can't become a pick.
        if (o.peak < 0.03f * largestPeak) {
            o.flags = 0;
            continue;
        }
        int flags = median[n] < 0.25 || low[n] > 0.6 ? Low : median[n] > 0.9 ? Bright : Mid;
        if (mid[n] > 0.9)
            flags |= Mid;
        if (high[n] > 0.7)
            flags |= Bright;
        // Mid is tested first, so a hit flagged both Low and Mid competes as a snare and not as a
        // kick. A score must be above 0 to win, and on a tie the earlier hit stays.
        if (flags & Mid) {
            const double score = mid[n] - (high[n] + low[n]) * 0.25;
            if (score > snareScore)
                snareScore = score, snarePick = i;
        } else if (flags & Low) {
            const double score = low[n] - (mid[n] + high[n]) * 0.25;
            if (score > kickScore)
                kickScore = score, kickPick = i;
        } else {
            const double score = high[n] - (low[n] + mid[n]) * 0.5;
            // The scaled length separates the two hats: the shorter half competes for the closed
            // one, the rest is marked Long.
            if (length[n] <= 0.5) {
                if (score > hatScore)
                    hatScore = score, hatPick = i;
            } else {
                flags |= Long;
                if (score > openScore)
                    openScore = score, openPick = i;
            }
        }
        o.flags = flags;
    }
    // Without a candidate, kick and snare fall back to the first hit. Each hat first borrows the
    // other's pick, so several roles may name the same hit.
    kick = kickPick >= 0 ? kickPick : 0;
    snare = snarePick >= 0 ? snarePick : 0;
    hat = hatPick >= 0 ? hatPick : openPick >= 0 ? openPick : 0;
    openHat = openPick >= 0 ? openPick : hat;

    // The table: the four picks, then the other onsets; the closest pairs of
    // the others merge until sixteen remain.
    std::vector<int> entries{kick, snare, hat, openHat};
    for (int i = 0; i < count && int(entries.size()) < kMaxConsideredPads; ++i)
        if (i != kick && i != snare && i != hat && i != openHat)
            entries.push_back(i);
    std::vector<int> owner(std::size_t(count), -1); // the onset whose entry stands for each onset
    for (int e : entries)
        owner[std::size_t(e)] = e;
    auto distance = [&](int a, int b) {
        double sum = 0.0;
        for (int k = 0; k < kBands; ++k) {
            const double d = double(onsets[std::size_t(a)].bands[k]) - onsets[std::size_t(b)].bands[k];
            sum += d * d;
        }
        return sum;
    };
    while (entries.size() > std::size_t(kPads)) {
        std::size_t bestA = 0, bestB = 4;
        double best = -1.0;
        // b starts at 4, so one of the pair is outside the fixed slots and a pick is not removed.
        for (std::size_t b = 4; b < entries.size(); ++b)
            for (std::size_t a = 0; a < b; ++a) {
                const double d = distance(entries[a], entries[b]);
                if (best < 0.0 || d < best)
                    best = d, bestA = a, bestB = b;
            }
        std::size_t leaving = bestB, staying = bestA;
        // Between two ordinary entries the quieter one leaves. Next to a pick it is the ordinary
        // entry.
        if (bestA >= 4 && onsets[std::size_t(entries[bestA])].peak < onsets[std::size_t(entries[bestB])].peak)
            std::swap(leaving, staying);
        const int gone = entries[leaving], kept = entries[staying];
        // Hits that joined the leaving entry earlier move along with it, so an owner names an
        // entry still in the list.
        for (int& o : owner)
            if (o == gone)
                o = kept;
        entries.erase(entries.begin() + std::ptrdiff_t(leaving));
    }
    // Onsets past those considered join the entry that sounds most like them.
    for (int i = 0; i < count; ++i) {
        if (owner[std::size_t(i)] >= 0)
            continue;
        double best = -1.0;
        for (int e : entries) {
            const double d = distance(i, e);
            if (best < 0.0 || d < best)
                best = d, owner[std::size_t(i)] = e;
        }
    }
    // The four roles keep their slots, the rest are ordered from most to least low energy. Equal
    // values stay in time order.
    std::stable_sort(entries.begin() + std::min<std::ptrdiff_t>(4, std::ptrdiff_t(entries.size())), entries.end(),
                     [&](int a, int b) { return low[std::size_t(a)] > low[std::size_t(b)]; });
    // Slots beyond the entries keep the -1 set at the start.
    for (std::size_t p = 0; p < entries.size(); ++p)
        padTable[p] = entries[p];
    for (int i = 0; i < count; ++i) {
        const int e = owner[std::size_t(i)];
        // The search finds the first match, so a hit that fills two roles gets the lower slot.
        onsets[std::size_t(i)].padPosition =
            std::int32_t(std::find(entries.begin(), entries.end(), e) - entries.begin());
    }
}

// Moves a slice's end to a spot where the waveform is nearly mirrored around a point, and returns
// 0.2 s as a share of the slice length, at most 0.35. A one-second slice gives 0.2; half a second
// would give 0.4 and is capped.
float BeatAnalysis::findSliceEnd(const float* data, const Sample& sample, float sampleRate, std::int32_t sliceStart,
                                 std::int32_t* sliceEnd, std::int32_t window)
{
    constexpr float kLongest = 0.35f;
    if (!sliceEnd || !usableRate(sampleRate))
        return kLongest;
    const int frames = sample_values::readableFrames(sample);
    std::int32_t end = std::min(*sliceEnd, frames);
    const std::int32_t start = std::max(0, sliceStart);
    auto factor = [&](std::int32_t e) {
        return e > start ? std::min(float(0.2 * double(sampleRate) / double(e - start)), kLongest) : kLongest;
    };
    // Slices shorter than three windows keep their end, and the share is taken from that.
    if (window <= 1 || (!data && frames <= 0) || std::int64_t(end) - start < 3 * std::int64_t(window))
        return factor(*sliceEnd);

    const std::int32_t half = window / 2;
    const std::int32_t last = end - half - 1;
    // The search covers the last 50 ms or a quarter of the slice, whichever is less. With a slice
    // of 0 to 44,100 at 44,100 Hz and a window of 100, it runs from 41,844 to 44,049, so reading
    // 50 frames to either side stays inside the slice.
    const std::int32_t reach =
        std::int32_t(std::min(0.05 * double(sampleRate), double(last - start) / 4.0));
    const std::int32_t first = std::max(last - reach, start + half);
    const std::uint8_t* raw = sample.data();
    const std::size_t channels = std::size_t(std::max(0, sample.channels));
    // Without a mono mix the channels are added per frame as in mixToMonoFloat, so both ways give
    // the same values.
    auto value = [&](std::int32_t i) {
        if (data)
            return data[i];
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += sample_values::asFloat(raw, sample.format, std::size_t(i) * channels + c);
        return sum;
    };
    std::int32_t bestPosition = last;
    double best = -1.0;
    for (std::int32_t p = first; p <= last; ++p) {
        double cost = 0.0;
        // The cost is 0 when the samples after p mirror those before it. On equal costs the
        // earliest point stays.
        for (std::int32_t k = 1; k <= half; ++k)
            cost += std::abs(double(value(p + k)) - double(value(p - k)));
        if (best < 0.0 || cost < best)
            best = cost, bestPosition = p;
    }
    *sliceEnd = bestPosition + half;
    return factor(*sliceEnd);
}

// Writes two comma-separated tables, first the rows, then the hits with their band sums. Without a
// debug file it does nothing.
void BeatAnalysis::dump() const
{
    if (!m_debug)
        return;
    std::FILE* f = m_debug;
    std::fputs("63,125,250,500,1k,2k,4k,8k,16k,Env,Att\n", f);
    for (int r = 0; r < rowCount && std::size_t(r) < bands.size(); ++r) {
        const Row& row = bands[std::size_t(r)];
        for (int b = 0; b < kBands; ++b)
            std::fprintf(f, "%.6f,", double(row.value[FirstBand + b]));
        std::fprintf(f, "%.6f,%.6f\n", double(row.value[Envelope]), double(row.value[Attack]));
    }
    std::fputs("63,125,250,500,1k,2k,4k,8k,16k,Peak,Pos,Slice\n", f);
    double totals[kBands] = {};
    for (int i = 0; i < onsetCount && std::size_t(i) < onsets.size(); ++i) {
        const Onset& o = onsets[std::size_t(i)];
        for (int b = 0; b < kBands; ++b) {
            std::fprintf(f, "%.6f,", double(o.bands[b]));
            totals[b] += o.bands[b];
        }
        std::fprintf(f, "%.6f,%d,%d\n", double(o.peak), o.start, i);
    }
    for (int b = 0; b < kBands; ++b)
        std::fprintf(f, "%.6f,", totals[b]);
    // Closes the second table with the band totals; the peak column is empty and the position
    // column holds the frame count.
    std::fprintf(f, ",%d,Total\n", frameCount);
    std::fflush(f);
}

} // namespace Nox::T8
