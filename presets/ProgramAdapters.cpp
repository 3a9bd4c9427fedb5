/*
 * Answers program queries and program changes by forwarding them to the preset browser that
 * getPresetBrowser() returns. The getter is asked on each call and its result is not kept, so a
 * null browser yields 0, false or no action. Names leave through copyProgramName(), which fits
 * them into the caller's buffer.
 */
#include "presets/ProgramAdapters.h"

#include "presets/PresetBrowser.h"

#include <QMetaObject>
#include <QThread>

#include <cstring>

namespace noxPresetBrowser {

bool ProgramChangeDefaultImpl::setProgram(int index)
{
    PresetBrowser* browser = getPresetBrowser();
    if (!browser || index < 0)
        return false;
    if (QThread::currentThread() == browser->thread())
        return browser->loadPatchByIndex(unsigned(index));
    // The method is found by its name and argument type at run time, so renaming it or changing
    // its unsigned int parameter breaks this call without a compile error.
    return QMetaObject::invokeMethod(browser, "loadPatchByIndex", Qt::QueuedConnection,
                                     Q_ARG(unsigned int, unsigned(index)));
}

int ProgramChangeDefaultImpl::currentProgram()
{
    PresetBrowser* browser = getPresetBrowser();
    return browser ? browser->currentIndex() : 0;
}

int ProgramListDefaultImpl::programCount()
{
    PresetBrowser* browser = getPresetBrowser();
    return browser ? browser->itemCount() : 0;
}

bool ProgramListDefaultImpl::programName(int index, char* buffer, unsigned* length)
{
    PresetBrowser* browser = getPresetBrowser();
    return copyProgramName(browser ? browser->itemName(index) : QString(), buffer, length);
}

bool ProgramListDefaultImpl::programNameAlt(int index, char* buffer, unsigned* length)
{
    PresetBrowser* browser = getPresetBrowser();
    return copyProgramName(browser ? browser->itemLogicalPath(index) : QString(), buffer, length);
}

void LoadDefaultPresetImpl::loadDefaultPreset()
{
    PresetBrowser* browser = getPresetBrowser();
    if (!browser || browser->itemCount() < 1)
        return;
    browser->loadPatchByIndex(unsigned(browser->findItemIndex(QStringLiteral("Default"))));
}

bool copyProgramName(const QString& text, char* buffer, unsigned* length)
{
    if (!length)
        return false;
    if (text.isEmpty() || !buffer || *length == 0) {
        *length = 0;
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    const unsigned capacity = *length;
    // Strictly less, because the terminating zero needs a byte too: 7 bytes of text fit a capacity
    // of 8, not 7.
    if (unsigned(bytes.size()) < capacity) {
        std::memcpy(buffer, bytes.constData(), std::size_t(bytes.size()));
        buffer[bytes.size()] = '\0';
        *length = unsigned(text.size());
        return true;
    }
    // Cut at capacity - 1 bytes, then back to the start of a character.
    unsigned cut = capacity - 1;
    // Bytes of the form 10xxxxxx continue a character. With "aé" (61 C3 A9) and a capacity of 3,
    // cut starts at 2 on A9, steps back to 1 on C3 and stops, so only "a" is copied.
    while (cut > 0 && (static_cast<unsigned char>(bytes[int(cut)]) & 0xC0) == 0x80)
        --cut;
    std::memcpy(buffer, bytes.constData(), cut);
    buffer[cut] = '\0';
    return true;
}

} // namespace noxPresetBrowser
