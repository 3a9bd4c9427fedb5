#pragma once
// The drum machine's sounds: the content archive "Zoka.big" mounted as
// "$Zoka", its kit and instrument folders for the load menu, and the loading
// of kit files (XML naming one instrument per voice) and instrument files
// (line-oriented text) into the drum module "syn", whose instrument and kit
// names it publishes for the editor.
//
// Threads: the editor's thread (menus, actions) or the host's UI thread
// (state loads that fall back to the default kit). File access goes through
// the stream manager, which locks itself; writes into "syn" take no lock.
#include "shell/FoundryContentInterface.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CInfo;
class CStreamDirectory;
class QDomElement;
class vxDSP;
class vxDSPProxy;

class ZokaContent : public FoundryContentInterface
{
public:
    static constexpr int kKitFolder = -1;
    static constexpr int kVoiceCount = 10;
    // Drum module layout: 81 parameters per pad from 5 on, 15 data items per
    // pad from 1301 on.
    static constexpr int kPadParameterStride = 81;
    static constexpr int kFirstPadItem = 1301;
    static constexpr int kPadItemStride = 15;
    static constexpr int kNameItem = 3;        // X1_Name within a pad's items
    static constexpr int kKitNameId = 1315;    // pad A's X_LastPreset holds the kit name
    static constexpr int kLengthOnParameter = 1542;

    ZokaContent();
    ~ZokaContent() override;

    ZokaContent(const ZokaContent&) = delete;
    ZokaContent& operator=(const ZokaContent&) = delete;

    // location ends with '/'; true when "Zoka.big" there is mounted as "$Zoka".
    // A successful mount then runs the mount listener.
    bool mount(const QString& location) override;
    QString settingsKey() const override;
    // What runs after each successful mount (the missing-content page's: the
    // controller leaves its missing-content state); empty for nothing.
    void setMountListener(std::function<void()> listener) { m_mountListener = std::move(listener); }
    // Whether "syn" holds a kit: its kit name is not empty.
    bool hasKit() const;

    // The folder's entries in listing order; null without such a folder. The
    // list lives until the next call or this object's destruction.
    const std::vector<CInfo*>* openFolder(int index);

    // folder: -1 a kit, 0 to 9 the voice an instrument goes to. The key is a
    // file name followed by two characters holding the file's folder index.
    void loadItem(int folder, const QString& key, bool wholeKit);
    void loadKit(const QDomElement& root, bool wholeKit);
    // Without wholeKit the voice keeps its Adjuster, Level, Pan, Decay and Tune.
    void loadInstrument(const QString& text, int voice, const QString& fileName, bool wholeKit);
    // Names the kit after the next voice's instrument, voices in turn.
    void renameKit();
    // Loads again every sample the drum module names but could not load,
    // such as those of a state restored while the content was missing; the
    // kit, its parameters and its regions stay as they are.
    void reloadMissingSamples();

    // The nodes written to; null leaves the part alone. Each proxy forgets
    // its node when the node goes away.
    void watchSyn(vxDSP* syn);
    void watchDsp(vxDSP* dsp);
    vxDSP* syn() const;
    vxDSP* dsp() const;

    int nextRenameVoice() const { return m_nextRenameVoice; }

private:
    void publishText(int id, const QString& text);
    QString readText(int id) const;
    void setSynParameter(int index, float value);
    void setSynData(int id, const void* data, int length);

    std::unique_ptr<vxDSPProxy> m_synProxy;
    std::unique_ptr<vxDSPProxy> m_dspProxy;
    int m_nextRenameVoice = 0;
    std::unique_ptr<CStreamDirectory> m_folder;
    std::function<void()> m_mountListener;
};

// "$Zoka/Kits" for -1, the voice folders for 0 to 9, else empty.
QString zokaContentFolder(int index);

// Drops a leading two-digit prefix and its white space: "05 Electro" ->
// "Electro"; names of three characters or fewer stay.
QString zokaWithoutNumberPrefix(const QString& name);

// The item key of a file in a folder: "05 Electro.xml-1", "01 Deep 0".
QString zokaItemKey(const QString& fileName, int folder);
