#pragma once
// What the slice player and the time-stretching player share: the types of
// the parameters their tables hold alike, the record flags they use, the
// frames a sample really holds, their records, the release of a voice's
// envelopes, the answer of their text data items, the cutoff glide and the
// sample hand-over at a block's start.
//
// Threads: the types and answers are read from any thread; the block-start
// helpers run on the audio thread and neither allocate nor lock.
#include "engine/content/Sample.h"
#include "engine/core/Envelope.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Voices.h"
#include "engine/instruments/ContentHandOver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Nox::T8::sample_players {

inline vxParameterTypeInt pitchType("%+d", "semi", -24, 48);
inline vxParameterTypeFloat fineType("%+.0f", "cent", -100.0f, 100.0f);
inline vxParameterTypeInt bendType("%d", "semi", 0, 12);
inline vxParameterTypeInt polyphonyType("%d", "voices", 1, 15);
inline vxParameterTypeString filterModeType("LP|BP|HP|EQ");
inline vxParameterTypeExp cutoffType("%.0f", "Hz", 20.0f, 40000.0f);
inline vxParameterTypeSquared holdType("%.1f", "ms", 0.0f, 500.0f);
inline T8EnvelopeTime time30(30.0f);
inline vxParameterTypeFloat tempoType("%.2f", "bpm", 0.0f, 1000.0f);

constexpr std::int32_t kTextHint = nox::fourcc("text");
constexpr std::int32_t kStepped = vxParameterInfo::kStepped;
constexpr std::int32_t kSteppedFixed = vxParameterInfo::kStepped | vxParameterInfo::kNotAutomatable;

inline int indexOf(const vxParameterInfo& row, float x) { return row.type ? row.type->toIndex(x) : 0; }

// The frames a sample's data really hold (mono or stereo frames).
inline std::int32_t heldFrames(const Sample& sample)
{
    const int bytes = Sample::bytesPerValue(sample.format);
    const int channels = sample.channels == 2 ? 2 : 1;
    if (bytes <= 0)
        return 0;
    return std::min<std::int32_t>(sample.frames, std::int32_t(sample.size() / std::uint32_t(bytes * channels)));
}

// A record of the instance's copy of the table; null outside it.
inline const vxParameterInfo* recordAt(const std::vector<vxParameterInfo>& records, int index)
{
    return index >= 0 && std::size_t(index) < records.size() ? &records[std::size_t(index)] : nullptr;
}

// A voice's envelopes as it is let go: the filter's releases unless it is
// a one-shot; the amplitude's releases likewise, or with `hard` takes the
// fast fade.
inline void releaseEnvelopes(EnvelopeState& filter, EnvelopeState& amp, bool hard)
{
    if (filter.stage < 4 && !filter.oneShot)
        filter.enterStage(4);
    if (hard) {
        if (amp.stage < 5)
            amp.enterStage(5);
    } else if (amp.stage < 4 && !amp.oneShot) {
        amp.enterStage(4);
    }
}

// Where a data request's length goes: 0 until an answer sets it; with no
// place given, into `spare`.
inline int* answerLength(int* length, int& spare)
{
    int* out = length ? length : &spare;
    *out = 0;
    return out;
}

// A text item's answer: its bytes and the closing zero; null for no text.
inline const void* textAnswer(const std::string& text, int* length)
{
    if (text.empty())
        return nullptr;
    *length = int(text.size() + 1);
    return text.c_str();
}

// The cutoff moves towards its target by at most `step` a block.
inline void glideCutoff(float& now, float target, float step)
{
    if (now < target)
        now = std::min(target, now + step);
    else
        now = std::max(target, now - step);
}

// Block start: a replaced sample goes back once no voice from `voices` on
// plays it (`sampleOf(voice)`), then a waiting one is taken.
template <class SampleOf>
void handBackUnplayed(ContentHandOver& content, T8ContentStore* store, T8Voice* voices, SampleOf&& sampleOf)
{
    content.beginBlock(store, [&](const T8ContentItem* item) {
        for (T8Voice* voice = voices; voice; voice = voice->nextInUser)
            if (sampleOf(voice) == item)
                return true;
        return false;
    });
}

// The sample the voices play from now on: a waiting one is taken; none
// while the player is unloaded.
inline const Sample* takeCurrent(ContentHandOver& content, const std::atomic<bool>& unloaded)
{
    content.takeIncoming();
    return unloaded.load(std::memory_order_acquire) ? nullptr : static_cast<const Sample*>(content.current());
}

} // namespace Nox::T8::sample_players
