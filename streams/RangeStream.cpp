#include "streams/RangeStream.h"

#include <algorithm>
#include <cassert>
#include <climits>

CRangeStream::CRangeStream(CStream* base, uint32_t offset, uint32_t length)
    : _baseStream(base)
    , m_offset(offset)
    , m_length(length)
{
    assert(!_baseStream->isOpen());
}

CRangeStream::~CRangeStream()
{
    delete _baseStream;
}

bool CRangeStream::open(bool forWriting)
{
    if (forWriting)
        return false;
    if (!_baseStream->open(false))
        return false;
    // A range that starts past the end of its base is empty: the failed
    // seek is caught by read, which then answers 0.
    _baseStream->seek(m_offset);
    return true;
}

int32_t CRangeStream::size()
{
    if (!_baseStream->isOpen())
        return -1;
    const int64_t baseSize = std::max<int32_t>(0, _baseStream->size());
    const int64_t end = std::min<int64_t>(baseSize, int64_t(m_offset) + m_length);
    return static_cast<int32_t>(std::clamp<int64_t>(end - m_offset, 0, INT32_MAX));
}

int32_t CRangeStream::pos()
{
    if (!_baseStream->isOpen())
        return -1;
    const int64_t position = int64_t(_baseStream->pos()) - m_offset;
    return static_cast<int32_t>(std::clamp<int64_t>(position, 0, INT32_MAX));
}

bool CRangeStream::seek(uint32_t offset)
{
    if (!_baseStream->isOpen() || offset > static_cast<uint32_t>(size()))
        return false;
    return _baseStream->seek(static_cast<uint32_t>(std::min<uint64_t>(uint64_t(offset) + m_offset, UINT32_MAX)));
}

int32_t CRangeStream::read(void* buffer, uint32_t length)
{
    if (!_baseStream->isOpen())
        return _baseStream->read(buffer, length);
    // Measured on the base, so a base left before the range's start (after a
    // failed seek) reads nothing instead of bytes in front of the range.
    const int64_t basePosition = _baseStream->pos();
    const int64_t end = int64_t(m_offset) + size();
    if (basePosition < int64_t(m_offset) || basePosition >= end)
        return 0;
    const int64_t n = std::min<int64_t>(length, end - basePosition);
    return _baseStream->read(buffer, static_cast<uint32_t>(n));
}

CStream* CRangeStream::clone()
{
    return new CRangeStream(_baseStream->clone(), m_offset, m_length);
}
