/*
 * Plays a film strip by letting a time line choose the drawn frame: play() sets duration and
 * range, and each frameChanged signal reaches changeFrame, which moves the position and asks for a
 * repaint.
 */
#include "gui/vxFlipBookAnimation.h"

#include "gui/ChildPainterButton.h"

vxFlipBookAnimation::vxFlipBookAnimation(QWidget* parent) : vxFrame(parent)
{
    m_duration = 500;
    ZOKA_CHECK_CONNECT(connect(&_timeline, &QTimeLine::frameChanged, this, &vxFlipBookAnimation::changeFrame));
}

vxFlipBookAnimation::~vxFlipBookAnimation()
{
    _timeline.stop();
}

void vxFlipBookAnimation::setDuration(int ms)
{
    m_duration = ms;
}

int vxFlipBookAnimation::frameCount() const
{
    const RenderData& first = layer(0);
    return first.fakePixmap ? 1 : static_cast<int>(first.frames.size());
}

void vxFlipBookAnimation::play()
{
    const int n = frameCount();
    if (n <= 0)
        return;
    // QTimeLine refuses to start while running, so stopping first lets a second call restart the
    // strip.
    _timeline.stop();
    _timeline.setDuration(m_duration);
    // Frames count from 0: a strip of 5 runs from 0 to 4.
    _timeline.setFrameRange(0, n - 1);
    _timeline.start();
    _timeline.setCurrentTime(0);
}

void vxFlipBookAnimation::changeFrame(int frame)
{
    // A time line over a range the strip does not hold moves nothing.
    if (frame != m_position && frame >= 0 && frame < frameCount())
        setPositionWithoutValue(frame);
    scheduleRepaint();
}
