#pragma once
// Setting files (".tfx"): one preset as a sequence of blocks, each a 56-byte
// big-endian header (length including the header, version, manufacturer
// code, product code twice, block id, reserved zeros) and its payload. The
// "elck" block holds the host parameter values; the manufacturer-code block
// holds the plug-in's state chunk. Reader and writer know nothing of what
// the blocks mean. One thread at a time.
#include "presets/RefCounted.h"

#include <cstdint>
#include <map>
#include <vector>

class QIODevice;

class noxTfxData : public nox::refcounted
{
public:
    static constexpr int kHeaderSize = 56;

    // Builds the "elck" block from parameters, replacing an earlier one.
    void encodeParameters();

    // Kept blocks by id, ordered as signed 32-bit ids.
    std::map<std::int32_t, std::vector<char>> blocks;
    std::vector<float> parameters;
};

class noxTfxReader : public nox::refcounted
{
public:
    explicit noxTfxReader(std::int32_t product);

    // The blocks of this manufacturer and product in the file at path
    // (UTF-8); the caller owns the result. Null when the file cannot be
    // opened or its blocks do not add up to the file (a length below the
    // header or past the end, a header cut short).
    noxTfxData* read(const char* path);
    // Appends the values of an "elck" payload to data.parameters.
    static void decodeParameters(const std::vector<char>& block, noxTfxData& data);

    const std::int32_t manufacturer;
    const std::int32_t product;
};

class noxTfxWriter : public nox::refcounted
{
public:
    explicit noxTfxWriter(std::int32_t product);

    // Writes "elck" first, then every other block in ascending id order.
    // The file is replaced only when everything was written; false (and
    // the old file untouched) otherwise.
    bool write(noxTfxData& data, const char* path);
    bool writeBlock(std::int32_t id, noxTfxData& data, QIODevice* device);

    const std::int32_t manufacturer;
    const std::int32_t product;
};
