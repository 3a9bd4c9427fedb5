#pragma once
// The drum machine's notification factory: it turns the user notices of the
// sequencer "seq" and the drum module "syn" into updates of the main page's
// widgets (loader texts, mute looks, the play and stop buttons, trigger
// lights, pads, step display and pattern name) and passes every other id to
// the preset browser's factory. Three ids hand the sequencer's pattern
// models to their widgets when the binding is made. Every text and record
// read from the engine is checked against the length it comes with.
// GUI thread only.
#include "presets/PresetBrowserNotificationFactory.h"

class ZokaNotificationFactory : public PresetBrowserNotificationFactory
{
public:
    static constexpr int kFirstLoaderTextId = 1304; // + 15 x voice
    static constexpr int kLoaderTextStride = 15;
    static constexpr int kKitNameId = 1315;
    static constexpr int kStopSeenId = 54;
    static constexpr int kLaneStatesId = 56;
    static constexpr int kFirstLaneTriggeredId = 57; // + lane
    static constexpr int kTransportId = 69;
    static constexpr int kPatternModelId = 67;
    static constexpr int kPatternSetModelId = 68;
    static constexpr int kVoiceCount = 10;
    static constexpr int kLaneStatesBytes = kVoiceCount * 4;
    static constexpr int kTransportMinBytes = 28;
    static constexpr int kSilencedLane = 3;
    static constexpr int kStopBlinkMs = 50;

    // Sets the off, render8 and on layers' texts of a vxPushButton.
    class UpdateLoaderTextNotification : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // The silenced look of a "Mute" button from the lane states; false when
    // the record or the button's number does not fit.
    class UpdateMuteStateNotification : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // The play button's state from the transport record.
    class UpdatePlayButtonNotification : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // Plays a trigger light's strip from its first frame.
    class UpdateTriggerLEDNotification : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // The play position moved: the display's step layer, the pads' light.
    class UpdatePatternDisplayStep : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // The pattern's data changed: the display's data and step layers.
    class UpdatePatternDisplayData : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // The current pattern changed: the pads and the pattern name.
    class UpdatePadsCurrentPattern : public DSPNotification
    {
    public:
        bool trigger() override;
    };
    // One short blink of the stop button per stop notice, none for the
    // trigger that comes with the binding.
    class BlinkStopButton : public DSPNotification
    {
    public:
        bool trigger() override;
        bool skipNextTrigger = true;
    };

    ~ZokaNotificationFactory() override;

    Notification* create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id) override;

private:
    // Hands the pattern models to the widget a new notification serves.
    static void connectModels(QObject* widget, noxPlugin::IDSPInterface* dsp, int id);
};
