#pragma once
// The audio stream and host transport of one plug-in instance. The shell owns
// and fills it; every engine node keeps a pointer and reads it per block.
#include "engine/core/DSPInterfaces.h"
#include "engine/core/InterfaceComponent.h"

class vxStreamInfo : public nox::CInterfaceComponent, public noxPlugin::IStreamInfoInterface
{
public:
    static constexpr int kInterfaceId = 1;

    vxStreamInfo() : nox::CInterfaceComponent(kInterfaceId) {}
    ~vxStreamInfo() override;

    vxStreamInfo(const vxStreamInfo&) = delete;
    vxStreamInfo& operator=(const vxStreamInfo&) = delete;

    // Stores the tempo and recomputes the per-sample step; true when it changed.
    virtual bool setTempo(const double* tempo);
    // Moves the position on by `frames` samples; answers the new position.
    virtual double advance(int frames);

    virtual float getSampleRate() const { return sampleRate; }
    // Follows with setTempo so the step matches the new rate.
    virtual void setSampleRate(const float* rate);
    virtual int getMaxBlockSize() const { return maxBlockSize; }
    virtual void setMaxBlockSize(const int* v) { maxBlockSize = *v; }
    virtual int getInputChannels() const { return inputChannels; }
    virtual void setInputChannels(const int* v) { inputChannels = *v; }
    virtual int getOutputChannels() const { return outputChannels; }
    virtual void setOutputChannels(const int* v) { outputChannels = *v; }
    virtual double getPosition() const { return position; }
    virtual void setPosition(const double* v) { position = *v; }
    virtual double getBarOffset() const { return barOffset; }
    virtual void setBarOffset(const double* v) { barOffset = *v; }
    virtual double getBarLength() const { return barLength; }
    virtual void setBarLength(const double* v) { barLength = *v; }
    virtual double getTempo() const { return tempo; }
    // Plain store: the step keeps its old value.
    virtual void setTempoValue(const double* v) { tempo = *v; }
    virtual double getPositionStep() const { return positionStep; }
    virtual void setPositionStep(const double* v) { positionStep = *v; }
    virtual double getSamplesPerBeat() const { return samplesPerBeat; }
    virtual void setSamplesPerBeat(const double* v) { samplesPerBeat = *v; }
    virtual bool isPlaying() const { return playing != 0; }
    virtual void setPlaying(const unsigned char* v) { playing = *v; }
    virtual float* getBuffer1() const { return buffer1; }
    virtual float* getBuffer2() const { return buffer2; }
    virtual bool isOffline() const { return offline != 0; }
    virtual void setOffline(const unsigned char* v) { offline = *v; }

    float sampleRate = 44100.0f;
    int maxBlockSize = 8192;
    int inputChannels = 2;
    int outputChannels = 2;
    double position = 0.0;   // quarter notes
    double barOffset = 0.0;  // quarter notes between the host's bar grid and ours
    double barLength = 4.0;  // quarter notes per bar
    double tempo = 120.0;    // beats per minute
    double positionStep = 2.0 / 44100.0; // quarter notes per sample
    double samplesPerBeat = 22050.0;
    unsigned char playing = 0;
    unsigned char offline = 0;
    float* buffer1 = nullptr;
    float* buffer2 = nullptr;
};
