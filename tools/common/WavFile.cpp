#include "tools/common/WavFile.h"

#include "engine/content/WavHeader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr int kBits = 32;
constexpr int kDataLengthAt = wavheader::bytesBeforeData(kBits) + 4;
constexpr size_t kHeaderBytes = size_t(wavheader::bytesBeforeData(kBits) + wavheader::kDataChunkBytes);
// Bytes gathered before each write: one call per run, not per value. A
// file starts with short runs, so a short render touches few fresh pages;
// past its first seconds it writes in longer runs. Where a fresh page costs
// as much as several calls (virtual machines), a quarter megabyte is where
// the two costs meet; it also stays in the core's cache between the
// interleaving and the kernel's copy. Every run starts where the file's
// pages do, at a multiple of its own length: the header rides in the first
// run instead of pushing every later write off the page boundaries, which
// costs the kernel a fifth more per byte.
constexpr size_t kFirstRunBytes = 1 << 15;
constexpr size_t kBufferBytes = 1 << 18;
constexpr std::uint64_t kLongRunsAfterBytes = 2u << 20;
constexpr std::uintptr_t kLine = 64;
static_assert(kLongRunsAfterBytes % kBufferBytes == 0 && kBufferBytes % kFirstRunBytes == 0,
              "long runs start on a boundary of their own length");
static_assert(kHeaderBytes < kFirstRunBytes, "the header fits the first run");
// A RIFF file cannot describe more than 4 GB.
constexpr std::uint64_t kMostDataBytes = 0xFFFFFFFFull - kHeaderBytes;

void header(unsigned char* p, int rate, int channels, std::uint32_t frames)
{
    const std::uint32_t dataBytes = frames * std::uint32_t(channels) * 4u;
    wavheader::write(p, rate, kBits, channels, std::uint32_t(kHeaderBytes) - 8u + dataBytes, frames);
    std::memcpy(p + kHeaderBytes - 8, "data", 4);
    wavheader::put32(p + kDataLengthAt, dataBytes);
}
} // namespace

FloatWavWriter::~FloatWavWriter()
{
    if (m_fd < 0)
        return;
    // Left without close: what an earlier file held, or the room taken
    // ahead, beyond the part written goes all the same.
    if (m_cutAtClose)
        (void)::ftruncate(m_fd, static_cast<off_t>(m_written));
    ::close(m_fd);
}

bool FloatWavWriter::open(const std::string& path, int rate, int channels, std::uint64_t expectedFrames)
{
    if (m_fd >= 0)
        close();
    // An earlier render of the same name, a regular file with no other
    // name, is written over in place and cut to the new length at close.
    // Neither truncating it first (the file system then flushes it at close,
    // at the writer's expense) nor removing it (freeing its pages costs as
    // much as writing them again) is paid for. A file with other names is
    // removed, so they keep what they hold; anything else (a device, a pipe,
    // a link) is written through as it is.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (existing.st_nlink == 1)
            m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            ::unlink(path.c_str());
    }
    if (m_fd < 0)
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return false;
    m_channels = channels;
    m_values = 0;
    m_written = 0;
    m_ok = true;
    const size_t frameBytes = 4 * size_t(std::max(channels, 0));
    // A regular file ends where the writing ends: past it lie what an
    // earlier file held or the room taken ahead, even in part before a
    // failure.
    struct stat opened {};
    m_cutAtClose = ::fstat(m_fd, &opened) == 0 && S_ISREG(opened.st_mode);
    // Taking the file's room at once spares the file system a reservation
    // per page as it grows (a third of the kernel's cost of a fresh file).
    // Where it cannot, the file grows as it is written.
    if (m_cutAtClose && expectedFrames > 0 && frameBytes > 0 && expectedFrames <= kMostDataBytes / frameBytes)
        (void)::fallocate(m_fd, 0, 0, static_cast<off_t>(kHeaderBytes + expectedFrames * frameBytes));
    if (m_allocated < kBufferBytes + frameBytes) {
        // Default-initialised: a short render touches no more of it than it
        // fills.
        m_allocated = kBufferBytes + frameBytes;
        m_buffer.reset(new unsigned char[m_allocated + kLine]);
        // The values start on a cache line: the header's odd length would
        // otherwise split a quarter of the stores across two lines, which
        // costs more than the kernel's copy from an unaligned start.
        const auto at = reinterpret_cast<std::uintptr_t>(m_buffer.get()) + kHeaderBytes;
        m_bytes = m_buffer.get() + ((kLine - at % kLine) % kLine);
    }
    m_capacity = kFirstRunBytes;
    // Sizes are placeholders until close; the rate and layout are final.
    header(m_bytes, rate, channels, 0);
    m_used = kHeaderBytes;
    return true;
}

void FloatWavWriter::write(const float* const* channels, int frames)
{
    if (m_fd < 0 || m_channels <= 0)
        return;
    const size_t frameBytes = 4 * size_t(m_channels);
    for (int i = 0; i < frames;) {
        if (m_used >= m_capacity)
            flushRun();
        // Whole frames up to the run's end, the last perhaps across it.
        const int n = static_cast<int>(
            std::min<size_t>(size_t(frames - i), (m_capacity - m_used + frameBytes - 1) / frameBytes));
        unsigned char* p = m_bytes + m_used;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (m_channels == 2) {
            // Stereo, the usual case: the two channels zipped into frames.
            const float* left = channels[0] + i;
            const float* right = channels[1] + i;
            int k = 0;
#if defined(__SSE2__)
            // A frame alone first where the steps would not start on 16
            // bytes (frames lie 8 bytes apart from a line's start).
            if (n > 0 && reinterpret_cast<std::uintptr_t>(p) % 16 != 0) {
                const float frame[2] = {left[0], right[0]};
                std::memcpy(p, frame, 8);
                k = 1;
            }
            // Four frames a step; the per-frame copy below cost as much as
            // the kernel's own copy of the whole file.
            for (; k + 4 <= n; k += 4) {
                const __m128 l = _mm_loadu_ps(left + k);
                const __m128 r = _mm_loadu_ps(right + k);
                _mm_storeu_ps(reinterpret_cast<float*>(p + 8 * size_t(k)), _mm_unpacklo_ps(l, r));
                _mm_storeu_ps(reinterpret_cast<float*>(p + 8 * size_t(k) + 16), _mm_unpackhi_ps(l, r));
            }
#endif
            for (; k < n; ++k) {
                const float frame[2] = {left[k], right[k]};
                std::memcpy(p + 8 * size_t(k), frame, 8);
            }
            m_used += size_t(n) * frameBytes;
            i += n;
            continue;
        }
#endif
        for (int k = i; k < i + n; ++k) {
            for (int c = 0; c < m_channels; ++c) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                std::memcpy(p, channels[c] + k, 4);
                p += 4;
#else
                // The file is little-endian whatever the machine's byte order.
                std::uint32_t bits = 0;
                std::memcpy(&bits, channels[c] + k, 4);
                wavheader::put32(p, bits);
                p += 4;
#endif
            }
        }
        m_used += size_t(n) * frameBytes;
        i += n;
    }
    m_values += std::uint64_t(frames) * std::uint64_t(m_channels);
}

bool FloatWavWriter::writeAll(const unsigned char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t done = ::write(m_fd, bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        count -= size_t(done);
    }
    return true;
}

void FloatWavWriter::flushRun()
{
    if (m_ok)
        m_ok = writeAll(m_bytes, m_capacity);
    m_written += m_capacity;
    const size_t past = m_used - m_capacity;
    std::memmove(m_bytes, m_bytes + m_capacity, past);
    m_used = past;
    if (m_written >= kLongRunsAfterBytes && m_written % kBufferBytes == 0)
        m_capacity = kBufferBytes;
}

bool FloatWavWriter::close()
{
    if (m_fd < 0)
        return false;
    bool ok = m_ok && writeAll(m_bytes, m_used);
    m_written += m_used;
    m_used = 0;
    const std::uint64_t dataBytes = m_values * 4;
    ok = ok && dataBytes <= kMostDataBytes;
    if (ok) {
        unsigned char h[kHeaderBytes];
        header(h, 0, m_channels, static_cast<std::uint32_t>(m_channels > 0 ? m_values / std::uint64_t(m_channels) : 0));
        // Only the size fields change: the RIFF size, the frame count of the
        // "fact" chunk and the data size.
        for (int at : {wavheader::kRiffSizeAt, wavheader::kFactFramesAt, kDataLengthAt})
            ok = ok && ::pwrite(m_fd, h + at, 4, at) == 4;
    }
    if (m_cutAtClose)
        ok = ::ftruncate(m_fd, static_cast<off_t>(m_written)) == 0 && ok;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    return ok;
}

bool writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved)
{
    FloatWavWriter writer;
    if (channels < 1 || !writer.open(path, rate, channels))
        return false;
    // Taken apart into channels a piece at a time.
    constexpr int kPiece = 4096;
    std::vector<std::vector<float>> parts(static_cast<size_t>(channels), std::vector<float>(kPiece));
    std::vector<const float*> pointers(static_cast<size_t>(channels));
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    for (size_t done = 0; done < frames; done += kPiece) {
        const int n = static_cast<int>(std::min<size_t>(kPiece, frames - done));
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < n; ++i)
                parts[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                    interleaved[(done + static_cast<size_t>(i)) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            pointers[static_cast<size_t>(c)] = parts[static_cast<size_t>(c)].data();
        }
        writer.write(pointers.data(), n);
    }
    return writer.close();
}

bool readFloatWav(const std::string& path, int& rate, int& channels, std::vector<float>& interleaved)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint64_t size = u32(at + 4);
        const size_t body = at + 8;
        if (body + size > bytes.size())
            return false;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (size < 16 || u16(body) != wavheader::kFormatFloat || u16(body + 14) != 32 || u16(body + 2) == 0)
                return false;
            channels = int(u16(body + 2));
            rate = int(u32(body + 4));
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (!haveFormat || size % (4u * std::uint64_t(channels)) != 0)
                return false;
            interleaved.resize(size_t(size / 4));
            for (size_t i = 0; i < interleaved.size(); ++i) {
                const std::uint32_t bits = u32(body + 4 * i);
                std::memcpy(&interleaved[i], &bits, 4);
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}
