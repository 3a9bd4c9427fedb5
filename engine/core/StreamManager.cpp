#include "engine/core/StreamManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <new>

namespace Nox::T8 {

namespace {

constexpr int kBlock = 16;

// The fixed inner trip count lets the compiler replace it by vector code.
void mixAddBlocks(float* __restrict dst, const float* __restrict src, int blocks, float gain)
{
    for (int b = 0; b < blocks; ++b, dst += kBlock, src += kBlock)
        for (int i = 0; i < kBlock; ++i)
            dst[i] += src[i] * gain;
}

// The same eight lanes at a time where the processor has AVX2: products and
// sums stay separate (no fused multiply-add), so every value is the one above.
__attribute__((target("avx2"))) void mixAddBlocksWide(float* __restrict dst, const float* __restrict src, int blocks,
                                                      float gain)
{
    for (int b = 0; b < blocks; ++b, dst += kBlock, src += kBlock)
        for (int i = 0; i < kBlock; ++i)
            dst[i] += src[i] * gain;
}

bool wideMixSupported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Found while the library loads, so the audio thread never waits on a
// first-use guard.
const bool kWideMix = wideMixSupported();

// Host channel of each role for main buses of 3 to 8 channels; -1 keeps the
// bus's own scratch buffer.
constexpr int kChannelMap[6][T8StreamManager::kRoles] = {
    // FL FR SL SR  C LFE CL CR
    {0, 2, 0, 2, 1, -1, 0, 2},  // 3
    {0, 1, 2, 3, -1, -1, 0, 1}, // 4
    {0, 2, 3, 4, 1, -1, 0, 2},  // 5
    {0, 2, 3, 4, 1, 5, 0, 2},   // 6
    {0, 4, 5, 6, 2, -1, 1, 3},  // 7
    {0, 4, 5, 6, 2, 7, 1, 3},   // 8
};

constexpr int kMapMinChannels = 3;
constexpr int kMapMaxChannels = 8;

// Buffers: two scratch per bus, eight per send bus, eight for the master
// effect input, the scratch sets and the silent input.
constexpr int kBufferCount = T8StreamManager::kBuses * 2 + T8StreamManager::kSendBuses * T8StreamManager::kRoles
    + T8StreamManager::kRoles + T8StreamManager::kScratchSets * T8StreamManager::kRoles + 1;

void clear(float* buffer, int offset, int frames)
{
    if (buffer && frames > 0)
        std::memset(buffer + offset, 0, sizeof(float) * size_t(frames));
}

// Whether any sample has a bit set (a negative zero counts): a scratch role
// nothing wrote this block is left as it is, which adds and clears nothing.
// Of either of two buffers, in one pass: the usual block finds both clear.
bool holdsContent(const float* buffer, const float* other, int frames)
{
    __m128i any = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i)));
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i)));
    }
    std::uint32_t bits = _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
    for (; i < frames; ++i) {
        std::uint32_t sample;
        std::memcpy(&sample, buffer + i, sizeof sample);
        bits |= sample;
        std::memcpy(&sample, other + i, sizeof sample);
        bits |= sample;
    }
    return bits != 0;
}

bool holdsContent(const float* buffer, int frames) { return holdsContent(buffer, buffer, frames); }

} // namespace

void mixAdd(float* dst, const float* src, int n, float gain)
{
    if (n <= 0)
        return;
    const auto d = reinterpret_cast<std::uintptr_t>(dst);
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    const std::uintptr_t bytes = sizeof(float) * std::uintptr_t(n);
    const bool overlap = d < s + bytes && s < d + bytes;
    int i = 0;
    if (n >= kBlock && !overlap) {
        const int blocks = n / kBlock;
        if (kWideMix)
            mixAddBlocksWide(dst, src, blocks, gain);
        else
            mixAddBlocks(dst, src, blocks, gain);
        i = blocks * kBlock;
    }
    for (; i < n; ++i)
        dst[i] += src[i] * gain;
}

T8StreamManager::T8StreamManager() = default;

T8StreamManager::~T8StreamManager() = default;

void T8StreamManager::configure(int maxBlockSize, int mainChannels, int outputChannels)
{
    m_mainChannels = mainChannels;
    m_outputChannels = outputChannels;
    m_mainInUse = std::max(mainChannels, 2);
    m_surround = mainChannels > 2;
    m_blockOpen = false;

    if (maxBlockSize > 0 && maxBlockSize != m_maxBlockSize) {
        m_memory.reset(static_cast<float*>(std::calloc(size_t(kBufferCount) * size_t(maxBlockSize), sizeof(float))));
        if (!m_memory)
            throw std::bad_alloc();
        m_memoryClean.store(true, std::memory_order_relaxed);
        m_maxBlockSize = maxBlockSize;
        float* next = m_memory.get();
        auto take = [&]() {
            float* b = next;
            next += maxBlockSize;
            return b;
        };
        for (Bus& bus : m_buses) {
            bus.centreScratch = take();
            bus.lfeScratch = take();
        }
        for (OwnedBus& send : m_sends)
            for (float*& role : send.roles)
                role = take();
        for (float*& role : m_master.roles)
            role = take();
        for (auto& set : m_scratch)
            for (float*& buffer : set)
                buffer = take();
        m_silent = take();
        m_inputsLent = true;
    }
    if (m_memory && !m_memoryClean.load(std::memory_order_relaxed)) {
        std::memset(m_memory.get(), 0, sizeof(float) * size_t(kBufferCount) * size_t(m_maxBlockSize));
        m_memoryClean.store(true, std::memory_order_relaxed);
    }

    for (Bus& bus : m_buses) {
        bus.roles[Centre] = bus.centreScratch;
        bus.roles[Lfe] = bus.lfeScratch;
        bus.useCount = 0;
        bus.hostBound = false;
        bus.intoMain = false;
    }
    for (OwnedBus& send : m_sends)
        send.useCount = 0;
    m_master.useCount = 0;
    m_inputChannels = 0;
    m_auxTouched = 0;
}

bool T8StreamManager::clampBlock(int& frames, int offset) const
{
    if (!m_memory || frames <= 0 || offset < 0 || offset >= m_maxBlockSize)
        return false;
    frames = std::min(frames, m_maxBlockSize - offset);
    return true;
}

int T8StreamManager::beginBlock(void* context, float** hostBuffers, int frames, int offset, int inputChannels)
{
    m_context = context;
    lendMemory();
    takeHostInput(static_cast<float* const*>(context), inputChannels);
    for (OwnedBus& send : m_sends)
        send.useCount = 0;
    m_master.useCount = 0;
    m_blockAuxToMain = m_auxToMain.load(std::memory_order_relaxed);

    m_blockOpen = hostBuffers && offset >= 0;
    if (!m_blockOpen) {
        for (Bus& bus : m_buses) {
            bus.useCount = 0;
            bus.hostBound = false;
        }
        m_auxTouched = 0;
        return 0;
    }

    // The host's buffers hold the whole block even when we render less of it.
    for (int c = 0; c < m_mainInUse; ++c)
        clear(hostBuffers[c], offset, frames);

    // Only the auxiliary buses the last block used or bound, and those
    // switched on now, hold anything to reset or bind: the others are passed
    // over, which keeps small blocks cheap.
    std::uint32_t pending = m_auxTouched | m_auxOn.load(std::memory_order_relaxed);
    m_auxTouched = 0;
    for (; pending != 0; pending &= pending - 1) {
        const int k = __builtin_ctz(pending);
        Bus& bus = m_buses[k];
        bus.useCount = 0;
        bus.intoMain = false;
        const int left = m_mainInUse + 2 * k - 2;
        bus.hostBound = bus.outputOn.load(std::memory_order_relaxed) && left + 1 < m_outputChannels;
        if (!bus.hostBound)
            continue;
        m_auxTouched |= 1u << k;
        float* l = hostBuffers[left];
        float* r = hostBuffers[left + 1];
        bus.roles[FrontLeft] = bus.roles[SurroundLeft] = bus.roles[CentreLeft] = l;
        bus.roles[FrontRight] = bus.roles[SurroundRight] = bus.roles[CentreRight] = r;
        // A bus that rendered into the main bus earlier holds the main roles.
        bus.roles[Centre] = bus.centreScratch;
        bus.roles[Lfe] = bus.lfeScratch;
        clear(l, offset, frames);
        clear(r, offset, frames);
    }

    Bus& main = m_buses[0];
    main.hostBound = true;
    if (!m_surround) {
        main.roles[FrontLeft] = main.roles[SurroundLeft] = main.roles[CentreLeft] = hostBuffers[0];
        main.roles[FrontRight] = main.roles[SurroundRight] = main.roles[CentreRight] = hostBuffers[1];
        main.roles[Centre] = main.centreScratch;
        main.roles[Lfe] = main.lfeScratch;
        main.useCount = 2;
    } else {
        const int row = std::min(m_mainChannels, kMapMaxChannels) - kMapMinChannels;
        for (int role = 0; role < kRoles; ++role) {
            const int channel = kChannelMap[row][role];
            if (channel >= 0)
                main.roles[role] = hostBuffers[channel];
            else
                main.roles[role] = role == Lfe ? main.lfeScratch : main.centreScratch;
        }
        main.useCount = m_mainChannels;
    }

    return clampBlock(frames, offset) ? frames : 0;
}

void T8StreamManager::takeHostInput(float* const* channels, int count)
{
    m_inputChannels = channels && m_silent && count > 0 && count <= kMaxInputChannels ? count : 0;
    // Channels from the count on are never read.
    for (int c = 0; c < m_inputChannels; ++c)
        m_hostInputs[c] = channels[c] ? channels[c] : m_silent;
    // Only a block that lent out the engine-order buffers can have changed them.
    if (m_inputsLent) {
        std::fill(std::begin(m_inputBuffers), std::end(m_inputBuffers), m_silent);
        m_inputsLent = false;
    }
}

float** T8StreamManager::getBusBuffers(int bus, int channels)
{
    // The caller may write any of the eight roles.
    m_wideLent = true;
    return lendBus(bus, channels);
}

float** T8StreamManager::getBusBuffersWriting(int bus, int channels)
{
    if (channels > Centre)
        m_wideLent = true;
    return lendBus(bus, channels);
}

float** T8StreamManager::lendBus(int bus, int channels)
{
    lendMemory();
    if (bus == 0 && m_masterActive) {
        m_master.useCount = std::max(m_master.useCount, channels);
        return m_master.roles;
    }
    if (bus < 0 || bus >= kBuses)
        bus = 0;
    Bus& b = m_buses[bus];
    if (bus != 0)
        m_auxTouched |= 1u << bus;
    if (bus != 0 && b.useCount == 0) {
        b.intoMain = !b.hostBound || m_blockAuxToMain;
        if (b.intoMain)
            std::copy(std::begin(m_buses[0].roles), std::end(m_buses[0].roles), b.roles);
    }
    b.useCount = std::max(b.useCount, channels);
    return b.roles;
}

void T8StreamManager::foldInto(float** roles, float* centre, float* lfe, int frames, int offset)
{
    if (!holdsContent(centre + offset, lfe + offset, frames))
        return;
    if (holdsContent(centre + offset, frames)) {
        mixAdd(roles[FrontLeft] + offset, centre + offset, frames, kCentreFold);
        mixAdd(roles[FrontRight] + offset, centre + offset, frames, kCentreFold);
        clear(centre, offset, frames);
    }
    if (holdsContent(lfe + offset, frames)) {
        mixAdd(roles[FrontLeft] + offset, lfe + offset, frames, kLfeFold);
        mixAdd(roles[FrontRight] + offset, lfe + offset, frames, kLfeFold);
        clear(lfe, offset, frames);
    }
}

void T8StreamManager::foldSurround(int frames, int offset)
{
    if (!clampBlock(frames, offset))
        return;
    if (!m_blockOpen)
        return; // the buses are not bound to this block's host buffers
    Bus& main = m_buses[0];
    if (m_surround) {
        if (main.roles[Lfe] == main.lfeScratch) {
            mixAdd(main.roles[FrontLeft] + offset, main.lfeScratch + offset, frames, kLfeFold);
            mixAdd(main.roles[FrontRight] + offset, main.lfeScratch + offset, frames, kLfeFold);
            clear(main.lfeScratch, offset, frames);
        }
        if (m_mainChannels == 4) {
            mixAdd(main.roles[FrontLeft] + offset, main.centreScratch + offset, frames, kCentreFold);
            mixAdd(main.roles[FrontRight] + offset, main.centreScratch + offset, frames, kCentreFold);
            clear(main.centreScratch, offset, frames);
        }
    } else if (m_wideLent) {
        foldInto(main.roles, main.centreScratch, main.lfeScratch, frames, offset);
    }
    if (!m_wideLent)
        return;
    m_wideLent = false;
    for (std::uint32_t used = m_auxTouched; used != 0; used &= used - 1) {
        Bus& bus = m_buses[__builtin_ctz(used)];
        if (bus.hostBound && !bus.intoMain && bus.useCount > 0)
            foldInto(bus.roles, bus.centreScratch, bus.lfeScratch, frames, offset);
    }
}

void T8StreamManager::setAuxOutput(int firstHostChannel, bool on)
{
    if (firstHostChannel < m_mainInUse)
        return;
    const int bus = (firstHostChannel - m_mainInUse) / 2 + 1;
    if (bus < kBuses) {
        m_buses[bus].outputOn.store(on, std::memory_order_relaxed);
        if (on)
            m_auxOn.fetch_or(1u << bus, std::memory_order_relaxed);
        else
            m_auxOn.fetch_and(~(1u << bus), std::memory_order_relaxed);
    }
}

void T8StreamManager::setAuxToMain(bool on)
{
    m_auxToMain.store(on, std::memory_order_relaxed);
}

bool T8StreamManager::auxOutputOn(int bus) const
{
    return bus > 0 && bus < kBuses && m_buses[bus].outputOn.load(std::memory_order_relaxed);
}

} // namespace Nox::T8
