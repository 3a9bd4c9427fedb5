/*
 * Turns the bytes of a sliced loop into interleaved float frames and a slice table. The
 * constructor hands the bytes to decode, frees them, and on failure turns the returned code into
 * the message. decode holds the library lock from start to end: it loads the library if needed,
 * opens a handle, checks the header, measures the slices, then renders them one by one into a
 * cleared block. The sample's fields are set only after the last slice has succeeded, so a failed
 * decode leaves them as they were. The user flag, read and written under the same lock, ties
 * decode to unloadLibrary.
 */
#include "engine/content/SampleREX.h"

#include "engine/core/Debug.h"
#include "platform/rex/RexLibrary.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using platform::rex::RexLibrary;
namespace rex = platform::rex;

namespace Nox::T8 {

namespace {

// Fade at the end of a slice placed on the beat grid; at 44100 Hz it is 30.87 frames, cut to 30.
constexpr double kFadeSeconds = 0.0007;
// Frames of one sample's data: the byte size must fit its 32-bit field and
// the writer's limit.
constexpr std::int64_t kMaxDataBytes = 0x7FFFFFFE;

// Deletes the handle on every return path of decode. It must be declared after the lock, so that
// it is destroyed first and the deletion still happens under the lock.
struct HandleGuard
{
    const RexLibrary::Lock& lock;
    rex::RexHandle handle = nullptr;
    ~HandleGuard() { RexLibrary::deleteHandle(lock, &handle); }
};

// With 4-byte floats the limit allows 536870911 mono or 268435455 stereo frames, so a count that
// passes also fits an int32.
bool fitsSample(std::int64_t frames, int channels)
{
    return frames >= 0 && frames * channels * std::int64_t(sizeof(float)) <= kMaxDataBytes;
}

// Cleared floats, or null when memory runs out.
std::unique_ptr<std::uint8_t[]> clearedBlock(std::int64_t bytes)
{
    // A request for 0 bytes still gets one byte, and nothrow turns a failed allocation into null
    // instead of an exception.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size_t(std::max<std::int64_t>(bytes, 1))]);
    if (block)
        std::memset(block.get(), 0, size_t(std::max<std::int64_t>(bytes, 1)));
    return block;
}

int loadLibraryLocked(const RexLibrary::Lock& lock)
{
    return RexLibrary::load(lock);
}

} // namespace

// The text is cut to capacity including its terminator; with a capacity of 0 or less, text is left
// untouched.
void SampleREX::messageFor(int code, char* text, int capacity)
{
    const char* fixed = nullptr;
    switch (code) {
    case rex::kNotEnoughMemoryForLibrary: fixed = "Not enough memory to load REX DLL"; break;
    case rex::kLibraryCorrupt: fixed = "REX DLL corrupt. Please re-install"; break;
    case rex::kLibraryTooOld: fixed = "REX DLL is too old. Please update it"; break;
    case rex::kLibraryNotFound: fixed = "REX DLL not found. Please re-install"; break;
    case rex::kLibraryTooNew: fixed = "REX DLL too new for this application"; break;
    case rex::kLibraryOutOfMemory: fixed = "REX DLL is out of memory"; break;
    case rex::kFileCorrupt: fixed = "REX file is corrupt, or unknown format"; break;
    case rex::kFileTooNew: fixed = "REX file is too new for this REX DLL"; break;
    case rex::kBarsBeatsUndefined: fixed = "REX file bars/beats undefined"; break;
    case rex::kOsNotSupported: fixed = "REX DLL does not support this OS"; break;
    case rex::kNoSlices: fixed = "REX file has no unmuted slices to play"; break;
    default: break;
    }
    if (capacity <= 0)
        return;
    if (fixed)
        std::snprintf(text, size_t(capacity), "%s", fixed);
    else
        std::snprintf(text, size_t(capacity), "REX DLL used incorrectly (error %d)", code);
}

// Takes the lock itself; decode, which already holds it, goes through the helper instead.
int SampleREX::loadLibrary()
{
    RexLibrary::Lock lock;
    return loadLibraryLocked(lock);
}

void SampleREX::unloadLibrary()
{
    RexLibrary::Lock lock;
    if (!RexLibrary::userFlag(lock))
        return;
    RexLibrary::release(lock);
    debugPrint(32, "Unloaded REX dll");
    // With the flag cleared, a second unload releases nothing and the next decode loads the
    // library again.
    RexLibrary::setUserFlag(lock, false);
}

SampleREX::SampleREX(const char* path, std::unique_ptr<std::uint8_t[]> bytes, std::int32_t byteCount, bool rendering)
    : Sample(path)
{
    // Null bytes are passed on with a length of 0, whatever byteCount says.
    const int code = decode(bytes.get(), bytes ? byteCount : 0, rendering);
    bytes.reset();
    if (code != rex::kOk)
        messageFor(code, m_message, kMessageSize);
}

int SampleREX::decode(const std::uint8_t* bytes, std::int32_t byteCount, bool rendering)
{
    RexLibrary::Lock lock;
    // One flag stands for all loops: the decode that finds it clear loads the library and later
    // ones skip this, so many loops add up to a single use.
    if (!RexLibrary::userFlag(lock)) {
        const int code = loadLibraryLocked(lock);
        if (code != rex::kOk && code != rex::kAlreadyLoaded)
            return code;
        debugPrint(32, "Loaded REX dll");
        RexLibrary::setUserFlag(lock, true);
    }

    HandleGuard guard{lock};
    rex::RexInfo info{};
    const std::int32_t created = RexLibrary::create(lock, &guard.handle, bytes, byteCount);
    std::int32_t code = rex::kOk;
    // If the handle can't be created or its info can't be read, the info is asked from the raw
    // bytes, and a failure there is the code decode returns.
    if (!(created == rex::kOk && guard.handle && RexLibrary::getInfo(lock, guard.handle, &info) == rex::kOk)) {
        info = rex::RexInfo{};
        code = RexLibrary::getInfoFromBuffer(lock, bytes, byteCount, &info);
    }
    if (code != rex::kOk)
        return code;
    // Slices and frames come only through a handle.
    if (!guard.handle)
        return created != rex::kOk ? created : rex::kFileCorrupt;

    // Every answer that sizes an allocation or divides is checked first.
    if (info.sliceCount < 0 || info.sliceCount > kMaxSlices)
        return rex::kFileCorrupt;
    if (info.sliceCount < 1)
        return rex::kNoSlices;
    // The denominator and the original tempo are divisors further down, and the interleaving
    // handles one or two channels.
    if ((info.channels != 1 && info.channels != 2) || info.sampleRate <= 0 || info.originalTempo <= 0 ||
        info.numerator <= 0 || info.denominator <= 0)
        return rex::kFileCorrupt;
    const int channelCount = info.channels;
    const std::int32_t count = info.sliceCount;

    std::vector<Slice> table;
    std::vector<std::int32_t> lengths;
    try {
        // One entry more than there are slices, so that the last slice also finds a next beat: the
        // loop's end.
        table.resize(size_t(count) + 1);
        lengths.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return rex::kNotEnoughMemoryForLibrary;
    }
    std::int64_t sum = 0;
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // Starts at -1 so that an answer of kOk that leaves the fields alone is refused by the
        // range check below.
        rex::RexSliceInfo slice{-1, -1};
        const std::int32_t answer = RexLibrary::getSliceInfo(lock, guard.handle, i, &slice);
        if (answer != rex::kOk)
            return answer;
        if (slice.length < 0 || slice.position < 0)
            return rex::kFileCorrupt;
        // Slices are laid end to end: lengths 100 and 50 start at 0 and 100, and the sum ends at
        // 150. The cast can't overflow because the previous round checked the sum.
        table[size_t(i)].startFrame = std::int32_t(sum);
        table[size_t(i)].beat = float(double(slice.position) / rex::kSlicePositionsPerBeat);
        lengths[size_t(i)] = slice.length;
        sum += slice.length;
        if (!fitsSample(sum, channelCount))
            return rex::kFileCorrupt;
        longest = std::max(longest, slice.length);
    }
    // One bar, doubled until the last slice lies within the loop.
    float totalBeats = float(info.numerator) * 4.0f / float(info.denominator);
    // A 4/4 loop starts at 4 beats; with its last slice at beat 9 it grows to 8, then to 16.
    while (totalBeats < table[size_t(count) - 1].beat)
        totalBeats *= 2.0f;
    table[size_t(count)].startFrame = std::int32_t(sum);
    table[size_t(count)].beat = totalBeats;

    std::int64_t frameCount = sum;
    double framesPerBeat = 0.0;
    if (!rendering) {
        // originalTempo counts thousandths of a beat per minute: 44100 Hz at 120000 gives 22050
        // frames per beat, and 4 beats give 88200 frames.
        framesPerBeat = double(info.sampleRate) * 60000.0 / double(info.originalTempo);
        const double grid = framesPerBeat * double(totalBeats) + 0.5;
        // The negated test refuses NaN too, and it must come before the cast, which is undefined
        // for values out of range.
        if (!(grid >= 0.0 && grid < double(INT32_MAX)))
            return rex::kFileCorrupt;
        frameCount = std::int64_t(grid);
    }
    if (frameCount < 1 || !fitsSample(frameCount, channelCount))
        return rex::kFileCorrupt;

    const std::int64_t dataBytes = frameCount * channelCount * std::int64_t(sizeof(float));
    std::unique_ptr<std::uint8_t[]> block = clearedBlock(dataBytes);
    std::vector<float> left, right;
    try {
        left.resize(size_t(longest));
        if (channelCount == 2)
            right.resize(size_t(longest));
    } catch (const std::bad_alloc&) {
        // Dropping the block lets the one null test below cover the scratch buffers as well.
        block.reset();
    }
    if (!block)
        return rex::kNotEnoughMemoryForLibrary;
    float* out = reinterpret_cast<float*>(block.get());

    // At very low rates this is 0; then no frame passes the test for the fade, and the division by
    // it is never reached.
    const std::int32_t fade = std::int32_t(double(info.sampleRate) * kFadeSeconds);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t length = lengths[size_t(i)];
        std::int64_t start = table[size_t(i)].startFrame;
        std::int64_t copied = length;
        if (!rendering) {
            // On the beat grid: cut to the slot and the loop's end.
            const double beat = table[size_t(i)].beat;
            const double nextBeat = table[size_t(i) + 1].beat;
            // The upper bound keeps frameCount - start at 0 or more below.
            start = std::min<std::int64_t>(std::int64_t(framesPerBeat * beat), frameCount);
            table[size_t(i)].startFrame = std::int32_t(start);
            // With 22050 frames per beat and the next slice half a beat on, the slot is 11025
            // frames: a slice of 15000 is cut to that, and one of 8000 leaves 3025 frames of the
            // cleared block silent. A next beat at or before this one gives no frames.
            const double slot = (nextBeat - beat) * framesPerBeat;
            if (slot < double(copied))
                copied = slot > 0.0 ? std::int64_t(slot) : 0;
            copied = std::min(copied, frameCount - start);
        }
        if (copied <= 0)
            continue;
        std::fill(left.begin(), left.begin() + length, 0.0f);
        if (channelCount == 2)
            std::fill(right.begin(), right.begin() + length, 0.0f);
        // The library is asked for the full length even when fewer frames are copied; the scratch
        // buffers are sized for the longest slice.
        const std::int32_t answer = RexLibrary::renderSlice(lock, guard.handle, i, length, left.data(),
                                                            channelCount == 2 ? right.data() : nullptr);
        if (answer != rex::kOk)
            return answer;
        float* to = out + start * channelCount;
        for (std::int64_t f = 0; f < copied; ++f) {
            float gain = 1.0f;
            // With a fade of 30 the gain runs from 30/30 down to 1/30 on the last frame. A slice
            // no longer than the fade keeps full gain.
            if (!rendering && copied > fade && f >= copied - fade)
                gain = float(copied - f) / float(fade);
            if (channelCount == 2) {
                to[2 * f] = left[size_t(f)] * gain;
                to[2 * f + 1] = right[size_t(f)] * gain;
            } else {
                to[f] = left[size_t(f)] * gain;
            }
        }
    }
    // The extra entry holds the loop's length; on the grid that is the grid's.
    table[size_t(count)].startFrame = std::int32_t(frameCount);

    channels = channelCount;
    sampleRate = float(info.sampleRate);
    shownBitDepth = static_cast<std::int8_t>(std::clamp(info.bitDepth, 0, 127));
    tempo = float(double(info.tempo) * 0.001);
    frames = std::int32_t(frameCount);
    format = kFormatFloat;
    sliceCount = std::uint32_t(count);
    slices = std::move(table);
    loopEnd = frames;
    loopLength = frames;
    setData(std::move(block), std::uint32_t(dataBytes));
    return rex::kOk;
}

} // namespace Nox::T8
