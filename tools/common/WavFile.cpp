#include "tools/common/WavFile.h"

#include "engine/content/WavHeader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr int kBits = 32;
constexpr int kDataLengthAt = wavheader::bytesBeforeData(kBits) + 4;
constexpr size_t kHeaderBytes = size_t(wavheader::bytesBeforeData(kBits) + wavheader::kDataChunkBytes);
// Bytes gathered before each write: one call per chunk, not per value. A
// file starts with short runs, so a short render touches few fresh pages;
// past its first seconds it writes in longer runs. Where a fresh page costs
// as much as several calls (virtual machines), a quarter megabyte is where
// the two costs meet; it also stays in the core's cache between the
// interleaving and the kernel's copy.
constexpr size_t kFirstRunBytes = 1 << 15;
constexpr size_t kBufferBytes = 1 << 18;
constexpr std::uint64_t kLongRunsAfterBytes = 2u << 20;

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
    if (!m_file)
        return;
    // Left without close: what an earlier file held beyond the part written
    // goes all the same.
    if (m_cutAtClose && std::fflush(m_file) == 0) {
        const long end = std::ftell(m_file);
        if (end >= 0 && ::ftruncate(::fileno(m_file), static_cast<off_t>(end)) != 0)
            m_ok = false;
    }
    std::fclose(m_file);
}

bool FloatWavWriter::open(const std::string& path, int rate, int channels)
{
    // An earlier render of the same name, a regular file with no other
    // name, is written over in place and cut to the new length at close.
    // Neither truncating it first (the file system then flushes it at close,
    // at the writer's expense) nor removing it (freeing its pages costs as
    // much as writing them again) is paid for. A file with other names is
    // removed, so they keep what they hold; anything else (a device, a pipe,
    // a link) is written through as it is.
    struct stat existing {};
    m_cutAtClose = false;
    m_file = nullptr;
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (existing.st_nlink == 1)
            m_file = std::fopen(path.c_str(), "r+b");
        if (m_file)
            m_cutAtClose = true;
        else
            ::unlink(path.c_str());
    }
    if (!m_file)
        m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
    m_channels = channels;
    m_values = 0;
    m_ok = true;
    if (!m_buffer) {
        // Default-initialised: a short render touches no more of it than it
        // fills.
        m_buffer.reset(new unsigned char[kBufferBytes]);
    }
    m_capacity = kFirstRunBytes;
    m_used = 0;
    // Sizes are placeholders until close; the rate and layout are final.
    unsigned char h[kHeaderBytes];
    header(h, rate, channels, 0);
    m_ok = std::fwrite(h, 1, kHeaderBytes, m_file) == kHeaderBytes;
    return true;
}

void FloatWavWriter::write(const float* const* channels, int frames)
{
    if (!m_file)
        return;
    const size_t frameBytes = 4 * size_t(m_channels);
    for (int i = 0; i < frames;) {
        if (m_used + frameBytes > m_capacity)
            flush();
        const int n = std::min(frames - i, static_cast<int>((m_capacity - m_used) / frameBytes));
        unsigned char* p = m_buffer.get() + m_used;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (m_channels == 2) {
            // Stereo, the usual case: the two channels zipped into frames.
            const float* left = channels[0] + i;
            const float* right = channels[1] + i;
            int k = 0;
#if defined(__SSE2__)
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

void FloatWavWriter::flush()
{
    if (m_used > 0 && m_ok)
        m_ok = std::fwrite(m_buffer.get(), 1, m_used, m_file) == m_used;
    m_used = 0;
    if (m_values * 4 >= kLongRunsAfterBytes)
        m_capacity = kBufferBytes;
}

bool FloatWavWriter::close()
{
    if (!m_file)
        return false;
    flush();
    const std::uint64_t dataBytes = m_values * 4;
    // A RIFF file cannot describe more than 4 GB.
    bool ok = m_ok && dataBytes <= 0xFFFFFFFFull - kHeaderBytes;
    if (ok) {
        unsigned char h[kHeaderBytes];
        header(h, 0, m_channels, static_cast<std::uint32_t>(m_channels > 0 ? m_values / std::uint64_t(m_channels) : 0));
        // Only the size fields change: the RIFF size, the frame count of the
        // "fact" chunk and the data size.
        for (int at : {wavheader::kRiffSizeAt, wavheader::kFactFramesAt, kDataLengthAt}) {
            ok = ok && std::fseek(m_file, at, SEEK_SET) == 0 && std::fwrite(h + at, 1, 4, m_file) == 4;
        }
    }
    if (m_cutAtClose) {
        ok = std::fflush(m_file) == 0 && ok;
        ok = ::ftruncate(::fileno(m_file), static_cast<off_t>(kHeaderBytes + dataBytes)) == 0 && ok;
    }
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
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
