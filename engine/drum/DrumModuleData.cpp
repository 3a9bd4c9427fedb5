// The drum module's per-pad data items: wave info, wave, view, name and the
// three curves of each layer, and the pad's last preset text. Samples are
// loaded through the content store of the patch the module plays in.
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/Observer.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumModulePatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

// Item j of a pad: layer A at 0 to 6, layer B at 7 to 13, then LastPreset.
enum LayerItem { kWaveInfo = 0, kWave = 1, kView = 2, kName = 3, kPitchCurve = 4, kFiltCurve = 5, kAmpCurve = 6 };
constexpr int kItemsPerLayer = 7;
constexpr int kLastPreset = 14;
constexpr int kViewInput = 20;   // two doubles and the marker
constexpr int kViewRecord = 64;
constexpr int kNoticeKind = 5;

// A text payload below 2 bytes stores nothing.
void storeText(std::vector<char>& text, const void* data, int length)
{
    if (!data || length < 2) {
        text.clear();
        return;
    }
    text.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    if (text.back() != '\0')
        text.push_back('\0');
}

std::vector<char> defaultCurve()
{
    const std::int32_t count = 1;
    const float value = 0.5f;
    std::vector<char> blob(8);
    std::memcpy(blob.data(), &count, 4);
    std::memcpy(blob.data() + 4, &value, 4);
    return blob;
}

void reverse(unsigned char* bytes, int n)
{
    for (int i = 0; i < n / 2; ++i)
        std::swap(bytes[i], bytes[n - 1 - i]);
}

} // namespace

bool DrumModule::setPadItem(int p, int j, const void* data, int length)
{
    PadItems& items = m_items[p];
    if (j == kLastPreset) {
        storeText(items.lastPreset, data, length);
        if (auto* chain = getObserverChain())
            chain->notify(this, kNoticeKind, kDataBase + kDataPerPad * p + j, 0.0f, nullptr, 0);
        return true;
    }
    const int l = j / kItemsPerLayer;
    LayerItems& layer = items.layers[l];
    DrumModuleLayer& sound = m_pads[p].layers[l];
    switch (j % kItemsPerLayer) {
    case kWaveInfo:
        // The info describes the wave actually loaded and follows it; a
        // stored text would outlive a wave that no longer loads.
        return true;
    case kWave:
        return loadLayerWave(p, l, static_cast<const char*>(data), data ? length : 0);
    case kView: {
        if (!data || length < kViewInput)
            return false;
        unsigned char record[kViewInput];
        std::memcpy(record, data, kViewInput);
        std::int32_t marker = 0;
        std::memcpy(&marker, record + 16, 4);
        if (marker != 1) {
            reverse(record + 16, 4);
            std::memcpy(&marker, record + 16, 4);
            if (marker != 1)
                return false;
            reverse(record, 8);
            reverse(record + 8, 8);
        }
        double start = 0.0, end = 1.0;
        std::memcpy(&start, record, 8);
        std::memcpy(&end, record + 8, 8);
        if (!std::isfinite(start) || !std::isfinite(end))
            return false;
        // A region is a part of the sample: within it, never turned round.
        start = std::clamp(start, 0.0, 1.0);
        sound.regionStart = start;
        sound.regionEnd = std::clamp(end, start, 1.0);
        return true;
    }
    case kName:
        storeText(layer.name, data, length);
        if (auto* chain = getObserverChain())
            chain->notify(this, kNoticeKind, kDataBase + kDataPerPad * p + j, 0.0f, nullptr, 0);
        return true;
    default: {
        const int c = j % kItemsPerLayer - kPitchCurve;
        BreakpointCurve& curve = c == 0 ? sound.pitchCurve : c == 1 ? sound.filterCurve : sound.ampCurve;
        if (!data || length <= 0) {
            curve.setData(nullptr, 0);
            layer.curves[c] = defaultCurve();
            return true;
        }
        if (!curve.setData(data, length))
            return false;
        layer.curves[c].assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
        return true;
    }
    }
}

bool DrumModule::loadLayerWave(int p, int l, const char* path, int length)
{
    LayerItems& layer = m_items[p].layers[l];
    const size_t pathLength = path && length > 0 ? strnlen(path, static_cast<size_t>(length)) : 0;
    if (pathLength == 0) {
        setLayerSample(p, l, nullptr);
        layer.wavePath.clear();
        layer.waveInfo.clear();
        layer.missingPath.clear();
        return true;
    }
    const std::string wanted(path, pathLength);
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(getDSPParent()));
    T8ContentStore* store = patch ? patch->contentStore() : nullptr;
    T8ContentItem* item = store ? store->load(wanted.c_str(), true, false) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    if (sample && sample->frames > 0) {
        setLayerSample(p, l, sample);
        layer.wavePath.assign(wanted.begin(), wanted.end());
        layer.wavePath.push_back('\0');
        layer.missingPath.clear();
        std::string info;
        sample->describe(info);
        layer.waveInfo.assign(info.begin(), info.end());
        layer.waveInfo.push_back('\0');
        if (auto* chain = getObserverChain())
            chain->notify(this, kNoticeKind, kDataBase + kDataPerPad * p + l * kItemsPerLayer + kWave, 0.0f,
                          nullptr, 0);
        return true;
    }
    if (item)
        item->release();
    // The layer plays what the stored state names or nothing: keeping the
    // previous sample would sound until the next reload and then fall silent.
    setLayerSample(p, l, nullptr);
    layer.wavePath.clear();
    layer.waveInfo.clear();
    layer.missingPath.assign(wanted.begin(), wanted.end());
    layer.missingPath.push_back('\0');
    if (auto* chain = getObserverChain())
        chain->notify(this, kNoticeKind, kDataBase + kDataPerPad * p + l * kItemsPerLayer + kWave, 0.0f, nullptr, 0);
    return false;
}

const void* DrumModule::padItem(int p, int j, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    auto answer = [length](const std::vector<char>& bytes) -> const void* {
        *length = static_cast<int>(bytes.size());
        return bytes.empty() ? nullptr : bytes.data();
    };
    PadItems& items = m_items[p];
    if (j == kLastPreset)
        return answer(items.lastPreset);
    const int l = j / kItemsPerLayer;
    LayerItems& layer = items.layers[l];
    const DrumModuleLayer& sound = m_pads[p].layers[l];
    switch (j % kItemsPerLayer) {
    case kWaveInfo:
        return answer(layer.waveInfo);
    case kWave:
        return answer(layer.missingPath.empty() ? layer.wavePath : layer.missingPath);
    case kView: {
        std::memset(layer.view, 0, sizeof layer.view);
        const std::int32_t marker = 1;
        const Sample* sample = sound.sample.load(std::memory_order_acquire);
        const std::int32_t frames = sample ? sample->frames : 0;
        std::memcpy(layer.view, &sound.regionStart, 8);
        std::memcpy(layer.view + 8, &sound.regionEnd, 8);
        std::memcpy(layer.view + 16, &marker, 4);
        std::memcpy(layer.view + 20, &frames, 4);
        *length = kViewRecord;
        return layer.view;
    }
    case kName:
        return answer(layer.name);
    default: {
        std::vector<char>& blob = layer.curves[j % kItemsPerLayer - kPitchCurve];
        if (blob.empty())
            blob = defaultCurve();
        return answer(blob);
    }
    }
}

} // namespace Nox::T8
