#pragma once
// "GraphicEQ": a ten-band octave graphic equaliser (31 Hz to 16 kHz, ±12 dB
// a band) with ±20 dB of output gain, built as a parallel bank of two-pole
// resonators fed with a differenced input plus a one-pole low path, each
// weighted and summed. A cut band also lowers its neighbours' weights, which
// evens out the interaction of the sliders. Each channel has its own bank.
//
// Threads: everything on the audio thread. The weights glide one per sample
// in a round robin that restarts with every block, so while they glide the
// output depends on how the stream is cut.
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

struct GraphicEqBank
{
    static constexpr int kBands = 10;
    static constexpr int kSlots = kBands + 1; // the bands and the output

    float x1 = 0.0f, x2 = 0.0f;
    float lp = 0.0f, kLow = 0.0f, gLow = 0.0f;
    float c1[kBands] = {}, c2[kBands] = {};
    float y1[kBands] = {}, y2[kBands] = {};
    float weight[kSlots] = {};
    float target[kSlots] = {};
    float norm[kSlots] = {};
    float kWeight = 0.0f;

    // The correction row of a rate (0..5).
    static int rateRow(float fs);
    // Clears the bank and computes the fixed coefficients for rate `fs`.
    void setup(float fs);
    void snapWeights();
    // Inputs, resonators and the low path back to rest.
    void clearStates();
    // The target of `slot` from the stored values of the eleven sliders.
    void setTarget(int slot, const float* values);
    void process(const float* input, float* output, int frames);
};

class GraphicEQ : public ToneEffect
{
public:
    static constexpr int kParameterCount = 11;
    static constexpr int kOutput = 10;
    static const vxParameterInfo kTable[kParameterCount];

    GraphicEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    const GraphicEqBank& bank(int channel) const { return m_banks[channel]; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // In silence past the tail the weights land on their targets and the
    // states come to rest, so the next sound starts with them, and nothing
    // is rendered.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    GraphicEqBank m_banks[2];
    bool m_settled = false;
};

} // namespace Nox::T8
