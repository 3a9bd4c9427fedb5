#pragma once
// What both sampled drum modules do alike with their pads: the formulas that
// turn pad and layer parameters into the kernels' fields, the text and curve
// items of a layer, and the content lists the engine instance asks for. Each
// module keeps its own table and indices and hands the local numbers in.
//
// Threads: the parameter helpers run wherever the module applies a
// parameter (the audio thread); the item helpers on the non-audio side.
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumPadItems.h"
#include "engine/drum/DrumPadTypes.h"
#include "engine/content/ContentItem.h"
#include "engine/content/Sample.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Nox::T8::drumpad {

constexpr float kLn2 = 0.69314718f;
constexpr float kLn4 = 1.38629436f;
constexpr float kLn2000 = 7.60090246f;
constexpr float kTwoPiTimes20 = 125.663706f;

constexpr int kNoticeKind = 5; // observer notice: a data item changed

inline float bipolarSquare(float x)
{
    const float m = x - 0.5f;
    return 4.0f * m * std::fabs(m);
}

inline int toIntClamped(double v)
{
    if (!(v > 0.0))
        return 0;
    return v >= double(INT_MAX) ? INT_MAX : int(v);
}

// A text payload below 2 bytes stores nothing; a stored text always ends
// with its terminator.
void storeText(std::vector<char>& text, const void* data, int length);
// A flat curve at the middle: one record of count 1 and value 0.5.
std::vector<char> defaultCurve();
std::string textOf(const std::vector<char>& bytes);
void reverseBytes(unsigned char* bytes, int n);

// The slot and parameter number of an effect parameter k, when k is one of
// the `count` parameters from `first` on of a slot `stride` apart.
inline bool effectParameter(int k, int first, int stride, int count, int* slot, int* p)
{
    for (int s = 0; s < DrumModulePad::kSlots; ++s) {
        const int at = first + stride * s;
        if (k >= at && k < at + count) {
            *slot = s;
            *p = k - at;
            return true;
        }
    }
    return false;
}

// The module-wide values a pad parameter is applied with.
struct PadScope
{
    std::atomic<std::uint32_t>& muteMask;
    std::atomic<std::uint32_t>& soloMask;
    float sampleRate;
    float samplePeriod;
};

// Pad parameters 0 to 9 (Poly to velocity to envelope rate), numbered alike
// in both modules. `step` gives the record's index value of the parameter.
// False for any other k.
template <class Step>
bool applyPadParameter(DrumModulePad& pad, int p, int k, float x, const PadScope& scope, Step step)
{
    const std::uint32_t bit = 1u << p;
    switch (k) {
    case DrumModule::kPoly: pad.poly = std::clamp(step(), 1, 8); break;
    case DrumModule::kGroup: pad.group = std::clamp(step(), 0, 4); break;
    case DrumModule::kMute:
    case DrumModule::kSolo: {
        std::atomic<std::uint32_t>& mask = k == DrumModule::kMute ? scope.muteMask : scope.soloMask;
        if (step() != 0)
            mask.fetch_or(bit, std::memory_order_relaxed);
        else
            mask.fetch_and(~bit, std::memory_order_relaxed);
        break;
    }
    case DrumModule::kPadPitch: pad.pitch = std::log(scope.samplePeriod) + bipolarSquare(x) * kLn4; break;
    case DrumModule::kPadCutoff: pad.cutoff = std::log(kTwoPiTimes20 * scope.samplePeriod) + x * kLn2000; break;
    case DrumModule::kReso: pad.resonance = x; break;
    case DrumModule::kHold: pad.hold = holdType.toPlain(x) * scope.sampleRate; break;
    case DrumModule::kRelease: pad.release = x; break;
    case DrumModule::kEnvRateVel: pad.velocityRateSensitivity = 2.0f * x - 1.0f; break;
    default: return false;
    }
    return true;
}

// Level and pan, at their own k in each module.
inline void applyPadLevel(DrumModulePad& pad, float x) { pad.levelTarget = 4.0f * x * x; }
inline void applyPadPan(DrumModulePad& pad, float x) { pad.pan = 2.0f * x - 1.0f; }

// Layer parameters 0 to 14 (Start to velocity to level), numbered alike in
// both modules; the layer pan sits at `panM`. Other m are stored only.
template <class Step>
void applyLayerParameter(DrumModuleLayer& layer, int m, int panM, float x, Step step)
{
    if (m == panM) {
        layer.pan = 2.0f * x - 1.0f;
        return;
    }
    switch (m) {
    case DrumModule::kStart: layer.start = x; break;
    case DrumModule::kStartVel: layer.startVelocity = x; break;
    case DrumModule::kStartRnd: layer.randomStart = step() != 0; break;
    case DrumModule::kEnd: layer.end = x; break;
    case DrumModule::kReverse: layer.reverse = step() != 0; break;
    case DrumModule::kLayerPitch: layer.pitch = bipolarSquare(x) * kLn4; break;
    case DrumModule::kPitchEnvDepth: layer.pitchEnvelopeDepth = 2.0f * bipolarSquare(x) * kLn4; break;
    case DrumModule::kPitchEnvVel: layer.pitchEnvelopeVelocity = x; break;
    case DrumModule::kLayerCutoff: layer.cutoffOffset = (x - 0.5f) * kLn2000; break;
    case DrumModule::kFiltEnvDepth: layer.filterEnvelopeDepth = (2.0f * x - 1.0f) * kLn2000; break;
    case DrumModule::kFiltEnvVel: layer.filterEnvelopeVelocity = x; break;
    case DrumModule::kFilterOn: layer.filterOn = step() != 0; break;
    case DrumModule::kFilterMode: layer.filterMode = std::clamp(step(), 0, 3); break;
    case DrumModule::kLayerLevel: layer.level = 2.0f * x * x; break;
    case DrumModule::kLevelVel: layer.levelVelocity = 2.0f * x - 1.0f; break;
    default: break; // dummies: stored only
    }
}

// A module's parameter table as it is built: the records and the texts they
// point to. Each module fills in its own.
struct TableTexts
{
    explicit TableTexts(size_t n) : keys(n), labels(n), shortLabels(n), hasShort(n), records(n) {}

    // Record `index`; without a short label when shortLabel is null.
    void add(int index, std::string key, std::string label, const char* shortLabel, int hint, float defaultValue,
             vxParameterType* type, int flags);
    // Once all are added: the records point at their texts.
    void finish();

    std::vector<std::string> keys;
    std::vector<std::string> labels;
    std::vector<std::string> shortLabels;
    std::vector<bool> hasShort;
    std::vector<vxParameterInfo> records;
};

// An effect slot's on switch or kind; a slot whose kind changes goes in
// *retyped. False for any other k.
template <class Step>
bool applyEffectSwitch(DrumModulePad& pad, int k, const PadLayout& layout, Step step, int* retyped)
{
    const int j = k - layout.effectOn;
    if (j < 0 || j >= DrumModulePad::kSlots * layout.effectStride || j % layout.effectStride > 1)
        return false;
    DrumModuleFxSlot& slot = pad.effectSlots[j / layout.effectStride];
    if (j % layout.effectStride == 0) {
        slot.enabled = step() != 0;
        return true;
    }
    const int kind = std::clamp(step(), 0, PerVoiceFxParams::kKindCount - 1);
    if (kind != slot.kind && retyped)
        *retyped = j / layout.effectStride;
    slot.kind = kind;
    slot.params.setKind(kind);
    return true;
}

// A pad parameter both modules apply alike: a layer parameter, an effect
// parameter or switch, pad parameters 0 to 9, the pad's level and pan.
// False for the module's own. A slot that takes a new kind goes in
// *retyped.
template <class Step>
bool applySharedPadParameter(DrumModulePad& pad, int p, int k, float x, const PadLayout& layout,
                             const PadScope& scope, Step step, int* retyped = nullptr)
{
    if (k == layout.padLevel) {
        applyPadLevel(pad, x);
        return true;
    }
    if (k == layout.padLevel + 1) {
        applyPadPan(pad, x);
        return true;
    }
    if (applyEffectSwitch(pad, k, layout, step, retyped))
        return true;
    if (k >= layout.layerBase) {
        DrumModuleLayer& layer = pad.layers[(k - layout.layerBase) / layout.layerParameters];
        applyLayerParameter(layer, (k - layout.layerBase) % layout.layerParameters, layout.layerPan, x, step);
        return true;
    }
    int slot = 0;
    int parameter = 0;
    if (effectParameter(k, layout.effectFirst, layout.effectStride, layout.effectCount, &slot, &parameter)) {
        pad.effectSlots[slot].params.setParameter(parameter, x);
        return true;
    }
    return applyPadParameter(pad, p, k, x, scope, step);
}

// Non-audio: the loop a path of up to `length` bytes names, loaded from the
// store whole (no REX rendering), its path in *loop; null, and anything
// else the path loaded given back, when it is no sample with frames.
Sample* loadLoop(T8ContentStore* store, const char* path, int length, std::string* loop);
// A View item's input: the region from start to end with marker 1.
void writeViewRecord(unsigned char* record, double start, double end);

// A curve item c (pitch, filter, amplitude) of a layer: empty data sets the
// flat default; a blob the curve refuses is refused.
bool setCurveItem(LayerTexts& texts, DrumModuleLayer& layer, int c, const void* data, int length);

// The region a View item sets: two doubles and an int32 marker from 1 to
// `lastMarker`, in either byte order. False for a record too short, an
// unknown marker or a bound that is not finite. The region is clamped into
// the sample and never turned round.
bool readViewRegion(const void* data, int length, int lastMarker, double* start, double* end, int* marker);

// The content list of 'T8ls' (loaded samples) or 'T8ms' (missing paths):
// one node per layer, pad by pad, layer A first. `layerAt(p, l, &sample)`
// gives a layer's texts and the sample it holds. The caller owns the list.
template <class LayerAt>
void* contentList(int pads, bool missing, LayerAt layerAt);

// Whether a layer names `path`, as its missing or its loaded sample.
inline bool namesPath(const LayerTexts& layer, const std::string& path)
{
    return textOf(layer.missingPath) == path || textOf(layer.wavePath) == path;
}

// The two paths of a relink request ({old path, new path}), or false for a
// request too short, with a null path or an empty old one.
bool relinkPaths(const void* data, int length, std::string* oldPath, const char** newPath, int* newLength);
// A relink request: reload(oldPath, newPath, newLength) loads the new path
// into each layer that names the old one, in the module's order, and says
// whether any loaded. False for a request that is none.
template <class Reload>
bool relinkLayers(const void* data, int length, Reload reload)
{
    std::string oldPath;
    const char* newPath = nullptr;
    int newLength = 0;
    if (!relinkPaths(data, length, &oldPath, &newPath, &newLength))
        return false;
    return reload(oldPath, newPath, newLength);
}

// ---------------------------------------------------------------------------

template <class LayerAt>
void* contentList(int pads, bool missing, LayerAt layerAt)
{
    ContentPathNode* head = nullptr;
    ContentPathNode** tail = &head;
    for (int p = 0; p < pads; ++p) {
        for (int l = 0; l < 2; ++l) {
            const Sample* sample = nullptr;
            const LayerTexts& layer = layerAt(p, l, &sample);
            std::string path;
            if (missing)
                path = textOf(layer.missingPath);
            else if (sample)
                path = layer.wavePath.empty() ? std::string(sample->name()) : textOf(layer.wavePath);
            if (path.empty())
                continue;
            const std::string info = textOf(layer.waveInfo);
            *tail = new ContentPathNode(path.c_str(), info.empty() ? nullptr : info.c_str(), nullptr);
            tail = &(*tail)->next;
        }
    }
    return head;
}

} // namespace Nox::T8::drumpad
