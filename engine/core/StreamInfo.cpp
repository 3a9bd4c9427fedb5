#include "engine/core/StreamInfo.h"

vxStreamInfo::~vxStreamInfo()
{
    delete[] buffer1;
    delete[] buffer2;
}

bool vxStreamInfo::setTempo(const double* newTempo)
{
    const bool changed = *newTempo != tempo;
    tempo = *newTempo;
    // A rate or tempo of zero would make the step infinite: keep the last one.
    if (tempo > 0.0 && sampleRate > 0.0f) {
        positionStep = tempo / 60.0 / sampleRate;
        samplesPerBeat = 1.0 / positionStep;
    }
    return changed;
}

double vxStreamInfo::advance(int frames)
{
    position += frames * positionStep;
    return position;
}

void vxStreamInfo::setSampleRate(const float* rate)
{
    sampleRate = *rate;
    const double current = tempo;
    setTempo(&current);
}
