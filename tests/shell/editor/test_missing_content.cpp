// The missing-content page over a fake content object.
#include "EditorTestSupport.h"

#include "gui/vxPushButton.h"
#include "shell/FoundryContentInterface.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MissingContentPage.h"
#include "shell/editor/PageActions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Records each location it is asked to mount, refused ones included, and answers what accept says.
class FakeContent : public FoundryContentInterface
{
public:
    bool mount(const QString& location) override
    {
        mounted << location;
        return accept;
    }
    QString settingsKey() const override { return QStringLiteral("Content"); }
    QStringList mounted;
    bool accept = true;
};

// A QSettings cannot be copied; the returned object is built directly in the caller. Each call
// opens the same user-wide store, so what one test leaves there would reach the next.
QSettings settings()
{
    return QSettings(QSettings::UserScope, QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// Serves events while it waits, since what the tests wait for may come through the event loop. It
// gives up after 3 seconds, and the last check still counts a condition met just at the end.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

struct MissingContentFixture : ::testing::Test
{
    MissingContentFixture()
    {
        editortest::registerTestPages();
        // A run that was broken off may have left a stored folder behind, which would change where
        // the page starts.
        settings().remove("Content");
        area.resize(700, 440);
        controller = std::make_unique<CFoundryController>(nullptr, nullptr, nullptr, nullptr, false);
        controller->setPageArea(&area);
        controller->setLockWidget(&lock);
        controller->setContentInterface(&content);
        controller->registerAction("MainPage", new CreatePageAction(controller.get(), "PageA"));
        controller->setDefaultPageName("MainPage");
    }
    ~MissingContentFixture() override
    {
        // Blur threads must have ended before the controller and the widgets are destroyed.
        controller->waitForBlurThreads();
        settings().remove("Content");
    }

    // Null if the action opened no page or one of another class; callers assert on it.
    MissingContentPage* open()
    {
        controller->showPage("ShowMissingContentPage");
        return qobject_cast<MissingContentPage*>(controller->currentPage());
    }

    QWidget area;
    QWidget lock;
    // Declared before the controller, like the widgets, so that all of them outlive the controller
    // that points to them.
    FakeContent content;
    editortest::ScriptedDialogs dialogs;
    std::unique_ptr<CFoundryController> controller;
};

} // namespace

TEST_F(MissingContentFixture, NamesTheFileAndTheFolder)
{
    MissingContentPage* page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->settingsKey(), "Content");
    EXPECT_FALSE(lock.isEnabled());
    EXPECT_EQ(page->Label->layer(1).text, "PLEASE LOCATE THE CONTENT FILE \"Zoka.big\"");
    EXPECT_EQ(page->location(), programFilesFolder() + "/Noxtone");
    EXPECT_NE(page->findChild<vxPushButton*>("browseButton"), nullptr);

    // Twenty folders of 22 characters each, far wider than the label.
    const QString longPath = "/" + QString("very-long-folder-name/").repeated(20) + "Content";
    page->setLocation(longPath);
    const QString shown = page->Label->layer(2).text;
    EXPECT_NE(shown, longPath);
    // The character is the ellipsis. The cut is in the middle, so the start of the path and its
    // last folder both stay readable.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/very")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("Content")) << shown.toStdString();
    EXPECT_LE(QFontMetrics(page->Label->font()).horizontalAdvance(shown), page->Label->width());
    // Only the shown text is shortened; the location used for mounting stays whole.
    EXPECT_EQ(page->location(), longPath);

    // Another page replaces it: the lock widget is enabled again.
    controller->showPage("MainPage");
    EXPECT_TRUE(lock.isEnabled());
}

TEST_F(MissingContentFixture, BrowseStartsInTheNearestExistingFolder)
{
    QTemporaryDir dir;
    // The first path lacks four levels and the search climbs to the folder that exists. The second
    // lacks eleven, which is too far, so the default folder is used instead. The third exists and
    // is taken as it is.
    const struct
    {
        QString stored;
        QString expected;
    } cases[] = {
        {dir.path() + "/gone/deeper/still/more", dir.path()},
        {dir.path() + "/1/2/3/4/5/6/7/8/9/10/11", programFilesFolder() + "/Noxtone"},
        {dir.path(), dir.path()},
    };
    MissingContentPage* page = open();
    ASSERT_NE(page, nullptr);
    for (const auto& c : cases) {
        // browse() reads the stored folder anew on each call, so one open page serves all the
        // cases.
        settings().setValue("Content", c.stored);
        dialogs.directories.clear();
        page->browse(); // cancelled: nothing changes
        // value(0) gives an empty string if no dialog was asked for, so the check fails instead of
        // reading past the list.
        EXPECT_EQ(dialogs.directories.value(0), c.expected) << c.stored.toStdString();
        EXPECT_EQ(dialogs.asked.value(0), "Choose Content Location");
    }
    EXPECT_EQ(controller->currentPage(), page);
}

TEST_F(MissingContentFixture, AFolderThatMountsIsStoredAndClosesThePage)
{
    QTemporaryDir dir;
    // Turns null when the page is deleted, which is how the test sees it close; a plain pointer
    // would dangle.
    QPointer<MissingContentPage> page = open();
    ASSERT_NE(page, nullptr);

    content.accept = false;
    dialogs.answer = dir.path() + "/wrong";
    page->browse();
    EXPECT_TRUE(waitFor([&] { return !content.mounted.isEmpty(); }));
    // The folder is mounted with a slash at its end, while location() and the stored setting keep
    // it without.
    EXPECT_EQ(content.mounted.value(0), dir.path() + "/wrong/");
    EXPECT_EQ(controller->currentPage(), page.data());
    EXPECT_EQ(page->location(), dir.path() + "/wrong");
    // A folder that does not mount is shown on the page but never stored, so it cannot become the
    // start of a later session.
    EXPECT_FALSE(settings().contains("Content"));
    EXPECT_FALSE(lock.isEnabled());

    content.accept = true;
    dialogs.answer = dir.path();
    page->browse();
    EXPECT_TRUE(waitFor([&] { return page.isNull(); }));
    EXPECT_EQ(content.mounted.value(1), dir.path() + "/");
    EXPECT_EQ(settings().value("Content").toString(), dir.path());
    EXPECT_EQ(controller->currentPageName(), "PageA");
    EXPECT_TRUE(lock.isEnabled());
}

// Two instances in one process, both on their missing-content page: once one
// page has located the content, the other takes the same folder through its
// own content object and leaves when that mounts it; a content object that
// refuses the folder keeps its page open.
TEST_F(MissingContentFixture, OnePageLocatingTheContentClosesTheOthers)
{
    for (const bool otherAccepts : {true, false}) {
        QTemporaryDir dir;
        QWidget otherArea;
        otherArea.resize(700, 440);
        QWidget otherLock;
        FakeContent otherContent;
        otherContent.accept = otherAccepts;
        // Declared after its widgets and its content object, so it is destroyed before what it
        // points to.
        CFoundryController other(nullptr, nullptr, nullptr, nullptr, false);
        other.setPageArea(&otherArea);
        other.setLockWidget(&otherLock);
        other.setContentInterface(&otherContent);
        other.registerAction("MainPage", new CreatePageAction(&other, "PageB"));
        other.setDefaultPageName("MainPage");
        other.showPage("ShowMissingContentPage");
        QPointer<MissingContentPage> otherPage = qobject_cast<MissingContentPage*>(other.currentPage());
        ASSERT_NE(otherPage, nullptr);

        QPointer<MissingContentPage> page = open();
        ASSERT_NE(page, nullptr);
        page->setLocation(dir.path());
        // Called directly in place of a dialog. The checks follow without serving events, so both
        // pages must have closed by the time it returns.
        page->locationUpdated();

        EXPECT_TRUE(page.isNull());
        EXPECT_EQ(content.mounted.value(0), dir.path() + "/");
        // Exactly one entry: the other page tries the folder once, with its own content object,
        // whether or not that accepts it.
        EXPECT_EQ(otherContent.mounted, QStringList{dir.path() + "/"}) << otherAccepts;
        if (otherAccepts) {
            EXPECT_TRUE(otherPage.isNull());
            EXPECT_EQ(other.currentPageName(), "PageB");
            EXPECT_TRUE(otherLock.isEnabled());
        } else {
            ASSERT_FALSE(otherPage.isNull());
            EXPECT_EQ(other.currentPage(), otherPage.data());
            EXPECT_FALSE(otherLock.isEnabled());
        }
        // The other controller and its area end with this round, so its threads must be done
        // first.
        other.waitForBlurThreads();
        // The checks read the first entry, which must belong to the coming round and its new
        // folder.
        content.mounted.clear();
        settings().remove("Content");
    }
}
