/*
 * Saves a plug-in's state to a host stream and loads it again. The layout is a count, that many
 * 32-bit float values, then blocks that each carry a length but no id, so writer and reader must
 * keep the same block order. All integers and float bits are little-endian. The reader collects
 * and checks everything before it touches the plug-in, so a rejected state changes nothing.
 */
#include "shell/vst3/PluginState.h"

#include "engine/core/DSPInterfaces.h"
#include "engine/core/FourCC.h"
#include "shell/Plugin.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Steinberg {
namespace Vst {

namespace {

constexpr int kChunk = nox::fourcc("chnk");
constexpr int kChunkRead = nox::fourcc("chna");
constexpr int kMidi = nox::fourcc("midi");
constexpr int kSession = nox::fourcc("sess");
constexpr int kStateComplete = nox::fourcc("plfi");
constexpr int32 kReadPiece = 64 * 1024;

// Lowest byte first on any machine: 0x01020304 is stored as 04 03 02 01.
void putInt32(unsigned char* out, std::uint32_t v)
{
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t getInt32(const unsigned char* in)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 128 or more
    // would be shifted into the sign bit.
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
           std::uint32_t(in[3]) << 24;
}

// A size of zero or less writes nothing and succeeds, so data may be null then. A short write
// counts as failure.
bool writeBytes(IBStream* stream, const void* data, int32 size)
{
    if (size <= 0)
        return true;
    int32 written = 0;
    return stream->write(const_cast<void*>(data), size, &written) == kResultOk && written == size;
}

bool writeInt32(IBStream* stream, std::int32_t value)
{
    unsigned char bytes[4];
    putInt32(bytes, static_cast<std::uint32_t>(value));
    return writeBytes(stream, bytes, 4);
}

// A block from the plug-in object: its length, then its bytes.
bool writeChunk(IBStream* stream, noxPlugin::CPlugin* plugin, int id)
{
    int size = 0;
    const char* data = plugin->getChunk(id, &size);
    // A missing block is still written, as length 0, because leaving it out would shift the blocks
    // after it.
    if (!data || size < 0)
        size = 0;
    const bool ok = writeInt32(stream, size) && writeBytes(stream, data, size);
    // The buffer belongs to this function once getChunk returns it. It is freed after a failed
    // write too, and deleting null does nothing.
    delete[] data;
    return ok;
}

// Reads up to `size` bytes; answers how many came.
int64 readUpTo(IBStream* stream, void* buffer, int64 size)
{
    int64 total = 0;
    auto* out = static_cast<char*>(buffer);
    // A stream may deliver less than asked, so reading goes on until the size is reached, an error
    // occurs or nothing more comes.
    while (total < size) {
        const int32 piece = static_cast<int32>(std::min<int64>(size - total, kReadPiece));
        int32 got = 0;
        if (stream->read(out + total, piece, &got) != kResultOk || got <= 0)
            break;
        // Limited to the piece requested, so a stream that reports too many bytes cannot push
        // total past size.
        total += std::min(got, piece);
    }
    return total;
}

// Reads exactly `size` bytes into `out`, growing it piece by piece so a
// bogus length costs no more memory than the stream really holds.
bool readBlock(IBStream* stream, int32 size, std::vector<char>& out)
{
    out.clear();
    // A block of 150000 bytes is read as 65536, 65536 and 18928. If a piece comes up short, out is
    // left partly filled and the result is false.
    while (static_cast<int32>(out.size()) < size) {
        const int32 piece = std::min<int32>(size - static_cast<int32>(out.size()), kReadPiece);
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(piece));
        if (readUpTo(stream, out.data() + at, piece) != piece)
            return false;
    }
    return true;
}

// End means that not one byte came, Cut that only one to three did. The block loop accepts the
// first as a state that stops between blocks and rejects the second as a broken one.
enum class FieldRead { Ok, End, Cut };

FieldRead readInt32(IBStream* stream, std::int32_t& value)
{
    unsigned char bytes[4];
    const int64 got = readUpTo(stream, bytes, 4);
    if (got == 0)
        return FieldRead::End;
    if (got != 4)
        return FieldRead::Cut;
    value = static_cast<std::int32_t>(getInt32(bytes));
    return FieldRead::Ok;
}

// Turns the number back into its stream bytes, so the comparison does not depend on the machine's
// byte order. The bytes of "CcnK" read as 0x4B6E6343 and match again here.
bool isTag(std::int32_t value, const char* tag)
{
    unsigned char bytes[4];
    putInt32(bytes, static_cast<std::uint32_t>(value));
    return std::memcmp(bytes, tag, 4) == 0;
}

bool seekTo(IBStream* stream, int64 position)
{
    int64 result = 0;
    return stream->seek(position, IBStream::kIBSeekSet, &result) == kResultOk && result == position;
}

} // namespace

// A false result can leave a partly written state in the stream, since nothing is rolled back.
bool writePluginState(IBStream* stream, const PluginStateTarget& target)
{
    if (!stream || !target.plugin || !target.router)
        return false;
    noxPlugin::IDSPInterface* router = target.router;
    const int count = std::max(0, router->getParameterCount(false));
    if (!writeInt32(stream, count))
        return false;
    for (int i = 0; i < count; ++i) {
        const float value = router->getParameter(i);
        // The float's bits are copied, not converted, so the stored value is exact.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        if (!writeInt32(stream, static_cast<std::int32_t>(bits)))
            return false;
    }
    if (!writeChunk(stream, target.plugin, kChunk) || !writeChunk(stream, target.plugin, kMidi))
        return false;
    int editorSize = 0;
    const char* editorBlock = target.editor ? target.editor->saveState(&editorSize) : nullptr;
    // Without an editor the length 0 is still written, to hold the editor's place in the block
    // order.
    if (!editorBlock || editorSize < 0)
        editorSize = 0;
    if (!writeInt32(stream, editorSize))
        return false;
    if (editorSize > 0 && !writeBytes(stream, editorBlock, editorSize))
        return false;
    for (int i = 0; i < kMaxStateChunkIds; ++i) {
        const int id = router->getStateChunkId(i);
        // An id of 0 ends the router's list. The reader relies on this too, as it uses 0 in its
        // own list to mark the editor's block.
        if (id == 0)
            break;
        if (!writeChunk(stream, target.plugin, id))
            return false;
    }
    return true;
}

bool readPluginState(IBStream* stream, const PluginStateTarget& target, bool announceSession)
{
    if (!stream || !target.plugin || !target.router)
        return false;
    // Header offsets are counted from here, so a state need not start at the beginning of the
    // stream. If the position cannot be read, 0 is assumed.
    int64 base = 0;
    if (stream->tell(&base) != kResultOk)
        base = 0;

    std::int32_t count = 0;
    if (readInt32(stream, count) != FieldRead::Ok)
        return false;
    if (isTag(count, "VstW")) {
        if (!seekTo(stream, base + kWrappedStateOffset) || readInt32(stream, count) != FieldRead::Ok)
            return false;
    }
    // A bank header, wrapped or not: the count stands at byte 76.
    if (isTag(count, "CcnK")) {
        if (!seekTo(stream, base + kBankStateOffset) || readInt32(stream, count) != FieldRead::Ok)
            return false;
    }
    // Checked before the vector is allocated, because the count comes straight from the stream.
    if (count < 0 || count > kMaxStateValues)
        return false;

    std::vector<float> values(static_cast<size_t>(count));
    if (count > 0 && readUpTo(stream, values.data(), int64(count) * 4) != int64(count) * 4)
        return false;
    // The values still hold the stream's byte order. Reading them through getInt32 gives the
    // machine's own order, which changes nothing on a little-endian machine.
    for (float& value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        bits = getInt32(reinterpret_cast<const unsigned char*>(&bits));
        std::memcpy(&value, &bits, 4);
    }

    // Block order: 'chnk' (applied as 'chna'), 'midi', the editor's, then
    // the Router's list.
    std::vector<int> ids = {kChunkRead, kMidi, 0};
    for (int i = 0; i < kMaxStateChunkIds; ++i) {
        const int id = target.router->getStateChunkId(i);
        if (id == 0)
            break;
        ids.push_back(id);
    }
    std::vector<std::vector<char>> blocks(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) {
        std::int32_t length = 0;
        const FieldRead field = readInt32(stream, length);
        // The state may end before the list does; the blocks not reached stay empty and are
        // skipped below.
        if (field == FieldRead::End)
            break;
        if (field == FieldRead::Cut || length < 0 || length > kMaxStateBlock)
            return false;
        if (!readBlock(stream, length, blocks[k]))
            return false;
    }

    // Parsing is complete, and from here on the target is changed. The scope object lives until
    // the function returns, so it spans the blocks, the values and the closing call.
    noxPlugin::StateLoadScope load(target.plugin);
    if (announceSession)
        target.router->setData(kSession, nullptr, 0);
    for (size_t k = 0; k < ids.size(); ++k) {
        // Covers both a block stored with length 0 and one the stream never reached; neither is
        // passed on.
        if (blocks[k].empty())
            continue;
        if (ids[k] == 0) {
            if (target.editor)
                target.editor->restoreState(blocks[k].data(), static_cast<long>(blocks[k].size()), target.isPreset);
            continue;
        }
        target.plugin->setChunk(ids[k], blocks[k].data(), static_cast<int>(blocks[k].size()));
    }
    // Stored values win over what the chunks set.
    for (int i = 0; i < count; ++i) {
        const float value = values[static_cast<size_t>(i)];
        // A NaN stands for no value here and leaves the parameter as the chunks set it.
        if (!std::isnan(value))
            target.router->setParameter(i, value);
    }
    // Comes last, with no data, after all blocks and values have been applied.
    target.plugin->setChunk(kStateComplete, nullptr, 0);
    return true;
}

} // namespace Vst
} // namespace Steinberg
