#pragma once
// The list of one product's presets: the setting files under its factory
// preset folder and its user preset folder. Every preset has a logical path
// (folder names joined by '/', then the preset's name; user presets begin
// with "User/"); every caller (a small number chosen by whoever asks) has
// one current preset. A selection becomes the signal loadItem, which the
// preset controller turns into a load; the browser never reads a preset.
//
// Threads: the browser lives on the editor's thread; one recursive mutex
// guards all of its state, and loadItem is emitted with it held. Calls from
// other threads lock it too; a host program change from another thread is
// queued to the browser's thread (see ProgramAdapters.h).
#include <QAction>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

class QMenu;
class QWidget;

class PresetBrowser : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDepth = 4;
    static constexpr int kMenuDepths = 4;
    static constexpr int kMaxFolderIndex = 255;

    class PresetItem
    {
    public:
        PresetItem(int index, const QString& name, std::uint32_t folderCode, int typeCount,
                   const QStringList& typeList);
        virtual ~PresetItem();
        PresetItem(const PresetItem&) = delete;
        PresetItem& operator=(const PresetItem&) = delete;

        QString name;
        std::uint32_t folderCode;
        std::vector<QAction*> actions; // owned
    };

    PresetBrowser(const QString& productName, const QString& suffix, const QStringList& typeList,
                  const QString& presetFolderName);
    ~PresetBrowser() override;

    // Rebuilds the list from the folders. Callers that share the browser
    // with other threads hold the lock (it is recursive).
    void scanItems();
    QString toPhysicalPath(const QString& logicalPath) const;
    // Logical path of item index, without suffix; empty past the end.
    QString itemPath(unsigned index) const;
    // Caller 0's preset file; empty when caller 0 has none.
    QString currentFilePath();
    int findItemByPath(int callerId, const QString& path);
    // The item named `name` (case ignored), else the first; 0 when empty.
    int findItemIndex(const QString& name);
    void selectNext(int callerId, int typeMask);
    void selectPrevious(int callerId, unsigned typeMask);
    // Records the preset a caller has loaded (as the engine reports it).
    void setCurrentPath(int callerId, const QString& path);

    // Fills menu with the list: folders as sub-menus in the menu's own
    // style, check marks on the caller's current preset. False (and the
    // menu left empty) when the list is empty.
    bool showMenu(QMenu* menu, int callerId, unsigned typeMask);
    int buildMenu(QMenu* menu, int callerId, unsigned typeMask, int level, std::uint32_t folderCode, int start);
    QMenu* createStyledMenu(int depth, unsigned folderIndex, QWidget* parentMenu);
    void deleteMenus();

    // Reads for the host adapters; they lock.
    int itemCount();
    int currentIndex();
    QString itemName(int index);
    QString itemLogicalPath(int index);

    QString factoryFolder() const { return factoryFolder_; }
    QString userFolder() const { return userFolder_; }
    QString userPrefix() const { return userPrefix_; }
    QString suffix() const { return suffix_; }
    QRecursiveMutex* mutex() { return &mutex_; }

signals:
    void loadItem(int callerId, QString path, int actionType);
    void loadUnknownItem(QString name);
    void fixItem(QString path);

public slots:
    bool loadPatchByIndex(unsigned int index);
    void itemSelected(QAction* action);

private:
    enum class FolderSlot { Factory, User };
    QString resolveFolder(const QString& productName, FolderSlot slot, bool create);
    void scanFolder(const QString& folder, int depth, std::uint32_t code, bool factoryTop);
    int folderIndex(const QString& name);

    QString productName_;
    QString suffix_;
    QStringList typeList_;
    QString presetFolderName_;
    QString factoryFolder_;
    QString userFolder_;
    QString userPrefix_;
    bool needsScan_ = true;
    int nextFolderIndex_ = 0;
    std::vector<PresetItem*> items_;
    std::vector<QString> folderNames_;
    std::array<std::vector<QPointer<QMenu>>, kMenuDepths> menus_;
    std::vector<QPointer<QMenu>> builtMenus_;
    int currentCaller_ = -1;
    QMap<int, QString> callerPaths_;
    QMap<int, int> callerItems_;
    QMap<int, int> callerTypes_;
    int menuStyle_ = 10;
    int lastMenuStyle_ = 10;
    bool showChecks_ = false;
    bool foldersValid_ = false;
    QRecursiveMutex mutex_;
    int itemCount_ = 0;
    int currentIndex_ = 0;
};

Q_DECLARE_METATYPE(QAction*)
