#pragma once
// A plucked string: each note feeds an excitation read from a loaded sample
// (played at the Formant offset, like the body of the instrument) into a
// recirculating delay line tuned to the note's period, with a one-pole
// damping filter and a first-order all-pass in the loop. Inharmonic moves
// part of the integer delay into the all-pass, stretching the partials.
//
// Threads: construction, setData and idle on the non-audio side (idle tops
// up the delay-line cache); prepare, parameters, events and process on the
// audio thread, where delay lines move only through the cache's take and
// giveBack and nothing allocates or locks.
#include "engine/content/RealtimeBufferCache.h"
#include "engine/instruments/ContentHandOver.h"
#include "engine/instruments/SampleReader.h"
#include "engine/instruments/VoicedInstrument.h"
#include "platform/os/Random.h"

#include <string>

namespace Nox::T8 {

class SampleMap;

struct StringVoice
{
    int key = 0;
    bool released = false;
    const SampleMap* map = nullptr; // the item its excitation plays from
    SampleReader reader;
    float gain = 0.0f;
    float decay = 0.99999f;
    RealtimeBufferCache::Node* buffer = nullptr;
    bool askedForLine = false;
    int writeIndex = 0;
    int readIndex = 0;
    float feedbackGate = 0.0f;
    float allpassIn = 0.0f, allpassOut = 0.0f, allpassCoeff = 0.0f;
    float lowpassState = 0.0f, lowpassCoeff = 1.0f;
    float pitchStep = 0.0f;
    // The excitation's noise, drawn by this voice alone: the other voices'
    // draws never fall between its own, whatever the block length.
    platform::Random15 random;
    int seenChange = 0;
    // The integer delay of the last tuning (tests).
    int delay = 0;
    float allpassDelay = 0.0f;
};

class PhysicalModel : public VoicedInstrument
{
public:
    enum Parameter { kFormant, kDamping, kInharmonic, kContent, kParameterCount };
    static constexpr int kPublicParameters = 3;
    static constexpr int kWantedBuffers = 8;
    static constexpr float kHeldDecay = 0.99999f;
    static constexpr float kReleasedDecay = 0.999f;
    static constexpr float kKilledDecay = 0.99f;
    static const vxParameterInfo kTable[kParameterCount];

    PhysicalModel(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~PhysicalModel() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;
    // The pool takes a voice away for another owner: its buffer goes back.
    T8Voice* detachVoice(T8Voice* voice) override;
    // The pool ends a voice of this module: it dies away quickly.
    void freeVoice(T8Voice* voice, float* report) override;

    // Non-audio: plays `map` from the next block on (takes the reference).
    void installContent(SampleMap* map);

    static StringVoice& stateOf(T8Voice* voice) { return voice->stateAs<StringVoice>(); }
    RealtimeBufferCache& cache() { return m_cache; }
    int waitingItems() const { return m_content.waiting(); }

protected:
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;
    void beginBlock(int frames) override;

private:
    void startNote(int key, int velocity);
    // A string without a line takes one: at its start, and later only
    // when one is ready, so a waiting string asks the cache for more once.
    void takeLine(StringVoice& v);
    // Samples, at most `limit`, until a released string has fallen silent
    // and given its line back; `limit` when none does sooner.
    int samplesUntilALineIsFree(int limit);
    void tune(StringVoice& v);
    bool itemInUse(const T8ContentItem* item);
    void giveBufferBack(StringVoice& v);

    RealtimeBufferCache m_cache;
    ContentHandOver m_content;
    std::string m_contentPath;
    float m_invSampleRate = 1.0f / small_instruments::kDefaultRate;
    float m_formantSemis = 0.0f;
    float m_damping = 1.0f;
    float m_inharmonic = 0.0f;
    int m_changeCount = 0;
};

static_assert(fitsVoiceState<StringVoice>, "the string voice fits the voice record");

} // namespace Nox::T8
