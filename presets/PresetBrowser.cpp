/*
 * Lists the preset files of a factory and a user folder, shows them as nested menus and signals
 * which one to load. A scan turns each file into an item with one action per type and a folder
 * code, which packs one folder number per byte, the outermost folder lowest. Menu clicks, next and
 * previous steps and loading by index all end in itemSelected, which emits the signal; a caller's
 * stored position changes through setCurrentPath, not through the selection. Methods call one
 * another while holding mutex_, so it must be recursive.
 */
#include "presets/PresetBrowser.h"

#include "gui/ContextMenu.h"
#include "gui/ValueText.h"
#include "presets/FolderSearch.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>

#include <algorithm>

namespace {

const QString kMakerFolder = QStringLiteral("Noxtone");
const QString kRootFolderName = QStringLiteral("Root/");
const QString kUserFolderName = QStringLiteral("User");
constexpr std::size_t kInitialFolderNames = 10;
constexpr int kPlainMenuStyle = 0;

// Folder number at level k: byte 1 of 0x0201 is 2. A 0 means that the path has ended.
int byteOf(std::uint32_t code, int k)
{
    return static_cast<int>((code >> (8 * k)) & 0xFFu);
}

// Position of the highest non-zero byte, 1 to 4; 0 for a code of 0.
int depthOf(std::uint32_t code)
{
    int depth = 0;
    for (int k = 0; k < 4; ++k)
        if (byteOf(code, k) != 0)
            depth = k + 1;
    return depth;
}

// The lowest `bytes` bytes of a code.
std::uint32_t lowBytes(std::uint32_t code, int bytes)
{
    // Shifting a 32-bit value by 32 is undefined, so four bytes are answered without a mask. Two
    // bytes of 0x030201 give 0x0201.
    return bytes >= 4 ? code : code & ((std::uint32_t(1) << (8 * bytes)) - 1);
}

} // namespace

// ---- PresetItem ----

PresetBrowser::PresetItem::PresetItem(int index, const QString& itemName, std::uint32_t code, int typeCount,
                                      const QStringList& typeList)
    : name(itemName), folderCode(code)
{
    // Actions stand in the order of the type list, so actions[t] belongs to typeList_[t]. The
    // index stored as data is how itemSelected finds the item again.
    for (int i = 0; i < typeCount; ++i) {
        auto* action = new QAction(itemName + typeList[i], nullptr);
        action->setData(QVariant(index));
        actions.push_back(action);
    }
}

PresetBrowser::PresetItem::~PresetItem()
{
    // The actions have no parent, so the item owns them; deleting one also takes it out of the
    // menus that show it.
    for (QAction* action : actions)
        delete action;
}

// ---- PresetBrowser ----

PresetBrowser::PresetBrowser(const QString& productName, const QString& suffix, const QStringList& typeList,
                             const QString& presetFolderName)
    : QObject(nullptr)
    , productName_(productName)
    , suffix_(suffix)
    , typeList_(typeList.isEmpty() ? QStringList{QString()} : typeList)
    , presetFolderName_(presetFolderName)
{
    qRegisterMetaType<QAction*>("QAction*");
    // The factory folder is made by the installer: an empty one made here
    // would hide one installed later in a shared data folder.
    factoryFolder_ = resolveFolder(productName, FolderSlot::Factory, false);
    userFolder_ = resolveFolder(productName, FolderSlot::User, true);
    folderNames_.resize(kInitialFolderNames);
    for (auto& depth : menus_)
        depth.resize(1);

    QMutexLocker lock(&mutex_);
    scanItems();
    itemCount_ = static_cast<int>(items_.size());
    callerPaths_.clear();
    callerItems_.clear();
    callerTypes_.clear();
}

PresetBrowser::~PresetBrowser()
{
    deleteMenus();
    for (PresetItem* item : items_)
        delete item;
}

QString PresetBrowser::resolveFolder(const QString& productName, FolderSlot slot, bool create)
{
    // Factory presets lie with the program's data; the user's own presets in
    // the "User" folder of the product in the user's own data folder, apart
    // from the factory folder so that they never hide it.
    const SpecialFolderKind kind =
        slot == FolderSlot::Factory ? SpecialFolderKind::ProductSubFolderProgram : SpecialFolderKind::ProductSubFolderLocal;
    const QString subFolder = slot == FolderSlot::Factory ? presetFolderName_ : kUserFolderName;

    // The first search finds an existing folder anywhere in the list. Only if there is none does
    // the second ask for a place below a writable folder. It is made on disk only with create, and
    // a path that still does not exist ends up empty.
    QString path = findSpecialFolder(kind, kMakerFolder, productName, subFolder, false);
    if (!QDir(path).exists()) {
        path = findSpecialFolder(kind, kMakerFolder, productName, subFolder, true);
        if (create && !path.isEmpty())
            QDir(path).mkpath(QStringLiteral("."));
    }
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.isEmpty() && QFile::exists(path)) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        foldersValid_ = true;
    } else {
        toolkitDebugPrint(" Error: PresetBrowser could not find PlugIns settings dir! \n");
        path.clear();
    }
    return path;
}

// Gives a folder name, with its closing slash, a number that is the same wherever the name occurs,
// or -1 when the numbers have run out. A number fills one byte of a folder code, so
// kMaxFolderIndex must not exceed 255.
int PresetBrowser::folderIndex(const QString& name)
{
    // Index 0 is the root: a folder that happens to be called "Root" gets a
    // number of its own, so its presets keep their real path.
    for (int i = 1; i < nextFolderIndex_ && i < static_cast<int>(folderNames_.size()); ++i)
        if (folderNames_[std::size_t(i)] == name)
            return i;
    if (nextFolderIndex_ > kMaxFolderIndex)
        return -1;
    const int index = nextFolderIndex_++;
    std::size_t size = std::max<std::size_t>(folderNames_.size(), 1);
    while (std::size_t(index) >= size)
        size *= 2;
    folderNames_.resize(size);
    folderNames_[std::size_t(index)] = name;
    return index;
}

// Rebuilds items, folder names and callers' positions from disk. Item pointers, actions, indexes
// and folder numbers taken before are stale afterwards. With no valid folder the old state stays.
void PresetBrowser::scanItems()
{
    QMutexLocker lock(&mutex_);
    if (!foldersValid_)
        return;
    // Positions must go before the paths are looked up again below: setCurrentPath returns early
    // for an unchanged path that still has one.
    callerItems_.clear();
    for (PresetItem* item : items_)
        delete item;
    items_.clear();
    folderNames_.assign(kInitialFolderNames, QString());
    nextFolderIndex_ = 1;
    folderNames_[0] = kRootFolderName;

    if (!factoryFolder_.isEmpty())
        scanFolder(factoryFolder_, 0, 0, true);
    if (!userFolder_.isEmpty() && QFile::exists(userFolder_) && userFolder_ != factoryFolder_) {
        // The user folder is treated as a top-level folder: its number fills byte 0, and its
        // sub-folders start at depth 1.
        const int user = folderIndex(kUserFolderName + QLatin1Char('/'));
        userPrefix_ = kUserFolderName + QLatin1Char('/');
        scanFolder(userFolder_, 1, std::uint32_t(user), false);
    }
    itemCount_ = static_cast<int>(items_.size());
    showChecks_ = false;
    // Cleared before the loop below, because setCurrentPath starts a scan itself while this is
    // set.
    needsScan_ = false;

    // A copy, since setCurrentPath writes to callerPaths_ during the loop.
    const QMap<int, QString> paths = callerPaths_;
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        setCurrentPath(it.key(), it.value());
}

// Adds the presets below folder. depth counts the folders already in code and so names the byte
// the next one fills: folder 1 holding folder 2 gives 1, then 1 | (2 << 8) = 0x0201. A folder that
// cannot be read is skipped silently.
void PresetBrowser::scanFolder(const QString& folder, int depth, std::uint32_t code, bool factoryTop)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return;
    const QDir dir(folder);
    // With folders first, the presets of one branch stay together in items_, as buildMenu needs,
    // ahead of the files lying beside that branch.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString fileName = entry.fileName();
        if (entry.isDir()) {
            if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.')))
                continue;
            // "User" on the factory's top level is where user presets are
            // named; the user folder itself is listed on its own.
            if (factoryTop && !userFolder_.isEmpty() && fileName == kUserFolderName)
                continue;
            const int index = folderIndex(fileName + QLatin1Char('/'));
            if (index < 0) {
                toolkitDebugPrint("PresetBrowser: too many preset folders, %s skipped\n", qPrintable(fileName));
                continue;
            }
            // A path of depth + 1 folders needs as many bytes, so kMaxDepth must not exceed 4.
            if (depth + 1 <= kMaxDepth)
                scanFolder(entry.filePath(), depth + 1, code | (std::uint32_t(index) << (8 * depth)), false);
            continue;
        }
        if (!suffix_.isEmpty() && !entry.absoluteFilePath().endsWith(suffix_))
            continue;
        const QString name = fileName.left(fileName.size() - suffix_.size());
        if (name.isEmpty())
            continue;
        items_.push_back(new PresetItem(static_cast<int>(items_.size()), name, code, typeList_.size(), typeList_));
    }
}

// Turns a logical path into one on disk: "User/Bass/Lead" becomes userFolder_ plus "Bass/Lead";
// other paths lie below the factory folder.
QString PresetBrowser::toPhysicalPath(const QString& logicalPath) const
{
    if (!userPrefix_.isEmpty() && logicalPath.startsWith(userPrefix_))
        return userFolder_ + logicalPath.mid(userPrefix_.size());
    return factoryFolder_ + logicalPath;
}

// Builds the logical path, without suffix, from the folder code: 0x0201 gives the names of folders
// 1 and 2, then the preset's. At the factory's top level the code is 0 and the path is the bare
// name.
QString PresetBrowser::itemPath(unsigned index) const
{
    if (index >= items_.size())
        return QString();
    const PresetItem* item = items_[index];
    QString path;
    for (int k = 0; k < 4; ++k) {
        const int folder = byteOf(item->folderCode, k);
        if (folder == 0)
            break;
        if (std::size_t(folder) >= folderNames_.size())
            return QString();
        path += folderNames_[std::size_t(folder)];
    }
    return path + item->name;
}

QString PresetBrowser::currentFilePath()
{
    QMutexLocker lock(&mutex_);
    auto it = callerPaths_.constFind(0);
    if (it == callerPaths_.cend())
        return QString();
    return toPhysicalPath(it.value()) + suffix_;
}

int PresetBrowser::findItemByPath(int callerId, const QString& path)
{
    QMutexLocker lock(&mutex_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QString base = itemPath(unsigned(i));
        // Types are tried from last to first, and the match is stored as the caller's type;
        // without a match the stored type stays as it was.
        for (int t = typeList_.size() - 1; t >= 0; --t) {
            if (base + typeList_[t] == path) {
                callerTypes_[callerId] = t;
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// Compares bare names, and the first match wins. 0 is also the answer for an empty list, an empty
// name and no match.
int PresetBrowser::findItemIndex(const QString& name)
{
    QMutexLocker lock(&mutex_);
    if (items_.empty())
        return 0;
    if (!name.isEmpty()) {
        for (const PresetItem* item : items_)
            if (item->name.compare(name, Qt::CaseInsensitive) == 0)
                return item->actions.front()->data().toInt();
    }
    return 0;
}

// Steps through pairs of item and type: first the remaining types of the current item, then type 0
// of the next, wrapping from the last item to the first. With two types, item 3 type 0 moves to
// item 3 type 1, or to item 4 type 0 when the mask is 1.
void PresetBrowser::selectNext(int callerId, int typeMask)
{
    QMutexLocker lock(&mutex_);
    currentCaller_ = callerId;
    if (typeMask <= 0)
        return;
    if (needsScan_)
        scanItems();
    const int count = static_cast<int>(items_.size());
    if (count == 0)
        return;
    const int types = typeList_.size();
    int d = callerItems_.value(callerId, -1);
    int e = 0;
    if (d < 0 || d >= count)
        d = -1;
    else
        e = callerTypes_.value(callerId, 0);
    // As many steps as there are types bring up each type once, so the loop ends even if the mask
    // matches none.
    for (int step = 0; step < types; ++step) {
        if (e < types - 1 && types > 1) {
            ++e;
            d = std::max(d, 0);
        } else {
            d = d + 1 >= count ? 0 : d + 1;
            e = 0;
        }
        if (typeMask & (1 << e))
            break;
    }
    itemSelected(items_[std::size_t(d)]->actions[std::size_t(e)]);
}

void PresetBrowser::selectPrevious(int callerId, unsigned typeMask)
{
    QMutexLocker lock(&mutex_);
    currentCaller_ = callerId;
    if (needsScan_)
        scanItems();
    const int count = static_cast<int>(items_.size());
    if (count == 0)
        return;
    const int types = typeList_.size();
    int d = callerItems_.value(callerId, -1);
    int e = 0;
    if (d < 0 || d >= count)
        d = 0;
    else
        e = callerTypes_.value(callerId, 0);
    // With five items of two types, item 0 type 0 goes to item 4: e is set to 2 and lowered at
    // once to 1, the last type. A caller without a position starts at item 0 and so also lands on
    // the last item.
    for (int step = 0; step < types; ++step) {
        if (e < 1 || types <= 1) {
            d = d - 1 < 0 ? count - 1 : d - 1;
            e = types;
        }
        --e;
        if (typeMask & (1u << e))
            break;
    }
    itemSelected(items_[std::size_t(d)]->actions[std::size_t(e)]);
}

void PresetBrowser::setCurrentPath(int callerId, const QString& path)
{
    QMutexLocker lock(&mutex_);
    if (needsScan_)
        scanItems();
    auto known = callerPaths_.constFind(callerId);
    if (known != callerPaths_.cend() && known.value() == path && callerItems_.contains(callerId))
        return;
    callerPaths_[callerId] = path;
    const int i = findItemByPath(callerId, path);
    // A path without an item gives -1; the path itself stays stored, so a later scan can still
    // find it.
    callerItems_[callerId] = i;
    if (i >= 0 && i < static_cast<int>(items_.size()))
        currentIndex_ = i;
}

bool PresetBrowser::loadPatchByIndex(unsigned int index)
{
    QMutexLocker lock(&mutex_);
    if (index >= items_.size() || !items_[index])
        return false;
    itemSelected(items_[index]->actions.front());
    return true;
}

// Turns a chosen action into a load signal. Both signals are emitted with mutex_ held, so directly
// connected slots run under it.
void PresetBrowser::itemSelected(QAction* action)
{
    QMutexLocker lock(&mutex_);
    if (!action)
        return;
    const QString text = action->text();
    int type = -1;
    // The type is read from the end of the text. An empty type matches any text, so going from
    // last to first lets a named type behind it win: with types "" and " B", "Lead B" gives 1 and
    // "Lead" gives 0.
    for (int t = typeList_.size() - 1; t >= 0; --t) {
        if (typeList_[t].isEmpty() || text.endsWith(typeList_[t])) {
            type = t;
            break;
        }
    }
    if (type < 0)
        return;
    bool isIndex = false;
    // The menu may also hold actions that are not presets; without an index as data they are
    // passed on by their text.
    const int i = action->data().toInt(&isIndex);
    if (isIndex && unsigned(i) < items_.size()) {
        currentIndex_ = i;
        emit loadItem(currentCaller_, itemPath(unsigned(i)) + suffix_, type);
    } else {
        currentIndex_ = 0;
        emit loadUnknownItem(text);
    }
}

int PresetBrowser::itemCount()
{
    QMutexLocker lock(&mutex_);
    return itemCount_;
}

int PresetBrowser::currentIndex()
{
    QMutexLocker lock(&mutex_);
    return currentIndex_;
}

QString PresetBrowser::itemName(int index)
{
    QMutexLocker lock(&mutex_);
    if (index < 0 || std::size_t(index) >= items_.size())
        return QString();
    return items_[std::size_t(index)]->name;
}

QString PresetBrowser::itemLogicalPath(int index)
{
    QMutexLocker lock(&mutex_);
    if (index < 0)
        return QString();
    return itemPath(unsigned(index));
}

// ---- Menus ----

bool PresetBrowser::showMenu(QMenu* menu, int callerId, unsigned typeMask)
{
    QMutexLocker lock(&mutex_);
    menuStyle_ = contextMenuStyle(menu);
    // The scan comes first: it replaces the items whose actions will be shown and resets
    // showChecks_, which is worked out again below.
    scanItems();
    currentCaller_ = callerId;
    deleteMenus();
    if (items_.empty()) {
        if (menu)
            connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
        return false;
    }
    // With showChecks_ set, buildMenu reads items_ at the caller's position, so that position must
    // lie within the list.
    showChecks_ = callerItems_.contains(callerId) && callerTypes_.contains(callerId)
        && callerItems_.value(callerId) >= 0 && callerTypes_.value(callerId) >= 0
        && callerItems_.value(callerId) < static_cast<int>(items_.size());
    // Only the top menu is connected, as a choice in a sub-menu also makes the menus above it emit
    // triggered.
    if (menu) {
        buildMenu(menu, callerId, typeMask, 0, 0, 0);
        // Unique: a menu filled again must not load a preset twice per click.
        connect(menu, &QMenu::triggered, this, &PresetBrowser::itemSelected, Qt::UniqueConnection);
    }
    lastMenuStyle_ = menuStyle_;
    return true;
}

// Fills one menu from items_[start] on and returns the index of the last item used, after which
// the calling loop goes on. level counts the folders above the menu's entries; folderCode is the
// folder shown. For codes 0x0201, 0x01, 0 the top call opens folder 1, which opens folder 2; that
// adds item 0 and returns 0, folder 1 adds item 1 and returns 1, and the top adds item 2.
int PresetBrowser::buildMenu(QMenu* menu, int callerId, unsigned typeMask, int level, std::uint32_t folderCode,
                             int start)
{
    const int count = static_cast<int>(items_.size());
    const int current = callerItems_.value(callerId, -1);
    const int currentType = callerTypes_.value(callerId, -1);
    const std::uint32_t checkedCode = showChecks_ ? items_[std::size_t(current)]->folderCode : 0;

    for (int i = start; i < count; ++i) {
        const PresetItem* item = items_[std::size_t(i)];
        std::uint32_t code = item->folderCode;
        if (code == folderCode) {
            for (int t = 0; t < typeList_.size(); ++t) {
                if (!(typeMask & (1u << t)))
                    continue;
                QAction* action = item->actions[std::size_t(t)];
                if (showChecks_) {
                    const bool isCurrent = current == i && currentType == t;
                    action->setCheckable(isCurrent);
                    action->setChecked(isCurrent);
                }
                menu->addAction(action);
            }
            continue;
        }
        int depth = depthOf(code);
        // Only the next folder down matters here: at level 0 the code 0x0201 is cut to 0x01, and
        // the recursive call handles the rest.
        if (depth > level + 1) {
            code = lowBytes(code, level + 1);
            depth = level + 1;
        }
        // The preset lies outside this folder, so a calling level must take it; returning i - 1
        // makes that loop visit i again.
        if (depth <= level)
            return i - 1;
        // The preset lies in another branch when any folder above this
        // level differs, not only the nearest one.
        if (level >= 1 && lowBytes(code, level) != lowBytes(folderCode, level))
            return i - 1;
        const int folder = byteOf(code, level);
        QMenu* sub = createStyledMenu(level, unsigned(folder), menu);
        if (!sub)
            return i - 1;
        sub->setTitle(folderNames_[std::size_t(folder)].chopped(1));
        i = buildMenu(sub, callerId, typeMask, level + 1, code, i);
        QAction* entry = menu->addMenu(sub);
        if (showChecks_) {
            // A folder is marked when it holds the current preset: the whole
            // path down to it must match.
            const bool holdsCurrent = lowBytes(checkedCode, level + 1) == code;
            entry->setCheckable(holdsCurrent);
            entry->setChecked(holdsCurrent);
        }
    }
    return count - 1;
}

// Records the new menu in menus_ by depth and folder number, and in builtMenus_. Folders of the
// same name at the same depth in different branches share one slot of menus_, so only builtMenus_
// keeps them all, and deleteMenus frees by that list.
QMenu* PresetBrowser::createStyledMenu(int depth, unsigned folderIndex, QWidget* parentMenu)
{
    if (depth < 0 || depth >= kMenuDepths)
        return nullptr;
    auto& perFolder = menus_[std::size_t(depth)];
    std::size_t size = std::max<std::size_t>(perFolder.size(), 1);
    while (folderIndex >= size)
        size *= 2;
    perFolder.resize(size);

    QMenu* menu = createStyledContextMenu(menuStyle_);
    if (!menu) {
        menu = new QMenu;
        // Without a parent the plain menu inherits no look, so it is copied over here.
        if (parentMenu) {
            menu->setAutoFillBackground(parentMenu->autoFillBackground());
            menu->setPalette(parentMenu->palette());
            menu->setFont(parentMenu->font());
            menu->setWindowOpacity(parentMenu->windowOpacity());
        }
    }
    perFolder[folderIndex] = menu;
    builtMenus_.push_back(menu);
    return menu;
}

void PresetBrowser::deleteMenus()
{
    // Sub-menus have no parent: every build's menus are released here,
    // whatever their style, so showing the menu again does not leak.
    for (QPointer<QMenu>& menu : builtMenus_)
        delete menu.data();
    builtMenus_.clear();
    for (auto& perFolder : menus_)
        std::fill(perFolder.begin(), perFolder.end(), QPointer<QMenu>());
}
