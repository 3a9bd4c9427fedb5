/*
 * Auditions a file by steering two child players: setData() picks one by the file's ending, loads
 * it and raises the play request, while setParameter() mirrors pitch, level and sync to both.
 * process() turns a changed request into notes through sendNotes(), at once or at a new bar, then
 * ducks the incoming buffers and lets the players render. Request and playing state are separate,
 * so a start can wait for the bar while a stop need not. getData() answers from the player chosen
 * last.
 */
#include "engine/instruments/Preview.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/core/FourCC.h"
#include "engine/instruments/ContentHandOver.h"
#include "engine/instruments/SlicePlayer.h"
#include "engine/instruments/Stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

vxParameterTypeString playType("Stop|Play");
// The numbers are a minimum and a span, so this runs from -12 to +12 and the default of 0.5 means
// no transposition.
vxParameterTypeInt pitchType("%+d", "Semi", -12, 24);
vxParameterTypeInt outType("%d", nullptr, 1, 31);

constexpr std::int32_t kTextHint = nox::fourcc("text");

// clang-format off
const vxParameterInfo kRows[Preview::kParameterCount] = {
    {Preview::kPlay, "Play", 0, 0.0f, "Play", &playType, "", 0, nullptr},
    {Preview::kPitch, "Pitch", 0, 0.5f, "Pitch", &pitchType, "", 0, nullptr},
    {Preview::kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, "", 0, nullptr},
    {Preview::kSync, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, "", 0, nullptr},
    {Preview::kDuck, "Duck", 0, 0.0f, "Duck", &vxTypes::onOff, "", 0, nullptr},
    {Preview::kOut, "Out", 0, 0.0f, "Output", &outType, "", 0, nullptr},
    {Preview::kContent, "Content", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};
// clang-format on

constexpr int kAuditionKey = 46;   // the slice player's sequence audition
constexpr int kStretcherKey = 60;
// A gain of 1e-06 is -120 dB.
constexpr float kDuckFloor = 1e-06f;

// The buffer must hold 128 bytes, all of which are cleared. A step event also carries a float gain
// of 1 at byte 12, copied with memcpy because a byte buffer has no promised float alignment.
void noteEvent(unsigned char* e, int kind, int key, int velocity)
{
    std::memset(e, 0, 128);
    e[0] = static_cast<unsigned char>(kind);
    e[1] = static_cast<unsigned char>(key);
    e[2] = static_cast<unsigned char>(velocity);
    if (kind == kEventStep) {
        const float gain = 1.0f;
        std::memcpy(e + 12, &gain, 4);
    }
}

} // namespace

Preview::Preview(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo), m_records(kRows, kRows + kParameterCount)
{
    // The table points into m_records, so that vector must not be resized afterwards. The public
    // count stops before kContent, which is given through setData().
    setParameterTable(m_records.data(), kPublicCount, kParameterCount);
    m_patch = patchAbove(parent);
    m_stretcher = std::make_unique<Stretcher>(parent, streamInfo);
    m_slicePlayer = std::make_unique<SlicePlayer>(parent, streamInfo);
    // Both load their files as a preview's, which the content store tells apart.
    m_stretcher->setOwnedByPreview(true);
    m_slicePlayer->setLoadFlag(true);
    // Both players must exist by now, since prepare() calls them.
    Preview::prepare(streamInfo);
}

// Defined here because the header only forward-declares the players, and unique_ptr needs their
// full types to delete them.
Preview::~Preview() = default;

const vxParameterInfo* Preview::getParameterInfo(int index)
{
    return index >= 0 && index < kParameterCount ? &m_records[size_t(index)] : nullptr;
}

bool Preview::isRexPath(const std::string& path)
{
    // The match is exact, so a name ending in .Rx2 goes to the stretcher. The size test keeps
    // size() - 4 from wrapping on short paths.
    for (const char* ending : {".rx2", ".rex", ".REX", ".RX2"})
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, ending) == 0)
            return true;
    return false;
}

bool Preview::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    // A zero, negative or non-finite rate is ignored because process() divides by m_sampleRate;
    // the previous value stays.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_stretcher->prepare(info);
    m_slicePlayer->prepare(info);
    // Play is stored as 0 before the loop, or replaying the stored values could start playback
    // again. The loop also hands pitch, level and sync to the players anew.
    storeValue(kPlay, 0.0f);
    m_playRequest = m_playing = false;
    m_duckGain = 1.0f;
    for (int i = 0; i < kContent; ++i)
        setParameter(i, loadValue(i));
    return true;
}

void Preview::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &m_records[size_t(index)]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    const float x = value;
    switch (index) {
    case kPlay:
        // An explicit Play or Stop cancels the automatic start that setData() would otherwise make
        // at its end.
        m_startPending = false;
        m_playRequest = x >= 0.5f;
        break;
    case kPitch: {
        // the players' +-24 semitones span +-12 here
        const float pitch = 0.5f * x + 0.25f;
        m_stretcher->setParameter(Stretcher::kPitch, pitch);
        m_slicePlayer->setParameter(SlicePlayer::kPitch, pitch);
        break;
    }
    case kLevel:
        m_stretcher->setParameter(Stretcher::kLevel, x);
        m_slicePlayer->setParameter(SlicePlayer::kLevel, x);
        break;
    case kSync:
        m_sync = x >= 0.5f;
        m_stretcher->setParameter(Stretcher::kTempoSync, m_sync ? 1.0f : 0.0f);
        m_stretcher->setParameter(Stretcher::kMode, m_sync ? 0.0f : 1.0f);
        m_slicePlayer->setParameter(SlicePlayer::kPreviewInSync, m_sync ? 1.0f : 0.0f);
        break;
    case kDuck: m_duck = x >= 0.5f; break;
    case kOut: m_outputIndex = std::clamp(m_records[kOut].type->toIndex(x), 0, 31); break;
    default: break;
    }
}

// A new path stops playback, loads into the chosen player and starts; the same path again skips
// the load and only restarts. Missing data, an empty path or a failed load returns false, the last
// with Play left at 0.
bool Preview::setData(int id, const void* data, int length)
{
    switch (id) {
    case kContent: {
        if (!data || length < 1)
            return false;
        const std::string path = ContentHandOver::pathOf(data, length);
        if (path.empty())
            return false;
        storeValue(kPlay, 0.0f);
        notifyParameterChanged(kPlay, 0.0f);
        m_playRequest = m_startPending = false;
        m_isRex = isRexPath(path);
        m_startPending = true;
        if (path != m_path) {
            // Cleared before loading, so after a failure the same path is loaded again instead of
            // passing as already held.
            m_path.clear();
            bool loaded;
            if (m_isRex) {
                loaded = m_slicePlayer->setData(SlicePlayer::kContent, path.c_str(), int(path.size() + 1));
                if (loaded)
                    m_slicePlayer->setParameter(SlicePlayer::kUseRootNote, 1.0f);
            } else {
                loaded = m_stretcher->setData(Stretcher::kContent, path.c_str(), int(path.size() + 1));
            }
            if (!loaded) {
                m_startPending = false;
                return false;
            }
            m_path = path;
        }
        if (m_startPending) {
            storeValue(kPlay, 1.0f);
            notifyParameterChanged(kPlay, 1.0f);
            m_startPending = false;
            m_playRequest = true;
        }
        return true;
    }
    case kFirstLoadDone:
        // Later files load as the stretcher's own, not shared through the store.
        m_stretcher->setLoadFlag(false);
        return true;
    case kRenderInPlace:
        m_renderInPlace = true;
        return true;
    default: break;
    }
    return vxDSP::setData(id, data, length);
}

const void* Preview::getData(int id, int* length)
{
    // A null length is redirected to a local, so the code below can write through it.
    int ignored = 0;
    if (!length)
        length = &ignored;
    *length = 0;
    if (id == kDescription)
        return m_isRex ? m_slicePlayer->getData(SlicePlayer::kContentInfo, length)
                       : m_stretcher->getData(Stretcher::kContentInfo, length);
    if (id == kPlaying) {
        int n = 0;
        if (m_isRex) {
            const auto* view = static_cast<const SliceView*>(m_slicePlayer->getData(SlicePlayer::kViewRecord, &n));
            m_playingFlag = view && n >= int(sizeof(SliceView)) && view->currentSlice >= 0 ? 1 : 0;
        } else {
            const auto* record = static_cast<const unsigned char*>(m_stretcher->getData(Stretcher::kViewData, &n));
            // The position is the double at bytes 56 to 63, hence the minimum of 64. Starting from
            // -1 makes a missing or short record count as not playing.
            double position = -1.0;
            if (record && n >= 64)
                std::memcpy(&position, record + 56, 8);
            m_playingFlag = position >= 0.0 ? 1 : 0;
        }
        *length = 1;
        return &m_playingFlag;
    }
    return vxDSP::getData(id, length);
}

void Preview::transportChanged(int kind, float value)
{
    vxDSP::transportChanged(kind, value);
    m_stretcher->transportChanged(kind, value);
    m_slicePlayer->transportChanged(kind, value);
}

// Both players get a note-off first, because m_isRex may have changed since the sounding note was
// sent, and that note may belong to the other player. Only then does the chosen one get its start.
void Preview::sendNotes()
{
    unsigned char e[128];
    noteEvent(e, 0x80, kAuditionKey, 64);
    m_slicePlayer->handleEvent(e, 0, true);
    noteEvent(e, 0x80, kStretcherKey, 64);
    m_stretcher->handleEvent(e, 0, true);
    if (!m_playing)
        return;
    if (m_isRex) {
        noteEvent(e, kEventStep, kAuditionKey, 100);
        m_slicePlayer->handleEvent(e, 0, true);
    } else {
        noteEvent(e, kEventStep, kStretcherKey, 100);
        m_stretcher->handleEvent(e, 0, true);
    }
}

void Preview::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    // With the transport stopped, bar differs from m_lastBar and a synced start happens at once.
    // While it runs, position 9 with bar length 4 and offset 0 is bar 2, so the start waits for
    // the first block at 12 or later.
    long long bar = m_lastBar + 1;
    if (m_streamInfo && m_streamInfo->playing && m_streamInfo->barLength > 0.0) {
        const double b = (m_streamInfo->position - m_streamInfo->barOffset) / m_streamInfo->barLength;
        if (std::isfinite(b))
            bar = static_cast<long long>(std::clamp(b, -1.0e15, 1.0e15));
    }
    if (m_playRequest != m_playing && (!m_sync || !m_playRequest || bar != m_lastBar)) {
        m_playing = m_playRequest;
        sendNotes();
    }
    m_lastBar = bar;

    float* left = buffers && buffers[0] ? buffers[0] + offset : nullptr;
    float* right = buffers && buffers[1] ? buffers[1] + offset : nullptr;
    const bool outputsHeld = left && right && !(flags && (*flags & kProcessNoOutput));
    // Ducking comes before the players render, so the audition keeps its own level even in the
    // same buffers. Each frame closes 32 / rate of the gap, a time constant of about 31 ms.
    if (m_duck && outputsHeld && (m_playing || m_duckGain < 1.0f)) {
        const float target = m_playing ? kDuckFloor : 1.0f;
        const float step = 32.0f / m_sampleRate;
        float g = m_duckGain;
        for (int i = 0; i < frames; ++i) {
            g += (target - g) * step;
            left[i] *= g;
            right[i] *= g;
        }
        // The gain only creeps towards 1, so past 0.99 it is set there and the test above skips
        // this work until the next start.
        if (!m_playing && g > 0.99f)
            g = 1.0f;
        m_duckGain = g;
    }

    float** out = buffers;
    // Without a patch or stream manager there is no bus to render into, and the players are not
    // run.
    if (!m_renderInPlace) {
        T8StreamManager* streams = m_patch ? m_patch->streamManager() : nullptr;
        out = streams ? streams->getBusBuffers(m_outputIndex, 2) : nullptr;
    } else if (left && right && flags && (*flags & kProcessNoOutput)) {
        // the players add into these outputs
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        *flags &= ~(2u | unsigned(kProcessNoOutput));
    }
    if (!out || !out[0] || !out[1])
        return;
    // The players share a flag word of their own, so the caller's flags stay as set above. Both
    // run, since one that sendNotes() has just released may still have sound to finish.
    unsigned local = 0;
    m_stretcher->process(context, out, frames, &local, offset);
    m_slicePlayer->process(context, out, frames, &local, offset);
}

} // namespace Nox::T8
