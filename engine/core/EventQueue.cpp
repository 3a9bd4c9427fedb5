/*
 * Keeps events sorted by due time in a ring and edits them in place on command. insert places a
 * copy, the owner asks nextEventTime and takes events from the head, and shiftDueTimes moves time
 * on by adding to one owed amount instead of rewriting the records. Code that compares or changes
 * stored due times must therefore settle first. triangleRamp stands apart and computes a swing
 * delay from a position.
 */
#include "engine/core/EventQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Nox::T8 {

bool PartEventQueue::insert(const PartEvent& event)
{
    const int size = PartEvent::storedSize(event.kind());
    if (size == 0)
        return false;
    if (m_count == kCapacity)
        popHead();
    // The new event's time counts from the present block, so the stored ones must be brought to
    // the same base before they are compared.
    settle();

    const std::int32_t due = event.dueTime();
    // Upper bound: after every event due at the same time or earlier.
    int low = 0;
    int high = m_count;
    while (low < high) {
        const int mid = (low + high) / 2;
        // With dues 0, 10, 10, 20 a new event due at 10 lands at index 3, behind its equals.
        if (at(mid).dueTime() <= due)
            low = mid + 1;
        else
            high = mid;
    }
    for (int i = m_count; i > low; --i)
        slot(i) = slot(i - 1);
    PartEvent& target = slot(low);
    std::memcpy(target.bytes, event.bytes, static_cast<size_t>(size));
    ++m_count;

    if (event.kind() == kEventStep)
        m_lastStepDue = due;
    return true;
}

void PartEventQueue::execute(const PartEvent& command)
{
    const std::uint8_t sub = command.bytes[1];
    const std::uint8_t argument = command.bytes[2];
    if (sub == kClear) {
        // Unlike clear(), this leaves m_lastStepDue as it was.
        m_removed += static_cast<std::uint32_t>(m_count);
        m_head = 0;
        m_count = 0;
        m_owedShift = 0;
        return;
    }
    settle();
    auto isPlayerEvent = [](const PartEvent& e) {
        return e.kind() == kEventStep || e.kind() == kEventPitch || e.kind() == kEventPlayer;
    };
    bool makeNoteOffsDue = false;
    for (int i = 0; i < m_count; ++i) {
        PartEvent& e = slot(i);
        // Cancelling does not close the gap: the event keeps its place and still counts in m_count
        // until it is popped or cleared.
        if (e.kind() == kEventCancelled)
            continue;
        switch (sub) {
        case kCancelTag:
            if (e.tag() == argument)
                e.cancel();
            break;
        case kCancelAllButNoteOffs:
        case kFlushNoteOffs:
            if (!e.isPendingNoteOff())
                e.cancel();
            makeNoteOffsDue = sub == kFlushNoteOffs;
            break;
        case kCancelNoteOffsOfKey:
            if (e.isPendingNoteOff() && e.bytes[2] == argument)
                e.cancel();
            break;
        case kCancelLateNoteOffsOfKey:
            // With the last step due at 300, a note-off at 200 stays and one at 300 or later goes.
            if (e.isPendingNoteOff() && e.bytes[2] == argument && e.dueTime() >= m_lastStepDue)
                e.cancel();
            break;
        case kCancelPlayerEvents:
        case kFlushPlayerEvents:
            if (isPlayerEvent(e))
                e.cancel();
            makeNoteOffsDue = sub == kFlushPlayerEvents;
            break;
        case kCancelTimedMidiTag:
            if (e.kind() == kEventTimedMidi && e.tag() == argument)
                e.cancel();
            break;
        default:
            return;
        }
    }
    if (!makeNoteOffsDue)
        return;
    // Pending note-offs become due now. Only their times went down, so an
    // insertion pass moving each one left restores the order in place.
    for (int i = 0; i < m_count; ++i) {
        if (!slot(i).isPendingNoteOff())
            continue;
        slot(i).setDueTime(0);
        // Stops at the first event due at 0 or earlier, so flushed note-offs keep their order
        // among themselves: step 50, off 80, off 90 becomes off, off, step.
        for (int j = i; j > 0 && slot(j - 1).dueTime() > 0; --j)
            std::swap(slot(j - 1), slot(j));
    }
}

std::int32_t PartEventQueue::nextEventTime() const
{
    if (m_count == 0)
        return kNoEvent;
    const PartEvent& e = m_events[m_head];
    // Subtracts the owed shift without settling: a record of 700 with 256 owed answers 444. The
    // shift is common to the timed records, so the head remains the earliest.
    return PartEvent::dueTimeOffset(e.kind()) < 0 ? 0 : static_cast<std::int32_t>(e.dueTime() - m_owedShift);
}

void PartEventQueue::popHead()
{
    if (m_count == 0)
        return;
    m_head = (m_head + 1) % kCapacity;
    --m_count;
    ++m_removed;
    // An owed shift belongs to the events stored when it arose; none are left to receive it.
    if (m_count == 0)
        m_owedShift = 0;
}

PartEvent PartEventQueue::takeHead()
{
    PartEvent event{};
    if (m_count == 0)
        return event;
    settle();
    const PartEvent& head = m_events[m_head];
    // Copies at least four bytes, even for a kind whose stored size is 0.
    std::memcpy(event.bytes, head.bytes, size_t(std::max(PartEvent::storedSize(head.kind()), 4)));
    popHead();
    return event;
}

void PartEventQueue::shiftDueTimes(std::int32_t frames)
{
    if (m_count > 0)
        m_owedShift += frames;
}

void PartEventQueue::applyShift() const
{
    // The ring in its two spans, each event's kind looked at once.
    const auto shift = static_cast<std::int32_t>(m_owedShift);
    m_owedShift = 0;
    // With head 500 and 20 events, 12 lie from index 500 on and 8 from index 0.
    const int first = std::min(m_count, kCapacity - m_head);
    for (auto [from, count] : {std::pair{m_head, first}, std::pair{0, m_count - first}}) {
        for (PartEvent* e = m_events + from; e != m_events + from + count; ++e) {
            const int at = PartEvent::dueTimeOffset(e->kind());
            if (at >= 0)
                e->writeInt(at, e->readInt(at) - shift);
        }
    }
}

void PartEventQueue::clear()
{
    m_removed += static_cast<std::uint32_t>(m_count);
    m_head = 0;
    m_count = 0;
    m_owedShift = 0;
    m_lastStepDue = -1;
}

void PartEventQueue::countDownLastStep(std::int32_t frames)
{
    // Stops once the value is 0 or below, so -1 for no step is left alone.
    if (m_lastStepDue > 0)
        m_lastStepDue -= frames;
}

float triangleRamp(double position, double unit)
{
    if (!(unit > 0.0))
        return 0.0f;
    // The six-decimal third of the drum modules' swing, not an exact one: a
    // note at a unit boundary lands on the same sample in every sequencer.
    constexpr double kThird = 0.333333;
    const double inverse = 1.0 / unit;
    const double p = std::fmod(position, 2.0 * unit);
    // k tells the rising unit (0) from the falling one (1). With unit 6000, positions 3000 and
    // 9000 both give about 1000, and 6000 gives the peak of about 2000.
    const int k = static_cast<int>(p * inverse);
    if (k == 0)
        return static_cast<float>(unit * kThird * p * inverse);
    if (k == 1)
        return static_cast<float>((1.0 - (p - unit) * inverse) * unit * kThird);
    return 0.0f;
}

} // namespace Nox::T8
