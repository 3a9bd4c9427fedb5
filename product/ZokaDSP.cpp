/*
 * Binds the configured patch's first two parts as sequencer and drum module, forwards MIDI to the
 * patch, and turns their state into chunks and back. setData() and getData() pick a reader or
 * writer by chunk id and leave other ids to the base class. Both writers fill the shared m_chunk,
 * so a returned block lasts only until the next one is written. Reading the parts preserves Sync
 * and PattChaining, which travel in their own chunk, and asks the controller for the default kit
 * if no kit name results.
 */
#include "product/ZokaDSP.h"

#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "product/ZokaHostParameters.h"
#include "gui/Action.h"
#include "shell/DataStream.h"
#include "shell/Router.h"

#include <cstdlib>
#include <cstring>

namespace {

const int kParts = nox::fourcc("chnk");
const int kPartsAlternative = nox::fourcc("chna");
const int kMidi = nox::fourcc("midi");
const int kSession = nox::fourcc("sess");
constexpr int kSeqPart = 0;
constexpr int kSynPart = 1;
constexpr char kControllerName[] = "ZokaController";
constexpr char kDefaultKitAction[] = "LoadDefaultKit";

constexpr char kSequencerType[] = "SimpleDrumSequencer";
constexpr char kDrumModuleType[] = "DrumModule";

// Returns null when the part is absent or has another type name, so callers treat both cases as a
// missing part.
vxDSP* partOfType(Nox::T8::T8Patch* patch, int index, const char* type)
{
    const char* actual = patch->getPartType(index);
    return (actual && std::strcmp(actual, type) == 0) ? patch->getPart(index) : nullptr;
}

// The XML of one part with every parameter, its zero byte included, as a
// byte array of the stream, written from where the patch wrote it; no part
// (or no text) as a null array.
void writePartText(QDataStream& stream, Nox::T8::T8Patch* patch, int index)
{
    int length = 0;
    char* text = patch ? patch->writePart(index, &length, true) : nullptr;
    if (!text) {
        // The null array still takes its place in the stream, so the block of the next part is
        // found where the reader expects it.
        stream << QByteArray();
        return;
    }
    // writeBytes() puts the length in front, the form in which a byte array is read back. A text
    // of 100 characters is stored as 101 bytes, and a negative length as none.
    stream.writeBytes(text, length >= 0 ? uint(length) + 1 : 0);
    std::free(text);
}

// A stored block without the zero byte that ends its text.
int textLength(const QByteArray& block)
{
    // The search is bounded by the block's size, so a block lacking the zero byte counts in full:
    // four bytes "abc" plus zero give 3.
    return static_cast<int>(strnlen(block.constData(), static_cast<size_t>(block.size())));
}

} // namespace

ZokaDSP::ZokaDSP(Router* router, noxPlugin::IDSPParentInterface* parent, vxStreamInfo* streamInfo)
    : CFoundryDSP(parent, streamInfo), m_router(router)
{
    m_patch = configuredPatch();
    if (m_patch) {
        // A part whose module could not be built is not taken for another.
        m_seq = partOfType(m_patch, kSeqPart, kSequencerType);
        m_syn = partOfType(m_patch, kSynPart, kDrumModuleType);
        replacePatch(m_patch);
    }
    // Runs without a patch or parts too, so the function has to accept null for them.
    zoka::addHostParameters(m_router, m_patch, m_seq, m_syn);
}

ZokaDSP::~ZokaDSP() = default;

void ZokaDSP::installDefaultMidiAssignments(InstanceAssignments* assignments)
{
    zoka::addDefaultMidiAssignments(assignments, m_patch, m_seq, m_syn);
}

bool ZokaDSP::receiveEvent(const unsigned char* event, int bus, bool live)
{
    return handleEvent(event, bus, live);
}

bool ZokaDSP::handleEvent(const unsigned char* event, int bus, bool live)
{
    return m_patch ? m_patch->receiveEvent(event, bus, live) : false;
}

bool ZokaDSP::setData(int id, const void* data, int length)
{
    if (id == kParts || id == kPartsAlternative)
        return readPartsChunk(data, length);
    if (id == kMidi)
        return readMidiChunk(data, length);
    // Session data is accepted but not used.
    if (id == kSession)
        return true;
    return CFoundryDSP::setData(id, data, length);
}

const void* ZokaDSP::getData(int id, int* length)
{
    // Only this id is written; the alternative one is understood when reading.
    if (id == kParts)
        return writePartsChunk(length);
    if (id == kMidi)
        return writeMidiChunk(length);
    return CFoundryDSP::getData(id, length);
}

float ZokaDSP::seqParameter(int index) const
{
    // m_seq is set only when there is a patch, so testing it covers m_patch as well.
    return m_seq ? m_patch->getPartParameter(kSeqPart, index) : 0.0f;
}

void ZokaDSP::setSeqParameter(int index, float value)
{
    if (m_seq)
        m_patch->setPartParameter(kSeqPart, index, value);
}

const void* ZokaDSP::writePartsChunk(int* length)
{
    m_chunk.clear();
    if (m_patch) {
        QDataStreamQt43 stream(&m_chunk, QIODevice::WriteOnly);
        // A missing part is passed as a null patch and yields a null block, which keeps "syn"
        // second even without "seq".
        writePartText(stream, m_seq ? m_patch : nullptr, kSeqPart);
        writePartText(stream, m_syn ? m_patch : nullptr, kSynPart);
    }
    if (length)
        *length = m_chunk.size();
    // Without a patch the result is null with length 0.
    return m_chunk.isEmpty() ? nullptr : m_chunk.constData();
}

const void* ZokaDSP::writeMidiChunk(int* length)
{
    m_chunk.clear();
    {
        QDataStreamQt43 stream(&m_chunk, QIODevice::WriteOnly);
        // A missing sequencer stores both values as 0. The order must match readMidiChunk().
        stream << seqParameter(zoka::kSeqSync) << seqParameter(zoka::kSeqPatternChaining);
    }
    if (length)
        *length = m_chunk.size();
    return m_chunk.constData();
}

bool ZokaDSP::readPartsChunk(const void* data, int length)
{
    if (!m_patch)
        return false;
    // The XML of "seq" holds every parameter, these two included. They are saved here and put back
    // after the parts are applied, so this chunk and the 'midi' chunk can be read in either order.
    const float sync = seqParameter(zoka::kSeqSync);
    const float chaining = seqParameter(zoka::kSeqPatternChaining);

    // fromRawData() does not copy; the caller's buffer is needed only during this call.
    const QByteArray bytes = (data && length > 0) ? QByteArray::fromRawData(static_cast<const char*>(data), length)
                                                  : QByteArray();
    QDataStreamQt43 stream(bytes);
    QByteArray blocks[2];
    stream >> blocks[0];
    // A stream keeps its first error. If the first block fails, the second is dropped too; if only
    // the second fails, the first is still applied.
    if (stream.status() != QDataStream::Ok)
        blocks[0].clear();
    stream >> blocks[1];
    if (stream.status() != QDataStream::Ok)
        blocks[1].clear();

    bool applied = false;
    for (int part : {kSeqPart, kSynPart}) {
        // The part numbers 0 and 1 double as block indices, in the order writePartsChunk() stores
        // them.
        const QByteArray& block = blocks[part];
        const bool present = part == kSeqPart ? m_seq != nullptr : m_syn != nullptr;
        // An absent part or an empty block is skipped, and one accepted block is enough for
        // success.
        if (present && !block.isEmpty() &&
            m_patch->setPartState(part, block.constData(), textLength(block), true, true, true))
            applied = true;
    }

    setSeqParameter(zoka::kSeqSync, sync);
    setSeqParameter(zoka::kSeqPatternChaining, chaining);

    int kitNameLength = 0;
    const void* kitName = m_syn ? m_syn->getData(kKitNameId, &kitNameLength) : nullptr;
    // Checked after the parts are applied, as they may bring the name. This also runs when both
    // blocks were refused; the default kit then loads but the result stays false.
    if (!kitName || kitNameLength < 1) {
        auto* action = dynamic_cast<Action*>(
            nox::findAttribute(this, std::string(kControllerName) + '/' + kDefaultKitAction));
        // Null while no controller with that action is attached; the module is then left without a
        // kit.
        if (action)
            action->trigger();
    }
    // Both blocks refused: nothing of the state was taken.
    return applied;
}

bool ZokaDSP::readMidiChunk(const void* data, int length)
{
    const QByteArray bytes = (data && length > 0) ? QByteArray::fromRawData(static_cast<const char*>(data), length)
                                                  : QByteArray();
    QDataStreamQt43 stream(bytes);
    // Data that is empty or too short leaves the unread values at 0. They are written all the same
    // and the chunk counts as read.
    float sync = 0.0f;
    float chaining = 0.0f;
    stream >> sync;
    stream >> chaining;
    setSeqParameter(zoka::kSeqSync, sync);
    setSeqParameter(zoka::kSeqPatternChaining, chaining);
    return true;
}
