#include "shell/Plugin.h"

#include "engine/core/Instance.h"
#include "shell/Router.h"

#include "engine/core/FourCC.h"
#include "gui/Action.h"
#include "shell/AlertAction.h"
#include "shell/DataStream.h"
#include "shell/InstanceAssignments.h"

#include <QByteArray>

#include <cstring>

namespace {

constexpr int kChunk = nox::fourcc("chnk");
constexpr int kChunkAlternative = nox::fourcc("chna");
constexpr int kChunkChecked = nox::fourcc("chck");
constexpr int kMidi = nox::fourcc("midi");
constexpr int kNotificationLock = nox::fourcc("elck");
constexpr int kPresetLoaded = nox::fourcc("plfi");
constexpr int kLatency = nox::fourcc("ltcy");
// A chunk list that never ends is cut here.
constexpr int kMaxChunkIds = 1024;
constexpr int kTrailerSize = 4;

// The stream's next byte array where it lies in `bytes`, the data the stream
// reads: a big-endian length (all ones for a null array), then the bytes. One
// longer than what is left fails the stream, as Qt's own reading does.
QByteArray arrayInPlace(QDataStream& stream, const QByteArray& bytes)
{
    quint32 length = 0;
    stream >> length;
    if (stream.status() != QDataStream::Ok || length == 0xffffffffu)
        return QByteArray();
    QIODevice* device = stream.device();
    const qint64 at = device->pos();
    if (qint64(length) > bytes.size() - at) {
        device->seek(bytes.size());
        stream.setStatus(QDataStream::ReadPastEnd);
        return QByteArray();
    }
    device->seek(at + qint64(length));
    return QByteArray::fromRawData(bytes.constData() + at, int(length));
}

const char* copyOut(const char* data, int length, int* size)
{
    auto* copy = new char[static_cast<size_t>(length)];
    std::memcpy(copy, data, static_cast<size_t>(length));
    *size = length;
    return copy;
}

// The router's block as a byte array of the stream, written from where the
// router keeps it; none as a null array.
void writeRouterBlock(QDataStream& stream, noxPlugin::IDSPInterface* router, int id)
{
    int length = 0;
    const void* data = router->getData(id, &length);
    if (!data || length <= 0)
        stream << QByteArray();
    else
        stream.writeBytes(static_cast<const char*>(data), uint(length));
}

} // namespace

CFoundryPlugin::CFoundryPlugin(noxPlugin::CExternalInterfaceAdapter* hostAdapter)
    : m_hostAdapter(hostAdapter), m_streamInfo(new vxStreamInfo)
{
    addInterface(m_streamInfo);
}

CFoundryPlugin::~CFoundryPlugin()
{
    delete m_streamInfo;
    delete m_assignmentContext;
    delete m_instanceAssignments;
    qDeleteAll(m_pendingActions);
    m_pendingActions.clear();
    removeAllInterfaces();
}

void CFoundryPlugin::release() { delete this; }

void CFoundryPlugin::idle()
{
    if (m_router != m_routerMidiOf) {
        // The product may set or replace the router at any time; its MIDI
        // side is looked up once per router, not on every tick.
        m_routerMidiOf = m_router;
        m_routerMidi = dynamic_cast<noxPlugin::IMIDIInterface*>(m_router);
    }
    if (m_routerMidi)
        m_routerMidi->idle();
    if (m_instanceAssignments)
        m_instanceAssignments->idle();
    if (!m_pendingActions.isEmpty()) {
        Action* action = m_pendingActions.takeFirst();
        action->trigger();
        delete action;
    }
}

void CFoundryPlugin::editorIdle()
{
    if (m_editor)
        m_editor->idle();
}

bool CFoundryPlugin::settingsRefused() { return m_settingsIncompatible; }

Nox::T8::T8Instance* CFoundryPlugin::engine() const
{
    auto* router = dynamic_cast<Router*>(m_router);
    return router ? dynamic_cast<Nox::T8::T8Instance*>(router->getDSP()) : nullptr;
}

// A load takes effect whole: the engine is held off the audio thread (its
// blocks come out silent, it never waits) until the load is over, so no block
// hears half of the old state and half of the new.
void CFoundryPlugin::beginStateLoad()
{
    if (m_stateLoads++ > 0)
        return;
    if (Nox::T8::T8Instance* instance = engine())
        instance->beginExclusive();
    if (m_stateLoadListener)
        m_stateLoadListener->stateLoadBegins();
}

void CFoundryPlugin::endStateLoad()
{
    if (m_stateLoads <= 0 || --m_stateLoads > 0)
        return;
    if (m_stateLoadListener)
        m_stateLoadListener->stateLoadEnds();
    if (Nox::T8::T8Instance* instance = engine())
        instance->endExclusive();
}

void CFoundryPlugin::queueAction(Action* action)
{
    if (action)
        m_pendingActions.append(action);
}

void CFoundryPlugin::tellEditorCompatible(bool compatible)
{
    auto* listener = dynamic_cast<noxPlugin::ISettingsCompatibilityListener*>(queryInterface(noxPlugin::kEditorId));
    if (listener)
        listener->setSettingsCompatible(compatible);
}

bool CFoundryPlugin::setChunk(int id, const char* data, int size)
{
    if (!m_router || size < 0 || (size > 0 && !data))
        return false;
    noxPlugin::StateLoadScope load(this);
    if (id == kNotificationLock)
        return m_router->setData(id, data, size);
    if (id == kPresetLoaded)
        return m_router->setData(id, nullptr, 0);
    if (id == kChunk || id == kChunkAlternative || id == kChunkChecked || id == kMidi)
        return setEnvelope(id, data, size);
    for (int i = 0; i < kMaxChunkIds; ++i) {
        const int listed = m_router->getStateChunkId(i);
        if (listed == 0)
            return false;
        if (listed == id)
            return m_router->setData(id, data, size);
    }
    return false;
}

bool CFoundryPlugin::setEnvelope(int id, const char* data, int size)
{
    // Not an envelope: the bytes go to the Router as they are.
    if (size <= kTrailerSize)
        return m_router->setData(id, data, size);
    const auto* tail = reinterpret_cast<const unsigned char*>(data + size - kTrailerSize);
    const std::uint32_t trailer = std::uint32_t(tail[0]) << 24 | std::uint32_t(tail[1]) << 16 |
                                  std::uint32_t(tail[2]) << 8 | std::uint32_t(tail[3]);
    if (trailer != m_chunkTrailer)
        return m_router->setData(id, data, size);

    // Read where it lies, payload included: nothing here writes to the
    // caller's bytes, and the receiver copies what it keeps before it
    // applies any of it.
    const QByteArray bytes = QByteArray::fromRawData(data, size);
    QDataStreamQt43 stream(bytes);
    qint32 format = 0;
    QString productName;
    qint32 settingsVersion = 0;
    stream >> format >> productName >> settingsVersion;
    if (stream.status() != QDataStream::Ok)
        return false;

    if (settingsVersion > kNewestSettingsVersion) {
        // A newer layout may not parse here: nothing of it is applied.
        m_settingsIncompatible = true;
        queueAction(new ShowAlertAction(
            QStringLiteral("incompatible settings"),
            QStringLiteral("The settings you are trying to load are incompatible with this version of the "
                           "plug-in. \n Please upgrade to the latest version!")));
        tellEditorCompatible(false);
        return true;
    }

    // Everything is read and checked before anything is applied, so a short
    // or damaged envelope leaves the state as it was.
    const QByteArray payload = arrayInPlace(stream, bytes);
    QByteArray assignments;
    bool hasAssignments = false;
    if (id == kMidi && stream.status() == QDataStream::Ok && bytes.size() - stream.device()->pos() > kTrailerSize) {
        stream >> assignments;
        hasAssignments = true;
    }
    quint32 storedTrailer = 0;
    stream >> storedTrailer;
    if (stream.status() != QDataStream::Ok || storedTrailer != m_chunkTrailer || !stream.atEnd())
        return false;

    m_settingsIncompatible = false;
    tellEditorCompatible(true);

    if (id != kMidi)
        return m_router->setData(id, payload.constData(), payload.size());

    bool assignmentsRead = true;
    if (hasAssignments && m_instanceAssignments && m_assignmentContext) {
        QDataStreamQt43 inner(assignments);
        qint32 count = 0;
        inner >> count;
        if (inner.status() != QDataStream::Ok)
            return false;
        if (static_cast<quint32>(count) > static_cast<quint32>(kMaxStoredAssignments)) {
            assignmentsRead = false;
        } else if (!m_instanceAssignments->read(inner, count, m_assignmentContext->root)) {
            return false;
        }
    }
    const bool payloadTaken = m_router->setData(id, payload.constData(), payload.size());
    return payloadTaken || assignmentsRead;
}

const char* CFoundryPlugin::getChunk(int id, int* size)
{
    int ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    if (!m_router)
        return nullptr;

    if (id == kChunk || id == kMidi) {
        QByteArray bytes;
        {
            QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
            stream << kFormatVersion << m_productName << m_settingsVersion;
            writeRouterBlock(stream, m_router, id);
            if (id == kMidi && m_instanceAssignments && m_assignmentContext)
                stream << m_instanceAssignments->toBytes(m_assignmentContext->root);
            stream << m_chunkTrailer;
        }
        return copyOut(bytes.constData(), bytes.size(), size);
    }

    for (int i = 0; i < kMaxChunkIds; ++i) {
        const int listed = m_router->getStateChunkId(i);
        if (listed == 0)
            break;
        if (listed != id)
            continue;
        int length = 0;
        const void* data = m_router->getData(id, &length);
        if (!data || length <= 0)
            break;
        return copyOut(static_cast<const char*>(data), length, size);
    }

    if (id == kLatency)
        return static_cast<const char*>(m_router->getData(id, size));
    return nullptr;
}
