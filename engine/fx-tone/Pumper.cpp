/*
 * Multiplies a stereo signal by one gain that dips at a trigger and climbs back to unity. Once per
 * block renderingFlags reads the transport and aligns the grid if it has lost its place;
 * renderBlock then counts m_countdown down to the next grid point and calls trigger there. Notes
 * and the manual button reach the same trigger. In a frame, envelope gives a curve value E, the
 * gain becomes E * m_range + m_floor, and advanceStage runs last, since a new range may depend on
 * the gain just used.
 */
#include "engine/fx-tone/Pumper.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/StreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString autoType("By MIDI|Auto");
vxParameterTypeBiSquared shiftType("%.1f", "ms", -100.0f, 100.0f);
vxParameterTypeString speedType("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");

constexpr int kSpeedCount = 11;
// Triggers per beat of each Speed choice.
constexpr double kTriggersPerBeat[kSpeedCount] = {0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0};

// 0.9^K = 0.01: the attack and release curves in powers of 0.9.
constexpr float kLn09 = -0.1053605f;
constexpr float kK = 43.7087f;
constexpr float kHoldValue = 0.01f;
constexpr float kReleaseStep = 0.05f;   // a new release value every 20 frames
constexpr int kReleaseAhead = 20;
constexpr double kJump = 0.01;          // beats: a transport move this far re-aligns the grid
constexpr double kOnTheGrid = 0.000001; // beats
// Samples: a grid point computed this close below a whole sample lands on it.
constexpr double kSampleSnap = 0.000001;
constexpr double kSkipShare = 0.1;      // of a period: a trigger this soon after another is skipped
// Frames, enough to let the first trigger after an alignment through: at 22050 samples per beat
// they make 45 beats, against a skip limit of 0.4 beats at the Bar speed.
constexpr long long kAlignedSince = 1000000;
constexpr long long kCreatedSince = 10000000;
constexpr long long kFarthest = 1000000000;
constexpr unsigned kTransportStopped = 2;
constexpr unsigned kTransportStarted = 4;
constexpr unsigned char kNoteOn = 0x90;
constexpr unsigned char kEngineNote = 0x10;

// NaN fails the comparison, so it is turned away along with infinity, zero and negatives.
bool positiveFinite(double x)
{
    return x > 0.0 && std::isfinite(x);
}

} // namespace

const vxParameterInfo Pumper::kTable[kParameterCount] = {
    {kDepth, "Depth", 0, 0.8f, "Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {kAttackTime, "AttackTime", 0, 0.05f, "Attack Time", &vxTypes::percent, nullptr, 0, nullptr},
    {kHoldTime, "HoldTime", 0, 0.1f, "Hold Time", &vxTypes::percent, nullptr, 0, nullptr},
    {kReleaseTime, "ReleaseTime", 0, 0.6f, "Release Time", &vxTypes::percent, nullptr, 0, nullptr},
    {kReleaseShape, "ReleaseShape", 0, 0.1f, "Release Shape", &vxTypes::percent, nullptr, 0, nullptr},
    {kAutoOn, "AutoOn", 0, 1.0f, "Auto Trigger", &autoType, nullptr, vxParameterInfo::kStepped, nullptr},
    {kShift, "Shift", 0, 0.5f, "Trigger Offset", &shiftType, nullptr, 0, nullptr},
    {kSpeed, "Speed", 0, 0.3f, "Speed", &speedType, nullptr, vxParameterInfo::kStepped, nullptr},
    {kTrigger, "Trigger", 0, 0.0f, "Manual Trigger", &vxTypes::onOff, nullptr, 0, nullptr},
};

Pumper::Pumper(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Pumper::prepare(streamInfo);
}

bool Pumper::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // Comes before the anchor is cleared, because takeTempo may itself move the anchor.
    takeTempo();
    takeBarLength();
    m_anchor = 0.0;
    m_sinceAnchor = 0;
    m_hasLastHost = false;
    // The first block aligns the grid from its own position.
    m_realign = true;
    // Fills m_depth, which the floor and range below start from.
    deriveAll();
    // The envelope as created: at rest, nothing triggered for long.
    m_stage = kIdle;
    m_position = 1.0f;
    m_previousAttack = 1.0f;
    m_releaseStart = m_releaseTarget = kHoldValue;
    m_releaseFade = 1.0f;
    m_sinceTrigger = kCreatedSince;
    m_elapsed.store(0.0f, std::memory_order_relaxed);
    m_floor = m_depth;
    m_gain = 1.0f;
    m_range = 1.0f - m_depth;
    return true;
}

void Pumper::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kDepth:
        // A square law: 0 leaves the gain at 1, the default 0.8 ducks to 0.04. The new level waits
        // for the next trigger, which copies it to m_floor.
        m_depth = (1.0f - v) * (1.0f - v);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        break;
    case kAttackTime:
        // The attack lasts (v + 0.01) / 10 seconds, so 0.05 gives 6 ms; the added constant keeps
        // the divisor above zero.
        m_increment[kAttack] = 10.0f * inverseRate / (v + 0.01f);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        break;
    case kHoldTime:
        // Half of v * v + 0.001 seconds: 5.5 ms at 0.1.
        m_increment[kHold] = 2.0f * inverseRate / (v * v + 0.001f);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        break;
    case kReleaseTime:
        // v * v + 0.01 seconds: 0.37 s at 0.6.
        m_increment[kRelease] = inverseRate / (v * v + 0.01f);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        break;
    case kReleaseShape:
        // Runs from 1 to 100; the larger the exponent, the sooner the release climbs.
        m_shape = std::pow(100.0f, v);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        break;
    case kAutoOn:
        // "Auto" from one half up, where the switch shows it.
        m_auto = autoType.toIndex(v) == 1;
        m_countdown = m_auto ? nextDistance(0, 0) : -1;
        break;
    case kShift:
        m_offsetMs = shiftType.toPlain(v);
        break;
    case kSpeed:
        // Like a new offset, a new speed leaves the running countdown alone and counts from the
        // next nextDistance call.
        m_triggersPerBeat = kTriggersPerBeat[choiceIndex(v, kSpeedCount)];
        break;
    case kTrigger:
        // A push button: it fires and returns to off without a notice.
        if (v > 0.0f) {
            trigger();
            storeValue(kTrigger, 0.0f);
        }
        break;
    default:
        break;
    }
}

const void* Pumper::getData(int id, int* length)
{
    if (!length)
        return nullptr;
    switch (id) {
    case kDataChanges:
    case kDataChangesCode:
        // The reply points into the object, so its value holds until the next request for it.
        m_changesReply = m_changes.load(std::memory_order_relaxed);
        *length = int(sizeof m_changesReply);
        return &m_changesReply;
    case kDataElapsed:
    case kDataElapsedCode:
        m_elapsedReply = m_elapsed.load(std::memory_order_relaxed);
        *length = int(sizeof m_elapsedReply);
        return &m_elapsedReply;
    default:
        return ToneEffect::getData(id, length);
    }
}

bool Pumper::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const unsigned char status = event[0] & 0xF0;
    // The channel bits are masked off, and a MIDI note-on with velocity 0 is a note-off.
    if ((status != kNoteOn && status != kEngineNote) || event[2] == 0)
        return false;
    trigger();
    return true;
}

void Pumper::trigger()
{
    m_floor = m_depth;
    // If the duck level has risen above the present gain, the gain moves up to it, which keeps the
    // range from going negative.
    if (m_gain < m_depth)
        m_gain = m_depth;
    m_stage = kAttack;
    m_position = 0.0f;
    // Each attack starts from the gain where it stands: left at the last
    // attack's end, the curve would drop at once.
    m_previousAttack = 1.0f;
    m_elapsed.store(0.0f, std::memory_order_relaxed);
    m_sinceTrigger = 0;
    // The envelope starts at 1, so the first gain is the one already standing: retriggered at 0.6
    // over a floor of 0.04, the range is 0.56.
    m_range = m_gain - m_floor;
}

void Pumper::takeTempo()
{
    const vxStreamInfo* info = m_streamInfo;
    const double tempo = info ? info->getTempo() : m_tempo;
    // A tempo that is not a positive finite number keeps the grid.
    if (positiveFinite(tempo))
        m_tempo = tempo;
    const double perBeat = double(rate) * 60.0 / m_tempo;
    if (perBeat == m_samplesPerBeat)
        return;
    // The grid goes on from where it stands at the new pace.
    m_anchor = positionAt(0);
    m_sinceAnchor = 0;
    m_samplesPerBeat = perBeat;
    m_beatsPerSample = m_tempo / (60.0 * double(rate));
}

void Pumper::takeBarLength()
{
    const double bar = m_streamInfo ? m_streamInfo->getBarLength() : m_barLength;
    if (positiveFinite(bar))
        m_barLength = bar;
}

double Pumper::hostPosition() const
{
    const double position = m_streamInfo ? m_streamInfo->getPosition() - m_streamInfo->getBarOffset() : 0.0;
    return std::isfinite(position) ? position : m_lastHost;
}

void Pumper::transportChanged(int kind, float value)
{
    takeTempo();
    takeBarLength();
    // Only marks the need; renderingFlags aligns once it has read the new position.
    if ((unsigned(kind) & (kTransportStopped | kTransportStarted)) || std::fabs(value) > kJump)
        m_realign = true;
}

double Pumper::positionAt(int offset) const
{
    return m_anchor + double(m_sinceAnchor + offset) * m_beatsPerSample;
}

void Pumper::followTransport()
{
    takeBarLength();
    const double host = hostPosition();
    const bool playing = m_streamInfo && m_streamInfo->isPlaying();
    // A position can move without a transport call.
    const double expected = playing ? positionAt(0) : m_lastHost;
    if (m_hasLastHost && std::fabs(host - expected) > kJump)
        m_realign = true;
    m_lastHost = host;
    m_hasLastHost = true;
}

void Pumper::align()
{
    m_realign = false;
    m_anchor = m_lastHost;
    m_sinceAnchor = 0;
    if (m_auto) {
        m_sinceTrigger = kAlignedSince;
        // A distance of 0 is allowed here, so with no offset a block that starts on the bar
        // triggers on its first frame.
        m_countdown = nextDistance(0, 0);
    } else {
        m_countdown = -1;
    }
}

// Example at 22050 samples per beat, 44100 Hz and one trigger per beat: 3.25 beats into the bar
// leaves 0.75 beats, 16537 whole samples, and an offset of +10 ms adds 441. A negative offset is
// subtracted, so the trigger comes before the grid point.
long long Pumper::nextDistance(int offset, long long least) const
{
    // Beats into the bar, folded in one step.
    double b = positionAt(offset);
    b -= std::floor(b / m_barLength) * m_barLength;
    // Rounding can leave b equal to the bar length, which is the start of the next bar.
    if (!(b >= 0.0 && b < m_barLength))
        b = 0.0;
    const double period = 1.0 / m_triggersPerBeat;
    // The bar start counts as a point still to be played, at distance 0; exactly on a later point
    // fmod gives 0 and the distance is a full period.
    const double c = b < kOnTheGrid ? 0.0 : period - std::fmod(b, period);
    const double distance =
        std::floor(c * m_samplesPerBeat + kSampleSnap) + std::trunc(m_offsetMs * double(rate) * 0.001);
    // Written as a negation so that NaN also answers the least.
    if (!(distance >= double(least)))
        return least;
    // Limited before the cast, since converting a double outside the integer's range is undefined.
    return distance > double(kFarthest) ? kFarthest : static_cast<long long>(distance);
}

// Has to run before the block's pieces are rendered: until they advance m_sinceAnchor,
// positionAt(0) is where the last block ended.
void Pumper::renderingFlags(unsigned*)
{
    followTransport();
    if (m_realign)
        align();
}

void Pumper::tailEnded(int)
{
    // A departure found here only sets m_realign; the next renderingFlags acts on it.
    followTransport();
}

float Pumper::envelope()
{
    switch (m_stage) {
    case kAttack: {
        // Falls from 1 at position 0 to 0.01 at position 1; the minimum keeps the curve from
        // rising.
        const float e = std::min(std::exp(kLn09 * kK * m_position), m_previousAttack);
        m_previousAttack = e;
        return e;
    }
    case kHold:
        return kHoldValue;
    case kRelease:
        // The costly exp and pow run once per fade; the frames between follow a straight line to
        // the value 20 frames ahead.
        if (m_releaseFade >= 1.0f) {
            m_releaseStart = m_releaseTarget;
            // The limit at 0 keeps pow from a negative base near the end, where the target becomes
            // 1.
            const float left = std::max(0.0f, 1.0f - (m_position + float(kReleaseAhead) * m_increment[kRelease]));
            // With 0.5 left, shape 1 gives 0.1 and shape 10 already about 0.996.
            m_releaseTarget = std::exp(kLn09 * kK * std::pow(left, m_shape));
            m_releaseFade = 0.0f;
        }
        {
            const float e = (1.0f - m_releaseFade) * m_releaseStart + m_releaseFade * m_releaseTarget;
            m_releaseFade += kReleaseStep;
            return e;
        }
    default:
        return 1.0f;
    }
}

void Pumper::advanceStage()
{
    // The idle increment stays 0 and release enters idle at position 0, so the envelope rests here
    // until the next trigger.
    if (m_position < 1.0f) {
        m_position += m_increment[m_stage];
        return;
    }
    switch (m_stage) {
    case kAttack:
        m_stage = kHold;
        m_position = 0.0f;
        // The attack has brought the gain close to the floor, so going over to the hold level
        // moves it by less than 0.01.
        m_range = 1.0f - m_gain;
        break;
    case kHold:
        m_stage = kRelease;
        m_position = 0.0f;
        m_releaseStart = m_releaseTarget = kHoldValue;
        m_releaseFade = 1.0f;
        m_range = 1.0f - m_floor;
        break;
    case kRelease:
        m_stage = kIdle;
        m_position = 0.0f;
        // The idle envelope is 1, so range plus floor gives unity.
        m_range = 1.0f - m_floor;
        break;
    default:
        m_range = 1.0f - m_floor;
        break;
    }
}

void Pumper::renderBlock(float** buffers, int frames, int offset)
{
    if (!buffers[0] || !buffers[1])
        return;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    const double skipBeats = kSkipShare / m_triggersPerBeat;
    for (int i = 0; i < frames; ++i) {
        if (m_countdown == 0) {
            // At a bar start the distance is 0 again and becomes 1, so the next frame looks once
            // more. At 22050 samples per period it finds 22049 to go, and its own trigger is
            // dropped below as too soon.
            m_countdown = m_auto ? nextDistance(i, 1) : -1;
            // After a trigger made early by a small negative offset, the distance stays at 1 until
            // the grid point has passed; this test drops the repeats.
            if (double(m_sinceTrigger) * m_beatsPerSample > skipBeats)
                trigger();
        }
        m_gain = envelope() * m_range + m_floor;
        left[i] *= m_gain;
        right[i] *= m_gain;
        advanceStage();
        if (m_countdown > 0)
            --m_countdown;
        if (m_sinceTrigger < kFarthest)
            ++m_sinceTrigger;
    }
    // Added after the loop, because nextDistance(i, 1) counts i from the start of the piece.
    m_sinceAnchor += frames;
    m_elapsed.store(m_elapsed.load(std::memory_order_relaxed) + float(frames) * inverseRate,
                    std::memory_order_relaxed);
}

} // namespace Nox::T8
