#include "shell/PluginInfo.h"

#include <QDomDocument>
#include <QFile>
#include <QHash>

static void initialiseCompiledResources()
{
    // Explicit: the static library's own initialiser may be dropped at link.
    Q_INIT_RESOURCE(zoka_resources);
}

void registerShellResources()
{
    static const bool registered = (initialiseCompiledResources(), true);
    (void)registered;
}

QString pluginConfigPath()
{
    return QStringLiteral(":/") + QStringLiteral("PluginConfig.xml");
}

const QDomDocument& pluginConfigDocument()
{
    // The file is compiled in and never changes; the factory, the init
    // object and the engine each read it on every start.
    static const QDomDocument document = [] {
        registerShellResources();
        QFile file(pluginConfigPath());
        QDomDocument read;
        if (!file.open(QIODevice::ReadOnly) || !read.setContent(&file))
            return QDomDocument();
        return read;
    }();
    return document;
}

QString pluginConfigValue(const QString& key)
{
    // Its values are read once: a processor asks several of them.
    static const QHash<QString, QString> values = [] {
        QHash<QString, QString> read;
        const QDomElement ids = pluginConfigDocument().documentElement().firstChildElement(QStringLiteral("VST_IDS"));
        for (QDomElement e = ids.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            // The first element of a name counts, as a lookup by name finds it.
            if (read.contains(e.tagName()))
                continue;
            const QDomNode first = e.firstChild();
            read.insert(e.tagName(), first.isText() ? first.toText().data() : QString());
        }
        return read;
    }();
    return values.value(key);
}

std::int32_t fourCharCode(const QString& text)
{
    const QByteArray latin1 = text.toLatin1();
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = i < latin1.size() ? static_cast<std::uint8_t>(latin1[i]) : 0;
        code = (code << 8) | c;
    }
    return static_cast<std::int32_t>(code);
}

std::array<std::uint8_t, 16> classIdFromText(const QString& text)
{
    std::array<std::uint8_t, 16> id{};
    if (text.size() != 32)
        return id;
    std::uint8_t digits[32];
    for (int i = 0; i < 32; ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            digits[i] = static_cast<std::uint8_t>(u - '0');
        else if (u >= 'a' && u <= 'f')
            digits[i] = static_cast<std::uint8_t>(u - 'a' + 10);
        else if (u >= 'A' && u <= 'F')
            digits[i] = static_cast<std::uint8_t>(u - 'A' + 10);
        else
            return id;
    }
    auto byteAt = [&](int digit) { return static_cast<std::uint8_t>(digits[digit] << 4 | digits[digit + 1]); };
    // Data1 (4 bytes), Data2 and Data3 (2 bytes each) lowest byte first; Data4 in order.
    for (int i = 0; i < 4; ++i)
        id[static_cast<size_t>(i)] = byteAt(6 - 2 * i);
    for (int i = 0; i < 2; ++i) {
        id[static_cast<size_t>(4 + i)] = byteAt(10 - 2 * i);
        id[static_cast<size_t>(6 + i)] = byteAt(14 - 2 * i);
    }
    for (int i = 0; i < 8; ++i)
        id[static_cast<size_t>(8 + i)] = byteAt(16 + 2 * i);
    return id;
}
