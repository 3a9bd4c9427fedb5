#pragma once
// The painter part of the toolkit's drawn buttons. A button draws an off and
// an on look from film strips, a disabled look, a hover strip, decorations on
// layers 2 to 8 and an optional middle (tri-state) look; it steps through
// its strips when it changes state and can blink. Buttons that overlap
// within one parent are composed into one picture: each buffer holds all of
// them in the parent's child order, so transparent parts show the buttons
// beneath. GUI thread only.
#include "gui/ChildPainter.h"

#include <QTimer>

class QAbstractButton;
class QEvent;
class QPaintEvent;

// Reports a signal-slot connection that failed; the widget stays usable.
void reportFailedConnection(const char* file, int line, const char* expression);
#define ZOKA_CHECK_CONNECT(expression)                                                                          \
    do {                                                                                                       \
        if (!(expression))                                                                                     \
            reportFailedConnection(__FILE__, __LINE__, #expression);                                           \
    } while (false)

class ChildPainterButton : public ChildPainter
{
public:
    // Layer numbers of the state layers, after the eight of every painter;
    // they name the layers' pre-rendered images.
    static constexpr int kOnLayerNumber = 9;
    static constexpr int kDisabledLayerNumber = 10;
    static constexpr int kHoverLayerNumber = 11;

    explicit ChildPainterButton(QAbstractButton* button);
    ~ChildPainterButton() override;

    void paintContents(QPainter* painter) override;
    bool needsRerender() override;
    void applyArtRatio(int ratio) override;
    // A repaint of a button is one of every button it overlaps: their
    // buffers hold its picture.
    void scheduleRepaint() override;

    // Draws this button's own layers.
    virtual void paintButton(QPainter* painter);
    // Down or checked.
    virtual bool isOn();

    QAbstractButton* button() const { return m_button; }
    void repaintOverlappingSiblings();
    // The drawn buttons of the parent that meet this one, itself included,
    // in the parent's child order.
    std::vector<ChildPainterButton*> overlappingButtons();

    // The buffer, then the looks a buffer cannot hold and the texts, on the
    // widget.
    bool paintButtonLayers(QPaintEvent* event);
    // One animation step (the animation timer's slot).
    void animationStep();
    bool animationRunning();
    // Shows the on look for one interval of the blink timer.
    void startBlink(int intervalMs);
    void blinkExpired();

    void setAnimationSpeedValue(int speed);
    int animationSpeedValue() const { return animationSpeed; }
    void setDrawHoverBeforeDownValue(bool on);
    void setTriStateLayerValue(int layerNumber);
    int triState() const { return m_triState; }
    bool isThreeState() const { return triStateLayer >= 2; }
    bool blinking() const { return blink; }
    // The transition frame and whether the transition has reached on.
    int transitionFrame() const { return m_frame; }
    bool shownOn() const { return m_shown; }
    // The frame the off and on looks show in the steady state.
    int stateFrame() const { return m_statePosition; }
    void setStateFrame(int frame);

    static bool hasFrames(const RenderData& layer);
    static bool hasContent(const RenderData& layer);
    static int frameCount(const RenderData& layer);

    RenderData onLayer;
    RenderData disabledLayer;
    RenderData hoverLayer;
    bool drawHoverBeforeDown = false;
    int animationSpeed = 0;
    int triStateLayer = 0;
    QTimer _timer;
    QTimer _blinkTimer;

protected:
    // The look of the steady state as one layer at one frame.
    struct Look
    {
        RenderData* layer = nullptr;
        int frame = 0;
    };
    Look steadyOnLook();
    Look steadyOffLook();
    Look disabledLook();
    // Draws a look; a steady look whose frame image is not at ratio 1 is left
    // to the paint event, which draws it on the widget.
    void drawLook(QPainter* painter, const Look& look, bool steady);
    // Draws a layer's text (or its pre-rendered image) on the widget; whether
    // it drew.
    bool drawLayerText(QPainter* painter, RenderData& layer);
    void drawTexts(QPainter* painter);
    // Handles the event types every drawn button treats alike; true when the
    // event is consumed. dragAndDrop emits the button's own signal.
    bool handleCommonEvent(QEvent* event);
    virtual void emitDragAndDrop(QEvent*) {}
    void refreshEnabled();

    bool m_firstPaintPending = true;
    bool m_paintedOn = false;
    int m_paintedFrame = 0;
    int m_paintedHoverFrame = 0;
    bool m_enabled = true;
    bool blink = false;
    bool m_shown = false;
    int m_frame = 0;
    int m_hoverFrame = 0;
    int m_statePosition = 0;
    int m_triState = 0;

private:
    QAbstractButton* m_button;
};
