#pragma once
// The plug-in description (what hosts are told about the product) and the
// readers of the compiled-in configuration ":/PluginConfig.xml".
#include <QString>

#include <array>
#include <cstdint>

namespace noxPlugin {

class IRTASPluginInfoInterface
{
public:
    virtual ~IRTASPluginInfoInterface() = default;
    virtual const char* getVendorNames() = 0;
    virtual std::int32_t getVendorId() = 0;
    virtual const char* getProductNames() = 0;
    virtual std::int32_t getProductId() = 0;
    virtual std::int32_t getProductVersion() = 0;
    virtual std::int32_t getProductCategory() = 0;
    virtual std::int32_t getInputStemFormat() = 0;
    virtual std::int32_t getOutputStemFormat() = 0;
    virtual std::int32_t getSidechainStemFormat() = 0;
    virtual const char* getAuxOutputNames() = 0;
    virtual std::int32_t getNumMidiChannels() = 0;
    virtual const char* getExtraText() = 0;
    // Unused by the shell; answers 0.
    virtual std::int32_t getReserved() = 0;
    virtual std::int32_t getFeatures() = 0;
};

} // namespace noxPlugin

class QDomDocument;

// ":/PluginConfig.xml", the compiled-in configuration.
QString pluginConfigPath();

// That configuration, parsed on the first call and kept for the process:
// every reader of it takes this one (a null document when it does not
// parse).
const QDomDocument& pluginConfigDocument();

// The text of PlugIn/VST_IDS/<key>; empty when the file, the element or its
// text is missing.
QString pluginConfigValue(const QString& key);

// The first four Latin-1 characters, the first in the most significant
// byte; missing characters count as 0.
std::int32_t fourCharCode(const QString& text);

// A class id text of exactly 32 hexadecimal digits in the byte order of a
// Windows GUID; any other text gives sixteen zero bytes.
std::array<std::uint8_t, 16> classIdFromText(const QString& text);

// Makes the compiled-in resources (PluginConfig.xml, the default MIDI
// assignments) available; safe to call more than once.
void registerShellResources();
