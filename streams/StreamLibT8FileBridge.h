#pragma once
// The engine's file interface over one stream of the stream library, so the
// engine opens its files (samples included) through mounted folders and
// content archives. A product installs open() with
// Nox::T8::setFileOpenCallback.
#include "engine/core/T8File.h"

class CStream;

class CStreamLibT8FileBridge : public Nox::T8::T8File
{
public:
    // Opens path through the stream manager (a virtual path such as
    // "$Zoka/Kits/a.xml", or a disc path), for writing or for reading.
    // Null when the path is not a stream or does not open.
    static Nox::T8::T8File* open(const char* path, bool forWriting);

    // Takes the stream over.
    explicit CStreamLibT8FileBridge(CStream* openedStream);
    // Deletes, and so closes, the stream.
    ~CStreamLibT8FileBridge() override;

    int size() override;
    int position() override;
    bool seek(int offset) override;
    int read(void* buffer, int n) override;
    // True exactly when the stream reports every byte written.
    bool write(const void* data, int n) override;
    bool flush() override;

    CStream* stream;
};
