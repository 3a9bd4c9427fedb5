/*
 * Keeps a map from id to button beside a QButtonGroup: the map decides which id a signal carries,
 * the QButtonGroup enforces exclusivity. A member's signal reaches a slot that finds the button
 * through sender(), relays the signal with its id and repaints the drawn buttons. The derived
 * group turns a clicked id into a value from 0 to 1 and a value into the position its layers are
 * drawn with. Both conversions use the current member count less one, so they shift as members
 * come and go.
 */
#include "gui/vxButtonGroup.h"

#include "gui/ChildPainterButton.h"

#include <QAbstractButton>
#include <QPaintEvent>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

namespace {
// Automatic ids of the whole process, GUI thread only.
int g_nextAutomaticId = -2;
} // namespace

// ---- vxButtonGroupBase ----

vxButtonGroupBase::vxButtonGroupBase(QWidget* parent) : QGroupBox(parent)
{
    updateExclusive();
}

vxButtonGroupBase::~vxButtonGroupBase()
{
    // The members may outlive the group; they must not call it back.
    for (QAbstractButton* button : m_buttons)
        disconnect(button, nullptr, this, nullptr);
}

int vxButtonGroupBase::insert(QAbstractButton* button, int id)
{
    if (!button)
        return -1;
    // With both exclusivity flags off the group refuses every button; with the radio flag alone it
    // takes only radio buttons.
    if (!m_exclusive && !(m_radioButtonExclusive && qobject_cast<QRadioButton*>(button)))
        return -1;
    m_group.addButton(button);
    if (id < -1) {
        // The counter starts at -2 and falls, so an automatic id can't collide with -1, the answer
        // for no member.
        id = g_nextAutomaticId--;
    } else if (id == -1) {
        id = 0;
        while (m_buttons.contains(id))
            ++id;
    }
    m_buttons[id] = button;
    // Unique connections keep a button that is inserted again from relaying its signals twice.
    connect(button, &QAbstractButton::pressed, this, &vxButtonGroupBase::buttonPressed, Qt::UniqueConnection);
    connect(button, &QAbstractButton::released, this, &vxButtonGroupBase::buttonReleased, Qt::UniqueConnection);
    connect(button, &QAbstractButton::clicked, this, &vxButtonGroupBase::buttonClicked, Qt::UniqueConnection);
    connect(button, &QObject::destroyed, this, &vxButtonGroupBase::memberDestroyed, Qt::UniqueConnection);
    return id;
}

void vxButtonGroupBase::remove(QAbstractButton* button)
{
    const int key = id(button); // never -1 for a member
    if (key == -1)
        return;
    m_buttons.remove(key);
    disconnect(button, nullptr, this, nullptr);
    m_group.removeButton(button);
}

// destroyed is emitted from QObject's destructor, when the button part no longer exists, so the
// search uses the pointer passed in and not senderId, whose cast would fail.
void vxButtonGroupBase::memberDestroyed(QObject* object)
{
    // Only the pointer is compared: the button is gone.
    for (auto it = m_buttons.begin(); it != m_buttons.end();) {
        if (static_cast<QObject*>(it.value()) == object)
            it = m_buttons.erase(it);
        else
            ++it;
    }
}

int vxButtonGroupBase::id(QAbstractButton* button) const
{
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it)
        if (it.value() == button)
            return it.key();
    return -1;
}

void vxButtonGroupBase::setExclusive(bool on)
{
    m_exclusive = on;
    updateExclusive();
}

void vxButtonGroupBase::setRadioButtonExclusive(bool on)
{
    m_radioButtonExclusive = on;
    updateExclusive();
}

void vxButtonGroupBase::updateExclusive()
{
    // QButtonGroup has one switch for the whole group, so either flag turns it on.
    m_group.setExclusive(m_exclusive || m_radioButtonExclusive);
}

// Counts the checked members: with ids 1 and 2 both checked, found ends as 2 but checked is 2 as
// well, so the answer is -1.
int vxButtonGroupBase::selectedId() const
{
    int found = -1;
    int checked = 0;
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        if (it.value()->isCheckable() && it.value()->isChecked()) {
            found = it.key();
            ++checked;
        }
    }
    return checked == 1 ? found : -1;
}

void vxButtonGroupBase::setButton(int id)
{
    if (QAbstractButton* button = m_buttons.value(id, nullptr))
        button->setChecked(true);
    repaintChildButtons();
}

void vxButtonGroupBase::repaintChildButtons()
{
    // Walks the direct children, not the member map, so a member parented elsewhere isn't
    // repainted here.
    for (QObject* child : children())
        if (auto* button = dynamic_cast<ChildPainterButton*>(ChildPainter::painterOf(child)))
            button->scheduleRepaint();
}

// sender() is set only while a slot runs for a signal; after a direct call the answer is -1, and
// the slots repaint without relaying.
int vxButtonGroupBase::senderId() const
{
    auto* button = qobject_cast<QAbstractButton*>(sender());
    return button ? id(button) : -1;
}

void vxButtonGroupBase::buttonPressed()
{
    const int key = senderId();
    if (key != -1)
        emit pressed(key);
    repaintChildButtons();
}

void vxButtonGroupBase::buttonReleased()
{
    const int key = senderId();
    if (key != -1)
        emit released(key);
    repaintChildButtons();
}

void vxButtonGroupBase::buttonClicked()
{
    const int key = senderId();
    if (key != -1)
        emit clicked(key);
    repaintChildButtons();
}

// ---- vxButtonGroup ----

vxButtonGroup::vxButtonGroup(QWidget* parent) : vxButtonGroupBase(parent), ChildPainter(this)
{
    adoptToolkitStyle();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

vxButtonGroup::~vxButtonGroup() = default;

void vxButtonGroup::paintContents(QPainter* painter)
{
    drawLayers(painter, m_position, 0, 0);
}

void vxButtonGroup::paintEvent(QPaintEvent* event)
{
    paintLayers(event);
}

void vxButtonGroup::moveEvent(QMoveEvent* event)
{
    vxButtonGroupBase::moveEvent(event);
    scheduleRepaint();
}

void vxButtonGroup::resizeEvent(QResizeEvent* event)
{
    vxButtonGroupBase::resizeEvent(event);
    scheduleRepaint();
}

void vxButtonGroup::setPosition(int pos)
{
    if (pos == m_position)
        return;
    m_position = pos;
    emit positionChanged(pos);
    scheduleRepaint();
}

void vxButtonGroup::setEmitValue(bool emitValue)
{
    m_emitValue = emitValue;
}

void vxButtonGroup::setValue(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    const int members = count();
    // Picks the nearest member: 0.6 among five gives 0.6 * 4 = 2.4, so position 2, while m_value
    // keeps 0.6.
    setPosition(members > 1 ? static_cast<int>(std::lround(m_value * (members - 1))) : 0);
}

void vxButtonGroup::setAutomationLayer(int layerNumber)
{
    automationLayer = layerNumber;
    scheduleRepaint();
}

void vxButtonGroup::setAutomation(int state)
{
    automation = state;
    scheduleRepaint();
}

// Flushes the repaint before the value goes out. Id 2 of five gives 2 / 4 = 0.5; id 6 would give
// 1.5, which setValue clamps, so 1 is emitted.
void vxButtonGroup::childButtonClicked(int id)
{
    scheduleRepaint();
    RepaintScheduler::flushRepaints();
    if (!m_emitValue)
        return;
    const int members = count();
    setValue(members > 1 ? static_cast<double>(id) / (members - 1) : 0.0);
    emit valueChanged(value());
}

void vxButtonGroup::sendRenderDataState(bool on)
{
    emit sendRenderDataString(layer(on ? 1 : 0).toString());
}

void vxButtonGroup::sendRenderDataState(int state)
{
    emit sendRenderDataString(layer(std::clamp(state, 0, 7)).toString());
}
