/*
 * Drives sixteen pads and sixteen lights from two pattern models. A press goes to padPressed,
 * which pastes, selects a pattern or edits a step, depending on the pending copy and the edit
 * mode; refreshPads then derives pad states from the models. Lights run separately: flashStepLight
 * raises one to full and the light timer lets it decay in animateLEDs. While a copy is pending,
 * refreshPads is also the blink step and restarts its own timer.
 */
#include "product/editor/ZokaPads.h"

#include "engine/drum/PatternModel.h"
#include "gui/vxCellAnimation.h"
#include "gui/vxPushButton.h"
#include "platform/os/KeyState.h"

#include <QTimer>
#include <QWheelEvent>

#include <cstdint>

using Nox::T8::PatternCell;

namespace {

// Pads are 39 pixels wide but start about 36 apart, so neighbours overlap slightly and the pad
// created later lies on top.
constexpr int kPadX[Ui_ZokaPads::kPadCount] = {0, 36, 72, 108, 144, 180, 216, 252,
                                                288, 324, 360, 396, 432, 467, 504, 540};
constexpr int kLightX[Ui_ZokaPads::kPadCount] = {4, 38, 75, 111, 148, 183, 220, 255,
                                                  292, 327, 364, 399, 435, 469, 508, 544};
// Pads 2, 4, 7, 9, 11, 14 and 16 look like black keys.
constexpr bool kBlackKey[Ui_ZokaPads::kPadCount] = {false, true, false, true, false, false, true, false,
                                                     true, false, true, false, false, true, false, true};
constexpr double kSixteenth = 0.25;
constexpr int kFirstTripletDeadPad = 12;
// The walk of a step's level under left presses; the model keeps
// int(3 v - 1), so these land on its three levels.
constexpr float kLevelStep = 0.3333333f;
constexpr float kLowestLevelAbove = 0.4f;

QString renderData(const QString& image)
{
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=%1;").arg(image);
}

// The number after the first three characters of an object name, at most
// two digits ("Pad12" gives 12); 0 when there is none.
int padNumber(const QObject* object)
{
    // Null arrives when a slot is called directly instead of through a signal; 0 then makes
    // padPressed ignore the call.
    if (!object)
        return 0;
    bool ok = false;
    const int n = object->objectName().mid(3, 2).toInt(&ok, 10);
    return ok ? n : 0;
}

} // namespace

void Ui_ZokaPads::setupUi(QWidget* ZokaPads)
{
    if (ZokaPads->objectName().isEmpty())
        ZokaPads->setObjectName(QStringLiteral("ZokaPads"));
    ZokaPads->resize(579, 66);
    ZokaPads->setProperty("renderData", renderData(QStringLiteral("png/Zoka/PadsBack.png")));

    // Pointers to the named members let one loop create all the widgets and still fill Pad1 to
    // Pad16 and LED1 to LED16. Entry i belongs to the object numbered i + 1.
    vxMultiStateButton** pads[kPadCount] = {&Pad1, &Pad2, &Pad3, &Pad4, &Pad5, &Pad6, &Pad7, &Pad8,
                                           &Pad9, &Pad10, &Pad11, &Pad12, &Pad13, &Pad14, &Pad15, &Pad16};
    vxCellAnimation** lights[kPadCount] = {&LED1, &LED2, &LED3, &LED4, &LED5, &LED6, &LED7, &LED8,
                                          &LED9, &LED10, &LED11, &LED12, &LED13, &LED14, &LED15, &LED16};
    for (int i = 0; i < kPadCount; ++i) {
        auto* pad = new vxMultiStateButton(ZokaPads);
        // The object name is functional: padNumber reads the pad's number back from it, so a
        // renamed pad would no longer respond properly.
        pad->setObjectName(QStringLiteral("Pad%1").arg(i + 1));
        pad->setGeometry(kPadX[i], 5, 39, 41);
        pad->setSpecialRightClick(true);
        const QString key = kBlackKey[i] ? QStringLiteral("EventKeyBlack") : QStringLiteral("EventKey");
        pad->setProperty("renderOffData", renderData(QStringLiteral("png/Zoka/EventKeys/%1_Off_0000.png").arg(key)));
        pad->setProperty("renderOnData", renderData(QStringLiteral("png/Zoka/EventKeys/%1_On_0000.png").arg(key)));
        *pads[i] = pad;

        auto* light = new vxCellAnimation(ZokaPads);
        light->setObjectName(QStringLiteral("LED%1").arg(i + 1));
        light->setGeometry(kLightX[i], 46, 31, 24);
        light->setProperty("renderData",
                           renderData(QStringLiteral("png/Zoka/EventNumbers/EventNumbers%1.png").arg(i + 1)));
        light->setBorderHor(0);
        light->setBorderVer(0);
        *lights[i] = light;
    }
}

ZokaPads::ZokaPads(QWidget* parent) : vxFrame(parent)
{
    // Must come before m_pads and m_lights are filled, since those copy the pointers created here.
    setupUi(this);
    m_lightLevel.fill(0);
    // No level is ever -1, so animateLEDs sees a difference for a light not yet shown and draws it
    // once, even at level 0.
    m_lightShown.fill(-1);
    m_pads = {Pad1, Pad2, Pad3, Pad4, Pad5, Pad6, Pad7, Pad8, Pad9, Pad10, Pad11, Pad12, Pad13, Pad14, Pad15, Pad16};
    m_lights = {LED1, LED2,  LED3,  LED4,  LED5,  LED6,  LED7,  LED8,
                LED9, LED10, LED11, LED12, LED13, LED14, LED15, LED16};
    // All pads share two slots; which pad was pressed is found through sender().
    for (vxMultiStateButton* pad : m_pads) {
        connect(pad, &QAbstractButton::pressed, this, &ZokaPads::padLeftPressed);
        connect(pad, &vxMultiStateButton::rightPressed, this, &ZokaPads::padRightPressed);
    }
    m_blinkTimer = new QTimer(this);
    connect(m_blinkTimer, &QTimer::timeout, this, &ZokaPads::blinkTimerTimeout);
    m_lightTimer = new QTimer(this);
    connect(m_lightTimer, &QTimer::timeout, this, &ZokaPads::animateLEDs);
    // Runs for the strip's whole life, while the blink timer is started only by refreshPads.
    m_lightTimer->start(kLightIntervalMs);
}

ZokaPads::~ZokaPads() = default;

void ZokaPads::endCopy()
{
    if (!m_copyPending)
        return;
    // Cleared before the refresh; with the flag still set, refreshPads would just advance the
    // blinking.
    m_copyPending = false;
    refreshPads();
}

// Dereferences m_patternModel without a test, so callers must have checked it.
bool ZokaPads::padLive(int index)
{
    // The grid is read from lane 0 whatever lane is being edited. The equality test is reliable
    // because 0.25 has an exact float value; with any other step, pads 13 to 16 (index 12 to 15)
    // are dead.
    const float stepLength = m_patternModel->getLaneInfo(0).gridStep;
    return stepLength == static_cast<float>(kSixteenth) || index < kFirstTripletDeadPad;
}

void ZokaPads::padLeftPressed()
{
    padPressed(sender(), false);
}

void ZokaPads::padRightPressed()
{
    padPressed(sender(), true);
}

void ZokaPads::padPressed(QObject* source, bool right)
{
    if (!m_patternModel || !m_patternSetModel)
        return;
    const int n = padNumber(source);
    if (n < 1 || n > kPadCount)
        return;
    const int index = n - 1;
    // A pending copy takes priority over the edit mode: the pressed pad becomes the paste target
    // and then the current pattern.
    if (m_copyPending) {
        m_patternSetModel->pastePattern(index);
        m_patternSetModel->selectPattern(index, 0);
        m_copyPending = false;
        // The 'ptch' notice of the switch refreshes the pads; do it now too,
        // so the blinking stops even while the sequencer's notice is on its way.
        refreshPads();
        return;
    }
    if (m_editMode == 0) {
        const bool chain = platform::asyncKeyboardModifiers() & Qt::ControlModifier;
        m_patternSetModel->selectPattern(index, chain ? 1 : 0);
        return;
    }
    if (m_editMode != 1)
        return;
    if (padLive(index)) {
        const PatternCell cell = m_patternModel->getEvent(m_lane, index);
        // Only the lowest bit of enabled tells whether the step is on.
        const bool on = cell.enabled & 1;
        if (right) {
            // A right press flips the step on or off and leaves its value alone, so the level is
            // still there when it comes back.
            m_patternModel->setEventEnabled(m_lane, index, 1, on ? 0 : 1);
        } else if (on) {
            const float v = cell.values.empty() ? 0.0f : cell.values[0];
            // Repeated left presses on a full step go from 1.0 to about 0.67, then about 0.33. As
            // 0.33 is below 0.4, the next press switches the step off. A cell without values
            // counts as 0 and is switched off too.
            if (v >= kLowestLevelAbove) {
                m_patternModel->setEventValue(m_lane, index, 0, v - kLevelStep);
            } else {
                // The value returns to full before the step goes off, so a later right press,
                // which changes only the enabled bit, brings it back at full level.
                m_patternModel->setEventValue(m_lane, index, 0, 1.0f);
                m_patternModel->setEventEnabled(m_lane, index, 1, 0);
            }
        } else {
            m_patternModel->setEventEnabled(m_lane, index, 1, 1);
            m_patternModel->setEventValue(m_lane, index, 0, 1.0f);
        }
    }
    emit stateChanged();
}

void ZokaPads::refreshPads()
{
    if (!m_patternModel || !m_patternSetModel)
        return;
    // Each call in this state advances the blink by one phase, so extra calls are visible. From -1
    // the first call lights all pads and stores 1; the next darkens all but the current pattern
    // and stores 0; then it repeats.
    if (m_copyPending) {
        if (m_blinkPhase >= 1) {
            const int current = m_patternSetModel->getCurrentPattern();
            for (int i = 0; i < kPadCount; ++i)
                if (i != current)
                    m_pads[i]->setStateIndex(0);
            m_blinkPhase = 0;
        } else {
            for (vxMultiStateButton* pad : m_pads)
                pad->setStateIndex(3);
            m_blinkPhase = 1;
        }
        // Restarting the timer gives the new phase a full interval even when the call did not come
        // from the timer.
        m_blinkTimer->start(kBlinkIntervalMs);
        return;
    }
    m_blinkPhase = -1;
    m_blinkTimer->stop();
    if (m_editMode == 0) {
        int count = 0;
        // The list may be null, and entries outside 0 to 15 are skipped. Collecting into lit first
        // makes duplicates harmless and sets each pad just once.
        const std::int32_t* chained = m_patternSetModel->getChainedPatterns(&count);
        bool lit[kPadCount] = {};
        for (int k = 0; chained && k < count; ++k)
            if (chained[k] >= 0 && chained[k] < kPadCount)
                lit[chained[k]] = true;
        for (int i = 0; i < kPadCount; ++i)
            m_pads[i]->setStateIndex(lit[i] ? 3 : 0);
    } else if (m_editMode == 1) {
        // setLane accepts any number, so the range is checked here. A lane out of range leaves the
        // pads as they were.
        if (m_lane < 0 || m_lane >= m_patternModel->getLaneCount())
            return;
        for (int i = 0; i < kPadCount; ++i) {
            int state = 0;
            if (padLive(i)) {
                const PatternCell cell = m_patternModel->getEvent(m_lane, i);
                // The value is scaled and truncated to a state: 1.0 gives 3, 0.7 gives 2, 0.34
                // gives 1, and anything below a third looks the same as an empty step.
                if ((cell.enabled & 1) && !cell.values.empty())
                    state = static_cast<int>(3.0f * cell.values[0]);
            }
            m_pads[i]->setStateIndex(state);
        }
    }
}

void ZokaPads::showLight(int index)
{
    // The light copies the one level it is handed (and repaints).
    m_lights[index]->setCellFrames(&m_lightLevel[index], 1);
}

void ZokaPads::flashStepLight()
{
    if (!m_patternModel || !m_patternSetModel)
        return;
    int index;
    if (m_editMode == 1) {
        const float position = m_patternModel->getPlayMarker(m_lane).start;
        const float stepLength = m_patternModel->getLaneInfo(0).gridStep;
        // Written as a negation so that NaN is rejected along with zero and negative steps, before
        // the division.
        if (!(stepLength > 0.0f))
            return;
        const float steps = position / stepLength;
        // A stopped sequencer's marker lies before the pattern.
        if (!(steps >= 0.0f) || steps >= kPadCount)
            return;
        // The cast drops the fraction: a marker at 1.3 on a 0.25 grid is 5.2 steps, so index 5,
        // the sixth light. The test above must come first, because -0.5 would also truncate to 0.
        index = static_cast<int>(steps);
    } else if (m_editMode == 0) {
        index = m_patternSetModel->getCurrentPattern();
    } else {
        return;
    }
    if (index < 0 || index >= kPadCount)
        return;
    // Level and shown level are set together and drawn at once, so the next timer tick does not
    // redraw the light unless its level has changed by then.
    m_lightLevel[index] = kLightFull;
    m_lightShown[index] = kLightFull;
    showLight(index);
}

void ZokaPads::animateLEDs()
{
    if (!m_patternSetModel)
        return;
    // In pattern select the current light is held at full while the others lose 1 per tick, so a
    // former one fades from 10 to 0 in ten ticks of 60 ms.
    if (m_editMode == 0) {
        const int current = m_patternSetModel->getCurrentPattern();
        for (int i = 0; i < kPadCount; ++i) {
            if (i == current)
                m_lightLevel[i] = kLightFull;
            else if (m_lightLevel[i] > 0)
                m_lightLevel[i] -= 1;
        }
    } else if (m_editMode == 1) {
        // Step edit fades twice as fast, 10, 8, 6, 4, 2, 0. The clamp matters for odd levels left
        // over from pattern select, where 1 would otherwise become -1.
        for (int& level : m_lightLevel)
            if (level > 0)
                level = level > 2 ? level - 2 : 0;
    }
    for (int i = 0; i < kPadCount; ++i) {
        // Only lights whose level has changed are redrawn.
        if (m_lightLevel[i] != m_lightShown[i]) {
            m_lightShown[i] = m_lightLevel[i];
            showLight(i);
        }
    }
}

void ZokaPads::blinkTimerTimeout()
{
    // A timeout that arrives after blinking has ended does nothing.
    if (m_blinkPhase >= 0)
        refreshPads();
}

void ZokaPads::copyPattern()
{
    if (!m_patternSetModel)
        return;
    m_patternSetModel->copyPattern(m_patternSetModel->getCurrentPattern());
    m_copyPending = true;
    // The mode is assigned directly because setEditMode begins with endCopy, which would drop the
    // copy just started. Pattern select is forced since the next press must name a target pattern.
    m_editMode = 0;
    emit editModeChanged(0.0);
    refreshPads();
    emit stateChanged();
}

void ZokaPads::clearPattern()
{
    if (!m_patternSetModel)
        return;
    m_patternSetModel->clearPattern(m_patternSetModel->getCurrentPattern());
    emit stateChanged();
}

void ZokaPads::setEditMode(double mode)
{
    // Ends a pending copy first, as its blinking would hide the new mode. The double is truncated
    // to an int; for values other than 0 and 1 the pads keep their looks and presses do nothing.
    endCopy();
    m_editMode = static_cast<int>(mode);
    refreshPads();
    flashStepLight();
}

void ZokaPads::wheelEvent(QWheelEvent* event)
{
    endCopy();
    // Vertical movement wins; the horizontal delta is used only when the vertical one is zero.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    // The direction picks the mode rather than toggling it: a positive delta gives pattern select,
    // a negative or zero one step edit. Scrolling on in the same direction changes nothing
    // further.
    m_editMode = delta <= 0 ? 1 : 0;
    refreshPads();
    flashStepLight();
    // Unlike setEditMode, the wheel starts the change itself, so listeners are told, even when the
    // mode stays the same.
    emit editModeChanged(static_cast<double>(m_editMode));
    event->accept();
}
