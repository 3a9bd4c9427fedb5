#pragma once
// Pieces the render tool's tests share: an input part that stands in for
// the audio input, and the files a render reads.
#include "engine/core/FourCC.h"
#include "engine/core/Part.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <string>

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

} // namespace patchrender_test
