/*
 * Assembles a content archive byte by byte, writes it under the program-files folder and drives a
 * complete product instance on top of it. Small writers build up from bytes to text lines, to
 * instrument and kit files, to the ZIP that contentLocation() stores on its first call. The
 * Instance constructor can mount that archive before it registers the product and creates the
 * plug-in object, then keeps raw pointers it reads from the plug-in. Rendering and chunk calls go
 * through those pointers, so they hold until the destructor releases the plug-in. The archive
 * folder and the drum module probe are each worked out once per process and then reused.
 */
#include "ProductTestSupport.h"

#include "platform/os/SystemFolders.h"
#include "product/ZokaContent.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>

#include <cstdint>
#include <cstring>

namespace producttest {

namespace {

// Works bit by bit without a table: 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the constant is mixed in without a branch. Empty input gives 0.
std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper 24 bits where
        // char is signed.
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the low byte first whatever the machine's own order, and drops everything above 16 bits,
// so callers must pass values that fit.
void put16(QByteArray& out, std::uint32_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

void put32(QByteArray& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Names are placed in the XML without escaping, so they must not contain quotes, ampersands or
// angle brackets.
QByteArray kitFile(const std::vector<std::pair<int, QString>>& instruments)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kit>\n";
    for (const auto& [channel, name] : instruments)
        text += "  <Instrument channel=\"" + QByteArray::number(channel) + "\" name=\"" + name.toUtf8() + "\"/>\n";
    return text + "</Kit>\n";
}

// An instrument of voice v: its values start at base, its wave names it.
QByteArray voiceInstrument(const char* header, float base, const QByteArray& wave, const QByteArray& secondWave)
{
    // A V1.0 file has one text item less per layer, giving 2 * 6 + 1 = 13 data lines; V1.1 has 2 *
    // 7 + 1 = 15.
    const bool old = std::strcmp(header, "kDMPData V1.0") == 0;
    std::vector<QByteArray> lines;
    const QByteArray curve = byteLine(onePointCurve(0.5f));
    for (int layer = 0; layer < 2; ++layer) {
        if (!old)
            lines.push_back(byteLine(textItem("")));
        lines.push_back(byteLine(textItem(layer == 0 ? wave.constData() : secondWave.constData())));
        // This line is truly blank, whereas an empty text item is written as "0 " for its
        // terminating zero.
        lines.push_back(QByteArray());
        lines.push_back(byteLine(textItem("")));
        lines.push_back(curve);
        lines.push_back(curve);
        lines.push_back(curve);
    }
    lines.push_back(byteLine(textItem("")));
    return instrumentFile(header, instrumentValues(base), lines);
}

} // namespace

// One pass fills two buffers: headers with data go to the result, the matching directory records
// to central, which is appended at the end. An entry "a" of 3 bytes takes 30 + 1 + 3 = 34 bytes,
// so the directory starts at 34, takes 46 + 1 = 47, and the 22-byte end record brings the file to
// 103.
QByteArray makeStoredZip(const std::vector<std::pair<QString, QByteArray>>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const auto& [name, data] : entries) {
        const QByteArray path = name.toUtf8();
        // Taken before the entry's header is appended, because the directory record must point at
        // the header and not at the data.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(data);
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, crc);
        // Stored data is not compressed, so the packed and unpacked sizes are the same number.
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint32_t>(path.size()));
        put16(out, 0);
        out += path;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint32_t>(path.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += path;
    }
    // Must be read before central is appended, or it would give the directory's end instead of its
    // start.
    const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// The bytes "A" and zero become "65 0 ", trailing blank included. The unsigned cast makes 0xC3
// come out as 195 and not as a negative number.
QByteArray byteLine(const QByteArray& bytes)
{
    QByteArray line;
    for (char c : bytes)
        line += QByteArray::number(static_cast<std::uint8_t>(c)) + ' ';
    return line;
}

// The length is passed explicitly so that the terminating zero becomes part of the array; an empty
// text is therefore one byte long.
QByteArray textItem(const char* text)
{
    return QByteArray(text, static_cast<int>(std::strlen(text)) + 1);
}

// Eight bytes: the 32-bit point count, here 1, followed by the float itself.
QByteArray onePointCurve(float value)
{
    QByteArray bytes(8, '\0');
    const std::int32_t count = 1;
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &value, 4);
    return bytes;
}

// With base 0.1 the values run from 0.101 to 0.181, each different, so a value read from the wrong
// line shows up.
std::vector<float> instrumentValues(float base)
{
    std::vector<float> values;
    for (int k = 1; k <= 81; ++k)
        values.push_back(base + static_cast<float>(k) / 1000.0f);
    return values;
}

QByteArray instrumentFile(const char* header, const std::vector<float>& values,
                          const std::vector<QByteArray>& dataLines)
{
    QByteArray text = header;
    for (float v : values)
        text += '\n' + QByteArray::number(static_cast<double>(v), 'g', 9);
    for (const QByteArray& line : dataLines)
        text += '\n' + line;
    return text + '\n';
}

QString contentLocation()
{
    // The static's initialiser runs once, even with several threads calling, so the archive is
    // written a single time per process. If the file can't be opened, the folder is returned all
    // the same.
    static const QString location = [] {
        const QString folder = platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) + QStringLiteral("/Noxtone/Zoka/");
        QDir().mkpath(folder);
        std::vector<std::pair<QString, QByteArray>> entries;
        std::vector<std::pair<int, QString>> electro;
        std::vector<std::pair<int, QString>> odd;
        for (int v = 0; v < ZokaContent::kVoiceCount; ++v) {
            electro.emplace_back(v + 1, QStringLiteral("01 Deep"));
            // Voice index 2, which is channel 3, names an instrument that gets no entry in the
            // archive, so this kit has a name that leads nowhere.
            odd.emplace_back(v + 1, v == 2 ? QStringLiteral("09 Missing") : QStringLiteral("02 Thin"));
        }
        // Channels are numbered from 1 in the loop above, so 0 lies outside it; 11 does too as
        // long as kVoiceCount is at most 10.
        odd.emplace_back(0, QStringLiteral("01 Deep"));
        odd.emplace_back(11, QStringLiteral("01 Deep"));
        entries.emplace_back(QStringLiteral("Kits/05 Electro.xml"), kitFile(electro));
        entries.emplace_back(QStringLiteral("Kits/07 Odd.xml"), kitFile(odd));
        for (int v = 0; v < ZokaContent::kVoiceCount; ++v) {
            const QString folderName = zokaContentFolder(v).mid(6); // without "$Zoka/"
            // The voice number in the wave's name tells which folder an instrument came from. The
            // archive itself gets no entries for the samples.
            const QByteArray wave = "$Zoka/Samples/v" + QByteArray::number(v) + ".wav";
            entries.emplace_back(folderName + QStringLiteral("/01 Deep"),
                                 voiceInstrument("kDMPData V1.1", 0.1f, wave, wave));
            entries.emplace_back(folderName + QStringLiteral("/02 Thin"),
                                 voiceInstrument("kDMPData V1.0", 0.5f, wave, QByteArray()));
        }
        entries.emplace_back(QStringLiteral("Instruments/01 Kick/Plain"),
                             voiceInstrument("kDMPData V1.1", 0.2f, "$Zoka/Samples/plain.wav", ""));
        entries.emplace_back(QStringLiteral("Instruments/01 Kick/03 Text"), QByteArray("not an instrument\n"));
        QFile file(folder + QStringLiteral("Zoka.big"));
        if (file.open(QIODevice::WriteOnly))
            file.write(makeStoredZip(entries));
        return folder;
    }();
    return location;
}

bool mountTestContent()
{
    ZokaContent content;
    return content.mount(contentLocation());
}

} // namespace producttest

// ---------------------------------------------------------------------------
#include "ProductFixture.h"

#include "engine/core/Patch.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaPlugin.h"
#include "shell/Router.h"

namespace producttest {

// The order matters: content is mounted before the plug-in exists, and the adapter is added under
// both ids before the router is asked for. The pointers are read after that request.
Instance::Instance(bool mountTestArchive)
{
    if (mountTestArchive)
        mountTestContent();
    registerZokaProduct();
    plugin = static_cast<ZokaPlugin*>(noxPlugin::PluginFactory::instance().create("NOXPluginInstance", &adapter));
    plugin->addInterfaceWithId(&adapter, noxPlugin::kAutomationId);
    plugin->addInterfaceWithId(&adapter, noxPlugin::kHostParentId);
    plugin->queryInterface(noxPlugin::kRouterId);
    router = plugin->router();
    dsp = plugin->dsp();
    controller = plugin->controller();
    router->setStreamInfo(plugin->streamInfo());
}

Instance::~Instance()
{
    // Runs in the destructor body, while the adapter member that the plug-in was given still
    // exists.
    plugin->release();
}

Nox::T8::T8Patch* Instance::patch() const { return dsp->patch(); }
vxDSP* Instance::seq() const { return dsp->seq(); }
vxDSP* Instance::syn() const { return dsp->syn(); }

// Splits the run into blocks of at most 512 frames: 1000 frames become 512 and 488. The flags are
// set afresh for every block because process() receives them by pointer.
void Instance::render(int frames)
{
    constexpr int kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    float* buffers[2] = {left.data(), right.data()};
    for (int done = 0; done < frames; done += kBlock) {
        unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
        router->process(nullptr, buffers, std::min(kBlock, frames - done), &flags, 0);
    }
}

QByteArray Instance::chunk(int id)
{
    int size = 0;
    const char* data = plugin->getChunk(id, &size);
    QByteArray bytes(data, size);
    // The buffer from getChunk() belongs to the caller; QByteArray has made its own copy by now.
    delete[] data;
    return bytes;
}

bool Instance::setChunk(int id, const QByteArray& bytes)
{
    return plugin->setChunk(id, bytes.constData(), bytes.size());
}

// Writes a name to the item at 1304 + 15 * 15 = 1529 and reads it back, comparing length and
// bytes. The probe is a default Instance, so the first call also mounts the test archive for the
// process.
bool drumModuleKeepsItems()
{
    static const bool keeps = [] {
        Instance probe;
        const int lastPadName = 1304 + 15 * 15;
        const QByteArray name = textItem("probe");
        probe.syn()->setData(lastPadName, name.constData(), name.size());
        int length = 0;
        const void* data = probe.syn()->getData(lastPadName, &length);
        return data && length == name.size() && std::memcmp(data, name.constData(), size_t(length)) == 0;
    }();
    return keeps;
}

void clickCentre(QWidget* widget)
{
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The release names the left button as its cause but reports no button held, which is the
    // state after it.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    // sendEvent() has already run the handlers; this delivers what they posted.
    QApplication::processEvents();
}

} // namespace producttest
