/*
 * Exposes the keyboard's range, marks, colours and eight render layers as Qt properties, which
 * lets them be set by name at run time. The geometry methods compute from the current fields and
 * widget size on each call, so there is no cached layout to bring up to date after a setter or a
 * resize. User actions leave only as signals. State comes in through setters and slots, and
 * through the public heldKeys array, which bypasses the setters and their repaint.
 */
#pragma once
// The on-screen piano keyboard: white and black keys from lowKey to
// highKey, held keys and the current keyswitch marked in colour, keys
// outside the sounding range dimmed, octave numbers from a layer. The mouse
// plays notes (velocity from how low on the key the press lands), hovering
// names the key under the mouse, a right click asks for a key's menu.
// GUI thread only.
#include "gui/ChildPainter.h"

#include <QColor>
#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <array>

// QWidget has to stay the first base, because moc expects the QObject branch there. Q_INTERFACES
// lets qobject_cast find the ChildPainter side from a plain QObject pointer.
class vxKeyboardDisplay : public QWidget, public ChildPainter
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int lowKey READ lowKey WRITE setLowKey)
    Q_PROPERTY(int highKey READ highKey WRITE setHighKey)
    Q_PROPERTY(int selectedKey READ selectedKey WRITE setSelectedKey)
    Q_PROPERTY(int curKeyswitch READ curKeyswitch WRITE setCurKeyswitch)
    Q_PROPERTY(int octaveNoLayer READ octaveNoLayer WRITE setOctaveNoLayer)
    Q_PROPERTY(int lowestKey READ lowestKey WRITE setLowestKey)
    Q_PROPERTY(int highestKey READ highestKey WRITE setHighestKey)
    Q_PROPERTY(int activeLowKey READ activeLowKey WRITE setActiveLowKey)
    Q_PROPERTY(int activeHighKey READ activeHighKey WRITE setActiveHighKey)
    Q_PROPERTY(int inactiveDrawIntensity READ inactiveDrawIntensity WRITE setInactiveDrawIntensity)
    Q_PROPERTY(int blackOffsetCis READ blackOffsetCis WRITE setBlackOffsetCis)
    Q_PROPERTY(int blackOffsetDis READ blackOffsetDis WRITE setBlackOffsetDis)
    Q_PROPERTY(int blackOffsetFis READ blackOffsetFis WRITE setBlackOffsetFis)
    Q_PROPERTY(int blackOffsetGis READ blackOffsetGis WRITE setBlackOffsetGis)
    Q_PROPERTY(int blackOffsetAis READ blackOffsetAis WRITE setBlackOffsetAis)
    Q_PROPERTY(bool drawLeftToRight READ drawLeftToRight WRITE setDrawLeftToRight)
    Q_PROPERTY(bool glissando READ glissando WRITE setGlissando)
    Q_PROPERTY(QColor keyswitchWhiteColor READ keyswitchWhiteColor WRITE setKeyswitchWhiteColor)
    Q_PROPERTY(QColor keyswitchBlackColor READ keyswitchBlackColor WRITE setKeyswitchBlackColor)
    Q_PROPERTY(QColor curKeyswitchWhiteColor READ curKeyswitchWhiteColor WRITE setCurKeyswitchWhiteColor)
    Q_PROPERTY(QColor curKeyswitchBlackColor READ curKeyswitchBlackColor WRITE setCurKeyswitchBlackColor)
    Q_PROPERTY(QColor rexWhiteColor READ rexWhiteColor WRITE setRexWhiteColor)
    Q_PROPERTY(QColor rexBlackColor READ rexBlackColor WRITE setRexBlackColor)

public:
    // The size of both mark arrays. Key properties are stored unchecked and may lie outside
    // 0..127, so an index must be tested against this first.
    static constexpr int kNoteCount = 128;

    explicit vxKeyboardDisplay(QWidget* parent = nullptr);
    ~vxKeyboardDisplay() override;

    // The property names count from 1 and the layers from 0: renderData is layer(0) and
    // render8Data is layer(7).
    QString renderData() const { return layer(0).toString(); }
    QString render2Data() const { return layer(1).toString(); }
    QString render3Data() const { return layer(2).toString(); }
    QString render4Data() const { return layer(3).toString(); }
    QString render5Data() const { return layer(4).toString(); }
    QString render6Data() const { return layer(5).toString(); }
    QString render7Data() const { return layer(6).toString(); }
    QString render8Data() const { return layer(7).toString(); }

    int lowKey() const { return m_lowKey; }
    int highKey() const { return m_highKey; }
    int selectedKey() const { return m_selectedKey; }
    int curKeyswitch() const { return m_curKeyswitch; }
    int octaveNoLayer() const { return m_octaveNoLayer; }
    int lowestKey() const { return m_lowestKey; }
    int highestKey() const { return m_highestKey; }
    int activeLowKey() const { return m_activeLowKey; }
    int activeHighKey() const { return m_activeHighKey; }
    int inactiveDrawIntensity() const { return m_inactiveDrawIntensity; }
    // The indices must follow the order blackIndex returns, 0 for C# up to 4 for A#, because
    // keyRect looks the offsets up with it.
    int blackOffsetCis() const { return m_blackOffsets[0]; }
    int blackOffsetDis() const { return m_blackOffsets[1]; }
    int blackOffsetFis() const { return m_blackOffsets[2]; }
    int blackOffsetGis() const { return m_blackOffsets[3]; }
    int blackOffsetAis() const { return m_blackOffsets[4]; }
    bool drawLeftToRight() const { return m_drawLeftToRight; }
    bool glissando() const { return m_glissando; }
    QColor keyswitchWhiteColor() const { return m_keyswitchWhiteColor; }
    QColor keyswitchBlackColor() const { return m_keyswitchBlackColor; }
    QColor curKeyswitchWhiteColor() const { return m_curKeyswitchWhiteColor; }
    QColor curKeyswitchBlackColor() const { return m_curKeyswitchBlackColor; }
    QColor rexWhiteColor() const { return m_rexWhiteColor; }
    QColor rexBlackColor() const { return m_rexBlackColor; }

    // No check against highKey is made. A low key above the high one gives a white key count of 0,
    // and keyRect is then empty for each key.
    void setLowKey(int key) { setInt(m_lowKey, key); }
    void setHighKey(int key) { setInt(m_highKey, key); }
    void setSelectedKey(int key) { setInt(m_selectedKey, key); }
    void setCurKeyswitch(int key);
    // Takes the number used in the property names, so 3 picks the layer that render3Data sets.
    void setOctaveNoLayer(int layerNumber) { setInt(m_octaveNoLayer, layerNumber); }
    void setLowestKey(int key) { setInt(m_lowestKey, key); }
    void setHighestKey(int key) { setInt(m_highestKey, key); }
    void setActiveLowKey(int key) { setInt(m_activeLowKey, key); }
    void setActiveHighKey(int key) { setInt(m_activeHighKey, key); }
    void setInactiveDrawIntensity(int intensity) { setInt(m_inactiveDrawIntensity, intensity); }
    void setBlackOffsetCis(int offset) { setInt(m_blackOffsets[0], offset); }
    void setBlackOffsetDis(int offset) { setInt(m_blackOffsets[1], offset); }
    void setBlackOffsetFis(int offset) { setInt(m_blackOffsets[2], offset); }
    void setBlackOffsetGis(int offset) { setInt(m_blackOffsets[3], offset); }
    void setBlackOffsetAis(int offset) { setInt(m_blackOffsets[4], offset); }
    void setDrawLeftToRight(bool on);
    // No repaint is needed, as the flag is read only while the mouse drags.
    void setGlissando(bool on) { m_glissando = on; }
    void setKeyswitchWhiteColor(QColor c) { setColour(m_keyswitchWhiteColor, c); }
    void setKeyswitchBlackColor(QColor c) { setColour(m_keyswitchBlackColor, c); }
    void setCurKeyswitchWhiteColor(QColor c) { setColour(m_curKeyswitchWhiteColor, c); }
    void setCurKeyswitchBlackColor(QColor c) { setColour(m_curKeyswitchBlackColor, c); }
    void setRexWhiteColor(QColor c) { setColour(m_rexWhiteColor, c); }
    void setRexBlackColor(QColor c) { setColour(m_rexBlackColor, c); }

    // The range test comes first and keeps the index valid, so callers may pass a key number from
    // outside the MIDI range.
    bool keyswitchMarked(int key) const { return key >= 0 && key < kNoteCount && m_keyswitchMarks[key]; }

    // Depends only on the position within the octave, so it also holds for keys outside
    // lowKey..highKey.
    static bool isBlackKey(int key);
    // The key's area in the widget, empty for a key outside lowKey..highKey.
    QRectF keyRect(int key) const;
    // The key under a point, black keys first; -1 for none.
    int keyAt(QPointF point) const;
    // The velocity of a press at a point of a key: 1 at its top, 127 at its
    // bottom.
    int velocityAt(int key, QPointF point) const;

    // Draws white keys, then black keys, then the layers, then the octave numbers, each over the
    // ones before.
    void paintContents(QPainter* painter) override;

    // Held marks by MIDI note; the keyboard controller writes them directly
    // and then schedules a repaint.
    std::array<bool, kNoteCount> heldKeys{};

signals:
    // The velocity lies in 1..127. At most one note sounds at a time from the mouse, and its
    // noteOff is emitted before the next noteOn, or at the latest on destruction.
    void noteOn(int key, int vel);
    void noteOff(int key);
    // Emitted only when the key changes, with -1 once the mouse is over no key or has left the
    // widget.
    void hoveringKey(int key);
    // Emitted only for a right press that hits a key, so key is not -1 here.
    void contextMenuRequested(int key, QPoint pos);

public slots:
    void setRenderDataString(QString s) { layer(0).fromString(s, true); }
    void setRender2DataString(QString s) { layer(1).fromString(s, true); }
    void setRender3DataString(QString s) { layer(2).fromString(s, true); }
    void setRender4DataString(QString s) { layer(3).fromString(s, true); }
    void setRender5DataString(QString s) { layer(4).fromString(s, true); }
    void setRender6DataString(QString s) { layer(5).fromString(s, true); }
    void setRender7DataString(QString s) { layer(6).fromString(s, true); }
    void setRender8DataString(QString s) { layer(7).fromString(s, true); }

private slots:
    // These change the marks in heldKeys and emit no note signals.
    void testNoteOn(int key, int vel);
    void testNoteOff(int key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The field is passed by reference, so one helper serves all plain integer properties and the
    // black key offsets.
    void setInt(int& field, int value);
    void setColour(QColor& field, const QColor& value);
    // Returns 0 for a reversed range. keyRect divides the widget width by this and has to test it
    // first.
    int whiteKeyCount() const;
    // White keys of the range below the key.
    int whiteKeysBelow(int key) const;
    void drawKey(QPainter* painter, int key);
    void drawOctaveNumbers(QPainter* painter);
    // Remembers the last key reported and emits hoveringKey only on a difference, so movement
    // within one key stays silent.
    void updateHover(int key);
    // Does nothing when no key is held, so callers need not test first.
    void releasePlayingKey();

    // The default range has 61 keys, 36 of them white, and its octave labels run from 1 to 6. Both
    // ends are included.
    int m_lowKey = 36;
    int m_highKey = 96;
    int m_selectedKey = -1;
    int m_octaveNoLayer = 0;
    // -1 means no current keyswitch.
    int m_curKeyswitch = -1;
    // Written only by setCurKeyswitch, which moves the single mark from the old key to the new
    // one.
    std::array<bool, kNoteCount> m_keyswitchMarks{};
    bool m_glissando = false;
    // Both ends are included. This range only shows on keys outside the active range, which
    // drawKey then fills with the keyswitch colours instead of dimming them.
    int m_lowestKey = 0;
    int m_highestKey = 127;
    // With the default 0..127 every MIDI key is active, so none is dimmed and no keyswitch range
    // appears.
    int m_activeLowKey = 0;
    int m_activeHighKey = 127;
    // Counted in 1/256 and stored as given. drawKey limits it to 0..256, so 300 paints like 256.
    int m_inactiveDrawIntensity = 128;
    bool m_drawLeftToRight = true;
    // In pixels, and not scaled with the widget. They are added before mirroring: a positive
    // offset moves a key right, or left when drawLeftToRight is off.
    std::array<int, 5> m_blackOffsets{};
    QColor m_keyswitchBlackColor{0x30, 0x50, 0x90};
    QColor m_keyswitchWhiteColor{0x90, 0xb0, 0xe0};
    QColor m_curKeyswitchBlackColor{0x20, 0x80, 0x30};
    QColor m_curKeyswitchWhiteColor{0x60, 0xd0, 0x70};
    QColor m_rexBlackColor{0x80, 0x50, 0x10};
    QColor m_rexWhiteColor{0xe0, 0xb0, 0x60};

    int m_playingKey = -1;   // the key the mouse holds down
    // -1 while the mouse is over no key.
    int m_hoveredKey = -1;
};
