#pragma once
// "SurroundParametricEQ": the eight-band parametric equaliser applied alike
// to the five main channels of a surround bus (left, right, left surround,
// right surround, centre); the low-frequency channel and any above it pass
// untouched. No meters and no twin.
//
// Threads: as ParametricEQBase.
#include "engine/fx-tone/ParametricEQBase.h"

namespace Nox::T8 {

class SurroundParametricEQ : public ParametricEQBase
{
public:
    static constexpr int kChannels = 5;

    SurroundParametricEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

protected:
    int renderedChannels() const override { return kChannels; }
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;
};

} // namespace Nox::T8
