#include "engine/drum/DrumPatternModels.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/drum/DrumSequencer.h"

#include <cstdio>

namespace Nox::T8 {

namespace {

// Step levels 0, 1, 2 read as 1/3, 2/3 and 1.
constexpr float kLevelScale = 0.33333334f;
constexpr float kMarkerPlaying = 100.0f;
constexpr int kAttributeOn = 1;
constexpr int kPatternBaseKey = 60;

int levelForValue(float value)
{
    const float level = value * 3.0f - 1.0f;
    // Playback knows three levels: anything below (or not a number) is the
    // softest, anything above the loudest.
    if (!(level > 0.0f))
        return 0;
    if (level >= 2.0f)
        return 2;
    return static_cast<int>(level);
}

} // namespace

// ---------------------------------------------------------------------------
// SimpleDrumSeqPatternModel

SimpleDrumSeqPatternModel::SimpleDrumSeqPatternModel(SimpleDrumSequencer* owner) : m_owner(owner) {}

int SimpleDrumSeqPatternModel::addListener(PatternCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void SimpleDrumSeqPatternModel::removeListener(PatternCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

void SimpleDrumSeqPatternModel::takeOwnerFlags()
{
    if (m_owner->takePatternDataChanged())
        m_dataChanged = true;
    if (m_owner->takePlayPositionChanged())
        m_positionChanged = true;
    // The grid changes when a block takes the triplets switch.
    if (m_eventCount != m_owner->stepsPerLane())
        m_dataChanged = true;
}

bool SimpleDrumSeqPatternModel::validStep(int lane, int index) const
{
    return lane >= 0 && lane < kDrumLaneCount && index >= 0 && index < kDrumStepCount;
}

void SimpleDrumSeqPatternModel::rebuild()
{
    takeOwnerFlags();
    if (!m_dataChanged)
        return;
    m_dataChanged = false;
    m_eventCount = m_owner->stepsPerLane();
    const float step = static_cast<float>(m_owner->stepLength());
    const DrumPattern& pattern = m_owner->pattern(m_owner->currentPattern());
    for (int l = 0; l < kDrumLaneCount; ++l) {
        const DrumLane& lane = pattern.lanes[l];
        LaneInfo& info = m_laneInfos[l];
        info.scale = 1.0f;
        info.gridStep = step;
        info.active = lane.active != 0 ? 1 : 0;
        for (int j = 0; j < m_eventCount && j < kDrumStepCount; ++j) {
            PatternCell& cell = m_events[l * kDrumStepCount + j];
            cell.start = static_cast<float>(j) * step;
            cell.length = step;
            cell.enabled = lane.steps[j].flags & 1;
            cell.values.assign(1, static_cast<float>(lane.steps[j].level + 1) * kLevelScale);
        }
    }
}

void SimpleDrumSeqPatternModel::refreshMarkers()
{
    takeOwnerFlags();
    if (!m_positionChanged)
        return;
    m_positionChanged = false;
    const bool playing = m_owner->isPlaying();
    const float step = static_cast<float>(m_owner->stepLength());
    const DrumPattern& pattern = m_owner->pattern(m_owner->currentPattern());
    for (int l = 0; l < kDrumLaneCount; ++l) {
        PatternCell& marker = m_markers[l];
        if (playing) {
            int n = m_owner->lastPlayedStep(l);
            if (n < 0 || n >= kDrumStepCount)
                n = 0;
            marker.start = static_cast<float>(n) * step;
            marker.length = step;
            marker.enabled = pattern.lanes[l].steps[n].flags & 1;
            marker.values.assign(1, kMarkerPlaying);
        } else {
            marker.start = -1.0f;
            marker.length = 0.0f;
            marker.enabled = 0;
            marker.values.assign(1, 0.0f);
        }
    }
}

int SimpleDrumSeqPatternModel::getLaneCount()
{
    rebuild();
    return kDrumLaneCount;
}

LaneInfo SimpleDrumSeqPatternModel::getLaneInfo(int lane)
{
    rebuild();
    if (lane < 0 || lane >= kDrumLaneCount)
        return {};
    return m_laneInfos[lane];
}

int SimpleDrumSeqPatternModel::getEventCount(int)
{
    rebuild();
    return m_eventCount;
}

PatternCell SimpleDrumSeqPatternModel::getEvent(int lane, int index)
{
    rebuild();
    if (!validStep(lane, index))
        return {};
    return m_events[lane * kDrumStepCount + index];
}

PatternCell SimpleDrumSeqPatternModel::getPlayMarker(int lane)
{
    refreshMarkers();
    if (lane < 0 || lane >= kDrumLaneCount)
        return {};
    return m_markers[lane];
}

int SimpleDrumSeqPatternModel::getCurrentPattern()
{
    return m_owner->currentPattern();
}

int SimpleDrumSeqPatternModel::setEventValue(int lane, int index, int valueLane, float value)
{
    if (valueLane != 0 || !validStep(lane, index))
        return 1;
    const int p = m_owner->currentPattern();
    m_owner->pattern(p).lanes[lane].steps[index].level = levelForValue(value);
    m_owner->commitPattern(p);
    m_owner->notifyPatternChanged();
    return 1;
}

bool SimpleDrumSeqPatternModel::setEventEnabled(int lane, int index, int attribute, int on)
{
    if (attribute != kAttributeOn || !validStep(lane, index))
        return true;
    const int p = m_owner->currentPattern();
    std::int32_t& flags = m_owner->pattern(p).lanes[lane].steps[index].flags;
    if (on != 0)
        flags |= 1;
    else
        flags ^= 1;
    m_owner->commitPattern(p);
    m_owner->refreshLaneActive(lane, lane + 1);
    m_owner->notifyPatternChanged();
    if (m_owner->isPlaying())
        m_owner->requestReschedule();
    return true;
}

// ---------------------------------------------------------------------------
// SimpleDrumSeqMultiPatternModel

const std::int32_t* SimpleDrumSeqMultiPatternModel::getChainedPatterns(int* count)
{
    int n = 0;
    const std::uint32_t members = m_owner->chain().members();
    if (m_owner->chainingMode() == 1 && members != 0) {
        for (int i = 0; i < kDrumPatternCount; ++i)
            if (members & (1u << i))
                m_chainList[n++] = i;
    } else {
        m_chainList[n++] = m_owner->currentPattern();
    }
    if (count)
        *count = n;
    return m_chainList;
}

int SimpleDrumSeqMultiPatternModel::getCurrentPattern()
{
    return m_owner->currentPattern();
}

const char* SimpleDrumSeqMultiPatternModel::getPatternName(int n)
{
    static const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    m_name[0] = '\0';
    if (n >= 0 && n < kDrumPatternCount) {
        const int key = kPatternBaseKey + n;
        std::snprintf(m_name, sizeof m_name, "%d - %s%d", n + 1, kNoteNames[key % 12], key / 12 - 2);
    }
    return m_name;
}

void SimpleDrumSeqMultiPatternModel::selectPattern(int n, int flags)
{
    const bool chaining = m_owner->chainingMode() == 1;
    int request;
    if (flags & 1)
        request = chaining ? n + kDrumPatternCount : n % kDrumPatternCount;
    else
        request = chaining ? n : n % kDrumPatternCount;
    m_owner->requestPatternSwitch(request);
}

void SimpleDrumSeqMultiPatternModel::copyPattern(int n)
{
    if (n < 0 || n >= kDrumPatternCount)
        return;
    m_owner->copyPattern(n);
    m_listeners.notify(1);
    if (T8ObserverChain* chain = m_owner->getObserverChain())
        chain->notify(m_owner, 5, nox::fourcc("ptch"), 0.0f, nullptr, 0);
}

void SimpleDrumSeqMultiPatternModel::pastePattern(int n)
{
    m_owner->pastePattern(n);
}

void SimpleDrumSeqMultiPatternModel::clearPattern(int n)
{
    m_owner->clearPattern(n);
}

} // namespace Nox::T8
