// The drum module's per-pad data items: wave info, wave, view, name and the
// three curves of each layer, and the pad's last preset text. Samples are
// loaded through the content store of the patch the module plays in.
#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumModulePatch.h"
#include "engine/drum/DrumModuleRandomizer.h"
#include "engine/drum/DrumPads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

using namespace drumpad;

// Bytes 0 to 23 of the record hold the region, the marker and the frame count, and those from 24
// up to this offset stay zero. getStoredData blanks the pointer at the same offset, so the two
// must move together.
constexpr int kViewOverviewAt = 32; // the overview's address in the View answer

} // namespace

bool DrumModule::setPadItem(int p, int j, const void* data, int length)
{
    PadItems& items = m_items[p];
    // The preset text belongs to the pad rather than to a layer, so it is taken out before j is
    // divided into a layer and an item of that layer.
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
        // Null data is passed on with length 0, which loadLayerWave treats as an empty path: the
        // layer is cleared and the call succeeds.
        return loadLayerWave(p, l, static_cast<const char*>(data), data ? length : 0);
    case kView: {
        // The region is parsed into locals first, so a record that is refused leaves the layer's
        // present region untouched.
        double start = 0.0, end = 1.0;
        int marker = 0;
        if (!readViewRegion(data, length, 1, &start, &end, &marker))
            return false;
        sound.regionStart.store(start, std::memory_order_relaxed);
        sound.regionEnd.store(end, std::memory_order_relaxed);
        return true;
    }
    case kName:
        storeText(layer.name, data, length);
        if (auto* chain = getObserverChain())
            chain->notify(this, kNoticeKind, kDataBase + kDataPerPad * p + j, 0.0f, nullptr, 0);
        return true;
    default:
        // The curves are the last items of a layer, so subtracting kPitchCurve turns the item into
        // a curve index counted from 0, the index padItem uses for the same blobs.
        return setCurveItem(layer, sound, j % kItemsPerLayer - kPitchCurve, data, length);
    }
}

// Ends in one of three states: an empty path clears the layer, a loaded wave fills wavePath and
// waveInfo, and a failed load leaves the layer silent with the wanted path in missingPath. At most
// one of wavePath and missingPath is filled afterwards. In each case setLayerSample also puts the
// region back to the whole sample, so a caller that wants another region must set it after this
// call.
bool DrumModule::loadLayerWave(int p, int l, const char* path, int length)
{
    LayerItems& layer = m_items[p].layers[l];
    // The bytes need not end in a NUL: the path stops at the first NUL or at length, whichever
    // comes first.
    const size_t pathLength = path && length > 0 ? strnlen(path, static_cast<size_t>(length)) : 0;
    if (pathLength == 0) {
        setLayerSample(p, l, nullptr);
        layer.wavePath.clear();
        layer.waveInfo.clear();
        layer.missingPath.clear();
        return true;
    }
    // The copy supplies the terminator that load needs, and the texts stored below are made from
    // it rather than from the caller's bytes.
    const std::string wanted(path, pathLength);
    // Without a patch, or with a parent patch of another type, there is no store to load from. The
    // path then ends up as missing, just as if the file had failed to load.
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(getDSPParent()));
    T8ContentStore* store = patch ? patch->contentStore() : nullptr;
    T8ContentItem* item = store ? store->load(wanted.c_str(), true, false) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    if (sample && sample->frames > 0) {
        // The reference that load returned passes to the layer here, so this branch must not
        // release the item.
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
    // This is reached with an item when it is not a sample or has no frames. No layer took its
    // reference, so it is given back here.
    if (item)
        item->release();
    // The layer plays what the stored state names or nothing: keeping the
    // previous sample would sound until the next reload and then fall silent.
    setLayerSample(p, l, nullptr);
    layer.wavePath.clear();
    layer.waveInfo.clear();
    layer.missingPath.assign(wanted.begin(), wanted.end());
    layer.missingPath.push_back('\0');
    // Observers hear of a failed load too; reading the wave item then answers the missing path.
    if (auto* chain = getObserverChain())
        chain->notify(this, kNoticeKind, kDataBase + kDataPerPad * p + l * kItemsPerLayer + kWave, 0.0f, nullptr, 0);
    return false;
}

// Answers point into the module's own storage, not at copies, so a caller must be done with one
// before the item is set again. An empty text answers null with length 0.
const void* DrumModule::padItem(int p, int j, int* length, bool withOverview)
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
    DrumModuleLayer& sound = m_pads[p].layers[l];
    switch (j % kItemsPerLayer) {
    case kWaveInfo:
        return answer(layer.waveInfo);
    case kWave:
        // A path that failed to load is answered as the wave, so a state stored now still names
        // the file and can find it, or be relinked, later.
        return answer(layer.missingPath.empty() ? layer.wavePath : layer.missingPath);
    case kView: {
        // Clearing the record first keeps the bytes that no field covers at zero, rather than left
        // over from earlier use.
        std::memset(layer.view, 0, sizeof layer.view);
        const std::int32_t marker = 1;
        Sample* sample = sound.sample.load(std::memory_order_acquire);
        const std::int32_t frames = sample ? sample->frames : 0;
        // Built on first request and kept with the shared sample.
        const WaveformOverview* overview = sample && withOverview ? WaveformOverview::of(*sample) : nullptr;
        const double regionStart = sound.regionStart.load(std::memory_order_relaxed);
        const double regionEnd = sound.regionEnd.load(std::memory_order_relaxed);
        std::memcpy(layer.view, &regionStart, 8);
        std::memcpy(layer.view + 8, &regionEnd, 8);
        std::memcpy(layer.view + 16, &marker, 4);
        std::memcpy(layer.view + 20, &frames, 4);
        // Copies the address, not the overview's data. It is null when the layer has no sample or
        // the caller asked for no overview.
        std::memcpy(layer.view + kViewOverviewAt, &overview, sizeof overview);
        *length = kViewRecord;
        return layer.view;
    }
    case kName:
        return answer(layer.name);
    default: {
        // Reading can write here: a curve that was never set gets the default blob on its first
        // request and keeps it from then on.
        std::vector<char>& blob = layer.curves[j % kItemsPerLayer - kPitchCurve];
        if (blob.empty())
            blob = defaultCurve();
        return answer(blob);
    }
    }
}

} // namespace Nox::T8

// ---------------------------------------------------------------------------
// The module's data ids besides the pad items: the editor's audition and
// display values, the lights, the content lists, relinking, reset and kits
// made from a loop.

namespace Nox::T8 {

namespace {

constexpr int kAudition = 9;
constexpr int kResetFloats = 10;
constexpr int kReset = 13;
constexpr int kLastPad = 17;
constexpr int kSelectedPad = 18;
constexpr int kDisplay1 = 19;
constexpr int kDisplay2 = 20;
constexpr int kDisplayConstant = 21;
constexpr int kPositions = 22;
constexpr int kParentMidi = 129;
constexpr unsigned char kAuditionMark = 112;
constexpr float kDisplayConstantValue = 10.0f;
constexpr std::int32_t kControllerDisplay[5] = {4, 2, 3, 4, 3};
const char* const kKitNames[4] = {"Kick", "Snare", "Hat", "Open Hat"};

// Ids from 6 to 1300 read like parameter indices: the pad part is dropped.
int reduceId(int id)
{
    // Id 90 is pad 1's parameter k = 4: (90 - 5) % 81 + 5 = 9, the audition id. Results run from 5
    // to 85, so the small ids below can be reached through any pad's parameter index. Ids from
    // 1301 up pass unchanged.
    if (id >= 6 && id < DrumModule::kDataBase)
        return DrumModule::kPadBase + (id - DrumModule::kPadBase) % DrumModule::kPadParameters;
    return id;
}

bool isPadItem(int id)
{
    // Sixteen pads of 15 items cover 1301 to 1540; the next id, 1541, is already kDeGlitch.
    return id >= DrumModule::kDataBase && id < DrumModule::kDataBase + DrumModule::kDataPerPad * DrumModule::kPads;
}

} // namespace

T8ContentStore* DrumModule::contentStore() const
{
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(m_dspParent));
    return patch ? patch->contentStore() : nullptr;
}

bool DrumModule::setData(int id, const void* data, int length)
{
    // Compared with the id as given, before reduceId can fold it into the range of one pad.
    if (id == DrumPatchLink::kPartSettings)
        return DrumPatchLink::readPartSettings(data, length, &m_partSends, &m_partOutputs);
    id = reduceId(id);
    // Id 1325 lies 24 past the base: 24 / 15 gives pad 1 and 24 % 15 gives item 9.
    if (isPadItem(id))
        return setPadItem((id - kDataBase) / kDataPerPad, (id - kDataBase) % kDataPerPad, data, length);
    if (id == kMakeKitFromLoop) {
        // The kit maker reports no result, so the answer is true even when the loop did not load
        // and nothing changed.
        makeKitFromLoop(static_cast<const char*>(data), data ? length : 0);
        return true;
    }
    if (id == nox::fourcc("T8sd") || id == nox::fourcc("T8sr"))
        return relink(data, length);
    if (id == nox::fourcc("PADs")) {
        clearPadLights();
        return true;
    }
    return setSmallItem(id, data, length);
}

bool DrumModule::setSmallItem(int id, const void* data, int length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (id) {
    case kAudition: {
        if (!bytes || length < 8)
            return false;
        // Read as signed, a byte above 127 turns negative (200 becomes -56) and fails the range
        // check below instead of passing as a large note or velocity.
        const int note = static_cast<signed char>(bytes[1]);
        const int velocity = static_cast<signed char>(bytes[2]);
        int expected = 0;
        // Zero means that no audition waits. Note and velocity share one integer, so the audio
        // thread cannot see half of a pair: note 60 at velocity 100 is 60 * 256 + 100 = 15460. The
        // velocity must be above zero, or note 0 could pack to the empty value. Should another
        // caller store one between this load and the exchange, the exchange fails and this
        // audition is dropped as well.
        if (m_audition.load(std::memory_order_acquire) != 0)
            return true; // one is pending: this one is dropped
        // Only a note that can sound is passed on to the audio thread.
        if (note >= 0 && velocity > 0 &&
            !m_audition.compare_exchange_strong(expected, note * 256 + velocity, std::memory_order_acq_rel))
            return true;
        // The caller's bytes may be read-only: the parent gets a marked copy.
        unsigned char message[8];
        std::memcpy(message, bytes, sizeof message);
        message[0] = kAuditionMark;
        if (m_dspParent)
            m_dspParent->setData(kParentMidi, message, sizeof message);
        return true;
    }
    case kResetFloats: {
        // The address sits at bytes 8 to 15 and the count at 16 to 19, hence the minimum of 20.
        // The floats are the caller's own array and are filled in place.
        if (!bytes || length < 20)
            return false;
        float* values = nullptr;
        std::int32_t count = 0;
        std::memcpy(&values, bytes + 8, sizeof values);
        std::memcpy(&count, bytes + 16, sizeof count);
        if (!values || count < 1)
            return false;
        std::fill(values, values + count, 0.5f);
        return true;
    }
    case kReset:
        resetPads();
        return true;
    case kSelectedPad:
    case kDisplay1:
    case kDisplay2: {
        if (!bytes || length < 4)
            return false;
        std::int32_t value = 0;
        std::memcpy(&value, bytes, 4);
        if (id == kSelectedPad)
            m_selectedPad.store(value, std::memory_order_relaxed);
        else
            m_displayValues[id - kDisplay1] = value;
        return true;
    }
    default:
        return false;
    }
}

// Small items and both sets of lights are answered from the one m_answer buffer, so the next such
// request overwrites the last answer. Copy it before asking again.
const void* DrumModule::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    id = reduceId(id);
    if (isPadItem(id))
        return padItem((id - kDataBase) / kDataPerPad, (id - kDataBase) % kDataPerPad, length);
    if (id == nox::fourcc("CADi")) {
        *length = int(sizeof kControllerDisplay);
        return kControllerDisplay;
    }
    if (id == nox::fourcc("CADs"))
        return takeLights(m_lightGrid, length);
    if (id == nox::fourcc("PADs"))
        return takeLights(m_padLights, length);
    if (id == nox::fourcc("T8ls") || id == nox::fourcc("T8ms")) {
        void* list = contentList(id == nox::fourcc("T8ms"));
        *length = list ? 8 : 0;
        return list;
    }
    if (id == nox::fourcc("rand")) {
        *length = DrumModuleRandomizer::kItemBytes;
        return m_randomizer.get();
    }
    return smallItem(id, length);
}

const void* DrumModule::smallItem(int id, int* length)
{
    *length = 4;
    switch (id) {
    case kLastPad:
        // Reading consumes the value: a second request with no hit in between answers -1.
        // lastTriggeredPad reads it without taking it.
        m_answer[0] = m_lastPad.exchange(-1, std::memory_order_relaxed);
        return m_answer;
    case kSelectedPad:
        m_answer[0] = m_selectedPad.load(std::memory_order_relaxed);
        return m_answer;
    case kDisplay1:
    case kDisplay2:
        m_answer[0] = m_displayValues[id - kDisplay1];
        return m_answer;
    case kDisplayConstant:
        // The integer buffer carries the bits of a float here, as it does for the positions below,
        // so the reader must take them as floats.
        std::memcpy(m_answer, &kDisplayConstantValue, 4);
        return m_answer;
    case kPositions: {
        const float positions[2] = {m_displayPosition[0].load(std::memory_order_relaxed),
                                    m_displayPosition[1].load(std::memory_order_relaxed)};
        std::memcpy(m_answer, positions, sizeof positions);
        *length = int(sizeof positions);
        return m_answer;
    }
    default:
        *length = 0;
        return nullptr;
    }
}

const void* DrumModule::takeLights(std::atomic<int>* lights, int* length)
{
    // Each request counts every lit value down by one, so a display polling
    // them sees a hit fade; a new hit from the audio thread is never lost.
    for (int i = 0; i < kPads; ++i) {
        // A failed exchange reloads value, so a hit that lands in between is counted down from its
        // new level: if 1 was read and the audio thread then stores 5, the retry stores 4. Because
        // requests do the counting, two displays polling the same lights make them fade twice as
        // fast.
        int value = lights[i].load(std::memory_order_relaxed);
        while (value != 0 && !lights[i].compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {
        }
        // After the loop value still holds the level before the count-down, so this answers what
        // was just stored, and 0 for a dark light.
        m_answer[i] = value != 0 ? value - 1 : 0;
    }
    *length = int(sizeof m_answer);
    return m_answer;
}

const void* DrumModule::getStoredData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    const int reduced = reduceId(id);
    // This remainder means something only for a pad item, so the check below tests isPadItem
    // before it looks at j.
    const int j = (reduced - kDataBase) % kDataPerPad;
    if (!isPadItem(reduced) || j == kLastPreset || j % kItemsPerLayer != kView)
        return getData(id, length);
    // A stored view holds no overview: none is built for it.
    const void* answer = padItem((reduced - kDataBase) / kDataPerPad, j, length, false);
    if (!answer)
        return answer;
    std::memcpy(m_storedView, answer, sizeof m_storedView);
    std::memset(m_storedView + kViewOverviewAt, 0, sizeof(void*));
    *length = int(sizeof m_storedView);
    // One buffer serves the stored views of all pads and layers, so each request replaces the
    // record of the one before.
    return m_storedView;
}

void* DrumModule::contentList(bool missing) const
{
    // The return type is spelled out so that the lambda hands over the layer's own texts; a
    // deduced type would return a copy.
    return drumpad::contentList(kPads, missing, [this](int p, int l, const Sample** sample) -> const LayerTexts& {
        *sample = m_pads[p].layers[l].sample.load(std::memory_order_acquire);
        return m_items[p].layers[l];
    });
}

bool DrumModule::relink(const void* data, int length)
{
    return relinkLayers(data, length, [this](const std::string& oldPath, const char* newPath, int newLength) {
        bool reloaded = false;
        for (int p = 0; p < kPads; ++p) {
            for (int l = 0; l < 2; ++l) {
                // One file may be used by several layers, so the search goes on after a match and
                // reloads each layer that names the old path.
                if (!namesPath(m_items[p].layers[l], oldPath))
                    continue;
                DrumModuleLayer& layer = m_pads[p].layers[l];
                // Loading resets the region, so it is saved here and put back afterwards, whether
                // or not the load succeeds. Being fractions, the ends also fit a file of another
                // length: 0.25 to 0.5 is frames 12000 to 24000 of 48000, and 24000 to 48000 of
                // 96000.
                const double start = layer.regionStart.load(std::memory_order_relaxed);
                const double end = layer.regionEnd.load(std::memory_order_relaxed);
                const bool loaded = loadLayerWave(p, l, newPath, newLength);
                layer.regionStart.store(start, std::memory_order_relaxed);
                layer.regionEnd.store(end, std::memory_order_relaxed);
                // The load has already run on its own line, so an earlier success does not skip
                // later layers. One success is enough for a true answer.
                reloaded = reloaded || loaded;
            }
        }
        return reloaded;
    });
}

void DrumModule::resetPads()
{
    // Starting at 5 leaves the five global parameters as they are. The rising order matters: a
    // slot's algorithm (k = 11 for the first) is set before its own parameters (k = 12 to 17) are
    // asked for their defaults.
    for (int i = kPadBase; i < kDataBase; ++i) {
        // Read one at a time: an effect parameter's default follows the kind
        // its slot was just given.
        if (const vxParameterInfo* info = getParameterInfo(i))
            setParameter(i, info->defaultValue);
    }
    // Null data empties the texts and, through the wave item, takes the sample off each layer.
    for (int p = 0; p < kPads; ++p)
        for (int j = 0; j < kDataPerPad; ++j)
            setPadItem(p, j, nullptr, 0);
    for (DrumModulePad& pad : m_pads)
        ++pad.changeCount;
}

// The reference from loadLoop is held to the end, since the slicing reads the sample and its
// analysis throughout. Each pad loads the path again through the store, which gives it a reference
// of its own.
void DrumModule::makeKitFromLoop(const char* path, int length)
{
    std::string loop;
    Sample* sample = loadLoop(contentStore(), path, length, &loop);
    if (!sample)
        return;
    // Every layout is read at its value (a packed 24-bit loop too).
    BeatAnalysis* analysis = BeatAnalysis::of(*sample);
    const int pathBytes = int(loop.size()) + 1;
    // Must run after the pad's loadLayerWave, which would otherwise put the region back to the
    // whole loop. kView with no layer offset addresses layer A.
    auto setView = [this](int p, double start, double end) {
        unsigned char record[kViewInput] = {};
        writeViewRecord(record, start, end);
        setPadItem(p, kView, record, kViewInput);
    };
    // Slicing needs at least four onsets and one full second: at 48000 Hz a loop of 47999 frames
    // goes whole onto pad A.
    const bool sliced = analysis && analysis->onsetCount > 3 && double(sample->frames) >= double(sample->sampleRate);
    if (sliced) {
        const double frames = double(sample->frames);
        for (int i = 0; i < 12; ++i) {
            // A slice ends where the next onset starts, so onset s + 1 must exist too. The first
            // entry that does not qualify ends the kit, and the pads after it keep what they had.
            const int s = analysis->padTable[i];
            if (s < 0 || s >= analysis->onsetCount || size_t(s) + 1 >= analysis->onsets.size())
                break;
            loadLayerWave(i, 0, loop.c_str(), pathBytes);
            // Onsets at frames 12000 and 18000 of a 96000-frame loop give the region 0.125 to
            // 0.1875.
            setView(i, double(analysis->onsets[size_t(s)].start) / frames,
                    double(analysis->onsets[size_t(s) + 1].start) / frames);
            // From the fifth pad on, the number follows the onset and not the pad: onset index 6
            // is named Slice 7 wherever it lands.
            const std::string name = i < 4 ? std::string(kKitNames[i]) : "Slice " + std::to_string(s + 1);
            setPadItem(i, kName, name.c_str(), int(name.size()) + 1);
        }
    } else {
        loadLayerWave(0, 0, loop.c_str(), pathBytes);
        setView(0, 0.0, 1.0);
    }
    // The pads hold references of their own.
    sample->release();
}

} // namespace Nox::T8
