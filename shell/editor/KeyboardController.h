#pragma once
// Links the editor's on-screen keyboards and wheels to the engine instance:
// their notes and wheel moves are posted to it as MIDI, and the notes the
// engine's patch holds are marked on every keyboard. Editor thread only.
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

class QMouseEvent;
class QWidget;
class vxKeyboardDisplay;
namespace noxPlugin {
class IDSPAsyncMidiInterface;
}

class CFoundryKeyboardController : public QObject
{
    Q_OBJECT
public:
    explicit CFoundryKeyboardController(noxPlugin::IDSPAsyncMidiInterface* target = nullptr,
                                        QObject* parent = nullptr);
    ~CFoundryKeyboardController() override;

    // A new non-null target replaces the old one and forces a refresh.
    virtual void setTarget(noxPlugin::IDSPAsyncMidiInterface* target);
    virtual void resetChangeCount();
    virtual void addKeyboard(vxKeyboardDisplay* keyboard);
    virtual void removeAllKeyboards();
    // Takes up every keyboard below root, clears their marks, marks the held
    // notes and connects the named wheels.
    virtual void connectWidgets(QWidget* root);
    // Marks what the patch holds now; nothing while its change count stands.
    virtual void updateHeldNotes();
    virtual void setPitchWheelName(const QString& name);
    virtual void setModWheelName(const QString& name);

    const QList<vxKeyboardDisplay*>& keyboards() const { return m_keyboards; }
    noxPlugin::IDSPAsyncMidiInterface* target() const { return m_target; }
    int lastChange() const { return m_lastChange; }

public slots:
    void noteOn(int note, int velocity);
    void noteOff(int note);
    // v from 0 to 1; 0.5 is the wheel at rest.
    void movePitchWheel(double v);
    void releasePitchWheel(QMouseEvent* event);
    void moveModWheel(double v);

private:
    void post(int status, int data1, int data2);

    QList<vxKeyboardDisplay*> m_keyboards;
    noxPlugin::IDSPAsyncMidiInterface* m_target = nullptr;
    int m_heldCount = 0;
    std::int32_t m_lastChange = 0;
    std::array<std::int8_t, 128> m_heldNotes;
    QString m_pitchWheelName;
    QString m_modWheelName;
};
