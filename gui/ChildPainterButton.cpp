/*
 * Draws a button from its layers into the buffer, adds on the widget what the buffer leaves out,
 * and steps its animations. A repaint request spreads to the overlapping siblings, because
 * paintContents composes every one of them into each buffer. paintButton picks the look from the
 * on, enabled and transition state, records what it drew for needsRerender, and starts or stops
 * the animation timer. Each animationStep then moves the frames and schedules the next paint, so
 * painting and timer drive each other until the shown state matches the real one and no hover
 * strip is running.
 */
#include "gui/ChildPainterButton.h"

#include "gui/Dispatcher.h"
#include "platform/os/DebugOutput.h"

#include <QAbstractButton>
#include <QDynamicPropertyChangeEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>
#include <cstdio>

void reportFailedConnection(const char* file, int line, const char* expression)
{
    // snprintf cuts a longer message to 511 characters, which also drops the closing newline.
    char text[512];
    std::snprintf(text, sizeof text, "%s(%d): assertion %s\n", file, line, expression);
    platform::outputDebugString(text);
}

ChildPainterButton::ChildPainterButton(QAbstractButton* button)
    : ChildPainter(button), m_button(button)
{
    // Siblings test this flag before they static_cast a painter to this class, so no other kind of
    // painter may set it.
    m_buttonPainter = true;
    onLayer.setOwner(this, kOnLayerNumber);
    disabledLayer.setOwner(this, kDisabledLayerNumber);
    hoverLayer.setOwner(this, kHoverLayerNumber);
}

ChildPainterButton::~ChildPainterButton() = default;

bool ChildPainterButton::hasFrames(const RenderData& layer)
{
    // A layer with fakePixmap set counts as one frame even when its frame list is empty.
    return layer.fakePixmap || !layer.frames.empty();
}

bool ChildPainterButton::hasContent(const RenderData& layer)
{
    return hasFrames(layer) || !layer.text.isEmpty();
}

int ChildPainterButton::frameCount(const RenderData& layer)
{
    return layer.fakePixmap ? 1 : static_cast<int>(layer.frames.size());
}

bool ChildPainterButton::isOn()
{
    return m_button && (m_button->isDown() || m_button->isChecked());
}

// Painting reads this copy and not the widget, so a new enabled state shows only after a call
// here.
void ChildPainterButton::refreshEnabled()
{
    if (m_button)
        m_enabled = m_button->isEnabled();
}

std::vector<ChildPainterButton*> ChildPainterButton::overlappingButtons()
{
    std::vector<ChildPainterButton*> found;
    QWidget* parent = m_button ? m_button->parentWidget() : nullptr;
    if (!parent) {
        found.push_back(this);
        return found;
    }
    const QRect own = m_button->geometry();
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        ChildPainter* painter = painterOf(child);
        if (!painter || !painter->isButtonPainter())
            continue;
        auto* other = static_cast<ChildPainterButton*>(painter);
        auto* widget = static_cast<QWidget*>(child);
        // The button itself is always listed, even when hidden. Rectangles that only touch don't
        // intersect: with x from 0 to 9 and from 10 to 19, neither button is in the other's list.
        if (other == this || (widget->isVisibleTo(parent) && widget->geometry().intersects(own)))
            found.push_back(other);
    }
    return found;
}

void ChildPainterButton::scheduleRepaint()
{
    ChildPainter::scheduleRepaint();
    for (ChildPainterButton* other : overlappingButtons())
        if (other != this)
            other->ChildPainter::scheduleRepaint();
}

void ChildPainterButton::repaintOverlappingSiblings()
{
    scheduleRepaint();
}

void ChildPainterButton::paintContents(QPainter* painter)
{
    const QPoint own = m_button ? m_button->pos() : QPoint();
    for (ChildPainterButton* other : overlappingButtons()) {
        // Moves the origin to the sibling's corner: for a button at (10, 10), a sibling at (30,
        // 10) is painted at (20, 0).
        const QPoint offset = other->m_button ? other->m_button->pos() - own : QPoint();
        painter->translate(offset);
        other->paintButton(painter);
        painter->translate(-offset);
    }
}

bool ChildPainterButton::needsRerender()
{
    // Comparing isOn with the last painted state catches a press or check that nobody scheduled a
    // repaint for.
    if (ChildPainter::needsRerender() || m_firstPaintPending || isOn() != m_paintedOn)
        return true;
    return animationRunning() && (m_frame != m_paintedFrame || m_hoverFrame != m_paintedHoverFrame);
}

bool ChildPainterButton::animationRunning()
{
    if (animationSpeed <= 0)
        return false;
    if (isOn() != m_shown)
        return true;
    return m_button && m_button->testAttribute(Qt::WA_UnderMouse) && hasFrames(hoverLayer);
}

ChildPainterButton::Look ChildPainterButton::steadyOnLook()
{
    if (hasContent(onLayer))
        return {&onLayer, m_statePosition};
    // Without content for the on state, the last frame of layer 0 stands in: frame 3 of 4, or 0
    // when the strip is empty.
    return {&layer(0), std::max(frameCount(layer(0)) - 1, 0)};
}

ChildPainterButton::Look ChildPainterButton::steadyOffLook()
{
    // triStateLayer counts from 1 and layer() from 0, so number 3 means layer(2). Numbers outside
    // 2 to 8 give no middle look.
    if (triStateLayer >= 2 && triStateLayer <= kLayerCount && m_triState == 1)
        return {&layer(triStateLayer - 1), 0};
    return {&layer(0), m_statePosition};
}

ChildPainterButton::Look ChildPainterButton::disabledLook()
{
    if (hasContent(disabledLayer))
        return {&disabledLayer, m_statePosition};
    return {&layer(0), std::max(frameCount(layer(0)) - 1, 0)};
}

void ChildPainterButton::applyArtRatio(int ratio)
{
    ChildPainter::applyArtRatio(ratio);
    for (RenderData* extra : {&onLayer, &disabledLayer, &hoverLayer})
        extra->setArtRatio(ratio);
}

void ChildPainterButton::drawLook(QPainter* painter, const Look& look, bool steady)
{
    // An AboveText layer is left to drawLayerText, which draws its image after the text.
    if (!look.layer || look.layer->drawIntensity <= 0 || look.layer->drawMode == RenderData::AboveText)
        return;
    const QImage image = look.layer->renderImage(look.frame);
    if (image.isNull())
        return;
    if (steady && image.devicePixelRatio() != 1.0)
        return;
    look.layer->drawLayer(painter, image, look.layer->pixmapOffset);
}

void ChildPainterButton::paintButton(QPainter* painter)
{
    // Keeps the middle look's layer from also being drawn as a decoration: number 3 gives 1 << 2,
    // the bit of layer(2).
    const int skip = triStateLayer >= 2 && triStateLayer <= kLayerCount ? 1 << (triStateLayer - 1) : 0;
    drawLayers(painter, 0, 1, skip);

    const bool on = isOn() || blink;
    // Without animation the shown state follows at once, so the transition branch below is never
    // taken.
    if (animationSpeed <= 0)
        m_shown = on;

    bool deferredOn = false;
    // In a transition, turning on runs through layer 0. Turning off uses the on layer if it has
    // content, else layer 0 again.
    if (m_shown != on) {
        if (m_shown && hasContent(onLayer))
            drawLook(painter, {&onLayer, m_frame}, false);
        else
            drawLook(painter, {&layer(0), m_frame}, false);
    } else if (on) {
        // Holds the on look back until the hover strip is drawn, so that it ends up on top.
        if (drawHoverBeforeDown)
            deferredOn = true;
        else
            drawLook(painter, m_enabled ? steadyOnLook() : disabledLook(), m_enabled);
    } else {
        drawLook(painter, m_enabled ? steadyOffLook() : disabledLook(), m_enabled);
    }

    if (m_button && m_button->testAttribute(Qt::WA_UnderMouse) && hasFrames(hoverLayer))
        drawLook(painter, {&hoverLayer, m_hoverFrame}, false);

    if (deferredOn)
        drawLook(painter, m_enabled ? steadyOnLook() : disabledLook(), m_enabled);

    m_firstPaintPending = false;
    m_paintedOn = isOn();
    m_paintedFrame = m_frame;
    m_paintedHoverFrame = m_hoverFrame;
    if (animationRunning()) {
        // Starting a running timer would restart its interval, and frequent repaints could then
        // put off the step for good.
        if (!_timer.isActive())
            _timer.start(animationSpeed);
    } else if (_timer.isActive()) {
        _timer.stop();
    }
}

void ChildPainterButton::animationStep()
{
    const bool on = isOn();
    if (animationSpeed <= 0) {
        m_shown = on;
        m_frame = 0;
        m_hoverFrame = 0;
    } else {
        // With 4 off frames, m_frame goes 1, 2, 3 and on reaching 4 the button counts as shown on.
        // Without an on strip it is set to 3, and turning off counts 2, 1, 0 and settles at -1,
        // reset to 0.
        if (on && !m_shown) {
            ++m_frame;
            const int offFrames = frameCount(layer(0));
            if (m_frame >= offFrames) {
                m_shown = true;
                // Turning off runs the on strip from its start, or the off
                // strip back down from its last frame.
                m_frame = hasFrames(onLayer) ? 0 : std::max(offFrames - 1, 0);
            }
        } else if (!on && m_shown) {
            if (hasFrames(onLayer)) {
                ++m_frame;
                if (m_frame >= frameCount(onLayer)) {
                    m_frame = 0;
                    m_shown = false;
                }
            } else {
                --m_frame;
                if (m_frame < 0) {
                    // Back at the first frame, where the next turn on starts.
                    m_frame = 0;
                    m_shown = false;
                }
            }
        }
        if (m_button && m_button->testAttribute(Qt::WA_UnderMouse)) {
            ++m_hoverFrame;
            if (m_hoverFrame >= frameCount(hoverLayer))
                m_hoverFrame = 0;
        }
    }
    // The repaint is also what ends the animation, since paintButton stops the timer once nothing
    // is left to run.
    repaintOverlappingSiblings();
}

void ChildPainterButton::startBlink(int intervalMs)
{
    blink = true;
    // Starting again during a blink restarts the interval, which prolongs the blink.
    _blinkTimer.start(intervalMs);
    scheduleRepaint();
}

void ChildPainterButton::blinkExpired()
{
    blink = false;
    // A QTimer repeats unless made single-shot, so it is stopped here.
    _blinkTimer.stop();
    scheduleRepaint();
}

void ChildPainterButton::setAnimationSpeedValue(int speed)
{
    animationSpeed = speed;
    // The speed is an interval in milliseconds, so larger values animate more slowly. Zero or less
    // turns animation off, and the next paint stops a running timer.
    _timer.setInterval(std::max(speed, 0));
    scheduleRepaint();
}

void ChildPainterButton::setDrawHoverBeforeDownValue(bool on)
{
    drawHoverBeforeDown = on;
    scheduleRepaint();
}

void ChildPainterButton::setTriStateLayerValue(int layerNumber)
{
    triStateLayer = layerNumber;
    scheduleRepaint();
}

void ChildPainterButton::setStateFrame(int frame)
{
    // Only stores the frame; the caller has to schedule the repaint.
    m_statePosition = frame;
}

bool ChildPainterButton::drawLayerText(QPainter* painter, RenderData& layer)
{
    if (layer.text.isEmpty() || layer.drawIntensity <= 0 || !m_button)
        return false;
    // The pre-rendered image replaces text, offset and colour alike and is drawn at the widget's
    // origin.
    if (layer.prerender && !layer.prerenderedImage().isNull()) {
        painter->drawImage(QPoint(0, 0), layer.prerenderedImage());
        return true;
    }
    QColor colour = layer.textColor;
    colour.setAlpha(std::clamp(layer.drawIntensity, 0, 255));
    painter->setPen(colour);
    painter->setFont(m_button->font());
    // The offset shifts a rectangle of the button's full size, so the alignment works within the
    // shifted rectangle.
    painter->drawText(QRect(layer.textOffset, m_button->size()), RenderData::alignmentFlags(layer.textAlignment),
                      layer.text);
    if (layer.drawMode == RenderData::AboveText) {
        const QImage image = layer.renderImage(0);
        if (!image.isNull())
            layer.drawLayer(painter, image, layer.pixmapOffset);
    }
    return true;
}

void ChildPainterButton::drawTexts(QPainter* painter)
{
    bool aboveTextDrawn = false;
    if (layer(3).drawMode == RenderData::AboveText)
        aboveTextDrawn = drawLayerText(painter, layer(3));
    RenderData& state = m_enabled ? (m_shown ? onLayer : layer(0)) : disabledLayer;
    // Text on the state layer wins: the decoration layers' texts are drawn only when it has none
    // to draw.
    if (drawLayerText(painter, state))
        return;
    for (int i = 1; i < kLayerCount; ++i) {
        if (i == 3 && aboveTextDrawn)
            continue; // drawn first already
        if (drawLayerText(painter, layer(i)) && layer(i).prerender)
            break;
    }
}

bool ChildPainterButton::paintButtonLayers(QPaintEvent* event)
{
    ChildPainter::paintLayers(event);
    if (!m_button)
        return false;
    QPainter painter(m_button);
    // A disabled look goes into the buffer at any ratio, because paintButton passes steady as
    // false for it, so nothing is left to draw here.
    if (m_enabled) {
        const bool on = isOn() || blink;
        if (animationSpeed <= 0)
            m_shown = on;
        const Look look = (m_shown == on && on) ? steadyOnLook() : steadyOffLook();
        if (look.layer && look.layer->drawIntensity > 0) {
            const QImage image = look.layer->renderImage(look.frame);
            // Frames at another pixel ratio bypass the buffer, which is at 1.
            if (!image.isNull() && image.devicePixelRatio() != 1.0)
                look.layer->drawLayer(&painter, image, look.layer->pixmapOffset);
        }
    }
    drawTexts(&painter);
    return false;
}

bool ChildPainterButton::handleCommonEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        // Restarts the hover strip, so that each entry begins at its first frame.
        m_hoverFrame = 0;
        repaintOverlappingSiblings();
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        emitDragAndDrop(event);
        // Accepting comes after the emit, so it overrides an ignore() made by a handler.
        event->accept();
        return true;
    case QEvent::EnabledChange:
        scheduleRepaint();
        return false;
    case QEvent::DynamicPropertyChange: {
        auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
        if (change->propertyName() == "target" && m_button) {
            if (Dispatcher* dispatcher = findDispatcher(m_button)) {
                // The old connections go first, otherwise the button would stay bound to its
                // former target as well.
                dispatcher->disconnectObject(m_button);
                dispatcher->connectTarget(m_button, m_button->property("target").toString().toStdString());
            }
        }
        return false;
    }
    default:
        return false;
    }
}
