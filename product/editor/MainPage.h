#pragma once
// The editor's main page: the form of the main page plus the page's own
// logic, that is the selected voice and its highlight, the edit mode it
// shares with the pads and the Edit Mode switch, the cancelling of a
// pending pattern copy, the label images, the stored page state and the
// step display's introductory picture. Created by the page registry under
// "MainPage"; GUI thread only.
#include "engine/core/Observer.h"
#include "gui/vxFlipBookAnimation.h"
#include "gui/vxFrame.h"
#include "gui/vxMeter.h"
#include "gui/vxPoti.h"
#include "gui/vxPushButton.h"
#include "gui/vxSimpleRadioButton.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "product/editor/ZokaPatternName.h"
#include "product/editor/MainPageForm.h"
#include "shell/editor/OverlayPages.h"

#include <QLabel>

class QDataStream;

class MainPage : public PageWithRootDSP, public DeferredPageInterface, public Ui_MainPage
{
    Q_OBJECT
public:
    static constexpr const char* kPageName = "MainPage";
    // The data id that makes the sequencer play a voice once.
    static constexpr int kPreviewLaneData = 55;

    // Built at once, or (what the page registry makes for an editor that
    // is not on screen) only when the editor is shown: until then the form's
    // members are null and the page keeps its state and its engine node.
    enum class Widgets { Now, WhenShown };
    explicit MainPage(QWidget* parent, Widgets widgets = Widgets::Now);
    ~MainPage() override;

    bool widgetsBuilt() const override { return m_built; }
    void buildWidgets() override;

    // Page state: selectedVoice and editMode as two int32 (the shell's
    // stream, version 9, big-endian).
    bool restoreState(QDataStream& stream) override;
    bool saveState(QDataStream& stream) override;
    // Watches the part "seq" of the engine instance behind dsp (through a
    // router, when it is one); nothing when there is no such part.
    void setRootDSP(noxPlugin::IDSPInterface* dsp) override;

    int selectedVoice() const { return m_selectedVoice; }
    int editMode() const { return m_editMode; }
    vxDSP* sequencer() const { return m_sequencerProxy.watched(); }

    // Whether the next main page of the process starts the picture.
    static bool introPicturePending();
    static void setIntroPicturePending(bool pending);

public slots:
    void instrumentSelected();
    void editModeChanged(double mode);
    void deactivateCopyMode();

private:
    // The highlight of the selected voice (steps 2 to 4 of a selection).
    void showSelection();
    // The restored voice and mode on the pads, the switch and the voices.
    void showRestoredState();

    vxDSPProxy m_sequencerProxy{nullptr, nullptr};
    qint32 m_selectedVoice = 0;
    qint32 m_editMode = 0;
    bool m_built = false;
    // A state restored before the widgets existed; shown once they do.
    bool m_restoredUnbuilt = false;
};

// Registers the main page's creator under "MainPage" in the page registry.
void registerZokaPages();
