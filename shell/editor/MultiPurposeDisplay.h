#pragma once
// The editor's one-line information display: the name, value and unit of
// the parameter last moved (under its host name when the router routes it)
// and short messages of the shell. A text stays for the hide delay, then
// fades out over a second; in auto-hide mode the widget hides afterwards and
// says so, so the product can show something else in its place. Texts are
// shown only while enabled, which the controller clears during page switches.
// Editor thread only.
#include "gui/vxFrame.h"

#include <QTimeLine>
#include <QTimer>

class Router;
namespace noxPlugin {
class IDSPInterface;
}

class MultiPurposeDisplay : public vxFrame
{
    Q_OBJECT
    Q_PROPERTY(QString textFormat READ textFormat WRITE setTextFormat)
public:
    explicit MultiPurposeDisplay(QWidget* parent = nullptr);
    ~MultiPurposeDisplay() override;

    QString textFormat() const { return m_textFormat; }
    void setTextFormat(QString format);
    void showInfoText(QString text);

    bool displayEnabled() const { return m_enabled; }
    void setDisplayEnabled(bool enabled) { m_enabled = enabled; }
    bool autoHide() const { return m_autoHide; }
    void setAutoHide(bool on) { m_autoHide = on; }
    Router* router() const { return m_router; }
    QTimer& hideTimer() { return m_hideTimer; }
    QTimeLine& fadeTimeline() { return m_fadeTimeline; }
    QString shownText() const { return layer(0).text; }
    int shownIntensity() const { return layer(0).drawIntensity; }

signals:
    void showingInfoText(bool on);

public slots:
    void someValueChanged(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void onTimer();
    void onTimeLine(qreal value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void hideNow();

    QString m_textFormat;
    Router* m_router = nullptr;
    QTimer m_hideTimer;
    QTimeLine m_fadeTimeline;
    bool m_enabled = false;
    bool m_autoHide = false;
};
