/*
 * Filters stereo audio in place through the gain and bands that the base class sets, and answers
 * requests for output peaks and for the curve of the patch's stored settings. Audio and requests
 * meet in atomics: renderBlock raises the peaks and readMeter lowers them, but nothing is measured
 * until a first meter request has switched metering on. For the stored curve a second instance,
 * which is given no audio here, is filled with values and asked for its ordinary curve through
 * getData.
 */
#include "engine/fx-tone/ParametricEQ.h"

#include "engine/fx-tone/DynamicsMeters.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// One set of types serves all instances, the twin included. The base class keeps a reference to
// it, so it has to outlive them.
ParametricEQBase::Types& parametricTypes()
{
    static ParametricEQBase::Types types(true);
    return types;
}

// The parameters whose twin value is the one the patch stores: frequencies,
// gains and Qs. The others (switches, slopes, output) are the live ones.
bool twinTakesStoredValue(int index)
{
    switch (index) {
    case ParametricEQBase::kLowCutFreq:
    case ParametricEQBase::kLowFreq:
    case ParametricEQBase::kLowGain:
    case ParametricEQBase::kLowQ:
    case ParametricEQBase::kLowMidFreq:
    case ParametricEQBase::kLowMidGain:
    case ParametricEQBase::kLowMidQ:
    case ParametricEQBase::kHighMidFreq:
    case ParametricEQBase::kHighMidGain:
    case ParametricEQBase::kHighMidQ:
    case ParametricEQBase::kHighFreq:
    case ParametricEQBase::kHighGain:
    case ParametricEQBase::kHighQ:
    case ParametricEQBase::kHighCutFreq:
        return true;
    default:
        return false;
    }
}

float blockPeak(const float* x, int frames)
{
    // A NaN sample leaves the peak as it is, since std::max returns its first argument when the
    // comparison fails; with the arguments swapped, NaN would get through.
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

} // namespace

ParametricEQ::ParametricEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ParametricEQBase(parent, streamInfo, parametricTypes())
{
}

ParametricEQ::~ParametricEQ()
{
    delete m_twin.exchange(nullptr, std::memory_order_acq_rel);
}

bool ParametricEQ::prepare(vxStreamInfo* info)
{
    ParametricEQBase::prepare(info);
    for (int side = 0; side < 2; ++side) {
        m_peak[side].store(0.0f, std::memory_order_relaxed);
        m_previousPeak[side].store(0.0f, std::memory_order_relaxed);
    }
    return true;
}

void ParametricEQ::tailEnded(int)
{
    // A peak left standing here would only shrink by half with each read.
    m_peak[0].store(0.0f, std::memory_order_relaxed);
    m_peak[1].store(0.0f, std::memory_order_relaxed);
}

void ParametricEQ::renderBlock(float** buffers, int frames, int offset)
{
    if (!buffers[0] || !buffers[1])
        return;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    // The output gain acts before the bands.
    m_gain.process(left, right, left, right, frames);
    for (EqBand& band : m_bands)
        band.process(left, right, frames);
    if (m_metering.load(std::memory_order_relaxed)) {
        raiseMeter(m_peak[0], blockPeak(left, frames));
        raiseMeter(m_peak[1], blockPeak(right, frames));
    }
}

const void* ParametricEQ::readMeter(int side, int* length)
{
    m_metering.store(true, std::memory_order_relaxed);
    // Each read halves the peak: without new audio the reading falls 6 dB.
    const float peak = scaleMeter(m_peak[side], 0.5f);
    m_previousPeak[side].store(peak, std::memory_order_relaxed);
    // -100 dB or less reads 0, a peak of 5.0 reads 1.
    m_meterReply = PeakMeter::scaled(peak);
    *length = int(sizeof m_meterReply);
    // Both sides share this one reply, so reading the other side overwrites it.
    return &m_meterReply;
}

const void* ParametricEQ::twinCurve(int* length)
{
    // Only a part of a patch has stored values to show.
    int answerLength = 0;
    vxDSP_Parent* parent = m_dspParent;
    // Only whether the parent answers matters, not the answer. The twin is built without a parent,
    // so it could not go on to build a twin of its own.
    if (!parent || !parent->getData(nox::fourcc("T8pp"), &answerLength))
        return nullptr;
    // One requester at a time; another one tries again at its next request.
    bool idle = false;
    // Acquire pairs with the release at the end, so the next requester sees the twin as the last
    // one left it.
    if (!m_twinBusy.compare_exchange_strong(idle, true, std::memory_order_acquire))
        return nullptr;
    ParametricEQ* twin = m_twin.load(std::memory_order_acquire);
    if (!twin) {
        twin = new ParametricEQ(nullptr, m_streamInfo);
        twin->prepare(m_streamInfo);
        // Published only after prepare, so that twin() cannot hand out a half-built instance.
        m_twin.store(twin, std::memory_order_release);
    } else if (twin->rate != rate && m_streamInfo) {
        twin->prepare(m_streamInfo);
    }
    twin->m_curvePoints.store(curvePoints(), std::memory_order_relaxed);
    for (int i = 0; i < kParameterCount; ++i) {
        float value = loadValue(i);
        if (twinTakesStoredValue(i)) {
            float stored = 0.0f;
            // Finiteness is tested first because std::clamp lets NaN through. Without a usable
            // stored value the live one stays.
            if (parent->getPartParameterOf(this, i, &stored) && std::isfinite(stored))
                value = std::clamp(stored, 0.0f, 1.0f);
        }
        // Storing is enough: the curve is computed from the stored values, not from the twin's own
        // bands.
        twin->storeValue(i, value);
    }
    const void* curve = twin->getData(kDataCurve, length);
    m_twinBusy.store(false, std::memory_order_release);
    return curve;
}

const void* ParametricEQ::getData(int id, int* length)
{
    int unused = 0;
    int& n = length ? *length : unused;
    n = 0;
    switch (id) {
    case kDataTwinCurve:
        return twinCurve(&n);
    case kDataMeterLeft:
        return readMeter(0, &n);
    case kDataMeterRight:
        return readMeter(1, &n);
    default:
        return ParametricEQBase::getData(id, length);
    }
}

} // namespace Nox::T8
