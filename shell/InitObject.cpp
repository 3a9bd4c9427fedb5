/*
 * Prepares the process for the plug-in library and holds the description that the host adapter
 * asks for. The constructor fills the fields with defaults before it reads the compiled-in XML, so
 * a configuration without the expected elements leaves the defaults standing. Small helpers turn
 * XML elements into texts, numbers and bit sets and copy texts into fixed-size fields. The
 * destructor deletes the logger registry and then removes the interfaces.
 */
#include "shell/InitObject.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QSettings>

#include <cstring>
#include <vector>

namespace {

// Looks at the first child only: a missing or empty element, or one that starts with another
// element, gives an empty text. The number helpers then get 0 from toInt().
QString elementText(const QDomElement& element)
{
    const QDomNode first = element.firstChild();
    return first.isText() ? first.toText().data() : QString();
}

std::int32_t elementNumber(const QDomElement& parent, const QString& name)
{
    return elementText(parent.firstChildElement(name)).toInt(nullptr, 10);
}

// Repeated elements each add their bits: values 1 and 4 give 5. An element that is not a number
// adds nothing.
std::int32_t orOfElements(const QDomElement& parent, const QString& name)
{
    std::int32_t bits = 0;
    for (QDomElement e = parent.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name))
        bits |= elementText(e).toInt(nullptr, 10);
    return bits;
}

// Copies with the terminating zero; a text that does not fit is cut.
template <size_t N>
void copyText(char (&field)[N], const QByteArray& text)
{
    // One byte is kept for the zero: a 64-byte field takes at most 63 bytes of text.
    const size_t length = std::min(static_cast<size_t>(text.size()), N - 1);
    std::memcpy(field, text.constData(), length);
    field[length] = '\0';
}

template <size_t N>
void copyText(char (&field)[N], const char* text)
{
    copyText(field, QByteArray(text));
}

} // namespace

CFoundryInitObject::CFoundryInitObject() : noxPlugin::CInitObject(kInterfaceId)
{
    // Qt reads the platform variable when the application object is built, so it has to be set
    // before that.
    selectQtPlatform();
    registerShellResources();
    setDefaults();
    readPluginConfig(pluginConfigDocument());

    // Takes over the known loggers and switches each from the user's settings.
    new CFoundryLoggerRegistry;
}

CFoundryInitObject::~CFoundryInitObject()
{
    // The constructor keeps no pointer to the registry it creates; it is reached through the
    // instance.
    delete nox::LoggerRegistry::instance();
    removeAllInterfaces();
}

void CFoundryInitObject::setDefaults()
{
    m_productId = fourCharCode(QStringLiteral("FQpl"));
    m_vendorId = fourCharCode(QStringLiteral("Vxta"));
    m_productVersion = 1;
    m_productCategory = 2048;
    m_inputStemFormat = 1;
    m_outputStemFormat = 1;
    m_sidechainStemFormat = -100;
    m_numMidiChannels = 0;
    copyText(m_extraText, "");
    copyText(m_productNames, "FQ unknown\nUnkn");
    copyText(m_vendorNames, "Noxtone\nNOX");
    copyText(m_auxOutputNames, "");
    m_features = 0;
}

bool CFoundryInitObject::readPluginConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(&file))
        return false;
    file.close();
    return readPluginConfig(document);
}

// Both elements are looked up before a field is written, so a false return leaves the description
// as it was. Past that point the defaults no longer count: a missing number element gives 0 and a
// missing names element an empty text.
bool CFoundryInitObject::readPluginConfig(const QDomDocument& document)
{
    const QDomElement info = document.documentElement().firstChildElement(QStringLiteral("Info"));
    if (info.isNull())
        return false;
    QString applicationName = elementText(info.firstChildElement(QStringLiteral("SettingsProductName")));
    if (applicationName.isEmpty())
        applicationName = elementText(info.firstChildElement(QStringLiteral("Name")));

    const QDomElement rtas = info.firstChildElement(QStringLiteral("RTAS"));
    if (rtas.isNull())
        return false;
    m_productId = fourCharCode(elementText(rtas.firstChildElement(QStringLiteral("productID"))));
    m_vendorId = fourCharCode(elementText(rtas.firstChildElement(QStringLiteral("vendorID"))));
    m_productVersion = elementNumber(rtas, QStringLiteral("productVersion"));
    m_inputStemFormat = elementNumber(rtas, QStringLiteral("inputStemFormat"));
    m_outputStemFormat = elementNumber(rtas, QStringLiteral("outputStemFormat"));
    m_sidechainStemFormat = elementNumber(rtas, QStringLiteral("sidechainStemFormat"));
    m_numMidiChannels = elementNumber(rtas, QStringLiteral("numMidiChannels"));
    copyText(m_extraText, "");
    m_features = orOfElements(rtas, QStringLiteral("feature"));
    m_productCategory = orOfElements(rtas, QStringLiteral("productCategory"));
    copyText(m_productNames, elementText(rtas.firstChildElement(QStringLiteral("productNames"))).toUtf8());
    copyText(m_vendorNames, elementText(rtas.firstChildElement(QStringLiteral("vendorNames"))).toUtf8());
    copyText(m_auxOutputNames, elementText(rtas.firstChildElement(QStringLiteral("auxOutputNames"))).toUtf8());

    // Qt keeps these names until the process ends, after the host may have
    // unloaded this library: they must not point at its static data.
    QCoreApplication::setOrganizationName(QString::fromLatin1("Noxworks"));
    QCoreApplication::setApplicationName(applicationName);
    return true;
}

void CFoundryInitObject::selectQtPlatform()
{
    // A variable that is set but empty counts as not chosen.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
}
