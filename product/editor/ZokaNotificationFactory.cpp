/*
 * Turns an engine notice id into a small notification object bound to one widget. create() chooses
 * the class from the id, fills in engine, id and widget, and lets connectModels pass pattern
 * models on; ids it does not know go to the base class. Later, trigger() casts the widget to the
 * type it expects, fetches fresh data from the engine by id where it needs any, and updates the
 * widget. A widget of another type is left alone.
 */
#include "product/editor/ZokaNotificationFactory.h"

#include "engine/core/DSPInterfaces.h"
#include "engine/core/FourCC.h"
#include "engine/drum/PatternModel.h"
#include "gui/vxFlipBookAnimation.h"
#include "gui/vxPushButton.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "product/editor/ZokaPatternName.h"

#include <cstdint>
#include <cstring>

namespace {

const int kPositionChanged = nox::fourcc("cech");
const int kPatternDataChanged = nox::fourcc("pdch");
const int kPatternChanged = nox::fourcc("ptch");

constexpr int kFullIntensity = 255;
constexpr int kMuteNamePrefix = 4; // "Mute"

// A model the sequencer answers as a data item: a pointer with a length.
template <class Model> Model* modelItem(noxPlugin::IDSPInterface* dsp, int id)
{
    // A null engine, a null item and a length of zero or less all end as nullptr, so callers test
    // one pointer.
    if (!dsp)
        return nullptr;
    int length = 0;
    const void* data = dsp->getData(id, &length);
    if (!data || length <= 0)
        return nullptr;
    // The type behind the void pointer cannot be checked here, so id and Model must be paired
    // correctly by the caller: kPatternModelId with AbstractPatternDataModel, kPatternSetModelId
    // with AbstractMultiPatternModel. Const is removed because the pads also edit through these
    // models.
    return static_cast<Model*>(const_cast<void*>(data));
}

// Sets a layer's intensity and repaints the button, only when it changes.
void setIntensity(vxPushButton* button, RenderData& layer, int intensity)
{
    // The layer is changed in place through the reference, so it must belong to the button that
    // gets the repaint.
    if (layer.drawIntensity == intensity)
        return;
    layer.drawIntensity = intensity;
    button->scheduleRepaint();
}

} // namespace

ZokaNotificationFactory::~ZokaNotificationFactory() = default;

Notification* ZokaNotificationFactory::create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp,
                                              int id)
{
    DSPNotification* made = nullptr;
    // Voice ids run 1304, 1319, 1334 and so on up to 1439. For 1319 the offset 15 leaves no
    // remainder and matches; 1320 does not. The kit name's 1315 has offset 11, so it needs its own
    // test.
    const bool loaderText = (id >= kFirstLoaderTextId && id < kFirstLoaderTextId + kVoiceCount * kLoaderTextStride
                             && (id - kFirstLoaderTextId) % kLoaderTextStride == 0)
                            || id == kKitNameId;
    if (loaderText)
        made = new UpdateLoaderTextNotification;
    else if (id == kStopSeenId)
        made = new BlinkStopButton;
    else if (id == kLaneStatesId)
        made = new UpdateMuteStateNotification;
    else if (id >= kFirstLaneTriggeredId && id < kFirstLaneTriggeredId + kVoiceCount)
        made = new UpdateTriggerLEDNotification;
    else if (id == kTransportId)
        made = new UpdatePlayButtonNotification;
    else if (id == kPositionChanged)
        made = new UpdatePatternDisplayStep;
    else if (id == kPatternDataChanged)
        made = new UpdatePatternDisplayData;
    else if (id == kPatternChanged)
        made = new UpdatePadsCurrentPattern;
    else
        return PresetBrowserNotificationFactory::create(widget, std::move(target), dsp, id);
    // made cannot be null here, since the last branch above returns. These fields must be filled
    // before the first trigger(), which reads them.
    made->dsp = dsp;
    made->id = id;
    made->widget = widget;
    // Done before the notification is returned, so the widget already has its model when the first
    // trigger arrives.
    connectModels(widget, dsp, id);
    return made;
}

// Runs once per binding. If the widget has another type or the engine offers no model, nothing is
// changed.
void ZokaNotificationFactory::connectModels(QObject* widget, noxPlugin::IDSPInterface* dsp, int id)
{
    using Nox::T8::AbstractMultiPatternModel;
    using Nox::T8::AbstractPatternDataModel;
    if (id == kPositionChanged) {
        if (auto* pads = qobject_cast<ZokaPads*>(widget)) {
            if (auto* model = modelItem<AbstractPatternDataModel>(dsp, kPatternModelId)) {
                // The pads need both models, and this id supplies only one; kPatternChanged
                // supplies the other. Refresh and flash return early until both are set, so
                // whichever binding comes second draws the pads, and the order of the two does not
                // matter.
                pads->setPatternModel(model);
                pads->refreshPads();
                pads->flashStepLight();
            }
        }
    } else if (id == kPatternDataChanged) {
        if (auto* display = qobject_cast<ZokaPatternDisplay*>(widget)) {
            if (auto* model = modelItem<AbstractPatternDataModel>(dsp, kPatternModelId)) {
                display->setPatternModel(model);
                display->resetBuffer();
            }
        }
    } else if (id == kPatternChanged) {
        if (auto* pads = qobject_cast<ZokaPads*>(widget)) {
            if (auto* model = modelItem<AbstractMultiPatternModel>(dsp, kPatternSetModelId)) {
                pads->setPatternSetModel(model);
                pads->refreshPads();
                pads->flashStepLight();
            }
        }
        if (auto* name = qobject_cast<ZokaPatternName*>(widget)) {
            if (auto* model = modelItem<AbstractMultiPatternModel>(dsp, kPatternSetModelId))
                name->setPatternSetModel(model);
        }
    }
}

bool ZokaNotificationFactory::UpdateLoaderTextNotification::trigger()
{
    auto* button = qobject_cast<vxPushButton*>(widget);
    if (!button)
        return true;
    const QString text = dataText(dsp, id);
    // The same text goes to three layers, so it stays the same whichever of them is drawn.
    setLayerText(button, button->layer(0), text);
    setLayerText(button, button->layer(7), text);
    setLayerText(button, button->onLayer, text);
    return true;
}

namespace {
// One 32-bit word of a record the engine keeps as atomics: aligned words are
// loaded whole, anything else is copied.
std::int32_t loadWord(const void* data, int index)
{
    // The index counts 32-bit words, not bytes: index 2 reads at byte 8. There is no bounds check,
    // so callers must compare the record's length first.
    const char* at = static_cast<const char*>(data) + index * sizeof(std::int32_t);
    // Relaxed order guarantees that this one word is not torn, but says nothing about how it
    // relates to other words of the record.
    if (reinterpret_cast<std::uintptr_t>(at) % alignof(std::int32_t) == 0)
        return __atomic_load_n(reinterpret_cast<const std::int32_t*>(at), __ATOMIC_RELAXED);
    std::int32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}
} // namespace

bool ZokaNotificationFactory::UpdateMuteStateNotification::trigger()
{
    auto* button = qobject_cast<vxPushButton*>(widget);
    if (!button)
        return true;
    bool numbered = false;
    // The number follows the four letters of "Mute" and is 1-based: "Mute3" gives voice 3, whose
    // state is word 2 of the record.
    const int voice = button->objectName().mid(kMuteNamePrefix).toInt(&numbered, 10);
    int length = 0;
    const void* data = dsp ? dsp->getData(id, &length) : nullptr;
    // The length must be exactly 40 bytes, ten words of four, which together with the voice range
    // keeps loadWord inside the record.
    if (!data || length != kLaneStatesBytes || !numbered || voice < 1 || voice > kVoiceCount)
        return false;
    // The audio thread stores these words atomically while we read them.
    const std::int32_t state = loadWord(data, voice - 1);
    const bool silenced = state == kSilencedLane;
    // The two layers are swapped as a pair: the silenced state draws layer 7 at 255 and layer 0 at
    // 0, any other state the reverse.
    setIntensity(button, button->layer(7), silenced ? kFullIntensity : 0);
    setIntensity(button, button->layer(0), silenced ? 0 : kFullIntensity);
    return true;
}

bool ZokaNotificationFactory::UpdatePlayButtonNotification::trigger()
{
    auto* button = qobject_cast<vxMultiStateButton*>(widget);
    if (!button || !dsp)
        return true;
    int length = 0;
    const void* data = dsp->getData(id, &length);
    if (!data || length < kTransportMinBytes)
        return true;
    // Word 1 lies in bytes 4 to 7, well within the 28 bytes required above. Any positive value
    // counts as playing; zero and negative values select state 0.
    const std::int32_t playing = loadWord(data, 1);
    button->setStateIndex(playing > 0 ? 1 : 0);
    return true;
}

bool ZokaNotificationFactory::UpdateTriggerLEDNotification::trigger()
{
    if (auto* light = qobject_cast<vxFlipBookAnimation*>(widget))
        light->play();
    return true;
}

bool ZokaNotificationFactory::UpdatePatternDisplayStep::trigger()
{
    if (auto* display = qobject_cast<ZokaPatternDisplay*>(widget)) {
        // The layer is marked before the repaint is requested, so the repaint finds the mark.
        display->setStepDirty();
        display->setAnimationTick(false);
        display->requestRepaint();
    } else if (auto* pads = qobject_cast<ZokaPads*>(widget)) {
        pads->flashStepLight();
    }
    return true;
}

bool ZokaNotificationFactory::UpdatePatternDisplayData::trigger()
{
    if (auto* display = qobject_cast<ZokaPatternDisplay*>(widget)) {
        display->setDataDirty();
        display->setAnimationTick(false);
        display->requestRepaint();
    }
    return true;
}

bool ZokaNotificationFactory::UpdatePadsCurrentPattern::trigger()
{
    if (auto* pads = qobject_cast<ZokaPads*>(widget)) {
        // Must precede refreshPads, which would otherwise go on blinking instead of showing the
        // pattern state. It also means that any pattern change ends a pending copy, not just one
        // caused by a paste.
        pads->setCopyPending(false);
        pads->refreshPads();
        pads->flashStepLight();
    } else if (auto* name = qobject_cast<ZokaPatternName*>(widget)) {
        name->reloadName();
    }
    return true;
}

bool ZokaNotificationFactory::BlinkStopButton::trigger()
{
    auto* button = qobject_cast<vxPushButton*>(widget);
    if (button && !skipNextTrigger)
        button->startBlink(kStopBlinkMs);
    // Cleared on every call, so only the first trigger after the binding is swallowed, even if the
    // widget is not a push button.
    skipNextTrigger = false;
    return true;
}
