// The processor's audio path: host buffers to the engine, host transport to
// the stream information, events and parameter changes merged in sample
// order. Runs on the audio thread: no locks, no allocation.
#include "engine/core/Instance.h"
#include "engine/core/StreamInfo.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstProcess.h"
#include "shell/Router.h"

#include "engine/core/ThreadRole.h"
#include "platform/os/MainThread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

constexpr unsigned kTransportStopped = 2;
constexpr unsigned kTransportStarted = 4;
constexpr unsigned kTransportJumped = 8;
constexpr unsigned kTempoChanged = 0x20;
constexpr unsigned kBarLengthChanged = 0x40;
constexpr double kJumpThreshold = 0.1;
constexpr double kBarLengthTolerance = 0.001;

constexpr unsigned char kNoteOffStatus = 0x80;
constexpr unsigned char kNoteOnStatus = 0x90;
constexpr unsigned char kControlChangeStatus = 0xB0;
constexpr unsigned char kChannelPressureStatus = 0xD0;
constexpr unsigned char kPitchBendStatus = 0xE0;
constexpr int kPitchBendRange = 16383;
constexpr int kDataRange = 127;

float* channel(AudioBusBuffers* buses, int32 busCount, int bus, int index)
{
    if (!buses || bus >= busCount)
        return nullptr;
    const AudioBusBuffers& b = buses[bus];
    if (index >= b.numChannels || !b.channelBuffers32)
        return nullptr;
    return b.channelBuffers32[index];
}

// Whether frames samples from buffer share memory with those of any output.
bool overlapsAny(const float* buffer, int frames, float* const* outputs, int count)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t bytes = sizeof(float) * static_cast<std::uintptr_t>(frames);
    for (int c = 0; c < count; ++c) {
        const auto other = reinterpret_cast<std::uintptr_t>(outputs[c]);
        if (begin < other + bytes && other < begin + bytes)
            return true;
    }
    return false;
}

unsigned char dataByte(double normalised) { return static_cast<unsigned char>(normalised * kDataRange); }

} // namespace

inline void NoxVstProcess::readPoint(QueueCursor& cursor)
{
    if (cursor.next >= cursor.count) {
        cursor.offset = kNoChange;
        return;
    }
    int32 offset = 0;
    ParamValue value = 0.0;
    if (cursor.queue->getPoint(cursor.next, offset, value) != kResultOk) {
        // Unreadable: taken at once (and dropped) so the queue moves on.
        offset = 0;
        value = std::nan("");
    }
    cursor.offset = std::max(cursor.offset, std::min(std::max(offset, 0), kNoChange - 1));
    cursor.value = static_cast<float>(value);
}

inline void NoxVstProcess::applyPoint(const QueueCursor& cursor, bool direct, NoxVstController* controller)
{
    const ParamID id = cursor.id;
    const float value = cursor.value;
    if (direct && id < static_cast<ParamID>(m_routerParameterCount) && !std::isnan(value)) {
        m_heldRouter->setParameterHeld(static_cast<int>(id), m_scales[id] * std::min(std::max(value, 0.0f), 1.0f));
        return;
    }
    applyParameter(id, value, controller);
}

tresult NoxVstProcess::process(ProcessData& data)
{
    if (!m_router || !m_buffers || data.symbolicSampleSize != kSample32)
        return kResultOk;
    {
        // Automation and MIDI controllers applied here are the audio
        // thread's own.
        Nox::T8::AudioThreadScope audioThread;
        processAudio(data);
    }
    // An offline render on the UI thread keeps the timer from firing until
    // it ends: the tick comes every timer interval of rendered audio, so
    // what waits for idle (the editor, the controller's rules) follows the
    // render as it would a host's audio thread.
    if (data.processMode == kOffline && platform::isMainThread()) {
        m_framesSinceTick += std::max(0, data.numSamples);
        const double interval = processSetup().sampleRate * kTimerIntervalMs / 1000.0;
        if (m_framesSinceTick >= interval) {
            m_framesSinceTick = 0;
            timerTick();
        }
    }
    return kResultOk;
}

void NoxVstProcess::processAudio(ProcessData& data)
{
    const int numSamples = std::max(0, data.numSamples);

    // One hold on the engine for everything this call brings, taken without
    // waiting: while a whole-state load has the engine, the call is silent
    // and what it brings waits (see NoxVstProcess.h).
    m_held = !m_engine || m_engine->beginAudioHold();
    if (m_held)
        deliverKept();

    updateStreamInfo(data);

    // A cursor on the first point of every queue. A host that brings more
    // queues than the instance has parameters gets only as many served.
    IParameterChanges* changes = data.inputParameterChanges;
    const int queueCount =
        changes ? std::min(changes->getParameterCount(), static_cast<int32>(m_cursors.size())) : 0;
    int cursorCount = 0;
    for (int q = 0; q < queueCount; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        const int count = queue ? queue->getPointCount() : 0;
        if (count <= 0)
            continue;
        QueueCursor& cursor = m_cursors[static_cast<size_t>(cursorCount++)];
        cursor.queue = queue;
        cursor.count = count;
        cursor.next = 0;
        cursor.offset = 0;
        cursor.id = queue->getParameterId();
    }
    // The first points read in a pass of their own: the host's points lie
    // apart from its queues, and reads that depend on nothing else in the
    // pass wait for memory side by side instead of one after the other.
    QueueCursor* const cursors = m_cursors.data();
    int pointOffset = kNoChange;
    for (int c = 0; c < cursorCount; ++c) {
        readPoint(cursors[c]);
        pointOffset = std::min(pointOffset, cursors[c].offset);
    }
    NoxVstController* controller = linkedController();
    if (cursorCount > 0 && controller != m_scalesOf)
        refreshScales(controller);
    // Router parameters go straight to the Router's held write for the
    // whole call.
    const bool direct = m_held && m_engine && controller == m_scalesOf;

    // Events and points in sample order: an event before the points of its
    // offset, points of one offset queue by queue in the host's order, each
    // queue's in its own order.
    int position = 0;
    int eventIndex = 0;
    for (;;) {
        const int event = eventOffset(data, eventIndex);
        const int next = std::min(event, pointOffset);
        if (next >= kNoChange)
            break;
        if (next > position) {
            const int end = std::min(numSamples, next);
            if (position < end) {
                renderSlice(data, position, end - position);
                position = end;
            }
        }
        if (event <= pointOffset) {
            applyEvent(data, eventIndex);
            ++eventIndex;
            continue;
        }
        int following = kNoChange;
        for (int c = 0; c < cursorCount; ++c) {
            QueueCursor& cursor = cursors[c];
            while (cursor.offset == pointOffset) {
                applyPoint(cursor, direct, controller);
                ++cursor.next;
                readPoint(cursor);
            }
            following = std::min(following, cursor.offset);
        }
        pointOffset = following;
    }
    if (position < numSamples)
        renderSlice(data, position, numSamples - position);
    if (m_held && m_engine)
        m_engine->endAudioHold();
    m_held = false;
}

void NoxVstProcess::deliverKept()
{
    if (m_keptTransport != 0) {
        const unsigned flags = m_keptTransport;
        m_keptTransport = 0;
        sendTransport(flags, m_keptJump);
        m_keptJump = 0.0f;
    }
    if (!m_keptMidi.empty() && m_midiAssignments) {
        m_keptMidi.deliver([this](const unsigned char* event, int bus, bool live) {
            m_midiAssignments->receiveEvent(event, bus, live);
        });
    }
}

void NoxVstProcess::sendTransport(unsigned flags, float jump)
{
    if (m_held) {
        m_router->transportChanged(static_cast<int>(flags), (flags & kTransportJumped) ? jump : 0.0f);
        return;
    }
    // Kept for the next call that holds the engine: the latest start or stop
    // wins, jumps add up.
    if (flags & (kTransportStarted | kTransportStopped))
        m_keptTransport &= ~(kTransportStarted | kTransportStopped);
    m_keptTransport |= flags;
    if (flags & kTransportJumped)
        m_keptJump += jump;
}

int NoxVstProcess::eventOffset(ProcessData& data, int eventIndex) const
{
    if (!data.inputEvents || eventIndex >= data.inputEvents->getEventCount())
        return kNoChange;
    Event e{};
    return data.inputEvents->getEvent(eventIndex, e) == kResultOk ? std::min(std::max(e.sampleOffset, 0), kNoChange - 1)
                                                                   : 0;
}

void NoxVstProcess::sendMidi(unsigned char status, unsigned char data1, unsigned char data2)
{
    if (!m_midiAssignments)
        return;
    const unsigned char message[4] = {status, data1, data2, 0};
    if (!m_held) {
        m_keptMidi.keep(message, 0, true);
        return;
    }
    m_midiAssignments->receiveEvent(message, 0, true);
}

void NoxVstProcess::applyEvent(ProcessData& data, int eventIndex)
{
    Event e{};
    if (data.inputEvents->getEvent(eventIndex, e) != kResultOk)
        return;
    // Other event kinds carry nothing the engine takes.
    if (e.type == Event::kNoteOnEvent) {
        const NoteOnEvent& n = e.noteOn;
        if (n.channel < 0 || n.channel > 15 || n.pitch < 0 || n.pitch > 127 || std::isnan(n.velocity))
            return;
        const float velocity = std::min(std::max(n.velocity, 0.0f), 1.0f);
        sendMidi(static_cast<unsigned char>(kNoteOnStatus + n.channel), static_cast<unsigned char>(n.pitch),
                 dataByte(velocity));
    } else if (e.type == Event::kNoteOffEvent) {
        const NoteOffEvent& n = e.noteOff;
        if (n.channel < 0 || n.channel > 15 || n.pitch < 0 || n.pitch > 127)
            return;
        sendMidi(static_cast<unsigned char>(kNoteOffStatus + n.channel), static_cast<unsigned char>(n.pitch), 0);
    }
}

void NoxVstProcess::applyParameter(ParamID id, float hostValue, NoxVstController* controller)
{
    if (std::isnan(hostValue) || static_cast<std::int32_t>(id) < 0)
        return;
    const float value = std::min(std::max(hostValue, 0.0f), 1.0f);
    if (id < static_cast<ParamID>(m_routerParameterCount)) {
        if (controller != m_scalesOf)
            refreshScales(controller);
        const float scaled = m_scales[id] * value;
        if (m_held && m_engine)
            m_heldRouter->setParameterHeld(static_cast<int>(id), scaled);
        else
            m_router->setParameter(static_cast<int>(id), scaled);
        return;
    }
    if (id < kMidiMappingFirstId || id >= kMidiMappingFirstId + kMidiMappingCount)
        return;
    const int k = static_cast<int>(id - kMidiMappingFirstId);
    const auto channel = static_cast<unsigned char>(k / kMidiMappingControllers);
    const int n = k % kMidiMappingControllers;
    if (n == kPitchBend) {
        const int t = static_cast<int>(value * kPitchBendRange);
        sendMidi(static_cast<unsigned char>(kPitchBendStatus + channel), static_cast<unsigned char>(t & 0x7F),
                 static_cast<unsigned char>((t >> 7) & 0x7F));
    } else if (n == kAfterTouch) {
        sendMidi(static_cast<unsigned char>(kChannelPressureStatus + channel), dataByte(value), 0);
    } else {
        sendMidi(static_cast<unsigned char>(kControlChangeStatus + channel), static_cast<unsigned char>(n), dataByte(value));
    }
}

void NoxVstProcess::refreshScales(NoxVstController* controller)
{
    m_scalesOf = controller;
    for (size_t i = 0; i < m_scales.size(); ++i)
        m_scales[i] = parameterScale(controller, static_cast<int>(i));
}

void NoxVstProcess::renderSlice(ProcessData& data, int start, int frames)
{
    float* inputs[kMaxInputChannels] = {};
    float* outputs[kMaxOutputChannels];
    const int auxBusses = std::min(kMaxOutputChannels / 2 - (m_mainChannels + 1) / 2, m_outputBusCount - 1);

    // Every channel of every input bus, in bus order, up to the engine's
    // eight. A synth effect always hears two; a mono input feeds both sides.
    float* hostInputs[kMaxInputChannels] = {};
    int hostCount = 0;
    for (int32 bus = 0; data.inputs && bus < data.numInputs; ++bus)
        for (int32 c = 0; c < data.inputs[bus].numChannels && hostCount < kMaxInputChannels; ++c)
            hostInputs[hostCount++] = channel(data.inputs, data.numInputs, bus, c);
    const int copies = std::max(hostCount, m_isSynthEffect ? 2 : 0);
    const int inputCount = copies == 1 ? 2 : copies;
    if (m_streamInfo && m_streamInfo->getInputChannels() != inputCount)
        m_streamInfo->setInputChannels(&inputCount);

    while (frames > 0) {
        // Never more than the engine's limit, nor than the copies hold.
        const int n = std::min(frames > kMaxEngineFrames ? kSliceFrames : frames, kBufferFrames);

        int count = 0;
        for (int i = 0; i < m_mainChannels; ++i) {
            float* host = channel(data.outputs, data.numOutputs, 0, i);
            outputs[count++] = host ? host + start : m_scratchOutput;
        }
        for (int j = 1; j <= auxBusses; ++j) {
            for (int c = 0; c < 2; ++c) {
                float* host = channel(data.outputs, data.numOutputs, j, c);
                outputs[count++] = host ? host + start : m_scratchOutput;
            }
        }

        // Copies only where needed: a host may hand the same buffers for
        // input and output, and the engine clears its outputs before a
        // module reads the input. An input apart from every output is read
        // where it is. A block kept silent by a load reads no input.
        for (int c = 0; m_held && c < copies; ++c) {
            float* copy = m_inputCopies + c * kBufferFrames;
            if (!hostInputs[c]) {
                std::memset(copy, 0, sizeof(float) * static_cast<size_t>(n));
                inputs[c] = copy;
            } else if (overlapsAny(hostInputs[c] + start, n, outputs, count)) {
                std::memcpy(copy, hostInputs[c] + start, sizeof(float) * static_cast<size_t>(n));
                inputs[c] = copy;
            } else {
                inputs[c] = hostInputs[c] + start;
            }
        }
        if (copies == 1)
            inputs[1] = inputs[0];

        if (m_held) {
            // Every call starts with outputs the engine must clear first.
            unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
            m_router->process(inputCount > 0 ? inputs : nullptr, outputs, n, &flags, 0);
        } else {
            for (int c = 0; c < count; ++c)
                std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(n));
        }
        if (m_streamInfo)
            m_streamInfo->advance(n);
        start += n;
        frames -= n;
    }
}

void NoxVstProcess::updateStreamInfo(ProcessData& data)
{
    const ProcessContext* context = data.processContext;
    if (!context || !m_streamInfo)
        return;
    double barLength = m_lastBarLength > 0.0 ? m_lastBarLength : 4.0;
    if (context->timeSigNumerator > 0 && context->timeSigDenominator > 0)
        barLength = 4.0 / context->timeSigDenominator * context->timeSigNumerator;
    const int playing = (context->state & ProcessContext::kPlaying) ? 1 : 0;

    unsigned flags = 0;
    if (playing && !m_wasPlaying) {
        const unsigned char on = 1;
        m_streamInfo->setPlaying(&on);
        flags = kTransportStarted;
    } else if (!playing && m_wasPlaying) {
        const unsigned char off = 0;
        m_streamInfo->setPlaying(&off);
        flags = kTransportStopped;
    }
    double tempo = context->tempo;
    if (!(tempo > 0.0) || !std::isfinite(tempo))
        tempo = m_lastTempo;
    if (tempo != m_lastTempo && tempo > 0.0) {
        m_streamInfo->setTempo(&tempo);
        flags |= kTempoChanged;
    }
    if (std::fabs(barLength - m_lastBarLength) > kBarLengthTolerance) {
        m_streamInfo->setBarLength(&barLength);
        flags |= kBarLengthChanged;
    }
    m_lastTempo = tempo;
    m_lastBarLength = barLength;
    m_wasPlaying = playing;

    double jump = 0.0;
    if (playing && std::isfinite(context->projectTimeMusic) && std::isfinite(context->barPositionMusic)) {
        const double ppq = context->projectTimeMusic;
        double offset = context->barPositionMusic - std::trunc(ppq / barLength) * barLength;
        if (offset < 0.0)
            offset += std::ceil(-offset / barLength) * barLength;
        jump = (ppq - offset) - (m_streamInfo->getPosition() - m_streamInfo->getBarOffset());
        m_streamInfo->setPosition(&ppq);
        m_streamInfo->setBarOffset(&offset);
        if (std::fabs(jump) > kJumpThreshold)
            flags |= kTransportJumped;
    }
    if (flags != 0)
        sendTransport(flags, static_cast<float>(jump));
}

} // namespace Vst
} // namespace Steinberg
