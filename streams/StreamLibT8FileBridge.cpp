/*
 * Passes the engine's file calls to one stream, which open() has already opened, turning the
 * engine's signed offsets and counts into the stream's unsigned ones and stopping negative values
 * before they could wrap to huge ones.
 */
#include "streams/StreamLibT8FileBridge.h"

#include "streams/StreamManager.h"

Nox::T8::T8File* CStreamLibT8FileBridge::open(const char* path, bool forWriting)
{
    if (!path)
        return nullptr;
    CStreamObject* object = CStreamManager::instance()->open(path, false);
    auto* opened = dynamic_cast<CStream*>(object);
    // A folder is a stream object but no CStream; the cast then gives null and the object is
    // deleted here.
    if (!opened) {
        delete object;
        return nullptr;
    }
    if (!opened->open(forWriting)) {
        delete opened;
        return nullptr;
    }
    return new CStreamLibT8FileBridge(opened);
}

CStreamLibT8FileBridge::CStreamLibT8FileBridge(CStream* openedStream)
    : stream(openedStream)
{
}

CStreamLibT8FileBridge::~CStreamLibT8FileBridge()
{
    delete stream;
}

int CStreamLibT8FileBridge::size()
{
    return stream->size();
}

int CStreamLibT8FileBridge::position()
{
    return stream->pos();
}

bool CStreamLibT8FileBridge::seek(int offset)
{
    if (offset < 0)
        return false;
    return stream->seek(static_cast<uint32_t>(offset));
}

int CStreamLibT8FileBridge::read(void* buffer, int n)
{
    if (n <= 0)
        return 0;
    return stream->read(buffer, static_cast<uint32_t>(n));
}

bool CStreamLibT8FileBridge::write(const void* data, int n)
{
    if (n < 0)
        return false;
    // A failing stream's -1 can never equal n, which is not negative here.
    return stream->write(data, static_cast<uint32_t>(n)) == n;
}

bool CStreamLibT8FileBridge::flush()
{
    return stream->flush();
}
