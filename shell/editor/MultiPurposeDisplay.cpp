/*
 * Shows short texts at full intensity and then fades them out. A parameter change from the
 * dispatcher is formatted in someValueChanged and, like a direct message, goes through
 * showInfoText, which restarts the hide timer. The timer starts the fade, whose steps lower the
 * intensity of layer 0. In auto-hide mode the end of the fade, or a mouse press, hides the widget
 * and signals it.
 */
#include "shell/editor/MultiPurposeDisplay.h"

#include "gui/Dispatcher.h"
#include "gui/ValueText.h"
#include "shell/Router.h"

#include <QMouseEvent>
#include <QVariant>

namespace {

constexpr int kHideDelayMs = 3000;
constexpr int kFadeMs = 1000;
constexpr int kFullIntensity = 255;

void* pointerProperty(QObject* object, const char* name)
{
    const QVariant value = object->property(name);
    if (!value.isValid() || !value.canConvert<void*>())
        return nullptr;
    return value.value<void*>();
}

} // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent) : vxFrame(parent)
{
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kHideDelayMs);
    m_fadeTimeline.setDuration(kFadeMs);
    m_fadeTimeline.setLoopCount(1);
    connect(&m_hideTimer, &QTimer::timeout, this, &MultiPurposeDisplay::onTimer);
    connect(&m_fadeTimeline, &QTimeLine::valueChanged, this, &MultiPurposeDisplay::onTimeLine);

    // The nearest object in the parent chain with a dispatcher ends the walk; until then a router
    // found further up replaces one found earlier. The walk runs only here, so both properties
    // must be set before the display is constructed.
    for (QObject* object = this; object; object = object->parent()) {
        if (void* router = pointerProperty(object, "router"))
            m_router = static_cast<Router*>(router);
        if (void* found = pointerProperty(object, "dispatcher")) {
            auto* dispatcher = static_cast<Dispatcher*>(found);
            connect(dispatcher, SIGNAL(valueChanged(noxPlugin::IDSPInterface*, long, float)), this,
                    SLOT(someValueChanged(noxPlugin::IDSPInterface*, long)));
            connect(dispatcher, SIGNAL(displayValueRequested(noxPlugin::IDSPInterface*, long, float)), this,
                    SLOT(someValueChanged(noxPlugin::IDSPInterface*, long)));
            break;
        }
    }
}

MultiPurposeDisplay::~MultiPurposeDisplay() = default;

void MultiPurposeDisplay::setTextFormat(QString format)
{
    m_textFormat = format;
}

void MultiPurposeDisplay::someValueChanged(noxPlugin::IDSPInterface* dsp, long parameterIndex)
{
    if (!m_enabled || !dsp || parameterIndex < 0)
        return;
    const int index = static_cast<int>(parameterIndex);
    const vxParameterInfo* info = dsp->getParameterInfo(index);
    if (m_router) {
        // The host's record replaces the node's own only when the router knows the parameter; the
        // value is still read from the node.
        const int hostIndex = m_router->findParameter(dsp, index);
        if (hostIndex >= 0)
            info = m_router->getParameterInfo(hostIndex);
    }
    if (info)
        showInfoText(formatRecordText(info, m_textFormat, dsp->getParameter(index)));
}

void MultiPurposeDisplay::showInfoText(QString text)
{
    if (!m_enabled)
        return;
    if (m_autoHide) {
        emit showingInfoText(true);
        show();
    }
    // Starting a running timer begins the delay anew, and stopping the fade keeps its next step
    // from dimming the new text.
    m_hideTimer.start();
    m_fadeTimeline.stop();
    if (layer(0).drawIntensity != kFullIntensity) {
        layer(0).drawIntensity = kFullIntensity;
        scheduleRepaint();
    }
    if (layer(0).text != text) {
        layer(0).text = text;
        scheduleRepaint();
    }
}

void MultiPurposeDisplay::onTimer()
{
    m_fadeTimeline.start();
}

void MultiPurposeDisplay::onTimeLine(qreal value)
{
    // A quarter of the way through the fade this gives 191, at its end 0.
    const int intensity = int((1.0 - value) * kFullIntensity);
    if (layer(0).drawIntensity != intensity) {
        layer(0).drawIntensity = intensity;
        scheduleRepaint();
    }
    if (m_autoHide && value > 0.99)
        hideNow();
}

void MultiPurposeDisplay::hideNow()
{
    hide();
    emit showingInfoText(false);
}

void MultiPurposeDisplay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (m_autoHide)
        hideNow();
}
