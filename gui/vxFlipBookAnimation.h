#pragma once
// A frame that plays its first layer's film strip on a time line its owner
// starts (trigger lights and the like). GUI thread only.
#include "gui/vxFrame.h"

#include <QTimeLine>

class vxFlipBookAnimation : public vxFrame
{
    Q_OBJECT
    Q_PROPERTY(int duration READ duration WRITE setDuration)

public:
    explicit vxFlipBookAnimation(QWidget* parent = nullptr);
    ~vxFlipBookAnimation() override;

    int duration() const { return m_duration; }
    // Stores the duration; the owner copies it into the time line.
    virtual void setDuration(int ms);
    // The number of frames the strip holds (a stand-in image counts one).
    int frameCount() const;
    QTimeLine& timeLine() { return _timeline; }
    // What an owner does to play the strip once: the time line takes the
    // duration and the frames 0 to n - 1 and starts from 0. Nothing without
    // frames.
    void play();

public slots:
    void changeFrame(int frame);

private:
    int m_duration = 500;
    QTimeLine _timeline{1000};
};
