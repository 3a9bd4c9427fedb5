#pragma once
// The one process-wide object of the plug-in library. The host adapter
// creates it by the name "NOXInitObject" before the first plug-in object and
// deletes it when the last one goes. The shell's init object picks the Qt
// platform, registers the compiled-in resources, reads the plug-in
// description from ":/PluginConfig.xml" and installs the shell's logger
// registry; a product derives from it and adds its own set-up (the Qt
// application object, fonts).
//
// Constructed and destroyed on the host's UI thread; the description is
// read-only afterwards.
#include "engine/core/InterfaceComponent.h"
#include "engine/core/FoundryLoggerRegistry.h"
#include "shell/PluginInfo.h"

#include <QString>

namespace noxPlugin {

class CInitObject : public nox::CMappedInterfaceCompound
{
public:
    using nox::CMappedInterfaceCompound::CMappedInterfaceCompound;
};

} // namespace noxPlugin

class CFoundryInitObject : public noxPlugin::CInitObject, public noxPlugin::IRTASPluginInfoInterface
{
public:
    static constexpr int kInterfaceId = 1004;

    CFoundryInitObject();
    ~CFoundryInitObject() override;

    // Fills the description from a configuration file; false when the file
    // cannot be read or lacks Info or RTAS (the defaults then stay).
    bool readPluginConfig(const QString& path);
    // The same from a parsed configuration.
    bool readPluginConfig(const QDomDocument& document);

    const char* getVendorNames() override { return m_vendorNames; }
    std::int32_t getVendorId() override { return m_vendorId; }
    const char* getProductNames() override { return m_productNames; }
    std::int32_t getProductId() override { return m_productId; }
    std::int32_t getProductVersion() override { return m_productVersion; }
    std::int32_t getProductCategory() override { return m_productCategory; }
    std::int32_t getInputStemFormat() override { return m_inputStemFormat; }
    std::int32_t getOutputStemFormat() override { return m_outputStemFormat; }
    std::int32_t getSidechainStemFormat() override { return m_sidechainStemFormat; }
    const char* getAuxOutputNames() override { return m_auxOutputNames; }
    std::int32_t getNumMidiChannels() override { return m_numMidiChannels; }
    const char* getExtraText() override { return m_extraText; }
    std::int32_t getReserved() override { return 0; }
    std::int32_t getFeatures() override { return m_features; }

    // Sets QT_QPA_PLATFORM only when the host has not chosen a platform:
    // "xcb" when a display is named, "offscreen" otherwise.
    static void selectQtPlatform();

private:
    void setDefaults();

    std::int32_t m_productId;
    std::int32_t m_vendorId;
    std::int32_t m_productVersion;
    std::int32_t m_productCategory;
    std::int32_t m_inputStemFormat;
    std::int32_t m_outputStemFormat;
    std::int32_t m_sidechainStemFormat;
    std::int32_t m_numMidiChannels;
    char m_extraText[128];
    char m_productNames[64];
    char m_vendorNames[64];
    char m_auxOutputNames[1024];
    std::int32_t m_features;
};
