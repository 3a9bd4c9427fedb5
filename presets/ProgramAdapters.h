#pragma once
// The preset list as the host sees it: its program list (names by index)
// and its program change (select by index), and the load of the preset
// named "Default" after the plug-in is set up. Each works on the browser
// that the shared getter hands out; the preset controller derives from all
// three.
#include "shell/HostInterfaces.h"

#include <QString>

class PresetBrowser;

namespace noxPresetBrowser {

class IPresetBrowserGetter
{
public:
    virtual ~IPresetBrowserGetter() = default;
    virtual PresetBrowser* getPresetBrowser() = 0;
};

class ProgramChangeDefaultImpl : public noxPlugin::IProgramChangeInterface, public virtual IPresetBrowserGetter
{
public:
    // On the browser's thread the preset is selected at once; from any other
    // thread the selection is queued there and the answer is whether it
    // could be queued.
    bool setProgram(int index) override;
    int currentProgram() override;
};

class ProgramListDefaultImpl : public noxPlugin::IProgramListInterface, public virtual IPresetBrowserGetter
{
public:
    int programCount() override;
    bool programName(int index, char* buffer, unsigned* length) override;
    bool programNameAlt(int index, char* buffer, unsigned* length) override;
};

class LoadDefaultPresetImpl : public virtual IPresetBrowserGetter
{
public:
    // The preset named "Default" (any case), else the first one.
    virtual void loadDefaultPreset();
};

// Copies text as UTF-8 into buffer of *length bytes, always zero-terminated
// and never cutting a character in two. A text that fits sets *length to its
// number of characters; a cut one leaves *length. False for an empty text,
// a null buffer or a length of 0 (nothing is written then).
bool copyProgramName(const QString& text, char* buffer, unsigned* length);

} // namespace noxPresetBrowser
