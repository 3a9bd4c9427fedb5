/*
 * Posts what the user plays on the on-screen keyboards and wheels to the target as MIDI, and
 * copies the notes held by the target's patch back into the keyboards' heldKeys. The two
 * directions are separate: noteOn marks nothing here, and a key is marked once updateHeldNotes
 * sees a new change count. That method compares against the notes and count kept from its last
 * pass. The wheel names must be set before connectWidgets, which looks the wheels up by them.
 */
#include "shell/editor/KeyboardController.h"

#include "engine/core/Patch.h"
#include "gui/ChildPainter.h"
#include "gui/vxKeyboardDisplay.h"
#include "shell/FoundryDSP.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// The status bytes have a zero low nibble, so all events go out on the first MIDI channel.
constexpr int kNoteOn = 0x90;
constexpr int kNoteOff = 0x80;
constexpr int kReleaseVelocity = 64;
constexpr int kPitchBend = 0xE0;
constexpr int kControlChange = 0xB0;
constexpr int kModWheel = 1;
constexpr int kPitchBendRange = 16383;
constexpr int kPitchBendCentre = 8192;

void repaint(vxKeyboardDisplay* keyboard)
{
    keyboard->scheduleRepaint();
}
} // namespace

CFoundryKeyboardController::CFoundryKeyboardController(noxPlugin::IDSPAsyncMidiInterface* target, QObject* parent)
    : QObject(parent), m_target(target)
{
    // -1 marks an empty slot, which updateHeldNotes skips; the array has no initialiser of its
    // own.
    m_heldNotes.fill(-1);
}

CFoundryKeyboardController::~CFoundryKeyboardController() = default;

void CFoundryKeyboardController::setTarget(noxPlugin::IDSPAsyncMidiInterface* target)
{
    if (!target || target == m_target)
        return;
    m_target = target;
    // The old count says nothing about the new target's patch. The old notes are kept on purpose:
    // the next pass needs them to clear their marks.
    m_lastChange = 0;
}

void CFoundryKeyboardController::resetChangeCount() { m_lastChange = 0; }

void CFoundryKeyboardController::addKeyboard(vxKeyboardDisplay* keyboard)
{
    // A keyboard added twice would be connected twice and post each note twice.
    if (!keyboard || m_keyboards.contains(keyboard))
        return;
    m_keyboards.append(keyboard);
    connect(keyboard, SIGNAL(noteOn(int,int)), this, SLOT(noteOn(int,int)));
    connect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
}

void CFoundryKeyboardController::removeAllKeyboards()
{
    for (vxKeyboardDisplay* keyboard : m_keyboards) {
        disconnect(keyboard, SIGNAL(noteOn(int,int)), this, SLOT(noteOn(int,int)));
        disconnect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
    }
    m_keyboards.clear();
}

void CFoundryKeyboardController::connectWidgets(QWidget* root)
{
    if (!root)
        return;
    for (vxKeyboardDisplay* keyboard : root->findChildren<vxKeyboardDisplay*>())
        addKeyboard(keyboard);
    // The marks are wiped below, so the count must be forgotten too, or updateHeldNotes would
    // return early on an unchanged patch and leave held keys unmarked.
    resetChangeCount();
    for (vxKeyboardDisplay* keyboard : m_keyboards) {
        const int count = std::min(keyboard->highestKey(), vxKeyboardDisplay::kNoteCount);
        for (int key = 0; key < count; ++key) {
            if (keyboard->heldKeys[static_cast<size_t>(key)]) {
                keyboard->heldKeys[static_cast<size_t>(key)] = false;
                repaint(keyboard);
            }
        }
    }
    updateHeldNotes();
    if (!m_pitchWheelName.isEmpty()) {
        if (QWidget* wheel = root->findChild<QWidget*>(m_pitchWheelName)) {
            // String-based connects are resolved at run time, so the wheel can be any widget class
            // that has these signals.
            connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(movePitchWheel(double)));
            connect(wheel, SIGNAL(mouseReleaseEvent(QMouseEvent*)), this, SLOT(releasePitchWheel(QMouseEvent*)));
        }
    }
    if (!m_modWheelName.isEmpty()) {
        if (QWidget* wheel = root->findChild<QWidget*>(m_modWheelName))
            connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(moveModWheel(double)));
    }
}

void CFoundryKeyboardController::updateHeldNotes()
{
    if (m_keyboards.isEmpty() || !m_target)
        return;
    // Held notes can be read only from a CFoundryDSP; any other target still receives MIDI, but no
    // keys are marked for it.
    auto* instance = dynamic_cast<CFoundryDSP*>(m_target);
    Nox::T8::T8Patch* patch = instance ? instance->currentPatch() : nullptr;
    if (!patch)
        return;
    const Nox::T8::HeldNotes& held = patch->heldNotes();
    // Read before the keys and stored at the end, so a change counted during the copy is picked up
    // by the next call.
    const std::int32_t change = held.changeCount;
    if (change == m_lastChange)
        return;
    std::array<std::int8_t, 128> now;
    now.fill(-1);
    const int count = std::clamp<int>(held.length, 0, 128);
    // The mask keeps each key a valid index from 0 to 127 that fits the signed byte.
    for (int i = 0; i < count; ++i)
        now[static_cast<size_t>(i)] = static_cast<std::int8_t>(held.keys[i] & 0x7F);

    // Only differences are repainted. If 60 and 64 were held and now 64 and 67 are, 67 is marked,
    // 60 is cleared and 64 is left alone.
    for (vxKeyboardDisplay* keyboard : m_keyboards) {
        for (int i = 0; i < count; ++i) {
            const size_t key = static_cast<size_t>(now[static_cast<size_t>(i)]);
            if (!keyboard->heldKeys[key]) {
                keyboard->heldKeys[key] = true;
                repaint(keyboard);
            }
        }
        for (int i = 0; i < m_heldCount; ++i) {
            const int key = m_heldNotes[static_cast<size_t>(i)];
            if (key < 0)
                continue;
            const bool stillHeld = std::find(now.begin(), now.begin() + count, key) != now.begin() + count;
            if (!stillHeld && keyboard->heldKeys[static_cast<size_t>(key)]) {
                keyboard->heldKeys[static_cast<size_t>(key)] = false;
                repaint(keyboard);
            }
        }
    }
    // Replaced only after the loop, because each keyboard is compared with the previous set.
    m_heldNotes = now;
    m_heldCount = count;
    m_lastChange = change;
}

void CFoundryKeyboardController::setPitchWheelName(const QString& name) { m_pitchWheelName = name; }
void CFoundryKeyboardController::setModWheelName(const QString& name) { m_modWheelName = name; }

void CFoundryKeyboardController::post(int status, int data1, int data2)
{
    if (!m_target)
        return;
    // Masking keeps the data bytes below 0x80, where they cannot be taken for a status byte.
    const unsigned char event[4] = {static_cast<unsigned char>(status), static_cast<unsigned char>(data1 & 0x7F),
                                    static_cast<unsigned char>(data2 & 0x7F), 0};
    m_target->postEvent(event);
}

void CFoundryKeyboardController::noteOn(int note, int velocity) { post(kNoteOn, note, velocity); }
void CFoundryKeyboardController::noteOff(int note) { post(kNoteOff, note, kReleaseVelocity); }

// The wheel's whole 14-bit value, low seven bits first: 0.5 is the centre.
void CFoundryKeyboardController::movePitchWheel(double v)
{
    // A NaN would pass through clamp unchanged, so non-finite input becomes the centre.
    const double clamped = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
    // lround takes 0.5 x 16383 up to 8192, the centre.
    const int value = static_cast<int>(std::lround(clamped * kPitchBendRange));
    // For example 0.25 gives 4096, sent as low 0 and high 32; 1.0 gives 16383, sent as 127 and
    // 127.
    post(kPitchBend, value & 0x7F, value >> 7);
}

// Posts 8192 as low 0 and high 64, wherever the wheel was let go.
void CFoundryKeyboardController::releasePitchWheel(QMouseEvent*) { post(kPitchBend, 0, kPitchBendCentre >> 7); }

void CFoundryKeyboardController::moveModWheel(double v)
{
    const double clamped = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    // The cast truncates: 0.5 gives 63, and only 1.0 reaches 127.
    post(kControlChange, kModWheel, static_cast<int>(clamped * 127));
}
