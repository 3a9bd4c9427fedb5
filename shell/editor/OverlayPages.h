#pragma once
// Overlay pages: pages that cover the whole page area and show, behind their
// own controls, a snapshot of the page that was open before, cross-fading
// into a blurred, desaturated copy of it made on a thread of its own.
#include "gui/Page.h"

#include <QImage>
#include <QThread>
#include <QTimeLine>

namespace noxPlugin {
class IDSPInterface;
}
class CFoundryController;

// Layer 1 holds the unaltered snapshot and fades out over layer 2, the
// blurred one.
class FullScreenPage : public Page
{
    Q_OBJECT
public:
    explicit FullScreenPage(QWidget* parent);
    ~FullScreenPage() override;

    QTimeLine& fadeTimeline() { return m_fadeTimeline; }

public slots:
    virtual void setBackground(QImage image);
    virtual void setUnalteredBackground(QImage image);
    virtual void onTimeLine(qreal value);

protected:
    void setLayerBackground(int layer, const QImage& image);

private:
    QTimeLine m_fadeTimeline;
};

// A page that binds to an engine node handed to it after creation.
class PageWithRootDSP : public Page
{
    Q_OBJECT
public:
    using Page::Page;
    virtual void setRootDSP(noxPlugin::IDSPInterface* dsp) = 0;
};

// Pages that want to know their controller; called right after creation.
class SetControllerInterface
{
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CFoundryController* controller) = 0;
};
Q_DECLARE_INTERFACE(SetControllerInterface, "SetControllerInterface")

// Pages that put off building their widgets while the editor has not been
// shown: an instance that no one looks at pays nothing for them. The
// controller has the page build before it draws it; the editor when it is
// first shown. Saved and restored state must not depend on the widgets.
class DeferredPageInterface
{
public:
    virtual ~DeferredPageInterface() = default;
    virtual bool widgetsBuilt() const = 0;
    virtual void buildWidgets() = 0;
};

// Runs once on its own copy of a snapshot and hands the blurred image back
// through a queued signal; deleted on its owner's thread once finished.
class BlurThread : public QThread
{
    Q_OBJECT
public:
    explicit BlurThread(const QImage& snapshot);
    ~BlurThread() override;

signals:
    void imageGenerated(QImage image);

protected:
    void run() override;

private:
    QImage m_snapshot;
    unsigned m_seed; // the local time of day in milliseconds
};

// Keeps a fifth of the saturation, blurs, and now and then (by the calling
// thread's generator) darkens the image with a diagonal or radial gradient.
QImage makeBlurredImage(QImage image);
// A 5 x 5 weighted average in place; only for 4-byte pixels read as ARGB.
void blurImage(QImage& image);
// The weight of a neighbour at (dx, dy), both in -2..2, and their normaliser.
int blurWeight(int dx, int dy);
int blurNormaliser();
