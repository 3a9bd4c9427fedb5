#pragma once
// The frame every tone effect stands on, over engine/core's effect base and
// its shared parts (EffectFrame: the silence-and-tail rule, the glide,
// per-instance records, the synced-rate list, the channel groups).
//
// What the frame fixes for every module of this library:
// - setParameter: an index outside the table is ignored; a value outside
//   0..1 is limited to it, a non-finite one takes the record's default;
//   the value is stored, the module derives from it (parameterChanged), and
//   observers hear of it.
// - process: a block of 0 frames changes nothing. With input (flag 1 clear)
//   the buffers hold it and are processed in place; a block rendered while
//   flags 1 and 4 are both set (a tail, a pending change) first zeroes the
//   channels the flags name and those the module renders; a rendered block
//   clears the flags 2 and 4. Once the tail has run out and no work is
//   pending, the module sets flag 2 and leaves buffers and flags 1 and 4
//   as they were. Blocks longer than the prepared maximum are rendered in
//   pieces no longer than it.
// - A rendered block leaves no subnormal sample in the channels the module
//   renders; when its input or its output held a non-finite sample, the
//   module's states are cleared (clearState) after it, so the next block is
//   finite again.
// - prepare without stream information keeps the rate and the maximum
//   block and resets the module.
//
// Threads: construction and prepare on the side that builds the module (may
// allocate); setParameter and process on the audio thread (no allocation,
// no lock). Module data requests (curves, meters) come from an editor's
// thread; each module says what it reads there.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/Part.h"

namespace Nox::T8 {

class ToneEffect : public T8Effect
{
public:
    ToneEffect(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    // Takes the rate (T8Effect) and the maximum block; derived modules call
    // it first in their own prepare.
    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) final;

    // The longest piece process hands renderBlock (0: no limit yet).
    int maxBlock() const { return m_maxBlock; }

protected:
    // Derives working values from the stored value of `index` (in range).
    virtual void parameterChanged(int index) = 0;
    // Channels renderBlock reads and writes.
    virtual int renderedChannels() const = 0;
    // Work that must run although the tail has run out (a change not yet
    // taken up, a glide).
    virtual bool workPending() const { return false; }
    // Called for every block past the tail, before workPending is asked;
    // `frames` is the block's length, so state that runs on through silence
    // (a free LFO, a recovering gain) can advance in closed form.
    virtual void tailEnded(int frames) { (void)frames; }
    // Flags to add to a block about to be rendered (the input-silent flag
    // tells a tail from a block with input).
    virtual void renderingFlags(unsigned* flags) { (void)flags; }
    // Renders `frames` (1..maxBlock) in place from `offset`.
    virtual void renderBlock(float** buffers, int frames, int offset) = 0;
    // Clears the states a non-finite sample may have reached, on the audio
    // thread: it allocates nothing. By default prepare without a stream,
    // which keeps rate, buffers and parameters; a module whose prepare
    // would lose data (a recording) clears less.
    virtual void clearState() { prepare(nullptr); }
    // True for a module that limits every input sample itself, infinities
    // and NaN included, so bad input never reaches its states.
    virtual bool limitsInput() const { return false; }

    // Calls parameterChanged for every stored value in index order.
    void deriveAll();

private:
    int m_maxBlock = 0;
};

} // namespace Nox::T8
