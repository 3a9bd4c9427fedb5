#pragma once
// Pieces the render tool's tests share: an input part that stands in for
// the audio input, and the files a render reads.
#include "engine/core/FourCC.h"
#include "engine/core/Part.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace patchrender_test {

using Nox::T8::patchAbove;

// Stands in for an audio input part: the host's first two input channels
// into the patch's buffers, for the effects after it.
class InputPass : public vxDSP
{
public:
    InputPass(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info), m_patch(patchAbove(parent)) {}
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        const auto* inputs = m_patch && m_patch->streamManager()
            ? static_cast<float* const*>(m_patch->streamManager()->context()) : nullptr;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[c][offset + i] = inputs && inputs[c] ? inputs[c][i] : 0.0f;
        *flags &= ~unsigned(Nox::T8::kProcessNoOutput);
    }

private:
    Nox::T8::T8Patch* m_patch;
};

inline bool writeBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// `track` (its end included) as a format-0 Standard MIDI File at 480 ticks
// per quarter note.
inline std::string midiFileOf(const std::string& track)
{
    std::string file("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18);
    const auto n = std::uint32_t(track.size());
    file += char(n >> 24);
    file += char(n >> 16);
    file += char(n >> 8);
    file += char(n);
    return file + track;
}

// A track of timed messages (ticks at 480 a quarter note, bytes as they
// stand) ended by End of Track, as a format-0 file.
struct TimedBytes
{
    int tick;
    std::vector<unsigned char> bytes;
};
inline std::string timedMidiFile(const std::vector<TimedBytes>& events)
{
    std::string track;
    int last = 0;
    for (const auto& e : events) {
        int delta = e.tick - last;
        last = e.tick;
        std::string v(1, char(delta & 0x7F));
        while ((delta >>= 7) > 0)
            v.insert(v.begin(), char(0x80 | (delta & 0x7F)));
        track += v;
        track.append(e.bytes.begin(), e.bytes.end());
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    return midiFileOf(track);
}

// Runs the tool in this process as "patchrender" with `arguments`; answers
// its exit status.
inline int runPatchRender(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "patchrender");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    return patchrenderMain(int(argv.size()), argv.data());
}

// The left channel of the output file at `path`; empty when it cannot be
// read, has no channel or is not at `rate`.
inline std::vector<float> leftChannelOf(const std::string& path, int rate)
{
    int outRate = 0, channels = 0;
    std::vector<float> out, left;
    if (!readFloatWav(path, outRate, channels, out) || channels < 1 || outRate != rate)
        return {};
    for (size_t i = 0; i < out.size(); i += size_t(channels))
        left.push_back(out[i]);
    return left;
}

// A line of the tool's events file: the sample, the part, what happened
// and the numbers after it (0 where the line has none).
struct EventLine
{
    long long sample = 0;
    std::string part, what;
    int a = 0, b = 0, c = 0;
    std::string text; // the line as it stands
};

// Every line of the events file at `path`; none when it cannot be read.
inline std::vector<EventLine> readEventLines(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    std::vector<EventLine> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    std::istringstream lines(file.readAll().toStdString());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        EventLine e;
        words >> e.sample >> e.part >> e.what >> e.a >> e.b >> e.c;
        e.text = line;
        out.push_back(e);
    }
    return out;
}

// Bytes as the hexadecimal text of a patch's data element.
inline std::string hexOf(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// What a render after the input part came to.
struct Rendered
{
    bool written = false; // the patch and the input file were written
    int status = -1;      // the tool's exit status, -1 when it did not run
    std::vector<std::vector<float>> channels; // the output file's, empty when unread
};

// `input` (channels of one length) as the input file, rendered at `rate`
// through an "AudioInput" part named "In" and, unless `type` is empty, a
// module of `type` named "Fx" holding the elements `stored`; `options` go to
// the tool as they stand and the files go to `folder`.
inline Rendered renderChannelsAfterInput(const QDir& folder, int rate, const std::vector<std::vector<float>>& input,
                                         const std::string& type, const std::vector<std::string>& options = {},
                                         const std::string& stored = "")
{
    auto file = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)).toStdString(); };
    std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" Name=\"In\"/>";
    if (!type.empty())
        xml += "<T8Part Type=\"" + type + "\" Name=\"Fx\"" + (stored.empty() ? "/>" : ">" + stored + "</T8Part>");
    xml += "</T8Patch>";
    std::vector<float> interleaved;
    for (size_t i = 0; !input.empty() && i < input[0].size(); ++i)
        for (const auto& c : input)
            interleaved.push_back(c[i]);
    Rendered rendered;
    rendered.written = writeBytes(QString::fromStdString(file("patch.xml")), xml) &&
                       writeFloatWav(file("in.wav"), rate, int(input.size()), interleaved);
    if (!rendered.written)
        return rendered;
    std::vector<std::string> all = {file("patch.xml"), "--in", file("in.wav"), "--out", file("out.wav"), "--rate",
                                    std::to_string(rate)};
    all.insert(all.end(), options.begin(), options.end());
    rendered.status = runPatchRender(all);
    int outRate = 0;
    int channels = 0;
    std::vector<float> out;
    if (!readFloatWav(file("out.wav"), outRate, channels, out) || channels < 1)
        return rendered;
    const size_t n = size_t(channels);
    rendered.channels.resize(n);
    for (size_t i = 0; i + n <= out.size(); i += n)
        for (size_t c = 0; c < n; ++c)
            rendered.channels[c].push_back(out[i + c]);
    return rendered;
}

// `input` on both channels rendered at `rate` through an "AudioInput" part
// named "In" and, unless `type` is empty, a module of `type` named "Fx" with
// the further arguments given (ignored without a module); the files go to
// `folder`. Answers the left output, empty when the render failed.
inline std::vector<float> renderAfterInput(const QDir& folder, int rate, const std::vector<float>& input,
                                           const std::string& type, const std::vector<std::string>& arguments = {})
{
    const Rendered rendered = renderChannelsAfterInput(folder, rate, {input, input}, type,
                                                       type.empty() ? std::vector<std::string>{} : arguments);
    if (rendered.status != 0 || rendered.channels.size() != 2)
        return {};
    return rendered.channels[0];
}

// The tool's arguments for the --set-text settings `sets`.
inline std::vector<std::string> setTextOptions(const std::vector<std::string>& sets)
{
    std::vector<std::string> options;
    for (const std::string& set : sets) {
        options.push_back("--set-text");
        options.push_back(set);
    }
    return options;
}

// The same with the --set-text settings `sets`, at `rate`.
inline std::vector<float> renderAfterInput(const QString& folder, const std::vector<float>& input,
                                           const std::string& type, const std::vector<std::string>& sets, int rate)
{
    return renderAfterInput(QDir(folder), rate, input, type, setTextOptions(sets));
}

// Level of `out` against `reference` over the second half, in dB.
inline double secondHalfLevelDb(const std::vector<float>& out, const std::vector<float>& reference)
{
    double a = 0.0, b = 0.0;
    for (size_t i = reference.size() / 2; i < out.size() && i < reference.size(); ++i) {
        a += double(reference[i]) * reference[i];
        b += double(out[i]) * out[i];
    }
    return 10.0 * std::log10(b / a);
}

// Frequency of `s` from its rising zero crossings between `from` and `to`.
inline double pitchBetween(const std::vector<float>& s, size_t from, size_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? double(crossings) * rate / (last - first) : 0.0;
}

} // namespace patchrender_test
