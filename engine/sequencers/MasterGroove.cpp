/*
 * Keeps a sixteen-step timing groove that can be loaded, picked from presets, read from a template
 * or edited step by step, and serves it raw or scaled by depth. Editing requests enter through
 * setData, change m_raw and end in grooveChanged. The audio thread picks the groove up in
 * adoptOnAudioThread, called from process, a depth change or a scaled-groove request, and rescales
 * its own copy. A depth change made on the audio thread leaves its announcement to idle.
 */
#include "engine/sequencers/MasterGroove.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/ThreadRole.h"
#include "engine/sequencers/GrooveTemplate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kIdNewGroove = nox::fourcc("nwgr");
constexpr std::int32_t kIdUpdate = nox::fourcc("updt");
constexpr std::int32_t kIdClockRunning = nox::fourcc("carp");
constexpr std::int32_t kHintText = nox::fourcc("text");
constexpr int kObserverData = 5;
constexpr int kEditRecordBytes = 20;
// A template offset this large is taken for a misplaced event.
constexpr double kTemplateOffsetLimit = 0.24;

const vxParameterInfo* parameterTable()
{
    vxParameterType* percent = &vxTypes::percent;
    static const vxParameterInfo table[KillerMasterGroove::kParameterCount] = {
        {0, "AccentDepth", 0, 1.0f, "Accent Depth", percent, nullptr, 0, nullptr},
        {1, "GrooveDepth", 0, 0.5f, "Groove Depth", percent, nullptr, 0, nullptr},
        {2, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
        {3, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
        {4, "ACCENTPATT", 0, 0.0f, "Accent Pattern", nullptr, nullptr, 0, nullptr},
        {5, "GROOVEPATT", 0, 0.0f, "Groove Pattern", nullptr, nullptr, 0, nullptr},
        {6, "ACCENTNAME", kHintText, 0.0f, "Accent Pattern Name", nullptr, nullptr, 0, nullptr},
        {7, "GROOVENAME", kHintText, 0.0f, "Groove Pattern Name", nullptr, nullptr, 0, nullptr},
    };
    return table;
}

struct Preset
{
    const char* name;
    // Multiplies each entry of steps to give beats: in the second preset, step 2 becomes 0.55 *
    // 0.333, about 0.183.
    float scale;
    float steps[KillerMasterGroove::kSteps];
};

const Preset kPresets[KillerMasterGroove::kPresetCount] = {
    {"1/16 Swing", 0.25f, {0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f}},
    {"1/8 Swing",
     0.55f,
     {0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f}},
    {"1/4 Swing",
     1.0f,
     {0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f, 0.082f, 0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f,
      0.082f}},
    {"Laid Back",
     0.25f,
     {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f}},
    {"Ahead",
     0.25f,
     {-0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f, -0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f}},
};

bool allWithin(const float* values, float limit)
{
    return std::all_of(values, values + KillerMasterGroove::kSteps,
                       [limit](float v) { return std::isfinite(v) && v >= -limit && v <= limit; });
}

float byteSwapped(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = __builtin_bswap32(bits);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void scale(const KillerMasterGroove::Steps& raw, float factor, KillerMasterGroove::Steps& out)
{
    for (int i = 0; i < KillerMasterGroove::kSteps; ++i)
        out.values[i] = raw.values[i] * factor;
}

} // namespace

KillerMasterGroove::KillerMasterGroove(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Part(parent, streamInfo)
{
    for (int i = 0; i < kSteps; ++i)
        m_raw.values[i] = (i & 1) ? 0.0833333f : 0.0f;
    m_reference = m_raw;
    m_grooveName = "1/16 Swing";
    m_audioRaw = m_raw;
    // At the initial depth of 0.5 the factor is 2 * 0.5 - 1 = 0, so the scaled groove starts out
    // flat although the raw one swings.
    m_audioFactor = depthFactor();
    scale(m_audioRaw, m_audioFactor, m_audioScaled);
    setParameterTable(parameterTable(), kPublicParameterCount, kParameterCount);
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, getParameter(i));
}

// Only GrooveDepth affects the groove. It maps to a factor of 2 * depth - 1: depth 1 gives the
// groove as stored, 0.75 half of it, 0.5 none, and 0 the same offsets with their signs reversed.
void KillerMasterGroove::setParameter(int index, float value)
{
    value = saneNormalised(value, getParameterInfo(index));
    vxDSP::setParameter(index, value);
    if (index != kGrooveDepth)
        return;
    m_depth.store(value, std::memory_order_relaxed);
    if (onAudioThread()) {
        adoptOnAudioThread();
        m_pendingAnnounce.store(true, std::memory_order_release);
    } else {
        announce();
    }
}

void KillerMasterGroove::adoptOnAudioThread()
{
    const bool taken = m_handOver.take(m_audioRaw) == HandOver<Steps>::Take::kTaken;
    const float factor = depthFactor();
    if (taken || factor != m_audioFactor) {
        m_audioFactor = factor;
        scale(m_audioRaw, factor, m_audioScaled);
    }
}

void KillerMasterGroove::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    adoptOnAudioThread();
    T8Part::process(context, buffers, frames, flags, offset);
}

void KillerMasterGroove::announce()
{
    if (T8ObserverChain* chain = getObserverChain())
        chain->notify(this, kObserverData, kIdUpdate, 0.0f, nullptr, 0);
    // The node two levels up, when there is one, tells the sequencers.
    if (auto* patch = dynamic_cast<vxDSP*>(m_dspParent)) {
        if (vxDSP_Parent* above = patch->getDSPParent())
            above->setData(kIdNewGroove, nullptr, 0);
    }
}

void KillerMasterGroove::idle()
{
    // Clearing the flag before announcing means a depth change that arrives meanwhile sets it
    // again and gets its own notice at the next idle; several changes before one idle share a
    // single notice.
    if (m_pendingAnnounce.exchange(false, std::memory_order_acq_rel))
        announce();
    vxDSP::idle();
}

void KillerMasterGroove::grooveChanged()
{
    // Published first, so that whoever reacts to the notice by asking on the audio thread already
    // gets the new groove.
    m_handOver.publish(m_raw);
    announce();
}

bool KillerMasterGroove::setData(int id, const void* data, int length)
{
    // Negative lengths must stop here, because the text cases cast length to size_t, where -1
    // would become a huge bound.
    if (!data || length < 0)
        return true;
    switch (id) {
    case kDataGroove:
        loadGroove(data, length);
        break;
    case kDataAccentName: {
        const char* text = static_cast<const char*>(data);
        m_accentName.assign(text, strnlen(text, static_cast<size_t>(length)));
        break;
    }
    case kDataGrooveName:
        setGrooveName(static_cast<const char*>(data), length);
        announce();
        break;
    case kDataTemplate:
        loadGrooveTemplate(data, length);
        break;
    case kDataPreset:
        loadPreset(data, length);
        break;
    case kDataPointEdit:
        pointEdit(data, length);
        break;
    default:
        break;
    }
    return true;
}

void KillerMasterGroove::setGrooveName(const char* text, int length)
{
    m_grooveName.assign(text, strnlen(text, static_cast<size_t>(length)));
    // A name that comes back with its star counts as edited already, so after "Ahead*" the next
    // pointEdit adds no second star.
    m_edited = !m_grooveName.empty() && m_grooveName.back() == '*';
}

void KillerMasterGroove::loadGroove(const void* data, int length)
{
    if (length != kGrooveBytes)
        return;
    Steps loaded;
    // The groove is judged in a local copy, so a rejected one leaves m_raw untouched; a single
    // value outside -1 to 1 swaps all sixteen.
    std::memcpy(loaded.values, data, kGrooveBytes);
    if (!allWithin(loaded.values, 1.0f)) {
        // Written in the other byte order.
        for (float& v : loaded.values)
            v = byteSwapped(v);
    }
    // Neither order gives offsets a note time can take: keep the groove.
    if (!allWithin(loaded.values, 1.0f))
        return;
    // A value read in the wrong order can come out subnormal.
    for (float& v : loaded.values)
        if (std::fpclassify(v) == FP_SUBNORMAL)
            v = 0.0f;
    m_raw = loaded;
    grooveChanged();
}

void KillerMasterGroove::loadPreset(const void* data, int length)
{
    if (length != 4)
        return;
    std::int32_t n;
    std::memcpy(&n, data, sizeof n);
    if (n < 0 || n >= kPresetCount)
        return;
    const Preset& p = kPresets[n];
    for (int i = 0; i < kSteps; ++i)
        m_raw.values[i] = p.scale * p.steps[i];
    m_grooveName = p.name;
    m_edited = false;
    grooveChanged();
}

// The record holds mode, step index and flags as 32-bit integers, then a float value, at bytes 0,
// 4, 8 and 12. Mode 0 sets a step outright and makes the result the new reference; mode 1 offsets
// from the reference. Flag 1 widens mode 1 to all steps, flag 2 makes it five times finer, and
// flag 4 writes zero instead.
void KillerMasterGroove::pointEdit(const void* data, int length)
{
    if (length < kEditRecordBytes)
        return;
    std::int32_t mode, index, flags;
    float value;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::memcpy(&mode, bytes, 4);
    std::memcpy(&index, bytes + 4, 4);
    std::memcpy(&flags, bytes + 8, 4);
    std::memcpy(&value, bytes + 12, 4);
    if (index < 0 || index >= kSteps || !std::isfinite(value))
        return;
    const bool zero = (flags & 4) != 0;
    if (mode == 0) {
        // Kept to the range a stored groove may hold, so it reads back.
        m_raw.values[index] = zero ? 0.0f : std::clamp(value, -1.0f, 1.0f);
        enforceStepOrder(index);
        m_reference = m_raw;
    } else if (mode == 1) {
        const int first = (flags & 1) ? 0 : index;
        const int last = (flags & 1) ? kSteps - 1 : index;
        const float step = (flags & 2) ? 0.2f : 1.0f;
        // Measured from m_reference rather than the current value, so repeated edits do not add
        // up: from 0.1, values 0.05 and then 0.08 give 0.15 and 0.18. The limit is a third of a
        // beat, tighter than in mode 0.
        for (int i = first; i <= last; ++i)
            m_raw.values[i] = zero ? 0.0f : std::clamp(m_reference.values[i] + value * step, -kStepLimit, kStepLimit);
        enforceStepOrder(index);
    }
    if (!m_edited) {
        m_edited = true;
        m_grooveName += '*';
    }
    grooveChanged();
}

// Step i falls at i * 0.25 + g[i] beats. A late step is checked against the four after it, an
// early one against the four before it, wrapping around the bar, and a step it would pass is moved
// to the same moment: 0.3 on step 0 pushes step 1 from 0 to 0.05, both then at 0.3. protectedStep
// is not moved, which keeps the value just edited.
void KillerMasterGroove::enforceStepOrder(int protectedStep)
{
    float* g = m_raw.values;
    for (int i = 0; i < kSteps; ++i) {
        const float x = g[i];
        for (int k = 1; k <= 4; ++k) {
            const float gap = 0.25f * k;
            if (x > 0.0f) {
                const int j = (i + k) % kSteps;
                if (j != protectedStep && x >= g[j] + gap)
                    g[j] = x - gap;
            } else if (x < 0.0f) {
                const int j = (i - k + kSteps) % kSteps;
                if (j != protectedStep && x <= g[j] - gap)
                    g[j] = x + gap;
            }
        }
    }
}

void KillerMasterGroove::loadGrooveTemplate(const void* data, int length)
{
    // Parsed in a private copy, because the parser's result is read back from the same bytes:
    // length, count, then the regions.
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + length);
    if (!parseGrooveTemplate(bytes.data(), length))
        return;
    float templateLength;
    std::int32_t count;
    std::memcpy(&templateLength, bytes.data(), 4);
    std::memcpy(&count, bytes.data() + 4, 4);
    if (count < 1 || !(templateLength > 0.0f) || !std::isfinite(templateLength))
        return;
    auto offsetAt = [&](int step) {
        // Shorter templates repeat over the bar: with a length of 2 beats, step 10 at 2.5 looks up
        // 0.5. A region there with target 0.55 yields 0.05; where no region holds the position the
        // offset is 0.
        const double x = std::fmod(step * 0.25, static_cast<double>(templateLength));
        for (int e = 0; e < count; ++e) {
            float region[4];
            std::memcpy(region, bytes.data() + kGrooveResultHeaderBytes + e * kGrooveResultRegionBytes, sizeof region);
            const float start = region[0], target = region[1], end = region[2];
            if (start <= x && x < end) {
                const double offset = target - x;
                return std::fabs(offset) >= kTemplateOffsetLimit ? 0.0 : offset;
            }
        }
        return 0.0;
    };
    Steps loaded;
    // More than three regions per beat is dense enough to look up each sixteenth: 16 over 4 beats
    // (4.0) does so, while 8 over 4 beats (2.0) looks up the even steps only.
    if (count / templateLength > 3.0f) {
        for (int i = 0; i < kSteps; ++i)
            loaded.values[i] = static_cast<float>(offsetAt(i));
    } else {
        for (int i = 0; i < kSteps; i += 2)
            loaded.values[i] = static_cast<float>(offsetAt(i));
        // Needs the even steps filled in first; step 15 averages steps 14 and 0.
        for (int i = 1; i < kSteps; i += 2)
            loaded.values[i] = 0.5f * (loaded.values[i - 1] + loaded.values[(i + 1) % kSteps]);
    }
    if (!allWithin(loaded.values, 1.0f))
        return;
    m_raw = loaded;
    // -1 matches no step, so here each step may be moved.
    enforceStepOrder(-1);
    grooveChanged();
}

// Groove, name and step answers point into members, so a caller has to use them before a later
// request or edit rewrites them; an id without an answer gives null and size 0.
const void* KillerMasterGroove::getData(int id, int* length)
{
    int size = 0;
    const void* answer = nullptr;
    switch (id) {
    case kDataGroove:
        m_export = m_raw;
        answer = m_export.values;
        size = kGrooveBytes;
        break;
    case kDataAccentName:
        if (!m_accentName.empty()) {
            answer = m_accentName.c_str();
            size = static_cast<int>(m_accentName.size()) + 1;
        }
        break;
    case kDataGrooveName:
        answer = m_grooveName.c_str();
        size = static_cast<int>(m_grooveName.size()) + 1;
        break;
    case kDataRawGroove:
        answer = m_raw.values;
        size = kGrooveBytes;
        break;
    case kDataScaledGroove:
        // Each side scales into its own buffer, so neither overwrites an answer the other is still
        // reading.
        if (onAudioThread()) {
            adoptOnAudioThread();
            answer = m_audioScaled.values;
        } else {
            scale(m_raw, depthFactor(), m_ownerScaled);
            answer = m_ownerScaled.values;
        }
        size = kGrooveBytes;
        break;
    case kDataCurrentStep: {
        int n = 0;
        const void* running = m_dspParent ? m_dspParent->getData(kIdClockRunning, &n) : nullptr;
        std::int32_t on = 0;
        if (running && n == 4)
            std::memcpy(&on, running, 4);
        if (on >= 1 && m_streamInfo) {
            // Four steps to the beat, wrapped at sixteen: position 5.5 with a bar offset of 4
            // gives 1.5 * 4 = 6. A non-finite result becomes 0, because converting it to an
            // integer is undefined.
            const double d = std::fmod((m_streamInfo->position - m_streamInfo->barOffset) * 4.0, 16.0);
            m_currentStep = std::isfinite(d) ? static_cast<std::int32_t>(d) : 0;
            answer = &m_currentStep;
            size = 4;
        }
        break;
    }
    default:
        break;
    }
    if (length)
        *length = size;
    return answer;
}

} // namespace Nox::T8
