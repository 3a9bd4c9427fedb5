/*
 * Turns a DSP value id into a notification that, once triggered, copies that value as text into a
 * widget. create() picks the class by id and fills in the DSP, the id and the widget. trigger()
 * then checks that the widget is of the type it serves and reads the text anew through dataText().
 */
#include "presets/PresetBrowserNotificationFactory.h"

#include "engine/core/DSPInterfaces.h"
#include "gui/vxPushButton.h"
#include "presets/PresetBrowser.h"

#include <cstring>

PresetBrowserNotificationFactory::~PresetBrowserNotificationFactory() = default;

Notification* PresetBrowserNotificationFactory::create(QObject* widget, std::string, noxPlugin::IDSPInterface* dsp,
                                                       int id)
{
    DSPNotification* made = nullptr;
    if (id == kPresetNameId)
        made = new PartNameNotification;
    else if (id == kPresetPathId)
        made = new PathNotification;
    else
        return nullptr;
    made->dsp = dsp;
    made->id = id;
    made->widget = widget;
    return made;
}

QString PresetBrowserNotificationFactory::dataText(noxPlugin::IDSPInterface* dsp, int id)
{
    if (!dsp)
        return QString();
    int length = 0;
    const void* data = dsp->getData(id, &length);
    if (!data || length <= 0)
        return QString();
    const char* text = static_cast<const char*>(data);
    // The search stops at length, so data without a zero byte is not overrun. Seven bytes holding
    // "Kick", a zero and two more give a size of 4.
    const void* end = std::memchr(text, 0, static_cast<std::size_t>(length));
    const int size = end ? static_cast<int>(static_cast<const char*>(end) - text) : length;
    return QString::fromUtf8(text, size);
}

bool PresetBrowserNotificationFactory::setLayerText(vxPushButton* button, RenderData& layer, const QString& text)
{
    if (layer.text == text)
        return false;
    layer.text = text;
    button->scheduleRepaint();
    return true;
}

bool PresetBrowserNotificationFactory::PartNameNotification::trigger()
{
    auto* button = qobject_cast<vxPushButton*>(widget);
    // A widget that is null or of another type is left alone, and the answer is still true.
    if (!button)
        return true;
    const QString text = dataText(dsp, id);
    setLayerText(button, button->layer(0), text);
    setLayerText(button, button->onLayer, text);
    return true;
}

bool PresetBrowserNotificationFactory::PathNotification::trigger()
{
    auto* browser = qobject_cast<PresetBrowser*>(widget);
    if (!browser)
        return true;
    const QString path = dataText(dsp, id);
    // Without a path the browser keeps its current item.
    if (!path.isEmpty())
        browser->setCurrentPath(callerId, path);
    return true;
}
