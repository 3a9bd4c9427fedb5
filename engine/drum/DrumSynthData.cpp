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

// The noise items' file names in loading order.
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

// The 100 Hz band is mono, every other item stereo.
bool noiseChannelsFit(int item, int channels) { return channels == (item == 0 ? 1 : 2); }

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
    std::fill(std::begin(m_bandSetFrames), std::end(m_bandSetFrames), 0);
}

void DrumSynth::loadNoiseSamples()
{
    // The new set is read first, beside the one voices may be playing.
    std::array<NoiseItem, kNoiseSamples> loaded{};
    int bandSetFrames[kBandSets] = {};
    bool complete = false;
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(m_dspParent));
    if (T8ContentStore* store = patch ? patch->contentStore() : nullptr) {
        const std::string folder = m_contentFolder + "Noises/";
        complete = true;
        for (int i = 0; i < kNoiseSamples && complete; ++i) {
            const std::string path = folder + noiseFileName(i);
            T8ContentItem* item = store->load(path.c_str(), false, false);
            auto* sample = dynamic_cast<Sample*>(item);
            // The layers read 16-bit frames of one layout; anything else
            // counts as missing.
            const bool usable = sample && sample->format == Sample::kFormat16 && noiseChannelsFit(i, sample->channels) &&
                                sample->frames > 0 && sample->data() &&
                                std::uint64_t(sample->size()) >=
                                    std::uint64_t(sample->frames) * std::uint64_t(sample->channels) * 2u;
            if (!usable) {
                if (item)
                    item->release();
                complete = false;
                break;
            }
            loaded[size_t(i)].sample = sample;
            loaded[size_t(i)].frames = reinterpret_cast<const std::int16_t*>(sample->data());
            // A band source is as long as its shortest band.
            const int set = (i - 1) / kBands;
            if (i >= 1 && set < kBandSets) {
                int& frames = bandSetFrames[set];
                frames = (i - 1) % kBands == 0 ? sample->frames : std::min(frames, sample->frames);
            }
        }
    }

    // Items are unshared, so a release deletes them at once: every voice,
    // and a background recording, ends before the old set goes, and the new
    // one is swapped in whole, while processing holds off.
    T8Instance* instance = instanceOf();
    if (instance)
        instance->beginExclusive();
    m_samplesLoaded.store(false, std::memory_order_release);
    T8VoiceUser::freeAllVoices();
    stopPreRender();
    m_noise.swap(loaded);
    std::copy(std::begin(bandSetFrames), std::end(bandSetFrames), std::begin(m_bandSetFrames));
    m_samplesLoaded.store(complete, std::memory_order_release);
    if (instance)
        instance->endExclusive();
    for (NoiseItem& item : loaded)
        if (item.sample)
            item.sample->release();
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
