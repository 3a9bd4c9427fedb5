#pragma once
// The preset browser's notifications: the loaded preset's name on a button
// (value id 3000 of the DSP) and its path handed to the browser (3001).
// Products derive their own factory from this one and pass the ids they do
// not serve to it. GUI thread only.
#include "gui/Notification.h"

#include <QString>

class RenderData;
class vxPushButton;

// The notifications are nested classes, which moc cannot describe: they
// add no signals or slots and override only the action's trigger().
class PresetBrowserNotificationFactory : public UserNotificationFactory
{
public:
    static constexpr int kPresetNameId = 3000;
    static constexpr int kPresetPathId = 3001;

    // Shows the loaded preset's name on a vxPushButton's off and on layers.
    class PartNameNotification : public DSPNotification
    {
    public:
        bool trigger() override;
    };

    // Makes the loaded preset the current item of a PresetBrowser.
    class PathNotification : public DSPNotification
    {
    public:
        bool trigger() override;
        int callerId = 0;
    };

    ~PresetBrowserNotificationFactory() override;

    // 3000 and 3001; null for every other id.
    Notification* create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id) override;

    // The text of a data item, read only within the length it comes with:
    // up to its first zero byte, or all of it when there is none; empty
    // without data or with a length of 0 or less. UTF-8.
    static QString dataText(noxPlugin::IDSPInterface* dsp, int id);
    // Sets a button layer's text and repaints the button, only when the
    // text differs; whether it did.
    static bool setLayerText(vxPushButton* button, RenderData& layer, const QString& text);
};
