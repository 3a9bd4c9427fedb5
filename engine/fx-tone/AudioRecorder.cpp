/*
 * Writes the incoming stereo pair into a ring, loops its last bars back, and answers the editor's
 * polls and saves. renderingFlags fixes a block's overview size, bar length and transport
 * position; renderBlock then works out from these how many frames of each piece are recorded and
 * sends the rest to the loop or leaves them as they came. While recording, a running minimum and
 * maximum is handed to writeOverviewPoint, which feeds three levels of display points. The audio
 * thread publishes its positions through atomics, and getData and copyTake read those together
 * with the ring. save turns such a copy into a file.
 */
#include "engine/fx-tone/AudioRecorder.h"

#include "engine/content/WavWriter.h"
#include "engine/core/RelaxedValue.h"
#include "engine/core/T8File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kRecorderFlags = vxParameterInfo::kNotAutomatable | vxParameterInfo::kStepped;
// CompensateVolume at or below this records at the top gain.
constexpr float kLowestCompensation = 0.05f;
constexpr float kTopRecordGain = 100.0f;
constexpr float kFullScale16 = 32767.0f;
// Quarter notes short of a bar line that still count as on it.
constexpr double kBarLineSlack = 1e-9;
// The longest path a save takes.
constexpr int kMaxPathBytes = 4096;

// The table's entries point at the three strings beside it, so the strings are declared first and
// the object must stay where it was built: a copy's entries would still point into the original.
struct RecorderTable
{
    vxParameterTypeString bars{"1 Bar|2 Bars|4 Bars"};
    vxParameterTypeString mode{"Record|Pause|Play"};
    vxParameterTypeString scroll{"Per Bar|Continuous"};
    vxParameterInfo table[AudioRecorder::kParameterCount] = {
        {AudioRecorder::kBars, "Bars", 0, 0.5f, "Bars", &bars, nullptr, kRecorderFlags, nullptr},
        {AudioRecorder::kMode, "Mode", 0, 0.0f, "Mode", &mode, nullptr, kRecorderFlags, nullptr},
        {AudioRecorder::kCompensateVolume, "CompensateVolume", 0, 0.5f, "internal use only!", &vxTypes::dB12, nullptr,
         kRecorderFlags, nullptr},
        {AudioRecorder::kOverviewScrollMode, "OverviewScrollMode", 0, 0.0f, "Scroll Mode", &scroll, nullptr,
         kRecorderFlags, nullptr},
    };
};

const vxParameterInfo* recorderTable()
{
    // Built on the first call and kept until the program ends, so the pointer given to
    // setParameterTable stays good for every recorder.
    static const RecorderTable table;
    return table.table;
}

// 1 - (1 - x)^8 for 0 <= x <= 1: louder points stand out less.
float shapeMaximum(float x)
{
    // Each pass turns x into 1 - (1 - x)^2, so three passes give the eighth power: 0.5 becomes
    // 0.75, 0.9375, then about 0.996.
    for (int i = 0; i < 3; ++i)
        x = x * (2.0f - x);
    return x;
}

// (1 + x)^8 - 1 for -1 <= x <= 0.
float shapeMinimum(float x)
{
    for (int i = 0; i < 3; ++i)
        x = x * (x + 2.0f);
    return x;
}

// Above full scale the shaping folds back; a peak beyond it reads full.
std::int16_t overviewMaximum(float x)
{
    // Both comparisons are false for a NaN, which therefore reads 0 and never reaches the integer
    // conversion.
    const float limited = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
    return static_cast<std::int16_t>(shapeMaximum(limited) * kFullScale16);
}

std::int16_t overviewMinimum(float x)
{
    const float limited = x < -1.0f ? -1.0f : (x < 0.0f ? x : 0.0f);
    return static_cast<std::int16_t>(shapeMinimum(limited) * kFullScale16);
}

bool positiveFinite(double x)
{
    return std::isfinite(x) && x > 0.0;
}

// Whole samples in a span the transport gives in quarter notes: the
// position carries rounding, and a bar line must not move a sample early.
int wholeSamples(double quarters, double perQuarter)
{
    // The slack is a millionth of a sample: 88199.9999999 counts as 88200, while 88199.9 still
    // gives 88199.
    return int(std::floor(quarters * perQuarter + 1e-6));
}

// A path a save may write: absolute, without ".." components, not naming a
// folder.
bool savablePath(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.back() == '/')
        return false;
    // Walks the components between slashes. "/a/../b" is refused at its third component, while a
    // name that merely contains dots, such as "..." or "a..b", passes.
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    // A target that does not exist yet makes stat fail and is accepted; an existing file is
    // accepted too and will be replaced.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return false;
    return true;
}

// The partial file beside the target, named per process and per save.
std::string partialPath(const std::string& path)
{
    // Staying in the target's folder keeps the final rename within one file system. The process id
    // and the counter keep two saves to the same target from writing into one partial file.
    static std::atomic<unsigned> saves{0};
    return path + ".partial-" + std::to_string(::getpid()) + "-" +
           std::to_string(saves.fetch_add(1, std::memory_order_relaxed));
}

} // namespace

AudioRecorder::AudioRecorder(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(recorderTable(), kParameterCount, kParameterCount);
    // Sized now too, so a module never prepared records like a prepared one.
    m_ring.allocate(int(rate) * kRingFloatsPerHertz, 0);
    m_rate.store(int(rate), std::memory_order_relaxed);
    takeBar();
    deriveAll();
}

AudioRecorder::~AudioRecorder() = default;

bool AudioRecorder::prepare(vxStreamInfo* info)
{
    // The order matters: the points in use are settled before takeBar, which derives the points
    // per sample from them, and the latch is copied after deriveAll, from the m_recording that
    // parameterChanged sets. A latch left on in "Pause" or "Play" would make renderBlock finish a
    // bar nobody began.
    ToneEffect::prepare(info);
    m_ring.allocate(int(rate) * kRingFloatsPerHertz, 0);
    m_rate.store(int(rate), std::memory_order_relaxed);
    m_write.store(0, std::memory_order_relaxed);
    m_play.store(0, std::memory_order_relaxed);
    m_barStart.store(0, std::memory_order_relaxed);
    m_end.store(0, std::memory_order_relaxed);
    m_points.store(m_pointsRequested.load(std::memory_order_relaxed), std::memory_order_relaxed);
    clearOverview();
    takeBar();
    deriveAll();
    m_latched.store(m_recording, std::memory_order_relaxed);
    m_wasPlaying.store(m_playing, std::memory_order_relaxed);
    return true;
}

int AudioRecorder::bars() const
{
    // Choices 0, 1 and 2 give 1, 2 and 4 bars.
    return 1 << choiceIndex(loadValue(kBars), 3);
}

void AudioRecorder::takeBar()
{
    const vxStreamInfo* s = m_streamInfo;
    if (!s || !positiveFinite(s->tempo) || !positiveFinite(s->barLength) || !positiveFinite(s->samplesPerBeat))
        return;
    // Samples per quarter times quarters per bar: 22050 * 4 = 88200 at 120 BPM, 44.1 kHz and 4/4.
    // A bar under one sample is refused along with zero and non-finite values, because the loop
    // length, the overview step and the bar phase all divide by or scale with these fields.
    const double perBar = s->samplesPerBeat * s->barLength;
    if (!positiveFinite(perBar) || perBar < 1.0)
        return;
    m_samplesPerQuarter = s->samplesPerBeat;
    m_barQuarters.store(s->barLength, std::memory_order_relaxed);
    m_samplesPerBar.store(perBar, std::memory_order_relaxed);
    m_tempo.store(float(s->tempo), std::memory_order_relaxed);
    // Points per bar over samples per bar: 160 / 88200 makes one point about every 551 samples. It
    // depends on m_points as well, so renderingFlags derives it again when the size changes.
    m_pointsPerSample = float(double(m_points.load(std::memory_order_relaxed)) / perBar);
}

void AudioRecorder::transportChanged(int kind, float value)
{
    (void)kind;
    (void)value;
    // The bar is read afresh from the stream whatever changed, so neither argument is needed.
    takeBar();
}

void AudioRecorder::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kBars:
        // Another bar count shows another overview level; raising the counter makes a polling
        // editor fetch it although no point was added.
        m_changeCounter.fetch_add(1, std::memory_order_relaxed);
        break;
    case kMode: {
        const int mode = choiceIndex(v, 3);
        // Only the step into "Record" wipes the old take; setting "Record" again while recording
        // keeps it. With the ring zeroed, a loop longer than the new recording plays silence
        // before it, not remains of the earlier one.
        if (mode == kRecord && m_mode != kRecord) {
            clearOverview();
            clearRing();
        }
        m_mode = mode;
        m_recording = mode == kRecord;
        m_playing = mode == kPlay;
        break;
    }
    case kCompensateVolume: {
        // Above the threshold the two gains multiply to 1, so a loop comes back at its input
        // level: 0.5 gives 1 and 1, 1.0 gives 4 for playing and 0.25 for recording. At 0.05 the
        // play gain is 0.01 and its inverse 100, so the fixed top gain joins without a jump, and a
        // value of 0 never divides.
        m_playGain = 4.0f * v * v;
        m_recordGain = v <= kLowestCompensation ? kTopRecordGain : 1.0f / m_playGain;
        break;
    }
    default:
        break;
    }
}

void AudioRecorder::clearOverview()
{
    for (auto& level : m_overview)
        for (std::int16_t& v : level)
            storeRelaxed(v, 0);
    // The indices go back to 0 together, which keeps the levels' pairs aligned: an even index
    // opens a pair and an odd one closes it.
    for (auto& index : m_levelIndex)
        index.store(0, std::memory_order_relaxed);
    m_runMin = 0.0f;
    m_runMax = 0.0f;
    m_accumulator = 0.0f;
    m_barPhase.store(0.0, std::memory_order_relaxed);
}

void AudioRecorder::clearRing()
{
    float* ring = m_ring.data.get();
    // Stored one by one through relaxed atomics because a save on another thread may be copying
    // the ring meanwhile.
    for (int i = 0; ring && i < m_ring.length; ++i)
        storeRelaxed(ring[i], 0.0f);
}

bool AudioRecorder::workPending() const
{
    // Recording goes on through silence, so the bars stay in time, and a
    // loop plays without input.
    return m_recording || m_playing || m_latched.load(std::memory_order_relaxed);
}

void AudioRecorder::renderingFlags(unsigned* flags)
{
    (void)flags;
    // A new overview size is taken up between blocks, clearing what was
    // drawn at the old one.
    const int requested = m_pointsRequested.load(std::memory_order_relaxed);
    if (requested != m_points.load(std::memory_order_relaxed)) {
        m_points.store(requested, std::memory_order_relaxed);
        clearOverview();
        m_pointsPerSample = float(double(requested) / m_samplesPerBar.load(std::memory_order_relaxed));
    }
    takeBar();
    // Counted from the bar offset, so that the remainder by the bar length is the place within the
    // bar.
    m_blockPosition = m_streamInfo ? m_streamInfo->position - m_streamInfo->barOffset : 0.0;
    if (!std::isfinite(m_blockPosition))
        m_blockPosition = 0.0;
    // -1 marks that no piece of this block has been rendered; renderBlock then takes its first
    // offset as the block's start.
    m_blockOffset = -1;
}

int AudioRecorder::loopFrames() const
{
    const double perBar = m_samplesPerBar.load(std::memory_order_relaxed);
    // The limit of 1e12 keeps the conversion to an integer in range for an absurdly long bar. At
    // 44.1 kHz the ring has 1411200 floats: four bars of 88200 frames make 352800 and just fit,
    // while at half the tempo 705600 is halved once to 352800.
    std::int64_t v = std::int64_t(std::min(perBar, 1e12)) * bars();
    // At most half the ring (8 s): the rest keeps the bar being recorded
    // from reaching what the loop or a save reads.
    while (4 * v > m_ring.length && v > 0)
        v /= 2;
    return int(v);
}

void AudioRecorder::storePoint(int level, int j, std::int16_t low, std::int16_t high)
{
    const int points = m_points.load(std::memory_order_relaxed);
    std::int16_t* ov = m_overview[level];
    // Point j is written at j and again 2I further on, which lets getData copy a window across the
    // wrap in one run.
    storeRelaxed(ov[2 * j], low);
    storeRelaxed(ov[2 * j + 1], high);
    storeRelaxed(ov[2 * (j + 2 * points)], low);
    storeRelaxed(ov[2 * (j + 2 * points) + 1], high);
    const int ahead = (j + points) % (2 * points);
    for (int copy : {ahead, ahead + 2 * points}) {
        storeRelaxed(ov[2 * copy], 0);
        storeRelaxed(ov[2 * copy + 1], 0);
    }
}

void AudioRecorder::writeOverviewPoint(double quarterNote)
{
    const int points = m_points.load(std::memory_order_relaxed);
    const int ringPoints = 2 * points;
    const int shownLevel = bars() == 1 ? 0 : (bars() == 2 ? 1 : 2);
    bool changed = false;
    std::int16_t low = overviewMinimum(m_runMin);
    std::int16_t high = overviewMaximum(m_runMax);
    m_runMin = 0.0f;
    m_runMax = 0.0f;
    // Each level above takes pairs of the points below it.
    for (int level = 0; level < kLevels; ++level) {
        const int j = m_levelIndex[level].load(std::memory_order_relaxed);
        const std::int16_t* ov = m_overview[level];
        std::int16_t pairLow = low;
        std::int16_t pairHigh = high;
        // An odd index closes a pair, whose extremes go up as one point of the next level; so
        // level 1 gains a point for every second one of level 0, and level 2 for every fourth. The
        // partner is read before storePoint, which with one point per bar would blank it.
        if (j & 1) {
            pairLow = std::min(low, loadRelaxed(ov[2 * (j - 1)]));
            pairHigh = std::max(high, loadRelaxed(ov[2 * (j - 1) + 1]));
        }
        storePoint(level, j, low, high);
        m_levelIndex[level].store(j + 1 >= ringPoints ? 0 : j + 1, std::memory_order_relaxed);
        // The coarsest level counts even when it is not shown, so the counter can rise by two for
        // one call; a reader should test for a difference, not for a step of one.
        if (level == shownLevel || level == kLevels - 1) {
            m_changeCounter.fetch_add(1, std::memory_order_relaxed);
            changed = true;
        }
        if (!(j & 1))
            break;
        low = pairLow;
        high = pairHigh;
    }
    if (changed) {
        const double bar = m_barQuarters.load(std::memory_order_relaxed);
        // fmod keeps the sign of its first argument, so a position before the first bar line is
        // brought back into the bar: -1 in a bar of 4 becomes 3.
        double phase = std::fmod(quarterNote, bar);
        if (phase < 0.0)
            phase += bar;
        m_barPhase.store(phase, std::memory_order_relaxed);
    }
}

void AudioRecorder::renderBlock(float** buffers, int frames, int offset)
{
    float* ring = m_ring.data.get();
    const int len = m_ring.length;
    if (!buffers[0] || !buffers[1] || !ring || len < 2)
        return;
    if (m_blockOffset < 0)
        m_blockOffset = offset;
    const double perQuarter = m_samplesPerQuarter;
    const double quarterStep = 1.0 / perQuarter;
    const double bar = m_barQuarters.load(std::memory_order_relaxed);
    // A block may come in several pieces; each finds its position from its distance to the first
    // one, as m_blockPosition holds for the block's start only.
    const double position = m_blockPosition + double(offset - m_blockOffset) * quarterStep;
    double intoBar = std::fmod(position, bar);
    if (intoBar < 0.0)
        intoBar += bar;
    // A bar line the position's rounding left a hair behind.
    if (bar - intoBar < kBarLineSlack)
        intoBar = 0.0;

    int write = m_write.load(std::memory_order_relaxed);
    int play = m_play.load(std::memory_order_relaxed);
    bool latched = m_latched.load(std::memory_order_relaxed);
    bool wasPlaying = m_wasPlaying.load(std::memory_order_relaxed);
    int barStart = m_barStart.load(std::memory_order_relaxed);
    if (latched) {
        // Ring positions count floats, two to a frame, hence the factor 2. The bar's start is
        // found from the write position and the transport, not remembered from when the bar line
        // passed.
        barStart = write - 2 * wholeSamples(intoBar, perQuarter);
        if (barStart < 0)
            barStart += len;
    }

    // Samples recorded in this piece.
    int record = 0;
    // Mode and latch agree: the whole piece is recorded, or none of it. Where they differ, a start
    // below takes hold at once, even in mid-bar, while a stop waits for the bar line.
    if (latched == m_recording) {
        record = m_recording ? frames : 0;
    } else if (m_recording) {
        latched = true;
        record = frames;
    } else {
        // A stop finishes the bar being recorded.
        const int toBarLine = wholeSamples(bar - intoBar, perQuarter);
        // Less than one whole sample is left, so nothing is recorded and the latch drops at once.
        if (toBarLine <= 0) {
            write += 2 * toBarLine;
            while (write < 0)
                write += len;
            latched = false;
        } else if (toBarLine > frames) {
            record = frames;
        } else {
            record = toBarLine;
            latched = false;
        }
    }

    const int loop = loopFrames();
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    for (int i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right[i];
        if (i < record) {
            storeRelaxed(ring[write], l * m_recordGain);
            storeRelaxed(ring[write + 1], r * m_recordGain);
            write += 2;
            if (write >= len)
                write = 0;
            // Cleared so that the first frame played after recording looks up the loop's start
            // anew.
            wasPlaying = false;
            const float mono = (l + r) * m_recordGain * 0.5f;
            if (mono > m_runMax)
                m_runMax = mono;
            if (mono < m_runMin)
                m_runMin = mono;
            // The fraction carries over from point to point, so points of 551.25 samples do not
            // drift against the bar.
            m_accumulator += m_pointsPerSample;
            if (m_accumulator >= 1.0f) {
                m_accumulator -= 1.0f;
                writeOverviewPoint(position + double(i) * quarterStep);
            }
            continue;
        }
        // Frames that are not recorded drop the half-gathered point, so the next recording starts
        // a clean one.
        m_runMin = 0.0f;
        m_runMax = 0.0f;
        m_accumulator = 0.0f;
        if (m_playing) {
            // The write position stands still during play and marks the loop's end. Reaching it,
            // or just starting, sends the play position back by one loop; since this happens per
            // frame, the loop can begin in the middle of a piece, right where the recorded bar
            // ended.
            if (!wasPlaying || play == write) {
                play = write - 2 * loop;
                if (play < 0)
                    play += len;
            }
            left[i] = loadRelaxed(ring[play]) * m_playGain;
            right[i] = loadRelaxed(ring[play + 1]) * m_playGain;
            play += 2;
            if (play >= len)
                play = 0;
        }
        wasPlaying = m_playing;
    }

    m_write.store(write, std::memory_order_relaxed);
    m_play.store(play, std::memory_order_relaxed);
    m_barStart.store(barStart, std::memory_order_relaxed);
    m_wasPlaying.store(wasPlaying, std::memory_order_relaxed);
    m_latched.store(latched, std::memory_order_relaxed);
    // Stored last and with release order: a save that acquires this value also sees the samples
    // written before it.
    m_end.store(latched ? barStart : write, std::memory_order_release);
}

bool AudioRecorder::setData(int id, const void* data, int length)
{
    if (id == kDataSave)
        return save(static_cast<const char*>(data), length);
    if (id != kDataOverviewSize || !data || length != int(sizeof(std::int32_t)))
        return false;
    std::int32_t points = 0;
    // Copied out because the caller's bytes need not be aligned for an integer. Only the request
    // is stored here; the audio thread owns the overview and changes its size.
    std::memcpy(&points, data, sizeof points);
    // Beyond 320 the doubled rings outgrow their arrays; below 1 they hold
    // nothing.
    if (points < 1 || points > kMaxOverviewPoints)
        return false;
    m_pointsRequested.store(points, std::memory_order_relaxed);
    return true;
}

const void* AudioRecorder::getData(int id, int* length)
{
    int unused = 0;
    int& n = length ? *length : unused;
    // The length reads 0 unless a case below fills it. Each reply lives in a member that the next
    // call with the same id overwrites.
    n = 0;
    switch (id) {
    case kDataChangeCounter:
        m_counterReply = m_changeCounter.load(std::memory_order_relaxed);
        n = int(sizeof m_counterReply);
        return &m_counterReply;
    case kDataOverview: {
        const int points = m_points.load(std::memory_order_relaxed);
        const int count = bars();
        const int level = count == 1 ? 0 : (count == 2 ? 1 : 2);
        const int j = m_levelIndex[level].load(std::memory_order_relaxed);
        int start = j < points ? j + points : j - points;
        const bool continuous = choiceIndex(loadValue(kOverviewScrollMode), 2) == 1;
        if (!continuous && m_latched.load(std::memory_order_relaxed)) {
            // Per bar: the window ends at the coming bar line.
            const double bar = m_barQuarters.load(std::memory_order_relaxed);
            // The rest of the bar in points of the level shown: at phase 1 of a bar of 4, with 160
            // points and 2 bars, 3/4 * 160 / 2 = 60 blank points follow the newest one.
            const double ahead = (bar - m_barPhase.load(std::memory_order_relaxed)) / bar * points / count;
            start += std::isfinite(ahead) ? std::clamp(int(ahead), 0, points) : 0;
        }
        // Index and size are separate loads and may straddle a change of size; the limit keeps the
        // window inside the level's array even then.
        start = std::min(start, kLevelPoints - points);
        const std::int16_t* ov = m_overview[level];
        for (int k = 0; k < 2 * points; ++k)
            m_overviewReply[k] = loadRelaxed(ov[2 * start + k]);
        n = 4 * points;
        return m_overviewReply;
    }
    case kDataLoopPosition: {
        m_positionReply = -1.0f;
        if (m_wasPlaying.load(std::memory_order_relaxed)) {
            int d = m_write.load(std::memory_order_relaxed) - m_play.load(std::memory_order_relaxed);
            if (d < 0)
                d += m_ring.length;
            // Both the distance to the loop's end and the span are in floats: with one bar of
            // 88200 frames, a distance of 88200 floats out of 176400 reads 0.5.
            const double span = bars() * 2.0 * m_samplesPerBar.load(std::memory_order_relaxed);
            m_positionReply = float(1.0 - double(d) / span);
        }
        n = int(sizeof m_positionReply);
        return &m_positionReply;
    }
    default:
        return nullptr;
    }
}

bool AudioRecorder::copyTake(Take& take) const
{
    const float* ring = m_ring.data.get();
    const int len = m_ring.length;
    if (!ring || len < 2)
        return false;
    const double perBar = m_samplesPerBar.load(std::memory_order_relaxed);
    double span = bars();
    std::int64_t frames = std::int64_t(std::min(perBar * span, 1e12));
    // Halved until the take fills no more than half the ring, as in loopFrames, which also means
    // one wrap is enough when stepping back from the end.
    while (4 * frames > len) {
        span *= 0.5;
        frames = std::int64_t(perBar * span);
    }
    // The end point is taken once; recording goes on past it meanwhile.
    const int end = m_end.load(std::memory_order_acquire);
    int from = end - 2 * int(frames);
    if (from < 0)
        from += len;
    take.frameCount = int(frames);
    take.frames.reset(new float[size_t(2 * frames) + 1]);
    for (int k = 0; k < 2 * take.frameCount; ++k) {
        take.frames[size_t(k)] = loadRelaxed(ring[from]);
        if (++from >= len)
            from = 0;
    }
    take.rate = m_rate.load(std::memory_order_relaxed);
    take.tempo = m_tempo.load(std::memory_order_relaxed);
    return true;
}

bool AudioRecorder::save(const char* data, int length) const
{
    if (!data || length <= 0)
        return false;
    // The path may end at a zero byte or simply at the given length; strnlen covers both without
    // reading past the data.
    const size_t bytes = strnlen(data, size_t(length));
    if (bytes > size_t(kMaxPathBytes))
        return false;
    const std::string path(data, bytes);
    if (!savablePath(path))
        return false;
    Take take;
    if (!copyTake(take))
        return false;
    // Written aside and renamed once whole: a failure leaves the earlier
    // take, and never a partial file.
    const std::string partial = partialPath(path);
    T8File* file = WavFileWriter::open(partial.c_str(), take.rate, 24, 2);
    if (!file) {
        // A header that failed may have left the file begun.
        std::remove(partial.c_str());
        return false;
    }
    bool ok = WavFileWriter::write24(file, take.frames.get(), 2 * take.frameCount);
    ok = ok && WavFileWriter::writeAcid(file, take.tempo);
    // close stands first so that it runs even after a failed write, and its own failure fails the
    // save before the rename can replace the earlier take.
    ok = WavFileWriter::close(file) && ok;
    ok = ok && std::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(partial.c_str());
    return ok;
}

} // namespace Nox::T8
