/*
 * Runs the common part of instruments that play through voices: it joins the voice state of the
 * patch above, passes stored parameters on and drives each block. process calls beginBlock, then
 * renderVoice for the voices on the user list, then endBlock; a voice whose renderVoice returns
 * false is taken off the list and given back.
 */
#include "engine/instruments/VoicedInstrument.h"

#include "engine/core/Part.h"
#include "engine/core/Patch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

// Folds a phase into -1 to 1, with 0 for a value that is not finite: 5.5 loses three cycles of 2
// and becomes -0.5.
float small_instruments::foldPhaseFar(float p)
{
    if (!std::isfinite(p))
        return 0.0f;
    // Whole cycles at once, then the last step by hand against rounding.
    p -= 2.0f * std::floor((p + 1.0f) * 0.5f);
    while (p > 1.0f)
        p -= 2.0f;
    while (p < -1.0f)
        p += 2.0f;
    return p;
}

float small_instruments::eventFloat(const unsigned char* event, int at)
{
    float v = 0.0f;
    std::memcpy(&v, event + at, sizeof v);
    return std::isfinite(v) ? v : 0.0f;
}

VoicedInstrument::VoicedInstrument(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    m_patch = patchAbove(parent);
    if (m_patch)
        T8VoiceUser::init(m_patch->voiceState());
    if (streamInfo && streamInfo->sampleRate > 0.0f && std::isfinite(streamInfo->sampleRate))
        m_sampleRate = streamInfo->sampleRate;
}

VoicedInstrument::~VoicedInstrument()
{
    freeAllVoices();
}

bool VoicedInstrument::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    freeAllVoices();
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    const int count = getParameterCount(true);
    for (int i = 0; i < count; ++i)
        setParameter(i, loadValue(i));
    return true;
}

// The caller's value is replaced by the sanitised one; false means the index was out of range and
// nothing was stored.
bool VoicedInstrument::storeParameter(int index, float& value)
{
    if (index < 0 || index >= getParameterCount(true))
        return false;
    value = saneNormalised(value, getParameterInfo(index));
    storeValue(index, value);
    notifyParameterChanged(index, value);
    return true;
}

void VoicedInstrument::reportVoice(const T8Voice* voice, float* report)
{
    if (report) {
        report[0] = voice->getLevel();
        report[1] = voice->getAge();
    }
}

// A voice that is no longer on the list is not returned a second time.
void VoicedInstrument::endVoice(T8Voice* voice)
{
    if (removeFromUserList(voice))
        returnVoice(voice);
}

void VoicedInstrument::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    beginBlock(frames);
    float* left = buffers && buffers[0] ? buffers[0] + offset : nullptr;
    float* right = buffers && buffers[1] ? buffers[1] + offset : nullptr;
    if (voices() && left && right) {
        // The voices all render into the same two buffers, so old content is cleared once, before
        // the flag that marks it is dropped below.
        if (flags && (*flags & kProcessNoOutput)) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        if (flags)
            *flags &= ~(2u | unsigned(kProcessNoOutput));
        for (T8Voice* voice = voices(); voice;) {
            // Read before rendering, because endVoice takes the voice off the list.
            T8Voice* following = voice->nextInUser;
            if (!renderVoice(voice, left, right, frames))
                endVoice(voice);
            voice = following;
        }
    }
    endBlock();
}

} // namespace Nox::T8
