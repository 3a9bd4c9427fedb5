/*
 * Turns a chosen preset path into engine state and host parameters, and turns that state back into
 * a setting file. A choice from a menu, an arrow action or a program number goes to the browser,
 * whose loadItem signal comes back to the controller's slot, where the file is read and applied.
 * Saving runs the other way: it picks a file, names it as the browser would, writes chunk and
 * parameters, then has the browser rescan. Both directions share the product code, the suffix and
 * the path announced to the DSP, so a change to one of them has to suit the other.
 */
#include "presets/PresetBrowserController.h"

#include "engine/core/FourCC.h"
#include "gui/ContextMenu.h"
#include "gui/Dialogs.h"
#include "gui/ValueText.h"
#include "platform/os/KeyState.h"
#include "presets/PresetBrowser.h"
#include "presets/TfxFile.h"
#include "shell/FoundryDSP.h"
#include "shell/Plugin.h"
#include "shell/Router.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QWidget>

#include <climits>
#include <memory>

namespace {

const std::int32_t kManufacturer = nox::fourcc("Vxta");
const std::int32_t kManufacturerReversed = nox::fourcc("atxV");
const int kChunk = nox::fourcc("chnk");
const int kPresetLoaded = nox::fourcc("plfi");
const QString kSuffix = QStringLiteral(".tfx");
const QString kUserPrefix = QStringLiteral("User/");
constexpr int kMenuOffsetX = 3;
constexpr int kMenuOffsetY = 2;
// MIDI program numbers run from 0 to 127; programChange uses this end to recognise a wrap.
constexpr int kLastProgram = 127;

QString withoutSuffix(const QString& path)
{
    // Ignores case, so "User/Lead.TFX" and "User/Lead.tfx" both give "User/Lead"; a path without
    // the suffix comes back unchanged.
    return path.endsWith(kSuffix, Qt::CaseInsensitive) ? path.left(path.size() - kSuffix.size()) : path;
}

} // namespace

const std::int32_t PresetBrowserController::kProductCode = nox::fourcc("Zoka");

// ---- BaseActionController ----

BaseActionController::BaseActionController(nox::INode* parent) : nox::Node(parent) {}

BaseActionController::~BaseActionController()
{
    for (Action* action : m_actions)
        delete action;
    m_actions.clear();
}

// Returns null for an unknown name. The map keeps ownership, so the pointer is good until the
// action is replaced or the controller is destroyed.
Action* BaseActionController::findAction(const std::string& name)
{
    return m_actions.value(QString::fromStdString(name), nullptr);
}

bool BaseActionController::hasAction(const std::string& name)
{
    return m_actions.contains(QString::fromStdString(name));
}

nox::INode::IAttribute* BaseActionController::getAttribute(const std::string& name)
{
    return findAction(name);
}

bool BaseActionController::hasAttribute(const std::string& name)
{
    return hasAction(name);
}

void BaseActionController::addAction(const QString& name, Action* action)
{
    Action* earlier = m_actions.value(name, nullptr);
    // Adding the same object again under its name must not delete it, or the map would keep a
    // dangling pointer.
    if (earlier && earlier != action)
        delete earlier;
    m_actions[name] = action;
}

void BaseActionController::triggerAction(const QString& name)
{
    if (Action* action = m_actions.value(name, nullptr))
        action->trigger();
}

// ---- PresetBrowserController ----

PresetBrowserController::PresetBrowserController(nox::INode* parent, noxPlugin::CPlugin* plugin,
                                                 const QString& productName)
    : QObject(nullptr)
    , BaseActionController(parent)
    , m_plugin(plugin)
    , m_productCode(kProductCode)
{
    addAction(QStringLiteral("OpenPatchMenu"), new OpenPatchMenuAction(this));
    addAction(QStringLiteral("PresetRight"), new PatchRightAction(this));
    addAction(QStringLiteral("PresetLeft"), new PatchLeftAction(this));
    addAction(QStringLiteral("SavePatch"), new SavePatchAction(this));

    m_browser = new PresetBrowser(productName, kSuffix, QStringList{QString()}, QStringLiteral("Presets"));
    // Direct, so the slot has finished by the time the browser's emit returns, whatever thread
    // emitted it.
    connect(m_browser, &PresetBrowser::loadItem, this, &PresetBrowserController::loadItem, Qt::DirectConnection);
    m_saveFolder = !m_browser->userFolder().isEmpty() ? m_browser->userFolder() : m_browser->factoryFolder();
}

PresetBrowserController::~PresetBrowserController()
{
    // The menu is not deleted here and can outlive the controller, so it is emptied before the
    // browser deletes the items that own their actions.
    if (m_presetMenu)
        m_presetMenu->clear();
    delete m_browser;
}

void PresetBrowserController::setDSP(noxPlugin::IDSPParentInterface* dsp)
{
    m_dsp = dsp;
}

void PresetBrowserController::announcePath(const QByteArray& path)
{
    // The length counts the terminating zero.
    m_dsp->setData(CFoundryDSP::kPresetPath, path.constData(), path.size() + 1);
}

void PresetBrowserController::loadItem(int callerId, QString path, int actionIndex)
{
    Q_UNUSED(callerId);
    Q_UNUSED(actionIndex);
    if (!m_dsp || !m_router || !m_plugin)
        return;
    const QString file = m_browser->toPhysicalPath(path);
    noxTfxReader reader(m_productCode);
    std::unique_ptr<noxTfxData> data(reader.read(file.toUtf8().constData()));
    // The file is read in full before anything is touched, so an unreadable preset leaves the
    // current sound and path as they were.
    if (!data)
        return;

    // Lives to the end of the function and so spans the chunk, the parameters and both path
    // announcements.
    noxPlugin::StateLoadScope load(m_plugin);
    const QByteArray name = withoutSuffix(path).toUtf8();
    announcePath(name);
    for (const auto& [id, bytes] : data->blocks) {
        // Accepts the block id in either byte order, though saving writes just the first. The size
        // test keeps the cast to int below from overflowing.
        if ((id == kManufacturer || id == kManufacturerReversed) && bytes.size() <= std::size_t(INT_MAX))
            m_plugin->setChunk(kChunk, bytes.data(), static_cast<int>(bytes.size()));
    }
    // The shorter side wins: 120 stored values against 100 parameters set 0 to 99, while 80 values
    // leave the last 20 untouched. A negative count is raised to 0, since converting it to size_t
    // would make it huge.
    const int count = m_router->getParameterCount(false);
    for (std::size_t i = 0; i < data->parameters.size() && i < std::size_t(std::max(count, 0)); ++i)
        m_router->setParameter(static_cast<int>(i), data->parameters[i]);
    m_router->sendAllParameters();
    // The state just applied can carry the path it was saved under, so the path of the chosen file
    // is announced again on top of it.
    announcePath(name);
    m_router->setData(kPresetLoaded, nullptr, 0);
}

bool PresetBrowserController::saveSetting(QWidget* parent)
{
    if (!m_dsp || !m_router || !m_plugin)
        return false;
    QString target;
    QString suggested;
    const QString current = m_browser->currentFilePath();
    // Shift skips the file dialog but not the overwrite question. With no current preset, or when
    // its file is gone, target is empty and the dialog opens after all.
    if (platform::asyncKeyboardModifiers() & Qt::ShiftModifier) {
        target = current;
        if (!QFile::exists(target))
            target.clear();
    } else {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            suggested = current.mid(slash + 1);
    }
    if (target.isEmpty()) {
        // The dialog's own overwrite check is off because the suffix is added afterwards: a typed
        // "Lead" becomes "Lead.tfx", and that is the name to test.
        target = dialogs()->getSaveFileName(parent, tr("Save Setting"), m_saveFolder + suggested,
                                            tr("Settings (*.tfx)"), QFileDialog::DontConfirmOverwrite);
    }
    if (target.isEmpty())
        return false;
    if (!target.endsWith(kSuffix))
        target += kSuffix;
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));

    if (QFile::exists(target)) {
        const auto answer = dialogs()->question(
            parent, QStringLiteral("Confirm overwrite"),
            QStringLiteral("A file with such name already exists. Do you want to overwrite it?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::No)
            return false;
    }

    // The preset's path as the browser names it: user presets below "User/",
    // factory presets by their folders; anything else by its full path.
    QString logical = withoutSuffix(target);
    const QString userFolder = m_browser->userFolder();
    const QString factoryFolder = m_browser->factoryFolder();
    // With user folder "/u/Presets/" (11 characters), "/u/Presets/Bass/Deep" becomes
    // "User/Bass/Deep". This relies on both folder strings ending in '/'.
    if (!userFolder.isEmpty() && logical.startsWith(userFolder))
        logical = kUserPrefix + logical.mid(userFolder.size());
    else if (!factoryFolder.isEmpty() && logical.startsWith(factoryFolder))
        logical = logical.mid(factoryFolder.size());

    // The engine carries the new path in the state written below; a failed
    // write gives it its old path back.
    int previousLength = 0;
    const auto* previousData = static_cast<const char*>(m_dsp->getData(CFoundryDSP::kPresetPath, &previousLength));
    // Copied before the new path is announced, because the engine owns the buffer and may change
    // it. The copy ends at the first zero or at the reported length.
    const QByteArray previous =
        previousData && previousLength > 0 ? QByteArray(previousData, int(qstrnlen(previousData, uint(previousLength))))
                                           : QByteArray();
    announcePath(logical.toUtf8());

    noxTfxWriter writer(m_productCode);
    noxTfxData data;
    int size = 0;
    const char* chunk = m_plugin->getChunk(kChunk, &size);
    if (chunk && size > 0)
        data.blocks[kManufacturer] = std::vector<char>(chunk, chunk + size);
    // getChunk hands over a heap array, freed here once its bytes are in the block; a null pointer
    // is harmless.
    delete[] chunk;
    const int count = m_router->getParameterCount(false);
    // Values are stored by position without ids, and loadItem assigns them back by the same index,
    // so the parameter order is part of the file format.
    for (int i = 0; i < count; ++i)
        data.parameters.push_back(m_router->getParameter(i));

    if (!writer.write(data, target.toUtf8().constData())) {
        announcePath(previous);
        dialogs()->warning(parent, tr("Save Setting"), tr("The setting could not be written to %1.").arg(target));
        return false;
    }
    {
        // The inner braces release the lock before the DSP is notified.
        QMutexLocker lock(m_browser->mutex());
        m_browser->scanItems();
    }
    m_dsp->setData(kPresetLoaded, nullptr, 0);
    return true;
}

void PresetBrowserController::showPatchMenu(const QPoint& position, int callerId)
{
    // The menu is reused until its parent destroys it, which nulls the guarded pointer. Cutting
    // its links to the browser keeps connections from an earlier showing from adding up.
    if (m_presetMenu) {
        m_presetMenu->clear();
        disconnect(m_presetMenu.data(), nullptr, m_browser, nullptr);
    } else {
        m_presetMenu = new CFoundryContextMenu(m_menuParent);
    }
    if (m_browser->showMenu(m_presetMenu.data(), callerId, typeMaskFor(callerId)))
        m_presetMenu->popup(position);
}

// Uses the number as a direction, not as a list position: going from 5 to 9 moves one preset
// forward, and a repeated number does nothing.
void PresetBrowserController::programChange(int index)
{
    if (index == m_lastProgram)
        return;
    // The wraps come before the plain comparison, which would read 127 to 0 as a step back and 0
    // to 127 as a step forward.
    if (m_lastProgram == kLastProgram && index == 0) {
        m_browser->selectNext(0, 1);
    } else if (m_lastProgram == 0 && index == kLastProgram) {
        m_browser->selectPrevious(0, 1);
    } else if (index > m_lastProgram) {
        // The first program number also lands here, because the last one starts at -1.
        m_browser->selectNext(0, 1);
    } else {
        m_browser->selectPrevious(0, 1);
    }
    m_lastProgram = index;
}

// ---- Patch actions ----

QWidget* PatchAction::triggeringWidget()
{
    if (auto* widget = qobject_cast<QWidget*>(parent()))
        return widget;
    // sender() is null outside a slot called by a signal, so callers must handle a null widget.
    return qobject_cast<QWidget*>(sender());
}

bool OpenPatchMenuAction::trigger()
{
    QWidget* widget = triggeringWidget();
    QWidget* parentWidget = widget ? widget->parentWidget() : nullptr;
    if (!parentWidget)
        return false;
    emit triggerStart();
    // pos() is relative to the parent, so the parent does the mapping. QRect's bottom is top +
    // height - 1: a widget 20 high puts the menu 17 below its top edge and 3 to the right.
    QPoint position = parentWidget->mapToGlobal(widget->pos());
    const QRect geometry = widget->geometry();
    position += QPoint(kMenuOffsetX, geometry.bottom() - geometry.top() - kMenuOffsetY);
    m_controller->showPatchMenu(position, callerId);
    emit triggerEnd();
    return true;
}

bool PatchRightAction::trigger()
{
    emit triggerStart();
    // Loads signalled during this call are complete before triggerEnd, thanks to the direct
    // connection.
    m_controller->getPresetBrowser()->selectNext(callerId, int(PresetBrowserController::typeMaskFor(callerId)));
    emit triggerEnd();
    return true;
}

bool PatchLeftAction::trigger()
{
    emit triggerStart();
    m_controller->getPresetBrowser()->selectPrevious(callerId, PresetBrowserController::typeMaskFor(callerId));
    emit triggerEnd();
    return true;
}

bool SavePatchAction::trigger()
{
    QWidget* widget = triggeringWidget();
    if (!widget)
        return false;
    emit triggerStart();
    // The result is dropped: trigger returns true even when the user cancels, and false just when
    // there is no widget.
    m_controller->saveSetting(widget);
    emit triggerEnd();
    return true;
}
