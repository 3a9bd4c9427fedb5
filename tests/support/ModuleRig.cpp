/*
 * Builds a one-part patch around a single module, then plays the patch's role by cutting each
 * block at the queued MIDI and calling the module piece by piece. Audio goes through work buffers
 * that the module renders in place; the result is copied out only if the process flags say
 * something was rendered. The sample clock and the stream position advance together, and the event
 * tap compares the position with its value at the start of the piece to date what a MIDI part
 * sends. Preparing sizes the buffers and rewinds the clock, so it has to come before any block, as
 * the constructor ensures.
 */
#include "support/ModuleRig.h"

#include "support/EventCheck.h"

#include "engine/core/Part.h"
#include "engine/core/StreamManager.h"
#include "engine/modules/EngineModules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testsupport {

using namespace Nox::T8;

namespace {
// Recording stops once the reserved room is full, so a very busy run loses its later events rather
// than reallocating.
constexpr size_t kSentCapacity = 1 << 16;
constexpr unsigned kTransportStopped = 2;
constexpr unsigned kTransportStarted = 4;
} // namespace

ModuleRig::ModuleRig(const std::string& typeName, float sampleRate, int maxBlock)
{
    registerEngineModules();
    m_info.outputChannels = 2;
    m_info.inputChannels = 2;
    m_info.sampleRate = sampleRate;
    m_info.maxBlockSize = maxBlock;
    const double tempo = 120.0;
    m_info.setTempo(&tempo);
    m_instance = std::make_unique<T8Instance>(nullptr, &m_info);
    const std::string xml = "<T8Patch Version=\"1.0\" id=\"patch\"><T8Part Type=\"" + typeName +
                            "\" Name=\"Part\" id=\"part\"/></T8Patch>";
    m_patch = m_instance->createPatch(xml.c_str(), static_cast<int>(xml.size()));
    // Started, the instance owns it; the rig drives its part directly.
    m_instance->startPatch(m_patch);
    if (m_patch && m_patch->getPartCount() == 1)
        m_module = m_patch->getPart(0);
    // A type the registry doesn't find keeps the default category from the class.
    if (const ModuleTypeEntry* type = findModuleType(typeName.c_str()))
        m_category = type->category;
    m_sent.reserve(kSentCapacity);
    prepare(sampleRate, maxBlock);
    setMidiPartEventTap(this);
}

ModuleRig::~ModuleRig()
{
    setMidiPartEventTap(nullptr);
}

bool ModuleRig::takesAudio() const
{
    return m_category == kCategoryAudioWithMidi || m_category == kCategoryAudio;
}

bool ModuleRig::makesAudio() const
{
    // Relies on the order of the category constants: every category from the instrument one upward
    // counts as making audio.
    return m_category >= kCategoryInstrument;
}

bool ModuleRig::takesMidi() const
{
    return categoryTakesMidi(m_category);
}

void ModuleRig::prepare(float sampleRate, int maxBlock)
{
    m_info.sampleRate = sampleRate;
    m_info.maxBlockSize = maxBlock;
    const double tempo = m_info.tempo;
    m_info.setTempo(&tempo);
    m_info.position = 0.0;
    m_maxBlock = maxBlock;
    for (int c = 0; c < kChannels; ++c) {
        m_work[c].assign(static_cast<size_t>(maxBlock), 0.0f);
        m_out[c].assign(static_cast<size_t>(maxBlock), 0.0f);
        // The pointers are taken again after each assign, because growing a vector can move its
        // storage.
        m_workPointers[c] = m_work[c].data();
    }
    for (int c = 0; c < 2; ++c) {
        m_host[c].assign(static_cast<size_t>(maxBlock), 0.0f);
        m_hostPointers[c] = m_host[c].data();
    }
    m_instance->prepare(&m_info);
    if (m_patch) {
        m_patch->prepare(&m_info);
        // An empty block hands the part its list item and takes pending work.
        unsigned flags = 0;
        m_patch->process(nullptr, nullptr, 0, &flags, 0);
    }
    // Comes last so that the clock starts at 0 and anything recorded while preparing is dropped.
    rewind();
}

void ModuleRig::prepareModule()
{
    if (m_module)
        m_module->prepare(&m_info);
}

void ModuleRig::reset()
{
    if (m_module)
        m_module->prepare(nullptr);
}

void ModuleRig::setTransport(bool playing, double tempo)
{
    m_info.setTempo(&tempo);
    const bool was = m_info.playing != 0;
    m_info.playing = playing ? 1 : 0;
    // The module is told only when the playing state flips; a call that changes just the tempo
    // updates the stream information alone.
    if (m_module && was != playing)
        m_module->transportChanged(static_cast<int>(playing ? kTransportStarted : kTransportStopped), 0.0f);
}

void ModuleRig::rewind()
{
    m_now = 0;
    m_info.position = 0.0;
    clearMidi();
    clearSent();
}

void ModuleRig::queueMidi(long long at, unsigned char status, unsigned char data1, unsigned char data2)
{
    const Queued q{at, {status, data1, data2, 0}};
    // The search starts at the first undelivered message, so a time already past lands there and
    // is handled at the start of the next piece. Taking the upper bound keeps equal times in
    // queueing order.
    const auto place = std::upper_bound(m_midi.begin() + static_cast<long>(m_nextMidi), m_midi.end(), at,
                                        [](long long t, const Queued& e) { return t < e.at; });
    m_midi.insert(place, q);
}

void ModuleRig::clearMidi()
{
    m_midi.clear();
    m_nextMidi = 0;
}

void ModuleRig::processBlock(const float* const* input, int inputChannels, int frames)
{
    // A longer request is cut to the prepared maximum, and the clock then moves by the shortened
    // length.
    frames = std::clamp(frames, 0, m_maxBlock);
    if (!m_module)
        return;
    inputChannels = input ? std::clamp(inputChannels, 0, kChannels) : 0;
    for (int c = 0; c < kChannels; ++c)
        m_inputPointers[c] = c < inputChannels ? input[c] : nullptr;
    // The host's input reaches the engine as the block's context, with its
    // channel count in the stream information.
    void* context = inputChannels > 0 ? const_cast<const float**>(m_inputPointers) : nullptr;
    m_info.inputChannels = inputChannels;
    m_instance->streamManager()->beginBlock(context, m_hostPointers, frames, 0, m_info.inputChannels);

    // Starts out as no input and no output; unless the no-output flag has been cleared by the end
    // of the block, the block counts as silence.
    unsigned flags = kProcessNoInput | 2u | kProcessNoOutput;
    for (int c = 0; c < kChannels; ++c)
        std::fill(m_work[c].begin(), m_work[c].begin() + frames, 0.0f);
    if (takesAudio() && inputChannels > 0) {
        for (int c = 0; c < inputChannels; ++c)
            std::copy(input[c], input[c] + frames, m_work[c].begin());
        flags &= ~static_cast<unsigned>(kProcessNoInput);
        if (inputChannels > 2)
            flags = withProcessChannels(flags, inputChannels);
    }

    int position = 0;
    // With the clock at 1000, 256 frames and a message at 1100, the pieces are 0 to 100 and 100 to
    // 256, with the message handled between them. One at 1256 waits for the next block. The second
    // condition lets an empty block through once, so due messages and pending work still reach the
    // module.
    while (position < frames || (frames == 0 && position == 0)) {
        m_pieceStart = m_now + position;
        m_pieceStartPosition = m_info.position;
        while (m_nextMidi < m_midi.size() && m_midi[m_nextMidi].at <= m_now + position) {
            if (m_throughPatch && m_patch)
                m_patch->handleEvent(m_midi[m_nextMidi].bytes, 0, true);
            else
                m_module->handleEvent(m_midi[m_nextMidi].bytes, 0, true);
            ++m_nextMidi;
        }
        int until = frames;
        if (m_nextMidi < m_midi.size())
            until = static_cast<int>(std::min<long long>(frames, m_midi[m_nextMidi].at - m_now));
        // The buffer pointers stay at the block's start; the last argument gives the piece's
        // offset into them. The flags carry over from one piece to the next.
        m_module->process(context, m_workPointers, until - position, &flags, position);
        m_info.advance(until - position);
        position = until;
        if (frames == 0)
            break;
    }

    const bool rendered = !(flags & kProcessNoOutput);
    const int channels = rendered ? processChannelCount(flags) : 0;
    for (int c = 0; c < kChannels; ++c) {
        if (c < channels)
            std::copy(m_work[c].begin(), m_work[c].begin() + frames, m_out[c].begin());
        else
            std::fill(m_out[c].begin(), m_out[c].begin() + frames, 0.0f);
    }
    m_now += frames;
}

// Queued MIDI and the module's own output buffers are left alone here; a message that falls due
// meanwhile is handled at the start of the next directly driven block.
void ModuleRig::processPatchBlock(int frames)
{
    frames = std::clamp(frames, 0, m_maxBlock);
    unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
    m_pieceStart = m_now;
    m_pieceStartPosition = m_info.position;
    m_instance->process(nullptr, m_hostPointers, frames, &flags, 0);
    m_info.advance(frames);
    m_now += frames;
}

void ModuleRig::eventSent(const T8MidiPart& part, const unsigned char* event)
{
    // The tap also hears other parts, so only this rig's module is recorded.
    if (&part != m_module || m_sent.size() >= m_sent.capacity())
        return;
    const double step = m_info.positionStep;
    long long sample = m_pieceStart;
    // Turns the position moved since the piece began into samples: a piece starting at 1100 whose
    // position has moved on by 20 steps gives 1120. Without a positive step the event is dated to
    // the start of the piece.
    if (step > 0.0)
        sample += std::llround((m_info.position - m_pieceStartPosition) / step);
    SentEvent& e = m_sent.emplace_back();
    e.sample = sample;
    // Clears the bytes beyond a three-byte message, since comparing two events compares the whole
    // record.
    e.bytes.fill(0);
    std::memcpy(e.bytes.data(), event, static_cast<size_t>(wholeEventLength(event)));
}

} // namespace testsupport
