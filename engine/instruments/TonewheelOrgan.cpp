/*
 * Plays an organ by mixing looped sine wheels from a loaded bank and resampling the mix to the
 * wanted pitch. Note events and drawbars only mark the wheel gains as stale; process first adopts
 * a new bank, then rebuilds the gains, then renders in pieces. Each piece mixes wheel frames into
 * a ring and reads them back at a fractional step, so pitch bends act on the read side alone. The
 * ring, its indices and the wheel positions carry over from block to block until prepare resets
 * them.
 */
#include "engine/instruments/TonewheelOrgan.h"

#include "engine/content/ContentStore.h"
#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/instruments/VoicedInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

using small_instruments::eventFloat;
using namespace tonewheel;

namespace {

vxParameterTypeInt notchType("%d", nullptr, 0, 8);
constexpr std::int32_t kTextHint = nox::fourcc("text");
// Gains and 16-bit samples are multiplied and summed as 64-bit integers; this brings the finished
// sum to float.
constexpr float kWheelScale = 1e-9f;
constexpr float kClickMilliseconds = 5.0f;
constexpr float kClickScale = 0.1f;
constexpr int kHighestWheelNote = kLowestWheelNote + kClasses * kWheels - 1;

// Copies the bytes out because a value in the bank need not be aligned for its type. The caller
// checks the bounds.
template <class T> T readAt(const std::uint8_t* data, int at)
{
    T v;
    std::memcpy(&v, data + at, sizeof v);
    return v;
}

} // namespace

const vxParameterInfo TonewheelOrgan::kTable[kParameterCount] = {
    {0, "Drawbar1", 0, 0.0f, "16'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {1, "Drawbar2", 0, 0.0f, "5 1/3'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {2, "Drawbar3", 0, 1.0f, "8'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {3, "Drawbar4", 0, 0.0f, "4'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {4, "Drawbar5", 0, 0.0f, "2 2/3'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {5, "Drawbar6", 0, 0.0f, "2'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {6, "Drawbar7", 0, 0.0f, "1 3/5'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {7, "Drawbar8", 0, 0.0f, "1 1/3'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {8, "Drawbar9", 0, 0.0f, "1'", &notchType, nullptr, vxParameterInfo::kStepped, nullptr},
    {9, "Leakage", 0, 0.0f, "Leakage", &vxTypes::percent, nullptr, 0, nullptr},
    {10, "KeyClick", 0, 0.0f, "Key Click", &vxTypes::onOff, nullptr, vxParameterInfo::kStepped, nullptr},
    {11, "Content", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Semitones from the played key, in drawbar order. A pipe length of 2 2/3' sounds three times the
// 8' frequency, which is 19 semitones up; 16' is an octave down.
const int TonewheelOrgan::kFootage[kDrawbars] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
// Gain per notch, rising by a factor of about 1.4, or 3 dB, each time; notch 0 is silent.
const int TonewheelOrgan::kLevels[9] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};

// ---------------------------------------------------------------------------
// The bank

std::vector<std::uint8_t> tonewheel::makeBank(float rate, int cycles)
{
    cycles = std::max(cycles, 1);
    int lengths[kClasses];
    size_t total = kHeaderBytes;
    for (int k = 0; k < kClasses; ++k) {
        const double lowest = 440.0 * std::pow(2.0, double(kLowestWheelNote + k - 69) / 12.0);
        // The loop is rounded to whole frames and the sines are later fitted to that length. Ten
        // cycles of 55 Hz at 44100 Hz come to 8018.18 frames, stored as 8018, at the cost of a
        // tiny pitch error.
        lengths[k] = std::max(1, int(std::lround(double(cycles) * rate / lowest)));
        total += size_t(lengths[k]) * kWheels * 2;
    }
    std::vector<std::uint8_t> bank(total, 0);
    std::memcpy(bank.data(), "TWBK", 4);
    // Stored as a logarithm relative to 44100 Hz: 0 for a bank at that rate, about 0.693 for 88200
    // Hz. The organ undoes it with exp when it computes m_rateFactor.
    const float logRate = float(std::log(double(rate) / 44100.0));
    std::memcpy(bank.data() + 4, &logRate, 4);
    // Starts and lengths count 16-bit samples, not bytes or frames, and starts are measured from
    // the beginning of the bank, header included.
    int start = kHeaderBytes / 2;
    for (int k = 0; k < kClasses; ++k) {
        const std::int32_t s = start, n = lengths[k] * kWheels;
        std::memcpy(bank.data() + 16 + 4 * k, &s, 4);
        std::memcpy(bank.data() + 64 + 4 * k, &n, 4);
        for (int f = 0; f < lengths[k]; ++f) {
            for (int j = 0; j < kWheels; ++j) {
                // Wheel j turns 2^j times as fast as wheel 0, so the wheels of a class lie octaves
                // apart. All complete whole cycles within the loop and it closes without a jump.
                const double phase = 2.0 * M_PI * double(cycles) * double(1 << j) * double(f) / double(lengths[k]);
                const auto v = std::int16_t(std::lround(32000.0 * std::sin(phase)));
                // The wheels of one frame lie side by side, so renderWheels can fetch a frame with
                // a single copy.
                std::memcpy(bank.data() + 2 * (size_t(start) + size_t(f) * kWheels + size_t(j)), &v, 2);
            }
        }
        start += n;
    }
    return bank;
}

// A false return can leave the layout partly overwritten, so its contents count only after true.
bool tonewheel::readLayout(const std::uint8_t* data, std::uint32_t size, Layout& layout)
{
    if (!data || size < std::uint32_t(kHeaderBytes))
        return false;
    layout.logRate = readAt<float>(data, 4);
    if (!std::isfinite(layout.logRate) || std::fabs(layout.logRate) > 8.0f)
        return false;
    for (int k = 0; k < kClasses; ++k) {
        const std::int32_t start = readAt<std::int32_t>(data, 16 + 4 * k);
        const std::int32_t length = readAt<std::int32_t>(data, 64 + 4 * k);
        // A length must be a whole number of frames: renderWheels advances by kWheels and would
        // otherwise read across the end of the table before wrapping.
        if (start < kHeaderBytes / 2 || length < kWheels || length % kWheels != 0)
            return false;
        // Widened to 64 bits because doubling a large 32-bit start or length would overflow and
        // could pass the test.
        if ((long long)(start) * 2 + (long long)(length) * 2 > (long long)(size))
            return false;
        layout.start[k] = start;
        layout.length[k] = length;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Module

TonewheelOrgan::TonewheelOrgan(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    m_patch = patchAbove(parent);
    setParameterTable(kTable, kPublicParameters, kParameterCount);
    // The defaults must be stored before prepare, which reads the stored values back and applies
    // them again.
    for (int i = 0; i < kPublicParameters; ++i)
        setParameter(i, kTable[i].defaultValue);
    TonewheelOrgan::prepare(streamInfo);
}

TonewheelOrgan::~TonewheelOrgan() = default;

bool TonewheelOrgan::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    // An unusable rate leaves the previous m_sampleRate in force, since later code divides by it.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    const int maxBlock = m_streamInfo && m_streamInfo->maxBlockSize > 0 ? m_streamInfo->maxBlockSize : 4096;
    // Room for one piece of at least one frame at the largest step.
    m_ringSize = std::max(maxBlock, int(kMaxStep) * 2) + 8;
    m_ring.allocate(m_ringSize, 0);
    // Equal indices mean an empty ring, so it must never be filled to its full size.
    m_write = m_read = 0;
    m_fraction = 0.0f;
    m_held0 = 0.0f;
    // Starts as if silence had lasted for ages, so process doesn't take the fresh ring for one
    // with a tail to play.
    m_quietFrames = 1 << 30;
    m_held.clear();
    std::memset(m_gains, 0, sizeof m_gains);
    std::memset(m_positions, 0, sizeof m_positions);
    m_clickLeft = 0;
    m_clickNoise = 1;
    m_clickLength = std::max(1, int(m_sampleRate * kClickMilliseconds * 0.001f));
    // The bank survives prepare, but its factor depends on the output rate, and takeBank
    // recomputes it only when the bank changes.
    if (m_bank)
        m_rateFactor = std::exp(m_layout.logRate) * 44100.0f / m_sampleRate;
    for (int i = 0; i < kPublicParameters; ++i)
        setParameter(i, loadValue(i));
    m_gainsDirty = true;
    return true;
}

void TonewheelOrgan::setParameter(int index, float value)
{
    if (index < 0 || index >= kPublicParameters)
        return;
    value = saneNormalised(value, getParameterInfo(index));
    storeValue(index, value);
    notifyParameterChanged(index, value);
    if (index < kDrawbars) {
        // Rounds to the nearest notch: 0.4 gives 3.7, cut to 3, and 0.5 gives 4.
        m_notches[index] = std::min(int(8.0f * value + 0.5f), 8);
        m_gainsDirty = true;
    } else if (index == kLeakage) {
        // The 0.95 lets a small setting already count: 0.04 gives 1.03, cut to 1, while 0 stays 0.
        // Full leakage is 50.
        m_leakage = int(50.0f * value * value + 0.95f);
    } else if (index == kKeyClick) {
        // A switch: the click is there or not, as its step reads.
        m_keyClick = vxTypes::onOff.isOn(value) ? 0.00012207404f : 0.0f;
    }
}

void TonewheelOrgan::updateGains()
{
    m_gainsDirty = false;
    std::memset(m_gains, 0, sizeof m_gains);
    for (int key = 0; key < 128; ++key) {
        if (!m_held.isHeld(key))
            continue;
        for (int d = 0; d < kDrawbars; ++d) {
            if (m_notches[d] <= 0)
                continue;
            // Key 60 on the 2 2/3' drawbar asks for note 79.
            int w = key + kFootage[d];
            // A wheel beyond the bank folds back by an octave.
            while (w > kHighestWheelNote)
                w -= 12;
            while (w < kLowestWheelNote)
                w += 12;
            const int at = w - kLowestWheelNote;
            // The remainder picks the class and the quotient the octave wheel in it. Adding
            // matters because several keys and drawbars can land on the same wheel.
            m_gains[at % kClasses][at / kClasses] += kLevels[m_notches[d]] * kGainScale;
        }
    }
}

bool TonewheelOrgan::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int kind = event[0];
    const int status = kind & 0xF0;
    const bool noteOn = kind == kEventStep || kind == kEventNoteOnExtended || status == 0x90;
    if (noteOn && event[2] > 0) {
        const int key = event[1] & 0x7F;
        // A repeated note-on for a held key changes nothing and makes no second click.
        if (!m_held.isHeld(key)) {
            m_held.addNote(key);
            m_gainsDirty = true;
            // One countdown serves all keys, so a new key restarts the click at full strength. It
            // lasts 220 frames at 44100 Hz.
            if (m_keyClick > 0.0f)
                m_clickLeft = m_clickLength;
        }
        return true;
    }
    // A note-on with velocity 0 lands here and acts as a note-off.
    if (noteOn || status == 0x80) {
        m_held.removeNote(event[1] & 0x7F);
        m_gainsDirty = true;
        return true;
    }
    if (kind == kEventPitch) {
        const float bend = std::clamp(eventFloat(event, 4), -1.0f, 1.0f);
        const float tuning = std::clamp(eventFloat(event, 8), -48.0f, 48.0f);
        // A tuning of 12 doubles the speed; a full upward bend gives 1.122, two semitones.
        float factor = std::exp(tuning * 0.0577622652f + bend * 0.1155245304f);
        // Bending down goes much further, like wheels running down: -0.5 gives about 0.48 and -1
        // leaves under a hundredth of the speed.
        if (bend < 0.0f)
            factor *= 1.0f + 0.99f * bend;
        m_pitchFactor = factor;
        return true;
    }
    if (status == 0xB0) {
        if (event[1] == 120 || event[1] == 123) {
            m_held.clear();
            std::memset(m_gains, 0, sizeof m_gains);
            m_gainsDirty = false;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Content

bool TonewheelOrgan::installContent(T8ContentItem* item)
{
    Layout layout;
    // Takes over the caller's reference: a refused item is released here, an accepted one passes
    // to m_content. The layout read here only vets the item; takeBank reads it again into
    // m_layout.
    if (!item || !readLayout(item->data(), item->size(), layout)) {
        if (item)
            item->release();
        return false;
    }
    m_content.offer(item);
    return true;
}

bool TonewheelOrgan::setData(int id, const void* data, int length)
{
    if (id != kContent)
        return vxDSP::setData(id, data, length);
    const std::string path = ContentHandOver::pathOf(data, length);
    T8ContentStore* store = m_patch ? m_patch->contentStore() : nullptr;
    T8ContentItem* item = store && !path.empty() ? store->load(path.c_str(), true, false) : nullptr;
    m_contentPath = path;
    if (!installContent(item)) {
        m_contentPath.clear();
        // A failed load also silences the bank now playing. The flag leaves that step to takeBank,
        // so m_bank doesn't change in the middle of a render.
        m_dropBank.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

const void* TonewheelOrgan::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    if (id == kContent && !m_contentPath.empty()) {
        *length = int(m_contentPath.size() + 1);
        return m_contentPath.c_str();
    }
    if (id == kContent) {
        *length = 0;
        return nullptr;
    }
    return vxDSP::getData(id, length);
}

void TonewheelOrgan::idle()
{
    m_content.idle();
    vxDSP::idle();
}

void TonewheelOrgan::takeBank()
{
    // Only process reads the bank, so a replaced one is free at once.
    m_content.beginBlock(m_patch ? m_patch->contentStore() : nullptr, [](const T8ContentItem*) { return false; });
    const T8ContentItem* current = m_content.current();
    // The dropped item may still be current in m_content, so it is remembered and treated as no
    // bank until a different item takes its place.
    if (m_dropBank.exchange(false, std::memory_order_acq_rel))
        m_setAside = current;
    if (current == m_setAside)
        current = nullptr;
    if (current == m_bank)
        return;
    // Cleared before readLayout writes into m_layout, so a refused bank leaves no pointer paired
    // with a half-read layout.
    m_bank = nullptr;
    if (current && readLayout(current->data(), current->size(), m_layout)) {
        m_bank = current;
        m_rateFactor = std::exp(m_layout.logRate) * 44100.0f / m_sampleRate;
        // Positions from the old bank could lie beyond the end of a shorter table.
        std::memset(m_positions, 0, sizeof m_positions);
    }
}

// ---------------------------------------------------------------------------
// Rendering

bool TonewheelOrgan::renderWheels(int frames, int at)
{
    const auto* samples = reinterpret_cast<const std::uint8_t*>(m_bank->data());
    // The run must not cross the end of the ring; renderPiece splits it there. Samples are added,
    // which relies on the reader zeroing the cells it has consumed.
    float* ring = m_ring.data.get() + at;
    bool sounded = false;
    for (int k = 0; k < kClasses; ++k) {
        long long g[kWheels];
        long long sum = 0;
        for (int j = 0; j < kWheels; ++j) {
            // Leakage goes to every wheel, so with it turned up the organ sounds even when no key
            // is held.
            g[j] = (long long)m_gains[k][j] + m_leakage;
            sum += g[j];
        }
        const int length = m_layout.length[k];
        int position = m_positions[k];
        if (sum == 0) {
            // Silent wheels keep turning, so a class comes back in the phase it would have had.
            position = int(((long long)position + (long long)frames * kWheels) % length);
            m_positions[k] = position;
            continue;
        }
        sounded = true;
        const std::uint8_t* table = samples + size_t(m_layout.start[k]) * 2;
        for (int i = 0; i < frames; ++i) {
            std::int16_t s[kWheels];
            std::memcpy(s, table + size_t(position) * 2, sizeof s);
            long long acc = 0;
            for (int j = 0; j < kWheels; ++j)
                acc += g[j] * s[j];
            ring[i] += float(acc) * kWheelScale;
            position += kWheels;
            if (position >= length)
                position = 0;
        }
        m_positions[k] = position;
    }
    return sounded;
}

void TonewheelOrgan::renderPiece(float* left, float* right, int frames, float step, bool add)
{
    const int size = m_ringSize;
    float* ring = m_ring.data.get();
    int available = m_write - m_read;
    if (available < 0)
        available += size;
    const float half = step * 0.5f;
    // The wheels run exactly two frames ahead of what this piece reads, so
    // a change of gains reaches the same wheel frame whatever the block
    // length: the reads are counted with the read loop's own steps.
    int reads = 0;
    float fraction = m_fraction;
    for (int i = 0; i < frames; ++i)
        for (int h = 0; h < 2; ++h)
            for (fraction += half; fraction > 1.0f; fraction -= 1.0f)
                ++reads;
    // With an empty ring, fraction 0 and step 1, four frames make 3 reads, so 5 wheel frames are
    // rendered. Two remain ahead; the next four frames make 4 reads and need only 4.
    const int need = reads - available + 2;
    if (need > 0) {
        const int first = std::min(need, size - m_write);
        bool sounded = renderWheels(first, m_write);
        if (need > first)
            sounded = renderWheels(need - first, 0) || sounded;
        m_write = (m_write + need) % size;
        // Counts the silent frames written since the last sounding one, capped so that it can't
        // overflow. While it is below the ring size, process keeps the output on.
        m_quietFrames = sounded ? 0 : std::min(m_quietFrames + need, 1 << 30);
        m_mostAhead = std::max(m_mostAhead, available + need);
    }
    int ahead = m_write - m_read;
    if (ahead < 0)
        ahead += size;
    for (int i = 0; i < frames; ++i) {
        float out = 0.0f;
        for (int h = 0; h < 2; ++h) {
            m_fraction += half;
            while (m_fraction > 1.0f) {
                m_fraction -= 1.0f;
                // The consumed frame becomes the left point of the interpolation, and its cell is
                // zeroed for the next mix.
                m_held0 = ring[m_read];
                ring[m_read] = 0.0f;
                m_read = m_read + 1 == size ? 0 : m_read + 1;
                if (--ahead <= 0)
                    m_readPastWritten = true;
            }
            // Linear interpolation at two points per output frame; the two are summed, not
            // averaged.
            out += m_held0 + (ring[m_read] - m_held0) * m_fraction;
        }
        if (m_clickLeft > 0) {
            // Its own noise, restarted by prepare, so a render repeats.
            m_clickNoise = m_clickNoise * 1664525u + 1013904223u;
            const float noise = float(int(m_clickNoise >> 17) - 16384);
            // The click fades linearly to nothing and is added after resampling, so pitch doesn't
            // change its length.
            out += m_keyClick * noise * kClickScale * float(m_clickLeft) / float(m_clickLength);
            --m_clickLeft;
        }
        // A silent piece still advances the ring and the wheels but leaves the buffers alone.
        if (add) {
            left[i] += out;
            right[i] += out;
        }
    }
}

void TonewheelOrgan::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    takeBank();
    if (!m_bank || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (m_gainsDirty)
        updateGains();
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    // The upper limit matches the step the ring was sized for. A piece is then cut to fit: a ring
    // of 4104 at step 2 allows 2049 frames, which read about 4098.
    const float step = std::clamp(m_pitchFactor * m_rateFactor, 0.0f, kMaxStep);
    // One piece never needs more than the ring holds.
    const int piece = std::max(1, int(float(m_ringSize - 4) / std::max(step, 1.0f)) - 1);

    // Whether anything can sound: a wheel gain, the leakage, a click, or
    // what the ring still holds of the last sounding frames.
    bool anyGain = m_leakage > 0 || m_clickLeft > 0 || m_quietFrames < m_ringSize;
    for (int k = 0; k < kClasses && !anyGain; ++k)
        for (int j = 0; j < kWheels && !anyGain; ++j)
            anyGain = m_gains[k][j] != 0;
    const bool add = anyGain;
    if (add && flags) {
        // The flag says the buffers hold no output yet, so they are zeroed before renderPiece adds
        // to them.
        if (*flags & kProcessNoOutput) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        *flags &= ~(2u | unsigned(kProcessNoOutput));
    }
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, piece);
        renderPiece(left + done, right + done, n, step, add);
        done += n;
    }
}

} // namespace Nox::T8
