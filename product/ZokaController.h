#pragma once
// The drum machine's controller node "ZokaController", a child of the DSP:
// the preset controller with the product's content, its actions, the kit and
// instrument menu, and the rule that couples each voice's Adjuster to the
// voice's first effect.
//
// Actions: "OpenLoadMenu", "PlaySequencer", "StopSequencer",
// "LoadDefaultKit", "TurnOnGodMode", "RenameKit", besides the preset
// controller's "OpenPatchMenu", "PresetRight", "PresetLeft" and "SavePatch".
//
// Threads: built on the host's UI thread; actions, menus and notices run on
// the editor's thread (notices of "syn" arrive through its observer chain,
// which holds those raised on other threads until its idle call).
#include "engine/core/Observer.h"
#include "presets/PresetBrowserController.h"
#include "product/ZokaHostParameters.h"
#include "shell/Plugin.h"

#include <memory>

class QAction;
class QPoint;
class QWidget;
class vxDSP;
class ZokaContent;

struct ZokaControllerData
{
    virtual ~ZokaControllerData();

    ZokaContent* content = nullptr; // owned by the controller
    std::unique_ptr<vxDSPProxy> dspProxy;
    std::unique_ptr<vxDSPProxy> synProxy; // its listener is the controller
    std::unique_ptr<vxDSPProxy> seqProxy;
    int menuFolder = -1; // folder of the menu built last: -1 kits, 0 to 9 voices
    bool contentMissing = false;
    bool godMode = false;
};

class ZokaController : public PresetBrowserController, public vxObserver, public noxPlugin::IStateLoadListener
{
    Q_OBJECT
public:
    static constexpr int kPlayData = 53;
    static constexpr int kStopData = 54;

    ZokaController(noxPlugin::IDSPParentInterface* dsp, noxPlugin::CPlugin* plugin);
    ~ZokaController() override;

    // Points the proxies at the DSP and at its parts "seq" and "syn".
    void setDSP(noxPlugin::IDSPParentInterface* dsp) override;

    // The menus' parent widget.
    void setEditor(QWidget* editor);
    QWidget* editor() const { return m_editor; }
    // The router whose host parent learns of loaded kits and instruments.
    void keepRouter(Router* router);

    ZokaContent* content() const { return m_data.content; }
    ZokaControllerData& data() { return m_data; }

    // Builds and shows the menu of a folder (-1 kits, 0 to 9 voices) at a
    // global position; answers the menu, or null without entries.
    QMenu* buildMenu(int folder, const QPoint& position);

    void notify(nox::INode* node, int kind, int id, float value, const void* data, int length) override;

    // Loads apply the stored effect switches as stored: the Adjuster rule
    // waits until the load is over, and then acts only on moves away from
    // the values the load left.
    void stateLoadBegins() override;
    void stateLoadEnds() override;
    // A kit or instrument load from the menu or the default-kit action.
    template <class Work>
    void loadContent(Work&& work)
    {
        noxPlugin::StateLoadScope load(plugin());
        work();
    }

public slots:
    void load(QAction* action);

private:
    void rememberAdjusters();

    ZokaControllerData m_data;
    // The Adjuster values the rule has accounted for, per voice.
    float m_adjusters[zoka::kVoiceCount] = {};
    int m_loads = 0;
    QWidget* m_editor = nullptr;
    Router* m_router = nullptr;
    QPointer<QMenu> m_menu;
};

// The Adjuster a of a voice switches the voice's first effect: Tube sounds
// when a is above 0.00001, Para EQ when a is not exactly 0.5, others never.
void zokaSwitchVoiceEffect(vxDSP* syn, float adjuster, int typeIndex, int switchIndex);

// The actions hold the controller and emit triggerStart and triggerEnd
// around their work.
class ZokaAction : public Action
{
    Q_OBJECT
public:
    explicit ZokaAction(ZokaController* controller) : m_controller(controller) {}

protected:
    ZokaController* m_controller;
};

class OpenLoadMenuAction : public ZokaAction
{
    Q_OBJECT
public:
    using ZokaAction::ZokaAction;
    // Opens under the button that triggered it: "KitLoader" the kits,
    // "InstrLoader1" to "InstrLoader10" the voices.
    bool trigger() override;
};

class PlaySequencerAction : public ZokaAction
{
    Q_OBJECT
public:
    using ZokaAction::ZokaAction;
    bool trigger() override;
};

class StopSequencerAction : public ZokaAction
{
    Q_OBJECT
public:
    using ZokaAction::ZokaAction;
    bool trigger() override;
};

class LoadDefaultKitAction : public ZokaAction
{
    Q_OBJECT
public:
    using ZokaAction::ZokaAction;
    bool trigger() override;
};

class TurnOnGodModeAction : public ZokaAction
{
    Q_OBJECT
public:
    using ZokaAction::ZokaAction;
    bool trigger() override;
    // The first pattern display ("ZokaPatternDisplay") in the widget's
    // tree: direct children first, then the children's trees in order. The
    // display restarts its extended animation in its slot
    // restartExtendedAnimation().
    static QWidget* findPatternDisplay(QWidget* widget);
};

class RenameKitAction : public ZokaAction
{
    Q_OBJECT
public:
    using ZokaAction::ZokaAction;
    bool trigger() override;
};
