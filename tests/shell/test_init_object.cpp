/*
 * Checks how the plug-in describes itself to a host and prepares its process: configuration
 * fields, class ids, the data stream format, the Qt platform and the loggers. An init object
 * starts from the compiled-in configuration, and readPluginConfig() can then replace its fields
 * from an XML file, which the tests write into a temporary directory. Its work reaches
 * process-wide state such as the application names and the logger registry, so tests that change
 * names or environment variables declare a guard first, which puts the old values back at the end.
 */
#include "shell/DataStream.h"
#include "shell/InitObject.h"
#include "shell/PluginInfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Every call uses the same file name and opening for writing truncates it, so a second
// configuration in the same directory replaces the first. If the file cannot be opened the path is
// still returned.
QString writeConfig(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("config.xml");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

// Names go directly under Info and the product fields under the RTAS element nested in it.
QByteArray configWith(const QByteArray& info, const QByteArray& rtas)
{
    return "<?xml version=\"1.0\"?>\n<PlugIn><Info>" + info + "<RTAS>" + rtas + "</RTAS></Info></PlugIn>\n";
}

// Saves and restores environment variables a test changes.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(std::initializer_list<const char*> names)
    {
        // Whether a variable was set is stored apart from its value, because qgetenv() returns an
        // empty array both for an unset variable and for one set to nothing. The names are kept as
        // pointers and must outlive the guard, as string literals do.
        for (const char* name : names)
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    ~ScopedEnvironment()
    {
        for (const auto& entry : m_saved) {
            if (entry.wasSet)
                qputenv(entry.name, entry.value);
            else
                qunsetenv(entry.name);
        }
    }

private:
    struct Saved
    {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

// Restores the application names the init object sets.
class ScopedApplicationNames
{
public:
    // The names are taken at construction, so the guard has to be declared before the init object
    // that changes them.
    ScopedApplicationNames()
        : m_organisation(QCoreApplication::organizationName()), m_application(QCoreApplication::applicationName())
    {
    }
    ~ScopedApplicationNames()
    {
        QCoreApplication::setOrganizationName(m_organisation);
        QCoreApplication::setApplicationName(m_application);
    }

private:
    QString m_organisation;
    QString m_application;
};

// Packs the first three characters into the low 24 bits, the first one highest: "mid" becomes
// 0x6D6964. The text must have at least three characters.
std::int64_t threeLetterKey(const char* text)
{
    return (std::int64_t(text[0]) << 16) | (std::int64_t(text[1]) << 8) | std::int64_t(text[2]);
}

} // namespace

TEST(InitObject, CompiledInConfigurationDescribesTheProduct)
{
    ScopedApplicationNames names;
    CFoundryInitObject init;
    EXPECT_EQ(init.queryInterface(1004), &init);
    EXPECT_EQ(init.getProductId(), fourCharCode("Zoka"));
    EXPECT_EQ(init.getVendorId(), fourCharCode("Vxta"));
    EXPECT_EQ(init.getProductVersion(), 1);
    EXPECT_EQ(init.getProductCategory(), 2048);
    EXPECT_EQ(init.getInputStemFormat(), 1);
    EXPECT_EQ(init.getOutputStemFormat(), 1);
    EXPECT_EQ(init.getSidechainStemFormat(), -100);
    EXPECT_EQ(init.getNumMidiChannels(), 1);
    EXPECT_EQ(init.getFeatures(), 0);
    EXPECT_STREQ(init.getProductNames(), "Zoka\nZoka");
    EXPECT_STREQ(init.getVendorNames(), "Noxtone");
    EXPECT_STREQ(init.getAuxOutputNames(), "");
    EXPECT_STREQ(init.getExtraText(), "");
    // Constructing the init object is enough to set the application names; no further call is
    // made.
    EXPECT_EQ(QCoreApplication::organizationName(), "Noxworks");
    EXPECT_EQ(QCoreApplication::applicationName(), "Zoka");

    EXPECT_EQ(pluginConfigValue("Category"), "Instrument|Drum");
    EXPECT_EQ(pluginConfigValue("VSTID2"), "Zoka");
    // Thirty-two digits, two for each of 16 bytes, is the length that classIdFromText() accepts.
    EXPECT_EQ(pluginConfigValue("ProcessorFUID").size(), 32);
    EXPECT_EQ(pluginConfigValue("ControllerFUID").size(), 32);
    // An unknown key gives an empty string, the same as a key with no text.
    EXPECT_EQ(pluginConfigValue("NoSuchKey"), "");
}

TEST(InitObject, ReadsDescriptionFieldsFromConfiguration)
{
    ScopedApplicationNames names;
    QTemporaryDir dir;
    CFoundryInitObject init;

    ASSERT_TRUE(init.readPluginConfig(writeConfig(
        dir, configWith("<Name>X</Name>", "<productID>Abc</productID><productCategory>2048</productCategory>"
                                          "<productCategory>8192</productCategory><feature>1</feature>"
                                          "<feature>4</feature><productVersion>seven</productVersion>"
                                          "<auxOutputNames>Out 1\\Out 2</auxOutputNames>"))));
    EXPECT_EQ(QCoreApplication::applicationName(), "X"); // no SettingsProductName
    // Repeated elements are combined rather than the last one winning: 2048 and 8192 give 10240,
    // and features 1 and 4 give 5.
    EXPECT_EQ(init.getProductCategory(), 10240);
    EXPECT_EQ(init.getFeatures(), 5);
    // Letters fill the code from the top byte down and the missing fourth leaves a zero: "Abc" is
    // 0x41626300.
    EXPECT_EQ(init.getProductId(), std::int32_t('A') << 24 | std::int32_t('b') << 16 | std::int32_t('c') << 8);
    EXPECT_EQ(init.getProductVersion(), 0); // not a number
    EXPECT_STREQ(init.getAuxOutputNames(), "Out 1\\Out 2");

    // SettingsProductName takes precedence over Name when both are present.
    ASSERT_TRUE(init.readPluginConfig(
        writeConfig(dir, configWith("<Name>X</Name><SettingsProductName>Y</SettingsProductName>", ""))));
    EXPECT_EQ(QCoreApplication::applicationName(), "Y");
}

TEST(InitObject, UnreadableConfigurationKeepsWhatItHas)
{
    ScopedApplicationNames names;
    QTemporaryDir dir;
    CFoundryInitObject init;
    const std::int32_t productId = init.getProductId();

    // The rows fail at successive stages: the XML does not parse, Info is absent, then RTAS is
    // absent. The last one carries the name Q, which would show up below if names were applied
    // before the whole file had been checked.
    const struct
    {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"not XML", "<PlugIn><Info>"},
        {"no Info", "<PlugIn><Other/></PlugIn>"},
        {"no RTAS", "<PlugIn><Info><Name>Q</Name></Info></PlugIn>"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(init.readPluginConfig(writeConfig(dir, c.text))) << c.what;
        EXPECT_EQ(init.getProductId(), productId) << c.what;
        EXPECT_EQ(QCoreApplication::applicationName(), "Zoka") << c.what;
    }
    EXPECT_FALSE(init.readPluginConfig(dir.filePath("missing.xml")));
}

TEST(PluginInfo, ClassIdTextBecomesGuidBytes)
{
    // The first three groups of the id are stored with their bytes reversed, as in a little-endian
    // GUID: 00112233 becomes 33 22 11 00, 4455 becomes 55 44 and 6677 becomes 77 66. The last
    // eight bytes keep their order.
    const std::array<std::uint8_t, 16> expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(classIdFromText("00112233445566778899aabbccddeeff"), expected);
    EXPECT_EQ(classIdFromText("00112233445566778899AABBCCDDEEFF"), expected);

    // Text that is one digit short, one digit long or holds a letter that is not hexadecimal gives
    // all zeros rather than a partly filled id.
    const std::array<std::uint8_t, 16> zero{};
    for (const char* bad : {"00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                            "0011223344556677889Xaabbccddeeff", ""})
        EXPECT_EQ(classIdFromText(bad), zero) << bad;
}

TEST(DataStream, RecordsAreVersion9BigEndian)
{
    QByteArray bytes;
    {
        QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
        EXPECT_EQ(stream.version(), 9);
        stream << qint32(104000000) << 0.5f << QStringLiteral("Zo");
    }
    // 104000000 is 0x0632EA00. The float takes four bytes, where QDataStream versions from 12 on
    // write eight by default. The string is a length in bytes, 4, followed by two UTF-16 units.
    const QByteArray expected = QByteArray::fromHex("0632ea00" "3f000000" "00000004" "005a006f");
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    QDataStreamQt43 reader(bytes);
    EXPECT_EQ(reader.version(), 9);
    qint32 number = 0;
    float value = 0.0f;
    QString text;
    reader >> number >> value >> text;
    EXPECT_EQ(number, 104000000);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(text, "Zo");
}

TEST(InitObject, QtPlatformIsChosenOnlyWhenTheHostHasNot)
{
    ScopedEnvironment environment({"QT_QPA_PLATFORM", "DISPLAY"});
    // An empty platform counts as not chosen and an empty display as no display. A platform that
    // is already set stays, even "offscreen" with a display at hand.
    const struct
    {
        const char* platform; // null: unset
        const char* display;  // null: unset
        const char* expected;
    } cases[] = {
        {nullptr, ":0", "xcb"},
        {nullptr, nullptr, "offscreen"},
        {"", "", "offscreen"},
        {"wayland", ":0", "wayland"},
        {"offscreen", ":0", "offscreen"},
    };
    for (const auto& c : cases) {
        // Null and "" are different states here: one removes the variable, the other leaves it set
        // but empty.
        if (c.platform)
            qputenv("QT_QPA_PLATFORM", c.platform);
        else
            qunsetenv("QT_QPA_PLATFORM");
        if (c.display)
            qputenv("DISPLAY", c.display);
        else
            qunsetenv("DISPLAY");
        CFoundryInitObject::selectQtPlatform();
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.expected))
            << (c.platform ? c.platform : "(unset)") << " / " << (c.display ? c.display : "(unset)");
    }
}

TEST(InitObject, LoggersAreSwitchedOnFromUserSettings)
{
    ScopedApplicationNames names;
    // The organisation and application are the ones the init object sets, so these are the
    // settings it reads. They have to be written before it is constructed.
    QSettings("Noxworks", "Zoka").setValue("log/mid", "MIDI");
    QSettings("Noxworks", "Zoka").setValue("log/emp", "");

    const std::int64_t on = threeLetterKey("mid");
    const std::int64_t empty = threeLetterKey("emp");
    const std::int64_t unset = threeLetterKey("off");
    // The library has a registry from load time; in a process whose earlier
    // tests let an init object go, that one went with it.
    nox::LoggerRegistry* before = nox::LoggerRegistry::instance();
    if (!before)
        before = new nox::LoggerRegistry;
    // Each logger starts with a live stream, so a null stream further down shows that it was
    // switched off, not that it was never on.
    for (std::int64_t key : {on, empty, unset})
        before->getLogger(key)->stream = before->createStream(key); // on by default

    {
        // The inner block ends the init object's life before the last check, which expects its
        // registry to be gone with it.
        CFoundryInitObject init;
        nox::LoggerRegistry* registry = nox::LoggerRegistry::instance();
        ASSERT_NE(registry, nullptr);
        EXPECT_NE(dynamic_cast<CFoundryLoggerRegistry*>(registry), nullptr);
        auto* stream = dynamic_cast<nox::ConsoleOutputStream*>(registry->getLogger(on)->stream);
        ASSERT_NE(stream, nullptr);
        // The setting's value becomes the prefix, so "MIDI" gives "[MIDI] ". A logger with an
        // empty value or no setting gets no stream.
        EXPECT_EQ(stream->prefix(), "[MIDI] ");
        EXPECT_EQ(registry->getLogger(empty)->stream, nullptr);
        EXPECT_EQ(registry->getLogger(unset)->stream, nullptr);
    }
    EXPECT_EQ(nox::LoggerRegistry::instance(), nullptr);
}
