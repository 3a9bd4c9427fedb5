#pragma once
// The main page's strip of sixteen pads with a numbered light under each.
// In pattern select the pads stand for the sequencer's 16 patterns (a press
// selects one, lit pads show the chain, the lights the current pattern); in
// step edit they stand for the steps of one lane (a press sets, lowers or
// clears the step, the lights follow the play position). It also carries
// the pattern copy (copy, then press the target pad) and the clearing of the
// current pattern. It reads and edits the sequencer through its two pattern
// models, which the editor's notifications hand over; without them the
// strip does nothing. GUI thread only.
#include "gui/vxFrame.h"

#include <array>

class QTimer;
class QWheelEvent;
class vxCellAnimation;
class vxMultiStateButton;

namespace Nox::T8 {
class AbstractMultiPatternModel;
class AbstractPatternDataModel;
} // namespace Nox::T8

// The strip's form: sixteen pads and sixteen lights, all direct children of
// the root, 579 x 66.
class Ui_ZokaPads
{
public:
    static constexpr int kPadCount = 16;

    void setupUi(QWidget* ZokaPads);

    vxMultiStateButton* Pad1 = nullptr;
    vxMultiStateButton* Pad2 = nullptr;
    vxMultiStateButton* Pad3 = nullptr;
    vxMultiStateButton* Pad4 = nullptr;
    vxMultiStateButton* Pad5 = nullptr;
    vxMultiStateButton* Pad6 = nullptr;
    vxMultiStateButton* Pad7 = nullptr;
    vxMultiStateButton* Pad8 = nullptr;
    vxMultiStateButton* Pad9 = nullptr;
    vxMultiStateButton* Pad10 = nullptr;
    vxMultiStateButton* Pad11 = nullptr;
    vxMultiStateButton* Pad12 = nullptr;
    vxMultiStateButton* Pad13 = nullptr;
    vxMultiStateButton* Pad14 = nullptr;
    vxMultiStateButton* Pad15 = nullptr;
    vxMultiStateButton* Pad16 = nullptr;
    vxCellAnimation* LED1 = nullptr;
    vxCellAnimation* LED2 = nullptr;
    vxCellAnimation* LED3 = nullptr;
    vxCellAnimation* LED4 = nullptr;
    vxCellAnimation* LED5 = nullptr;
    vxCellAnimation* LED6 = nullptr;
    vxCellAnimation* LED7 = nullptr;
    vxCellAnimation* LED8 = nullptr;
    vxCellAnimation* LED9 = nullptr;
    vxCellAnimation* LED10 = nullptr;
    vxCellAnimation* LED11 = nullptr;
    vxCellAnimation* LED12 = nullptr;
    vxCellAnimation* LED13 = nullptr;
    vxCellAnimation* LED14 = nullptr;
    vxCellAnimation* LED15 = nullptr;
    vxCellAnimation* LED16 = nullptr;
};

class ZokaPads : public vxFrame, public Ui_ZokaPads
{
    Q_OBJECT

public:
    static constexpr int kBlinkIntervalMs = 300;
    static constexpr int kLightIntervalMs = 60;
    static constexpr int kLightFull = 10;

    explicit ZokaPads(QWidget* parent = nullptr);
    ~ZokaPads() override;

    // The models are the sequencer's (data ids 67 and 68); not owned.
    void setPatternModel(Nox::T8::AbstractPatternDataModel* model) { m_patternModel = model; }
    void setPatternSetModel(Nox::T8::AbstractMultiPatternModel* model) { m_patternSetModel = model; }
    Nox::T8::AbstractPatternDataModel* patternModel() const { return m_patternModel; }
    Nox::T8::AbstractMultiPatternModel* patternSetModel() const { return m_patternSetModel; }

    // 0 pattern select, 1 step edit. Setting it alone neither refreshes
    // nor emits; setEditMode() does the first.
    int editMode() const { return m_editMode; }
    void setEditModeValue(int mode) { m_editMode = mode; }
    // The lane (voice 0 to 9) step edit works on.
    int lane() const { return m_lane; }
    void setLane(int lane) { m_lane = lane; }
    bool copyPending() const { return m_copyPending; }
    void setCopyPending(bool pending) { m_copyPending = pending; }
    // Clears a pending copy and refreshes the pads when one was pending.
    void endCopy();

    // The pads' looks from the models (and the next blink phase while a
    // copy is pending).
    void refreshPads();
    // Lights the light under the play position (step edit) or under the
    // current pattern (pattern select) at full level.
    void flashStepLight();

    vxMultiStateButton* pad(int index) const { return m_pads[index]; }
    vxCellAnimation* light(int index) const { return m_lights[index]; }
    int lightLevel(int index) const { return m_lightLevel[index]; }
    int lightShown(int index) const { return m_lightShown[index]; }
    bool blinking() const { return m_blinkPhase >= 0; }

signals:
    void editModeChanged(double mode);
    void stateChanged();

public slots:
    void padLeftPressed();
    void padRightPressed();
    void blinkTimerTimeout();
    void animateLEDs();
    void copyPattern();
    void clearPattern();
    void setEditMode(double mode);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void padPressed(QObject* sender, bool right);
    // Whether step pad i (0-based) plays: all 16 on the sixteenth grid,
    // the first 12 with triplets.
    bool padLive(int index);
    void showLight(int index);

    int m_editMode = 0;
    int m_lane = 0;
    bool m_copyPending = false;
    std::array<vxMultiStateButton*, kPadCount> m_pads{};
    std::array<vxCellAnimation*, kPadCount> m_lights{};
    std::array<int, kPadCount> m_lightLevel{};
    std::array<int, kPadCount> m_lightShown{};
    QTimer* m_blinkTimer = nullptr;
    int m_blinkPhase = -1; // -1 not blinking, 1 after the lit phase, 0 after the dark one
    QTimer* m_lightTimer = nullptr;
    Nox::T8::AbstractPatternDataModel* m_patternModel = nullptr;
    Nox::T8::AbstractMultiPatternModel* m_patternSetModel = nullptr;
};
