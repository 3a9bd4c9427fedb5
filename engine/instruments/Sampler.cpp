/*
 * Turns notes into voices that read one zone of a sample map through a ladder filter per channel.
 * setData loads a map on the non-audio side and offers it to m_content; beginBlock or the next
 * startVoice picks it up on the audio side. Each voice keeps the item it started with in
 * playingItem, which itemInUse searches so that a replaced map is held until its last voice ends.
 * The DetuneShapeSynth methods here supply the shared parameters and the sizing of voice states.
 */
#include "engine/instruments/Sampler.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/instruments/T8SynthTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

const vxParameterInfo kModuleRows[4] = {
    {0, "Detune", 0, 0.5f, "Detune", &vxTypes::percent, "Oscillator detune", 0, nullptr},
    {1, "Shape", 0, 0.0f, "Shape", &vxTypes::percent, "Saw to Square wave", 0, nullptr},
    {2, "Sub", 0, 0.0f, "Sub", &vxTypes::percent, "Sub-oscillator mix", 0, nullptr},
    {195, "Content", nox::fourcc("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Filter output below this, about -120 dB, counts as faded out.
constexpr float kEndLevel = 0.000001f;

} // namespace

Sampler::Sampler(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : DetuneShapeSynth(parent, streamInfo)
{
    setSynthParameterTable(kModuleRows, 4);
    // Called from this body because prepare reaches reserveVoiceStates, which is pure virtual
    // while the base is being constructed. The parameter table has to be set first.
    Sampler::prepare(streamInfo);
}

Sampler::~Sampler()
{
    // The voices read the items: end them first; the hand-over releases them.
    freeAllVoices();
}

bool DetuneShapeSynth::prepare(vxStreamInfo* info)
{
    T8Synth::prepare(info);
    // One state per voice the part may hold: the pool's limit (the part's
    // own MaxPoly may rise later, on the audio thread, where nothing grows).
    int capacity = voiceManager() ? voiceManager()->polyphonyLimit() : 64;
    reserveVoiceStates(std::clamp(capacity, 1, T8VoiceManager::kVoiceCount));
    // Pitch is kept as a natural logarithm of cycles per sample, so intervals can be added to it;
    // at 48000 Hz this is about -4.519.
    m_basePitch = std::log(523.25116f / sampleRate());
    applyStoredValues();
    return true;
}

void DetuneShapeSynth::setParameter(int index, float value)
{
    if (index >= kBase && index < kBase + kBlockRows) {
        T8Synth::setParameter(index, value);
        return;
    }
    if (index < 0 || index >= kTotalCount)
        return;
    // Cleaned before it is stored, so the stored, announced and cached values agree.
    value = saneNormalised(value, getParameterInfo(index));
    storeValue(index, value);
    notifyParameterChanged(index, value);
    if (index == kDetune)
        m_detune = value;
    else if (index == kShape)
        m_shape = value;
    else if (index == kSub)
        m_subSquared = value * value;
}

vxParameterType* DetuneShapeSynth::modMatrixParameterType(int index)
{
    // Indices 3, 8, 13 and so on, one in each group of five, get the destination list that
    // includes Detune.
    if (index >= 0 && index % 5 == 3)
        return &const_cast<synth_table::Types&>(synth_table::types()).destinationsWithDetune;
    return T8Synth::modMatrixParameterType(index);
}

float* DetuneShapeSynth::moduleModDestination(SynthVoice& voice, int destination)
{
    // The pointer leads into the voice's own state, so it is valid only while the voice holds that
    // state.
    return destination == kDestinationDetune && voice.big ? &voice.big->detune : nullptr;
}

// ---------------------------------------------------------------------------
// Content

bool Sampler::setData(int id, const void* data, int length)
{
    if (id != kContent)
        return T8Synth::setData(id, data, length);
    const std::string path = ContentHandOver::pathOf(data, length);
    if (path.empty())
        return false;
    // Setting the current path again does not load a second time.
    if (path == m_contentPath)
        return true;
    m_contentPath = path;
    T8ContentStore* store = patchContentStore();
    T8ContentItem* item = store ? store->load(path.c_str(), true, false) : nullptr;
    // load hands over a reference. An item of another type is released here, since installContent
    // takes over sample maps only.
    auto* map = dynamic_cast<SampleMap*>(item);
    if (!map) {
        if (item)
            item->release();
        return false;
    }
    installContent(map);
    return true;
}

void Sampler::installContent(SampleMap* item)
{
    if (!item)
        return;
    // The name is copied before the offer, because afterwards the item belongs to the hand-over.
    m_loadedName = item->name();
    m_content.offer(item);
}

const void* Sampler::getData(int id, int* length)
{
    if (id != kContent)
        return T8Synth::getData(id, length);
    int ignored = 0;
    if (!length)
        length = &ignored;
    if (m_loadedName.empty() && m_contentPath.empty()) {
        *length = 0;
        return nullptr;
    }
    // The loaded item's own name wins over the requested path. The length counts the closing null,
    // and the pointer lasts until the string is next changed.
    const std::string& name = m_loadedName.empty() ? m_contentPath : m_loadedName;
    *length = int(name.size() + 1);
    return name.c_str();
}

void Sampler::idle()
{
    T8Synth::idle();
    m_content.idle();
}

const SampleMap* Sampler::currentItem() const
{
    // The cast holds because installContent, which takes a SampleMap, is the one place that offers
    // items.
    return static_cast<const SampleMap*>(m_content.current());
}

bool Sampler::itemInUse(const T8ContentItem* item)
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        const SynthVoice& v = synthVoice(voice);
        if (v.big && static_cast<const SamplerVoiceState*>(v.big)->playingItem == item)
            return true;
    }
    return false;
}

void Sampler::beginBlock()
{
    m_content.beginBlock(patchContentStore(), [this](const T8ContentItem* item) { return itemInUse(item); });
}

// ---------------------------------------------------------------------------
// Voices

bool Sampler::startVoice(const SynthNoteEvent& event, bool glide)
{
    // Content set just before this note's block plays from this note on.
    m_content.takeIncoming();
    const SampleMap* current = currentItem();
    // Checked before a voice is taken, so a note without content costs no voice.
    if (!current)
        return false;
    T8Voice* voice = startSynthVoice(event, glide);
    if (!voice)
        return false;
    auto& state = static_cast<SamplerVoiceState&>(*synthVoice(voice).big);
    state.playingItem = current;
    // Note 120 with a transpose of 12 is held at key 127.
    const int key = std::clamp(event.note + event.transposeSemitones, 0, 127);
    const SampleZone* zone = current->zoneFor(key, event.velocity);
    // Without a zone the note still counts as started, but the cleared playingItem makes
    // renderVoice end the voice at its first block.
    if (!zone || !zone->sample) {
        state.playingItem = nullptr;
        return true;
    }
    // A root of 0 or less means key 60; key 67 then plays 7 semitones up before offset and tuning
    // are added.
    const int root = zone->rootKey <= 0 ? 60 : zone->rootKey;
    const float semitones = float(key - root) + event.semitoneOffset + zone->tuning;
    // If this fails the reader is silent and already ended, so renderVoice can finish the voice.
    state.reader.start(zone->sample, semitones, 1.0f / sampleRate());
    // Cleared so that no filter state from earlier use sounds in this note.
    state.filter[0] = LadderChannel();
    state.filter[1] = LadderChannel();
    return true;
}

void Sampler::filterCoefficients(float omega, float resonance, float& g, float& k)
{
    float a = 0.278f * omega;
    a = a * (0.426f * a + 1.0f);
    // The cap keeps 1 - a positive, so k cannot turn negative for resonance 0..1, and g stays
    // below 1. For omega 1, a is about 0.311, g about 0.482 and k about 1.84 at full resonance.
    a = std::min(a, 0.99f);
    g = a * (1.0f + 0.8f * (1.0f - a));
    const float c = (a - 0.366f) * (a - 0.366f);
    k = ((20.0f * c + 7.0f) * c + 2.5f) * 1.0576f * resonance * (1.0f - a);
}

bool Sampler::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    SynthVoice& v = synthVoice(voice);
    auto& state = static_cast<SamplerVoiceState&>(*v.big);
    if (!state.playingItem)
        return false;
    float outLeft = 0.0f, outRight = 0.0f;
    for (int i = 0; i < frames; ++i) {
        // The countdown lives in the voice, so control ticks keep their spacing across block
        // borders.
        if (--v.controlCountdown <= 0) {
            v.controlCountdown = kControlBlock;
            // The tick comes first, so the coefficients use the cutoff and resonance it leaves
            // behind.
            controlTick(voice, v);
            filterCoefficients(v.cutoff, v.resonance, state.g, state.k);
        }
        float l, r;
        state.reader.read(l, r);
        outLeft = state.filter[0].run(l, state.g, state.k);
        outRight = state.filter[1].run(r, state.g, state.k);
        // Voices add to the buffers; the gains move in a straight line between control ticks.
        left[i] += outLeft * v.gainLeft;
        right[i] += outRight * v.gainRight;
        v.gainLeft += v.gainStepLeft;
        v.gainRight += v.gainStepRight;
    }
    // After the sample ends the filter may still ring, so the voice lasts until its final output
    // of a block, before gain, has faded.
    if (state.reader.ended() && std::fabs(outLeft) + std::fabs(outRight) < kEndLevel)
        return false;
    return state.ampEnv.stage < EnvelopeState::kFinished;
}

} // namespace Nox::T8
