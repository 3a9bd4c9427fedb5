/*
 * Mounts the drum machine's content archive and loads kits and single instruments from it into the
 * sound engine. A load starts in loadItem(), which finds the file from a key; a kit file then
 * leads back into loadItem() once for each instrument it names, and an instrument file is parsed
 * line by line into parameters and data items. Everything reaches the engine through the proxy set
 * by watchSyn(), so that has to come first: without it values are dropped and texts read as empty.
 * The kit name is not stored here but kept in the engine and read back from there.
 */
#include "product/ZokaContent.h"

#include "engine/content/ContentItem.h"
#include "engine/core/BreakpointCurve.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/vxDSP.h"
#include "streams/StreamManager.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr char kArchiveName[] = "Zoka.big";
constexpr char kMountName[] = "$Zoka";
constexpr char kInstrumentHeader[] = "kDMPData V1.";
constexpr char kOldInstrumentHeader[] = "kDMPData V1.0";
constexpr int kValueLines = 81;
constexpr int kFirstPadParameter = 4; // line k sets pad-relative parameter k + 4
// Pad-relative parameters an instrument file never sets.
constexpr int kPadMute = 7;
constexpr int kPadSolo = 8;
// The voice's mixer settings, kept when a single instrument loads.
constexpr int kMixerParameters[] = {17, 39, 40, 44, 53};

// Items of a pad in file order; WaveInfo lines are absent in V1.0 files.
enum PadItem {
    kWaveInfo1 = 0,
    kPitchCurve1 = 4,
    kFiltCurve1 = 5,
    kAmpCurve1 = 6,
    kWaveInfo2 = 7,
    kPitchCurve2 = 11,
    kFiltCurve2 = 12,
    kAmpCurve2 = 13,
    kLastPreset = 14,
    kPadItemCount = 15,
};

bool isCurveItem(int item)
{
    return item == kPitchCurve1 || item == kFiltCurve1 || item == kAmpCurve1 || item == kPitchCurve2 ||
           item == kFiltCurve2 || item == kAmpCurve2;
}

const char* const kVoiceFolders[ZokaContent::kVoiceCount] = {
    "$Zoka/Instruments/01 Kick",   "$Zoka/Instruments/02 Snare",    "$Zoka/Instruments/03 Rim",
    "$Zoka/Instruments/04 Clap",   "$Zoka/Instruments/05 ClosedHH", "$Zoka/Instruments/06 OpenHH",
    "$Zoka/Instruments/07 HiTom",  "$Zoka/Instruments/08 LoTom",    "$Zoka/Instruments/09 Ride",
    "$Zoka/Instruments/10 Crash",
};

// Whole stream as bytes; what a short read delivers is kept.
QByteArray readWholeStream(CStream* stream)
{
    const int32_t size = stream->size();
    if (size <= 0)
        return QByteArray();
    QByteArray bytes(size, Qt::Uninitialized);
    const int32_t got = stream->read(bytes.data(), static_cast<uint32_t>(size));
    bytes.resize(got > 0 ? got : 0);
    return bytes;
}

// The number at the start of a line (leading white space skipped), read in
// the "C" notation whatever the process locale. False when there is none or
// it is not finite.
bool readLeadingNumber(const QByteArray& line, float* value)
{
    const char* p = line.constData();
    const char* end = p + line.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
        ++p;
    // from_chars() skips no white space itself, hence the loop above. Text after the number is
    // ignored, so a line ending in a carriage return still reads.
    double number = 0.0;
    const auto result = std::from_chars(p, end, number);
    if (result.ec != std::errc() || !std::isfinite(number))
        return false;
    *value = static_cast<float>(number);
    return true;
}

// One data line: byte values separated by single blanks, the field after the
// last blank not part of the item. Every field is checked on its own and
// only within the line; a field that is not an integer refuses the line.
bool readByteLine(const QByteArray& line, QByteArray* bytes)
{
    bytes->clear();
    const QList<QByteArray> fields = line.split(' ');
    // Stops before the last field: "1 2 3 " splits into "1", "2", "3" and an empty field and gives
    // three bytes, while "1 2 3" gives only two. A carriage return after the last blank is dropped
    // the same way.
    for (int i = 0; i + 1 < fields.size(); ++i) {
        const QByteArray& field = fields[i];
        long long number = 0;
        if (!field.isEmpty()) {
            const char* begin = field.constData();
            const char* end = begin + field.size();
            const auto result = std::from_chars(begin, end, number);
            if (result.ec != std::errc() || result.ptr != end)
                return false;
        }
        // Only the low eight bits are kept, so -1 becomes 255 and 256 becomes 0. An empty field,
        // as between two blanks, gives a zero byte.
        bytes->append(static_cast<char>(static_cast<std::uint8_t>(number & 0xFF)));
    }
    return true;
}

// The curve bytes the module is given: the line's records when the curve
// check takes them (words in this machine's order), else the one-point
// default.
QByteArray checkedCurve(const QByteArray& bytes)
{
    BreakpointCurve curve;
    if (bytes.isEmpty() || !curve.setData(bytes.constData(), bytes.size())) {
        const std::int32_t count = 1;
        const float value = 0.5f;
        QByteArray fallback(BreakpointCurve::kRecordSize, '\0');
        std::memcpy(fallback.data(), &count, sizeof count);
        std::memcpy(fallback.data() + sizeof count, &value, sizeof value);
        return fallback;
    }
    // The first word tells the byte order, since it must equal the number of records. A count of 2
    // stored the other way round reads as 33554432, does not match, and every 4-byte word is then
    // reversed.
    std::int32_t first = 0;
    std::memcpy(&first, bytes.constData(), sizeof first);
    if (first == bytes.size() / BreakpointCurve::kRecordSize)
        return bytes;
    QByteArray swapped = bytes;
    char* words = swapped.data();
    for (int i = 0; i + 3 < swapped.size(); i += 4)
        std::reverse(words + i, words + i + 4);
    return swapped;
}

bool isUnicodeWhiteSpace(QChar c)
{
    return c.isSpace() || c == QChar(0x85) || c == QChar(0xA0);
}

} // namespace

QString zokaContentFolder(int index)
{
    if (index == ZokaContent::kKitFolder)
        return QStringLiteral("$Zoka/Kits");
    if (index >= 0 && index < ZokaContent::kVoiceCount)
        return QString::fromLatin1(kVoiceFolders[index]);
    return QString();
}

QString zokaWithoutNumberPrefix(const QString& name)
{
    // "01 Kick" becomes "Kick". A name of just two digits and a blank is left as it is, since
    // nothing would remain of it.
    if (name.size() > 3 && name[0].isDigit() && name[1].isDigit() && isUnicodeWhiteSpace(name[2]))
        return name.mid(3);
    return name;
}

QString zokaItemKey(const QString& fileName, int folder)
{
    // The suffix is two characters long in both cases, and loadItem() relies on that to split the
    // key again: folder 3 appends " 3", a negative folder "-1".
    if (folder < 0)
        return fileName + QStringLiteral("-1");
    return fileName + QLatin1Char(' ') + QString::number(folder % 10);
}

ZokaContent::ZokaContent() = default;

ZokaContent::~ZokaContent()
{
    if (m_synProxy)
        m_synProxy->detach();
    if (m_dspProxy)
        m_dspProxy->detach();
}

QString ZokaContent::settingsKey() const { return QStringLiteral("Content"); }

bool ZokaContent::mount(const QString& location)
{
    // No separator is added, so location has to end with one.
    const QString path = location + QLatin1String(kArchiveName);
    if (!QFileInfo(path).isFile())
        return false;
    CStreamManager* manager = CStreamManager::instance();
    manager->mount(path.toUtf8().toStdString(), kMountName);
    if (!manager->findMount(kMountName))
        return false;
    // Called only once the mount can be found, so the listener can open content right away.
    if (m_mountListener)
        m_mountListener();
    return true;
}

bool ZokaContent::hasKit() const
{
    return !readText(kKitNameId).isEmpty();
}

void ZokaContent::watchSyn(vxDSP* syn)
{
    // Watching the same node again keeps the attached proxy; another node gets a new one after the
    // old one is detached.
    if (m_synProxy && m_synProxy->watched() == syn)
        return;
    if (m_synProxy)
        m_synProxy->detach();
    m_synProxy = std::make_unique<vxDSPProxy>(syn, nullptr);
    m_synProxy->attach();
}

void ZokaContent::watchDsp(vxDSP* dsp)
{
    if (m_dspProxy && m_dspProxy->watched() == dsp)
        return;
    if (m_dspProxy)
        m_dspProxy->detach();
    m_dspProxy = std::make_unique<vxDSPProxy>(dsp, nullptr);
    m_dspProxy->attach();
}

vxDSP* ZokaContent::syn() const { return m_synProxy ? m_synProxy->watched() : nullptr; }
vxDSP* ZokaContent::dsp() const { return m_dspProxy ? m_dspProxy->watched() : nullptr; }

const std::vector<CInfo*>* ZokaContent::openFolder(int index)
{
    // The folder opened before is released here, even if the new one fails to open. The returned
    // entries belong to m_folder, so the pointer holds only until the next call or the end of this
    // object.
    m_folder.reset();
    const QString path = zokaContentFolder(index);
    if (path.isEmpty())
        return nullptr;
    CStreamObject* object = CStreamManager::instance()->open(path.toUtf8().toStdString(), false);
    if (auto* folder = dynamic_cast<CStreamDirectory*>(object))
        m_folder.reset(folder);
    else
        delete object;
    return m_folder ? &m_folder->entries() : nullptr;
}

// Two folder numbers are at work: the one in the key says where the file lies, while the folder
// argument says how it is read and which voice receives it. Folder 0 with a key ending in " 2"
// takes a file from "03 Rim" and loads it into voice 0.
void ZokaContent::loadItem(int folder, const QString& key, bool wholeKit)
{
    if (key.size() < 2)
        return;
    QString indexText = key.right(2);
    if (indexText.startsWith(QLatin1Char(' ')))
        indexText.remove(0, 1);
    bool ok = false;
    const int keyFolder = indexText.toInt(&ok, 10);
    const QString folderPath = ok ? zokaContentFolder(keyFolder) : QString();
    if (folderPath.isEmpty())
        return;
    const QString fileName = key.left(key.size() - 2);
    const QString path = folderPath + QLatin1Char('/') + fileName;

    CStreamObject* object = CStreamManager::instance()->open(path.toUtf8().toStdString(), false);
    // An object that is not a stream leaves this pointer null and has to be deleted by hand below;
    // a stream is owned here from now on.
    std::unique_ptr<CStream> stream(dynamic_cast<CStream*>(object));
    if (!stream) {
        delete object;
        return;
    }

    if (folder >= 0 && folder < kVoiceCount) {
        if (stream->open(false)) {
            const QByteArray bytes = readWholeStream(stream.get());
            stream->close();
            loadInstrument(QString::fromUtf8(bytes), folder, fileName, wholeKit);
        }
    } else if (folder == kKitFolder) {
        if (stream->open(false)) {
            const QByteArray bytes = readWholeStream(stream.get());
            stream->close();
            QDomDocument document;
            // Content that does not parse becomes an empty document, whose null root loadKit()
            // ignores.
            if (!document.setContent(bytes))
                document = QDomDocument();
            // The instruments come back through loadItem() and open streams of their own; the
            // kit's bytes are already read and its stream closed by then.
            loadKit(document.documentElement(), wholeKit);
            // "03 House.xml" is published as "House". This follows loadKit(), so the name is set
            // after the instruments are in place.
            QString kitName = zokaWithoutNumberPrefix(fileName);
            kitName.chop(4); // ".xml"
            publishText(kKitNameId, kitName);
            if (m_dspProxy && m_dspProxy->watched())
                m_dspProxy->setData(nox::fourcc("kitl"), nullptr, 0);
        }
    }
    stream.reset();
    // Set after each load whose stream was found, which for a kit means after each of its
    // instruments and once more at the end.
    setSynParameter(kLengthOnParameter, 1.0f);
}

void ZokaContent::loadKit(const QDomElement& root, bool wholeKit)
{
    if (root.isNull())
        return;
    const QDomNodeList instruments = root.elementsByTagName(QStringLiteral("Instrument"));
    for (int i = 0; i < instruments.size(); ++i) {
        const QDomElement element = instruments.at(i).toElement();
        // Channels count from 1 in the file and voices from 0. A missing or non-numeric channel
        // converts to 0, becomes -1 and is skipped.
        const int voice = element.attribute(QStringLiteral("channel")).toInt() - 1;
        if (voice < 0 || voice >= kVoiceCount)
            continue;
        // The key is built from the voice, so a kit's instrument is looked up in the folder of the
        // voice it plays on.
        loadItem(voice, zokaItemKey(element.attribute(QStringLiteral("name")), voice), wholeKit);
    }
}

void ZokaContent::loadInstrument(const QString& text, int voice, const QString& fileName, bool wholeKit)
{
    if (voice < 0 || voice >= kVoiceCount || !text.startsWith(QLatin1String(kInstrumentHeader)))
        return;
    QList<QByteArray> lines = text.toUtf8().split('\n');
    // The line feed that ends the last line starts no further line.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    // Has to follow the removal of the empty tail, or it would drop that instead of the last line
    // with content.
    if (lines.contains("Osc1") || lines.contains("Osc2"))
        lines.removeLast();
    const int firstParameter = kPadParameterStride * voice;

    int k = 1;
    for (; k <= kValueLines && k < lines.size(); ++k) {
        const int p = k + kFirstPadParameter;
        if (p == kPadMute || p == kPadSolo)
            continue;
        if (!wholeKit && std::find(std::begin(kMixerParameters), std::end(kMixerParameters), p) !=
                             std::end(kMixerParameters))
            continue;
        float value = 0.0f;
        if (!readLeadingNumber(lines[k], &value))
            continue;
        setSynParameter(firstParameter + p, std::clamp(value, 0.0f, 1.0f));
    }

    const bool oldFormat = text.startsWith(QLatin1String(kOldInstrumentHeader));
    const int firstItem = kFirstPadItem + kPadItemStride * voice;
    int item = 0;
    for (; k < lines.size() && item < kPadItemCount; ++k, ++item) {
        if (oldFormat && (item == kWaveInfo1 || item == kWaveInfo2))
            ++item;
        if (item == kLastPreset)
            break;
        QByteArray bytes;
        // A refused line leaves its item as it was, yet k and item both advance, so the lines
        // after it still meet their own items.
        if (!readByteLine(lines[k], &bytes))
            continue;
        if (isCurveItem(item)) {
            // A curve line goes through the check even when it is empty and then yields the
            // default curve, so a curve item is never emptied as the others are.
            const QByteArray curve = checkedCurve(bytes);
            setSynData(firstItem + item, curve.constData(), curve.size());
        } else if (bytes.isEmpty()) {
            // An empty line empties the item, so nothing of the instrument
            // loaded before (a second layer's wave) stays behind.
            static const char kEmpty = '\0';
            setSynData(firstItem + item, &kEmpty, 1);
        } else {
            setSynData(firstItem + item, bytes.constData(), bytes.size());
        }
    }

    publishText(firstItem + kNameItem, zokaWithoutNumberPrefix(fileName));

    // Loading one instrument alters the current kit, which the name shows: "House" becomes "House
    // (*)", and a second load adds no second mark. During a whole kit load this is left out.
    if (!wholeKit) {
        int length = 0;
        vxDSP* node = syn();
        if (node && node->getData(kKitNameId, &length) && length >= 1) {
            QString kitName = readText(kKitNameId);
            if (!kitName.endsWith(QLatin1String("(*)")))
                kitName += QLatin1String(" (*)");
            publishText(kKitNameId, kitName);
        }
    }
}

void ZokaContent::renameKit()
{
    // Each call takes the next voice in turn and starts again at 0 after the last. The counter
    // moves before the checks, so a voice without a name is passed over by the following call.
    const int voice = m_nextRenameVoice;
    m_nextRenameVoice = (voice + 1) % kVoiceCount;
    const int id = kFirstPadItem + kPadItemStride * voice + kNameItem;
    vxDSP* node = syn();
    int length = 0;
    // publishText() counts the terminating zero, so a length of 1 is an empty name.
    if (!node || !node->getData(id, &length) || length <= 1)
        return;
    publishText(kKitNameId, readText(id) + QLatin1String(" (*)"));
}

void ZokaContent::reloadMissingSamples()
{
    vxDSP* node = syn();
    if (!node)
        return;
    int length = 0;
    // The list is the caller's: the head owns the rest.
    std::unique_ptr<ContentPathNode> missing(
        static_cast<ContentPathNode*>(const_cast<void*>(node->getData(nox::fourcc("T8ms"), &length))));
    // The distinct paths are copied out first, in the order they are found, so the relinking below
    // does not walk the list.
    std::vector<std::string> paths;
    for (const ContentPathNode* n = missing.get(); n; n = n->next) {
        if (std::find(paths.begin(), paths.end(), n->path) == paths.end())
            paths.push_back(n->path);
    }
    for (const std::string& path : paths) {
        // A path relinked to itself: every layer that names it loads it.
        const char* relink[2] = {path.c_str(), path.c_str()};
        setSynData(nox::fourcc("T8sd"), relink, int(sizeof relink));
    }
}

void ZokaContent::publishText(int id, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // constData() carries the terminating zero; the size counts it.
    setSynData(id, bytes.constData(), bytes.size() + 1);
}

QString ZokaContent::readText(int id) const
{
    vxDSP* node = syn();
    if (!node)
        return QString();
    int length = 0;
    const auto* data = static_cast<const char*>(node->getData(id, &length));
    if (!data || length <= 0)
        return QString();
    // The scan is bounded by the data's length, so text without a terminating zero is taken whole
    // and not read past its end.
    return QString::fromUtf8(data, static_cast<int>(strnlen(data, static_cast<size_t>(length))));
}

void ZokaContent::setSynParameter(int index, float value)
{
    if (m_synProxy)
        m_synProxy->setParameter(index, value);
}

void ZokaContent::setSynData(int id, const void* data, int length)
{
    if (m_synProxy && m_synProxy->watched())
        m_synProxy->setData(id, data, length);
}
