// The drum synthesizer's data items: name and path, macro names, the pitch
// display, the changed flag, the state chunk and the content folder with
// its noise and cymbal samples.
#include "engine/drum/DrumSynth.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModulePatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kChunkId = nox::fourcc("chnk");
constexpr std::int32_t kChunkAltId = nox::fourcc("chna");

// The text of a data payload: up to its first zero or its length.
size_t textLength(const void* data, int length)
{
    return data && length > 0 ? strnlen(static_cast<const char*>(data), size_t(length)) : 0;
}

// The noise items' file names in loading order, and the layout each must
// have: the 100 Hz band is mono, every other item stereo.
std::string noiseFileName(int item)
{
    char name[32];
    if (item == 0)
        return "NoiseBand100Hz.wav";
    --item;
    if (item < DrumSynth::kBandSets * DrumSynth::kBands) {
        static const char* const kSets[DrumSynth::kBandSets] = {"NoiseBand", "OP", "RD"};
        std::snprintf(name, sizeof name, "%s%02d.wav", kSets[item / DrumSynth::kBands], item % DrumSynth::kBands);
        return name;
    }
    std::snprintf(name, sizeof name, "CY%02d.wav", item - DrumSynth::kBandSets * DrumSynth::kBands);
    return name;
}

int noiseChannels(int item) { return item == 0 ? 1 : 2; }

} // namespace

// ---------------------------------------------------------------------------
// Texts

void DrumSynth::setNameText(const char* text, size_t length)
{
    m_name.assign(text ? text : "", text ? length : 0);
    m_nameCopy.assign(m_name.begin(), m_name.end());
    m_nameCopy.push_back('\0');
    notifyData(kDataName);
}

void DrumSynth::setPathText(const char* text, size_t length)
{
    m_path.assign(text ? text : "", text ? length : 0);
    const size_t slash = m_path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    setNameText(name.c_str(), name.size());
    notifyData(kDataPath);
}

// ---------------------------------------------------------------------------
// Data items

bool DrumSynth::setData(int id, const void* data, int length)
{
    switch (id) {
    case kDataName:
        setNameText(static_cast<const char*>(data), textLength(data, length));
        return true;
    case kDataPath:
        setPathText(static_cast<const char*>(data), textLength(data, length));
        return true;
    case kDataContentFolder: {
        const size_t n = textLength(data, length);
        if (n == 0)
            return false;
        m_contentFolder.assign(static_cast<const char*>(data), n);
        if (m_contentFolder.back() != '/' && m_contentFolder.back() != '\\')
            m_contentFolder += '/';
        loadNoiseSamples();
        // The folder is taken whether or not every sample is there.
        return true;
    }
    default:
        break;
    }
    if (id == kChunkId || id == kChunkAltId) {
        // Another length or leading value is not ours: ignored, still taken.
        std::int32_t magic = 0;
        if (!data || length != kChunkBytes)
            return true;
        std::memcpy(&magic, data, sizeof magic);
        if (magic != kChunkMagic)
            return true;
        const char* path = static_cast<const char*>(data) + sizeof magic;
        setPathText(path, strnlen(path, kChunkPathBytes));
        m_loading.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

const void* DrumSynth::getData(int id, int* length)
{
    int ignored = 0;
    int& n = length ? *length : ignored;
    n = 0;
    if (id == kDataChanged) {
        m_changedAnswer = m_changed.exchange(false) ? 1 : 0;
        n = 1;
        return &m_changedAnswer;
    }
    if (id == kDataName) {
        n = int(m_nameCopy.size());
        return m_nameCopy.data();
    }
    if (id == kDataPath) {
        if (m_path.empty())
            return nullptr;
        n = int(m_path.size()) + 1;
        return m_path.c_str();
    }
    if (id >= kDataMacroName && id < kDataMacroName + kMacros) {
        const MacroSlot& slot = m_macros[id - kDataMacroName];
        n = int(strnlen(slot.name, MacroSlot::kNameSize - 1)) + 1;
        return slot.name;
    }
    if (id == kDataPitchDisplay) {
        n = int(strnlen(m_pitchDisplay, sizeof m_pitchDisplay - 1)) + 1;
        return m_pitchDisplay;
    }
    if (id == kChunkId || id == kChunkAltId) {
        // Kept until the next request; the path is cut to what the block holds.
        m_chunk.assign(kChunkBytes, 0);
        const std::int32_t magic = kChunkMagic;
        std::memcpy(m_chunk.data(), &magic, sizeof magic);
        std::memcpy(m_chunk.data() + sizeof magic, m_path.data(), std::min(m_path.size(), size_t(kChunkPathBytes - 1)));
        n = kChunkBytes;
        return m_chunk.data();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Noise and cymbal samples

void DrumSynth::releaseNoiseSamples()
{
    // Voices read the frames only while the flag is set.
    m_samplesLoaded.store(false, std::memory_order_release);
    for (NoiseItem& item : m_noise) {
        if (item.sample)
            item.sample->release();
        item = NoiseItem();
    }
}

void DrumSynth::loadNoiseSamples()
{
    // A voice keeps the frames it started with: every voice, and a
    // background recording, ends before the items go (they are unshared,
    // so a release deletes them at once). Processing holds off meanwhile.
    m_samplesLoaded.store(false, std::memory_order_release);
    T8Instance* instance = instanceOf();
    if (instance)
        instance->beginExclusive();
    T8VoiceUser::freeAllVoices();
    stopPreRender();
    if (instance)
        instance->endExclusive();
    releaseNoiseSamples();
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(m_dspParent));
    T8ContentStore* store = patch ? patch->contentStore() : nullptr;
    if (!store)
        return;
    const std::string folder = m_contentFolder + "Noises/";
    for (int i = 0; i < kNoiseSamples; ++i) {
        const std::string path = folder + noiseFileName(i);
        T8ContentItem* item = store->load(path.c_str(), false, false);
        auto* sample = dynamic_cast<Sample*>(item);
        // The layers read 16-bit frames of one layout; anything else counts
        // as missing.
        const bool usable = sample && sample->format == Sample::kFormat16 && sample->channels == noiseChannels(i) &&
                            sample->frames > 0 && sample->data() &&
                            std::uint64_t(sample->size()) >=
                                std::uint64_t(sample->frames) * std::uint64_t(sample->channels) * 2u;
        if (!usable) {
            if (item)
                item->release();
            return;
        }
        m_noise[size_t(i)].sample = sample;
        m_noise[size_t(i)].frames = reinterpret_cast<const std::int16_t*>(sample->data());
    }
    m_samplesLoaded.store(true, std::memory_order_release);
}

const std::int16_t* DrumSynth::noiseFrames(int item, int* frames, int* channels) const
{
    const NoiseItem* n = item >= 0 && item < kNoiseSamples ? &m_noise[size_t(item)] : nullptr;
    if (frames)
        *frames = n && n->sample ? n->sample->frames : 0;
    if (channels)
        *channels = n && n->sample ? n->sample->channels : 0;
    return n ? n->frames : nullptr;
}

} // namespace Nox::T8
