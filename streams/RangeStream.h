#pragma once
// A stretch of another stream shown as a stream of its own: position 0 is a
// fixed offset of the base, and the range ends after a fixed length or at
// the end of the base, whichever comes first. Read-only; no read ever leaves
// the base's stretch.
#include "streams/StreamManager.h"

class CRangeStream : public CStream
{
public:
    // Takes the base over; it must not be open yet. Nothing is opened.
    CRangeStream(CStream* base, uint32_t offset, uint32_t length);
    ~CRangeStream() override;

    CInfo* info() override { return _baseStream->info(); }
    bool rename(const std::string& newName) override { return _baseStream->rename(newName); }
    CStreamDirectory* parent() override { return _baseStream->parent(); }
    int32_t error() override { return 0; }

    bool open(bool forWriting) override;
    void close() override { _baseStream->close(); }
    bool isOpen() override { return _baseStream->isOpen(); }
    int32_t size() override;
    int32_t pos() override;
    bool seek(uint32_t offset) override;
    int32_t read(void* buffer, uint32_t length) override;
    int32_t write(const void*, uint32_t) override { return -1; }
    CStream* clone() override;

private:
    CStream* _baseStream;
    uint32_t m_offset;
    uint32_t m_length;
};
