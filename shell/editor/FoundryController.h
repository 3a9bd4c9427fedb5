#pragma once
// The editor's page and command controller. Pages are created by name from
// the page registry inside the page area, one at a time; switching pages
// saves the state of the page that closes and restores that of the page
// that opens. Commands are actions registered by name and published as the
// attributes of the controller's node ("FQ_Controller"), so a control's
// target string can trigger them. Also the MIDI-assignment file commands and
// the editor's part of the plug-in state. Editor thread only.
#include "engine/core/Node.h"
#include "gui/Page.h"
#include "shell/editor/MultiPurposeDisplay.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class Action;
class BlurThread;
class FoundryContentInterface;
class InstanceAssignments;
class MultiPurposeDisplay;
class Page;
class QDataStream;
class QWidget;
namespace noxPlugin {
class CPlugin;
class IDSPInterface;
} // namespace noxPlugin

class CFoundryController : public QObject, public nox::Node
{
    Q_OBJECT
public:
    static const char* const kDefaultPage;     // "_defaultpage_"
    static const char* const kMissingContentPage;

    CFoundryController(nox::INode* parent, noxPlugin::CPlugin* plugin, noxPlugin::IDSPInterface* routerDSP,
                       InstanceAssignments* assignments, bool withAssignmentActions);
    ~CFoundryController() override;

    // The GUI state block: the current action's name, then every page state
    // by page name. Nothing is written while no page is open.
    virtual bool restoreState(QDataStream& stream, bool isPreset);
    virtual bool saveState(QDataStream& stream);
    // What the last saveState wrote from, for a caller that asks again and
    // again whether the block would come out the same (the editor's idle).
    struct StateMark
    {
        const Page* page = nullptr;
        QString pageName;
        QString action;
        QMap<QString, QByteArray> states; // shares the controller's until it changes
    };
    StateMark stateMark() const;
    // Whether saveState would write what it wrote just before mark was taken.
    // Only the open page's own state is written again, into a kept buffer,
    // so an unchanged state allocates nothing.
    bool stateMatches(const StateMark& mark);
    // Takes ownership. An action registered earlier under the name is
    // deleted unless it is still registered under another name.
    virtual void registerAction(const QString& name, Action* action);
    // Triggers the action registered under name ("_defaultpage_" names the
    // default page's action); nothing for an unknown name.
    virtual void showPage(QString name);

    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // For page actions: opens the page and remembers the action's name as
    // the one that opened it. Null (nothing opened) for an unregistered action.
    Page* showPageForAction(Action* action, const QString& pageName);
    // Closes the open page (saving its state) and opens the named one; an
    // empty name only closes.
    Page* openPage(const QString& pageName);
    void showPageDelayed(const QString& name);
    void showInfoText(const QString& text);

    void loadAssignments(QWidget* parent);
    void saveAssignments(QWidget* parent);
    void resetAssignments();
    void loadAssignmentsFile(const QString& path);

    Page* currentPage() const { return m_currentPage; }
    // Has a page that put off its widgets build them now (the editor is
    // about to be shown, or the page to be drawn).
    void buildCurrentPage();
    QString currentPageName() const { return m_currentPageName; }
    QString currentActionName() const { return m_currentActionName; }
    QString defaultPageName() const { return m_defaultPageName; }
    void setDefaultPageName(const QString& name) { m_defaultPageName = name; }
    QWidget* pageArea() const { return m_pageArea; }
    void setPageArea(QWidget* area) { m_pageArea = area; }
    QWidget* lockWidget() const { return m_lockWidget; }
    void setLockWidget(QWidget* widget) { m_lockWidget = widget; }
    MultiPurposeDisplay* display() const { return m_display; }
    void setDisplay(MultiPurposeDisplay* display) { m_display = display; }
    FoundryContentInterface* contentInterface() const { return m_contentInterface; }
    void setContentInterface(FoundryContentInterface* content) { m_contentInterface = content; }
    QString assignmentFolder() const { return m_assignmentFolder; }
    QString lastAssignmentFolder() const { return m_lastAssignmentFolder; }
    QString productName() const { return m_productName; }
    const QMap<QString, QByteArray>& pageStates() const { return m_pageStates; }
    QByteArray startupAssignments() const { return m_startupAssignments; }
    // The product's own default controller map (stored form); when set, a
    // reset without a user default file goes back to it rather than to the
    // shell's generic compiled-in file, which names other parameters.
    QByteArray productDefaultAssignments() const { return m_productDefaultAssignments; }
    void setProductDefaultAssignments(const QByteArray& bytes) { m_productDefaultAssignments = bytes; }
    Action* action(const QString& name) const { return m_actions.value(name, nullptr); }

    // Waits for the blur threads this controller started (tests, shutdown).
    void waitForBlurThreads();

signals:
    void pageCreated();
    void pageAboutToBeDestroyed();

public slots:
    // Loads a setting file; callerId and actionIndex are not used.
    void loadItem(int callerId, QString path, int actionIndex);
    void onDelayTimer();

private:
    void savePageState();
    QString actionName(Action* action) const;

    noxPlugin::CPlugin* m_plugin;
    noxPlugin::IDSPInterface* m_routerDSP;
    InstanceAssignments* m_assignments;
    // Guarded: the page area deletes its pages when it goes first.
    QPointer<Page> m_currentPage;
    QString m_currentPageName;
    QString m_currentActionName;
    QString m_defaultPageName;
    QString m_delayedPageName;
    QPointer<QWidget> m_pageArea;
    QPointer<QWidget> m_lockWidget;
    QString m_assignmentFolder;
    QString m_lastAssignmentFolder;
    QString m_productName;
    QPointer<MultiPurposeDisplay> m_display;
    FoundryContentInterface* m_contentInterface = nullptr;
    QMap<QString, QByteArray> m_pageStates;
    QMap<QString, Action*> m_actions;
    // The assignments as they were when this instance's controller was
    // built; what a reset falls back on.
    QByteArray m_startupAssignments;
    QByteArray m_productDefaultAssignments;
    std::vector<QPointer<BlurThread>> m_blurThreads;
    struct StateProbe;
    std::unique_ptr<StateProbe> m_probe; // made on the first stateMatches
};

