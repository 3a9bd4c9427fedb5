#pragma once
// Up to four harmony voices over a monophonic vocal. Each voice tracks the
// input with an AutoTuneVoice and sings at an interval of its own mode:
// a scale step, a chromatic interval, a fixed note, a tone of the chord
// the MIDI input holds, or that chord's root. Each has level, pan, formant
// and a delay; the harmony sum may pass a three-band equaliser.
//
// Threads: parameters, events, prepare and process on the audio thread.
// getData and getParameterInfo may come from an editor: they read only
// atomics and the stored values.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/Biquad.h"
#include "engine/instruments/AutoTuneCorrection.h"
#include "engine/instruments/AutoTuneInput.h"
#include "engine/instruments/AutoTuneVoice.h"
#include "engine/instruments/CurrentOrLastTriad.h"

#include <atomic>
#include <memory>

namespace Nox::T8 {

class VocalHarmonizer : public T8Effect, public AutoTuneVoiceUser
{
public:
    enum Parameter
    {
        kRange,
        kKey,
        kScale,
        kTimeHumanize,
        kTuneHumanize,
        kSmooth,
        kReference,
        kSync,
        kRootOctSplit,
        kLeadVol,
        kHarmVol,
        kOn1,
        kMode1 = kOn1 + 4,
        kNote1 = kMode1 + 4,
        kVol1 = kNote1 + 4,
        kPan1 = kVol1 + 4,
        kFormant1 = kPan1 + 4,
        kDelay1 = kFormant1 + 4,
        kEQOn = kDelay1 + 4,
        kEQHigh,
        kEQHighF,
        kEQMid,
        kEQMidF,
        kEQLow,
        kEQLowF,
        kParameterCount
    };
    enum Mode
    {
        kScaleMode,
        kChromaMode,
        kFixedMode,
        kTriadMode,
        kRootMode,
        kRootScaleMode,
        kModeCount
    };
    static constexpr int kVoices = 4;
    static constexpr int kDataText = nox::fourcc("txTg");
    static constexpr int kDataTune = nox::fourcc("tune");
    static const vxParameterInfo kTable[kParameterCount];

    VocalHarmonizer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override { return m_tail; }

    float targetNote(int voiceIndex, bool voiced, float frequency, float elapsedMs) override;

    // The semitones voice i sings above a pitch of `semitones` (A at
    // multiples of 12) before smoothing.
    float intervalFor(int voiceIndex, float frequency) const;
    float noteValue(int voiceIndex) const { return m_lanes[voiceIndex].note; }
    int outputDelay(int voiceIndex) const { return m_lanes[voiceIndex].delay; }
    int currentTap(int voiceIndex) const { return m_lanes[voiceIndex].tap; }
    const CurrentOrLastTriad& chord() const { return m_chord; }

private:
    struct Lane
    {
        int mode = kScaleMode;
        float note = 0.0f;
        float applied = 0.0f;
        float voicedMs = 0.0f;
        float gainL = 0.0f, gainR = 0.0f;
        int delay = 0;
        float delayBeats = -1.0f; // synced length in beats; below 0 free
        std::unique_ptr<float[]> line;
        int lineLength = 0;
        int write = 0;
        int tap = 0;
        int previousTap = 0;
        float crossfade = 0.0f;
    };
    struct Band
    {
        float gain = 1.0f, gainTarget = 1.0f;
        float frequency = 1000.0f, frequencyTarget = 1000.0f;
        PeakingBiquad left, right;
    };

    void applyRange();
    void applyVoiceGains(int voice);
    void applyDelay(int voice);
    int syncedDelay(float beats) const;
    vxParameterType* noteType(int mode) const;
    void refreshChord();
    void updateBands();
    void clearBandStates();
    static void flushStates(PeakingBiquad& section);

    EffectRecords m_records;
    AutoTuneVoice m_voices[kVoices];
    AutoTuneInputStage m_input;
    Lane m_lanes[kVoices];
    CurrentOrLastTriad m_chord;
    std::atomic<int> m_chordIndex{-1};
    char m_chordText[CurrentOrLastTriad::kNameSize] = {};
    std::atomic<float> m_display{0.0f};
    float m_tuneReply = 0.5f;
    int m_range = 2;
    bool m_rangeChanged = true;
    int m_key = 0;
    int m_scale = 1;
    int m_split = 7;
    float m_reference = 440.0f;
    RetuneTimes m_times;
    bool m_sync = true;
    double m_samplesPerBeat = 22050.0;
    Glide m_lead, m_harmony, m_eqOn;
    Band m_bands[3];
    int m_bandCountdown = 1;
    int m_bandPeriod = 44;
    int m_tail = 0;
};

} // namespace Nox::T8
