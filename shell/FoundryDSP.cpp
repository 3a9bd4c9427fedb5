/*
 * Keeps an engine instance's preset name and path and links them with observers, state saving and
 * the host adapter. The path leads: storing one also derives the name from its last part. Both go
 * in through setData() and out through getData() under numeric ids, and other ids pass to the base
 * class. Construction stores a default path without notices and then builds the patch from the
 * configuration's XML.
 */
#include "shell/FoundryDSP.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "shell/HostInterfaces.h"
#include "shell/PluginInfo.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <QTextStream>

#include <cstring>

namespace {
const int kPresetChunk = nox::fourcc("prst");
const int kPresetLoaded = nox::fourcc("plfi");
}

CFoundryDSP::CFoundryDSP(noxPlugin::IDSPParentInterface* parent, noxPlugin::IStreamInfoInterface* streamInfo)
    : Nox::T8::T8Instance(dynamic_cast<vxDSP_Parent*>(parent), dynamic_cast<vxStreamInfo*>(streamInfo))
    , nox::CInterfaceComponent(kComponentId)
{
    // sizeof counts the terminating zero, so 9 bytes are stored; setPresetPath() then derives the
    // name "Default", 8 bytes with its zero.
    static const char kDefaultPath[] = "/Default";
    setPresetPath(kDefaultPath, sizeof kDefaultPath, false);
    configureFromPluginConfig();
}

CFoundryDSP::~CFoundryDSP() = default;

void CFoundryDSP::installDefaultMidiAssignments(InstanceAssignments*) {}

void CFoundryDSP::configureFromPluginConfig()
{
    // The configuration is compiled in: its patch text is the same for
    // every instance, so it is written out once.
    static const QByteArray text = [] {
        QByteArray read;
        const QDomElement configuration =
            pluginConfigDocument().documentElement().firstChildElement(QStringLiteral("ConfigureT8Instance"));
        if (configuration.isNull())
            return read;
        {
            QTextStream stream(&read);
            stream.setCodec("UTF-8");
            for (QDomNode node = configuration.firstChild(); !node.isNull(); node = node.nextSibling())
                node.save(stream, 0);
        }
        return read;
    }();
    // Without a ConfigureT8Instance element the text is empty and m_patch stays null.
    if (text.isEmpty())
        return;
    m_patch = createPatch(text.constData(), text.size());
}

void CFoundryDSP::notifyPreset(int id)
{
    if (auto* chain = getObserverChain())
        chain->notify(this, kPresetNotice, id, 0.0f, nullptr, 0);
}

void CFoundryDSP::setPresetName(const void* data, int length, bool notifyObservers)
{
    assignBytes(m_name, data, length);
    m_nameLength = m_name ? length : 0;
    if (notifyObservers)
        notifyPreset(kPresetName);
}

// The stored bytes may lack a terminating zero, so strnlen() bounds the text by their length. The
// name is what follows the last '/': "/Bass/Deep" gives "Deep". A path without '/' is its own
// name, since lastIndexOf() answers -1 and mid() then starts at 0. Observers hear of the name
// before the path.
void CFoundryDSP::setPresetPath(const void* data, int length, bool notifyObservers)
{
    assignBytes(m_path, data, length);
    m_pathLength = m_path ? length : 0;
    const QString path = m_path ? QString::fromUtf8(m_path.get(), static_cast<int>(strnlen(m_path.get(), size_t(m_pathLength))))
                                : QString();
    const QByteArray name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
    setPresetName(name.constData(), name.size() + 1, notifyObservers);
    if (notifyObservers)
        notifyPreset(kPresetPath);
}

bool CFoundryDSP::setData(int id, const void* data, int length)
{
    if (id == kPresetName) {
        setPresetName(data, length, true);
        return true;
    }
    // The state chunk carries the preset path, so restoring it sets path and name alike. The
    // adapter is told afterwards because it is given the name just derived; a plain path change
    // does not reach it.
    if (id == kPresetPath || id == kPresetChunk) {
        setPresetPath(data, length, true);
        if (id == kPresetChunk && m_automation)
            m_automation->programNameChanged(m_name.get());
        return true;
    }
    if (id == kPresetLoaded) {
        if (m_automation)
            m_automation->programNameChanged(m_name.get());
        return true;
    }
    return Nox::T8::T8Instance::setData(id, data, length);
}

const void* CFoundryDSP::getData(int id, int* length)
{
    if (id == kPresetName && m_name) {
        if (length)
            *length = m_nameLength;
        return m_name.get();
    }
    if ((id == kPresetPath || id == kPresetChunk) && m_path) {
        if (length)
            *length = m_pathLength;
        return m_path.get();
    }
    return Nox::T8::T8Instance::getData(id, length);
}

// getData() answers the path for this chunk and setData() takes it back.
int CFoundryDSP::getStateChunkId(int index)
{
    return index == 0 ? kPresetChunk : 0;
}

bool CFoundryDSP::setStreamInfo(noxPlugin::IStreamInfoInterface* info)
{
    return prepare(dynamic_cast<vxStreamInfo*>(info));
}

void CFoundryDSP::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    deliverEvents(context, buffers);
    Nox::T8::T8Instance::process(context, buffers, frames, flags, offset);
}

bool CFoundryDSP::postEvent(const unsigned char*) { return true; }
void CFoundryDSP::deliverEvents(void*, float**) {}
