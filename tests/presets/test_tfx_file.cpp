/*
 * Checks the reader and writer of .tfx preset files down to the byte. The helpers build a file by
 * hand, from header to block to parameter payload, so the expected bytes do not depend on the
 * writer under test. A file is a row of blocks, each with a 56-byte header that states the block's
 * whole length. The tests separate content that is skipped or cut off inside a well-formed block
 * from a broken block structure, for which the whole file is refused.
 */
#include "engine/core/FourCC.h"
#include "presets/TfxFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {

const std::int32_t kProduct = nox::fourcc("Zoka");
const std::int32_t kOther = nox::fourcc("Othr");
// Used in two roles: as the manufacturer field in the headers and as the id of the state block.
const std::int32_t kVxta = nox::fourcc("Vxta");
const std::int32_t kElck = nox::fourcc("elck");

// All fields are big-endian. The length is at offset 0, the manufacturer at 8, the product at both
// 12 and 16, and the block id at 20; the rest stays zero. The length is passed in unchecked so
// that tests can state a false one.
QByteArray header(std::uint32_t length, std::int32_t manufacturer, std::int32_t product, std::int32_t id)
{
    QByteArray bytes(56, '\0');
    qToBigEndian<std::uint32_t>(length, bytes.data());
    qToBigEndian<std::uint32_t>(1, bytes.data() + 4);
    qToBigEndian<std::int32_t>(manufacturer, bytes.data() + 8);
    qToBigEndian<std::int32_t>(product, bytes.data() + 12);
    qToBigEndian<std::int32_t>(product, bytes.data() + 16);
    qToBigEndian<std::int32_t>(id, bytes.data() + 20);
    return bytes;
}

QByteArray block(std::int32_t id, const QByteArray& payload, std::int32_t product = kProduct)
{
    // The stated length includes the header: a payload of 5 bytes gives 61.
    return header(std::uint32_t(payload.size() + 56), kVxta, product, id) + payload;
}

QByteArray parameterPayload(std::initializer_list<double> values)
{
    // Four bytes of value 1 open the payload. Each value then takes 12 bytes: "d_", two zero bytes
    // and a big-endian double.
    QByteArray payload(4, '\x01');
    for (double value : values) {
        QByteArray entry(12, '\0');
        entry[0] = 'd';
        entry[1] = '_';
        qToBigEndian<double>(value, entry.data() + 4);
        payload += entry;
    }
    return payload;
}

class TfxFileTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, not the
    // calling test.
    void put(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray get(const QString& name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::unique_ptr<noxTfxData> read(const QString& name)
    {
        noxTfxReader reader(kProduct);
        // The reader returns a new object, or null when it refuses the file. The UTF-8 bytes are a
        // temporary that lives until the end of this statement, long enough for the read.
        return std::unique_ptr<noxTfxData>(reader.read(path(name).toUtf8().constData()));
    }

    QTemporaryDir dir;
};

TEST_F(TfxFileTest, WrittenFileHasParameterBlockFirstThenBlocksByIdAndReadsBack)
{
    noxTfxData data;
    data.parameters = {0.35f, 1.0f, 0.0f};
    const std::int32_t later = nox::fourcc("zzzz");
    data.blocks[later] = {'z'};
    data.blocks[kVxta] = {'s', 't', 'a', 't', 'e'};
    noxTfxWriter writer(kProduct);
    ASSERT_TRUE(writer.write(data, path("a.tfx").toUtf8().constData()));

    const QByteArray bytes = get("a.tfx");
    // The parameter block leads although its id is not the smallest one given by the test, and the
    // others follow by id. The first value is widened from float, since the double 0.35 has other
    // bytes than double(0.35f).
    const QByteArray expected = block(kElck, parameterPayload({double(0.35f), 1.0, 0.0}))
        + block(kVxta, "state") + block(later, "z");
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    auto back = read("a.tfx");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parameters, (std::vector<float>{0.35f, 1.0f, 0.0f}));
    EXPECT_EQ(back->blocks.at(kVxta), (std::vector<char>{'s', 't', 'a', 't', 'e'}));
    // Two blocks were set before writing; the third is the parameter block, which the reader keeps
    // among the blocks as well as decoding it.
    EXPECT_EQ(back->blocks.size(), 3u);
}

TEST_F(TfxFileTest, ParameterBlockOfSeventyFiveValuesIsOneBlockOf960Bytes)
{
    noxTfxData data;
    data.parameters.assign(75, 0.5f);
    noxTfxWriter writer(kProduct);
    ASSERT_TRUE(writer.write(data, path("p.tfx").toUtf8().constData()));
    const QByteArray bytes = get("p.tfx");
    // 56 bytes of header, 4 of mark and 75 * 12 = 900 of entries make 960.
    ASSERT_EQ(bytes.size(), 960);
    EXPECT_EQ(qFromBigEndian<std::uint32_t>(bytes.constData()), 960u);
}

TEST_F(TfxFileTest, ReadingKeepsOnlyThisProductAndTheLaterBlockOfAnId)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::vector<float> parameters;
        std::size_t blocks;
    };
    // These files have a sound block structure, so reading succeeds even where nothing is kept. A
    // later parameter block replaces the earlier values as a whole. Offset 16 is 4 + 12, the first
    // byte of the second entry, so reading stops after one value there, as it does when only 7 of
    // that entry's 12 bytes are left. A payload without the mark gives no values, but its block is
    // still kept.
    const Case cases[] = {
        {"other product", block(kElck, parameterPayload({0.5}), kOther), {}, 0},
        {"two parameter blocks", block(kElck, parameterPayload({0.25})) + block(kElck, parameterPayload({0.75, 1})),
         {0.75f, 1.0f}, 1},
        {"mixed products", block(kElck, parameterPayload({0.25})) + block(kVxta, "x", kOther), {0.25f}, 1},
        {"no mark", block(kElck, QByteArray(4, '\x02') + parameterPayload({0.5}).mid(4)), {}, 1},
        {"entries stop matching", block(kElck, parameterPayload({0.25, 0.5}).replace(16, 1, "e")), {0.25f}, 1},
        {"entry cut short", block(kElck, parameterPayload({0.25, 0.5}).left(4 + 12 + 7)), {0.25f}, 1},
        {"empty file", QByteArray(), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("r.tfx", c.bytes);
        auto data = read("r.tfx");
        ASSERT_TRUE(data);
        EXPECT_EQ(data->parameters, c.parameters);
        EXPECT_EQ(data->blocks.size(), c.blocks);
    }
}

TEST_F(TfxFileTest, MalformedFilesAreRefused)
{
    const QByteArray good = block(kElck, parameterPayload({0.5}));
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // A length must cover at least the 56-byte header and end within the file: 156 is stated where
    // only 66 bytes exist. The huge length would be -1 as a signed 32-bit number, so it also tests
    // the arithmetic. In the last two rows a good first block does not save the file when the
    // bytes after it are too few for a header.
    const Case cases[] = {
        {"length zero", header(0, kVxta, kProduct, kElck) + "abcd"},
        {"length under the header", header(55, kVxta, kProduct, kElck)},
        {"length past the end", header(56 + 100, kVxta, kProduct, kElck) + QByteArray(10, 'x')},
        {"huge length", header(0xFFFFFFFFu, kVxta, kProduct, kElck)},
        {"header cut short", good + good.left(30)},
        {"trailing bytes", good + QByteArray(3, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("bad.tfx", c.bytes);
        EXPECT_FALSE(read("bad.tfx"));
    }
    EXPECT_FALSE(read("missing.tfx"));
}

TEST_F(TfxFileTest, FailedWriteIsReportedAndLeavesTheOldFile)
{
    noxTfxData data;
    data.parameters = {0.5f};
    noxTfxWriter writer(kProduct);

    EXPECT_FALSE(writer.write(data, path("no/such/folder/a.tfx").toUtf8().constData()));
    // The writer must not create missing folders on the way to a failed write.
    EXPECT_FALSE(QDir(path("no")).exists());

    // A folder in the way: the new file cannot take its place.
    ASSERT_TRUE(QDir(dir.path()).mkpath("Busy.tfx"));
    // Something inside the folder keeps it from being replaced as if it were empty, and shows
    // afterwards that the content was left alone.
    put("Busy.tfx/inside", "old");
    EXPECT_FALSE(writer.write(data, path("Busy.tfx").toUtf8().constData()));
    EXPECT_EQ(get("Busy.tfx/inside"), QByteArray("old"));

    // A device that refuses writes fails the block.
    QFile readOnly(path("ro"));
    put("ro", "x");
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(writer.writeBlock(kElck, data, &readOnly));
}

TEST_F(TfxFileTest, OverwriteReplacesTheWholeFile)
{
    noxTfxWriter writer(kProduct);
    noxTfxData big;
    big.parameters.assign(20, 0.5f);
    ASSERT_TRUE(writer.write(big, path("o.tfx").toUtf8().constData()));
    noxTfxData small;
    small.parameters = {0.25f};
    ASSERT_TRUE(writer.write(small, path("o.tfx").toUtf8().constData()));
    // One value takes 72 bytes where the earlier twenty took 300, so bytes left over from the old
    // file would show in the size.
    EXPECT_EQ(get("o.tfx").size(), 56 + 4 + 12);
}

TEST(RefCounted, LastReleaseDeletesAndMarksTheRecordDead)
{
    auto* data = new noxTfxData;
    nox::refcounted::Liveness* record = data->liveness();
    // Takes a hold on the record itself, so that it can still be read after the object is deleted.
    record->holders.fetch_add(1);
    data->addRef();
    data->addRef();
    // The count starts at zero, so two addRef calls need two releases. The object survives this
    // one and is deleted by the next.
    data->release();
    EXPECT_EQ(record->alive.load(), 1);
    data->release();
    EXPECT_EQ(record->alive.load(), 0);
    EXPECT_EQ(record->object, nullptr);
    // fetch_sub returns the value before the subtraction, so 1 means that this was the last holder
    // and the record has to be deleted here.
    if (record->holders.fetch_sub(1) == 1)
        delete record;
}

} // namespace
