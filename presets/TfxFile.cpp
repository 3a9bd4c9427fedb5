/*
 * Reads and writes preset files made of length-prefixed blocks. The reader walks the file header
 * by header, keeps the payloads that carry its manufacturer and product codes, and finally decodes
 * the parameter block into floats. The writer goes the other way: it rebuilds the parameter block
 * from the floats, then sends each block out through a save file that replaces the target only on
 * commit.
 */
#include "presets/TfxFile.h"

#include "engine/core/FourCC.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

const std::int32_t kManufacturer = nox::fourcc("Vxta");
const std::int32_t kParameterBlock = nox::fourcc("elck");
constexpr std::uint32_t kVersion = 1;
constexpr int kParameterMarkSize = 4;
constexpr int kEntrySize = 12;
constexpr char kParameterMark = 0x01;

std::uint32_t wordAt(const unsigned char* header, int offset)
{
    return qFromBigEndian<std::uint32_t>(header + offset);
}

} // namespace

void noxTfxData::encodeParameters()
{
    // Four mark bytes, then 12 bytes per value: two values make 28. An entry is 'd', '_', two zero
    // bytes and a big-endian double. The zeros come from this fill, and decodeParameters() refuses
    // an entry whose third byte is not zero.
    std::vector<char> payload(kParameterMarkSize + kEntrySize * parameters.size(), 0);
    std::memset(payload.data(), kParameterMark, kParameterMarkSize);
    char* entry = payload.data() + kParameterMarkSize;
    for (float value : parameters) {
        entry[0] = 'd';
        entry[1] = '_';
        qToBigEndian<double>(static_cast<double>(value), entry + 4);
        entry += kEntrySize;
    }
    blocks[kParameterBlock] = std::move(payload);
}

noxTfxReader::noxTfxReader(std::int32_t productCode) : manufacturer(kManufacturer), product(productCode) {}

noxTfxData* noxTfxReader::read(const char* path)
{
    QFile file(QString::fromUtf8(path));
    // Unbuffered: each block is read once, straight into its own bytes,
    // without a copy through the device's buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;

    // The use count starts at 0, so plain delete is right on the failure paths. A caller that
    // wants release() to free the result must call addRef() first.
    auto* data = new noxTfxData;
    qint64 remaining = file.size();
    while (remaining > 0) {
        unsigned char header[noxTfxData::kHeaderSize];
        if (remaining < noxTfxData::kHeaderSize
            || file.read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header)) {
            delete data;
            return nullptr;
        }
        remaining -= noxTfxData::kHeaderSize;
        const std::uint32_t length = wordAt(header, 0);
        const auto blockManufacturer = static_cast<std::int32_t>(wordAt(header, 8));
        const auto blockProduct = static_cast<std::int32_t>(wordAt(header, 12));
        const auto id = static_cast<std::int32_t>(wordAt(header, 20));
        // The lower bound is tested first because the subtraction is unsigned and would wrap for a
        // length under 56. A length of 60 means 4 payload bytes, which must still be left in the
        // file.
        if (length < std::uint32_t(noxTfxData::kHeaderSize) || qint64(length - noxTfxData::kHeaderSize) > remaining) {
            delete data;
            return nullptr;
        }
        const qint64 payloadSize = length - noxTfxData::kHeaderSize;
        std::vector<char> payload(static_cast<std::size_t>(payloadSize));
        if (payloadSize > 0 && file.read(payload.data(), payloadSize) != payloadSize) {
            delete data;
            return nullptr;
        }
        remaining -= payloadSize;
        // Blocks with other codes are still read, which moves the file on to the next header, and
        // then dropped. When an id occurs twice, the later block wins.
        if (blockManufacturer == manufacturer && blockProduct == product)
            data->blocks[id] = std::move(payload);
    }

    auto parameters = data->blocks.find(kParameterBlock);
    if (parameters != data->blocks.end())
        decodeParameters(parameters->second, *data);
    return data;
}

void noxTfxReader::decodeParameters(const std::vector<char>& block, noxTfxData& data)
{
    if (block.size() < std::size_t(kParameterMarkSize))
        return;
    for (int i = 0; i < kParameterMarkSize; ++i)
        if (block[std::size_t(i)] != kParameterMark)
            return;
    // A tail shorter than one entry is ignored. A malformed entry ends the decoding, but the
    // values before it stay in data.parameters.
    for (std::size_t offset = kParameterMarkSize; offset + kEntrySize <= block.size(); offset += kEntrySize) {
        const char* entry = block.data() + offset;
        if (entry[0] != 'd' || entry[1] != '_' || entry[2] != 0)
            return;
        data.parameters.push_back(static_cast<float>(qFromBigEndian<double>(entry + 4)));
    }
}

noxTfxWriter::noxTfxWriter(std::int32_t productCode) : manufacturer(kManufacturer), product(productCode) {}

bool noxTfxWriter::write(noxTfxData& data, const char* path)
{
    QSaveFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Changes the caller's data: a parameter block already in blocks is replaced by one built from
    // parameters, even when parameters is empty.
    data.encodeParameters();
    bool written = writeBlock(kParameterBlock, data, &file);
    for (auto& [id, payload] : data.blocks) {
        if (id != kParameterBlock)
            written = written && writeBlock(id, data, &file);
    }
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool noxTfxWriter::writeBlock(std::int32_t id, noxTfxData& data, QIODevice* device)
{
    // Indexing the map adds an empty block for an id it lacks, and that block is then written as a
    // bare header.
    const std::vector<char>& payload = data.blocks[id];
    // The header's length field has 32 bits and counts the header as well.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max() - std::size_t(noxTfxData::kHeaderSize))
        return false;
    std::vector<char> block(noxTfxData::kHeaderSize + payload.size(), 0);
    char* header = block.data();
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(block.size()), header);
    qToBigEndian<std::uint32_t>(kVersion, header + 4);
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(manufacturer), header + 8);
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(product), header + 12);
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(product), header + 16);
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(id), header + 20);
    if (!payload.empty())
        std::memcpy(header + noxTfxData::kHeaderSize, payload.data(), payload.size());
    return device->write(block.data(), qint64(block.size())) == qint64(block.size());
}
