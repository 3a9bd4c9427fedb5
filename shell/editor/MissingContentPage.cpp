/*
 * Shows a full-screen page that asks for the folder holding the content, mounts the chosen folder
 * and goes back to the default page. The page is created through the PageRegistry and gets its
 * controller afterwards through setController, which disables the controller's lock widget and
 * shows the stored location. A chosen folder reaches locationUpdated through a short timer; there
 * it is mounted, stored and announced, in that order. The announcement goes through the shared
 * ContentLocatedNotice, so that open pages waiting for the same content mount the folder and close
 * as well.
 */
#include "shell/editor/MissingContentPage.h"

#include "gui/Dialogs.h"
#include "gui/vxFrame.h"
#include "gui/vxPushButton.h"
#include "platform/os/SystemFolders.h"
#include "shell/FoundryContentInterface.h"
#include "shell/PageRegistry.h"
#include "shell/editor/FoundryController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>

namespace {

constexpr int kUpLevels = 9;
constexpr int kUpdateDelayMs = 100;

Page* createMissingContentPage(QWidget* parent)
{
    return new MissingContentPage(parent);
}

// Registration is a side effect of initialising this constant, which happens when the module is
// loaded, before any page can be asked for.
const bool registered = [] {
    PageRegistry::instance().registerCreator(CFoundryController::kMissingContentPage, &createMissingContentPage);
    return true;
}();

QString defaultLocation()
{
    return programFilesFolder() + QStringLiteral("/Noxtone");
}

QSettings userSettings()
{
    // QSettings cannot be copied; returning it like this relies on C++17 constructing it directly
    // in the caller. Each use gets a fresh object, whose destructor writes any pending change.
    return QSettings(QSettings::UserScope, QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

} // namespace

ContentLocatedNotice& ContentLocatedNotice::instance()
{
    // Kept to process exit: pages of any instance may still be connected.
    static auto* notice = new ContentLocatedNotice;
    return *notice;
}

QString programFilesFolder()
{
    // value(0) gives an empty string when the platform reports no folder, where at(0) would be out
    // of range.
    return platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0);
}

// ---- form ----

void Ui_MissingContent::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("MissingContent"));
    page->resize(694, 434);
    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // The four expanding spacers, above, left, right and below, share the spare room and keep the
    // panel centred.
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);

    vxFrame_1 = new vxFrame(page);
    vxFrame_1->setObjectName(QStringLiteral("vxFrame_1"));
    vxFrame_1->setMinimumSize(450, 300);
    QFont panelFont;
    panelFont.setFamily(QStringLiteral("Arial"));
    vxFrame_1->setFont(panelFont);
    gridLayout->addWidget(vxFrame_1, 1, 1, 2, 1);

    Label = new vxFrame(vxFrame_1);
    Label->setObjectName(QStringLiteral("Label"));
    // The panel has no layout, so its children are placed by hand and do not follow its size.
    Label->setGeometry(33, 81, 383, 83);
    Label->setMinimumSize(0, 33);
    QFont labelFont;
    labelFont.setFamily(QStringLiteral("Arial"));
    labelFont.setPointSize(10);
    labelFont.setBold(true);
    labelFont.setWeight(75);
    labelFont.setStyleStrategy(QFont::PreferAntialias);
    Label->setFont(labelFont);

    browseButton = new vxPushButton(vxFrame_1);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    // Centred for the panel's minimum width of 450: 175 + 100 + 175.
    browseButton->setGeometry(175, 194, 100, 25);
    browseButton->setMinimumSize(100, 0);

    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

void Ui_MissingContent::retranslateUi(QWidget* page)
{
    const char* context = "MissingContent";
    page->setWindowTitle(QCoreApplication::translate(context, "Content Missing"));
    vxFrame_1->setProperty(
        "renderData",
        QCoreApplication::translate(
            context, "#OBJECT#RenderData:pixmapAnimation[QString]=png/DialogBackground.png;bumpLeft[int]=27;"
                     "bumpTop[int]=27;bumpRight[int]=27;bumpBottom[int]=27;colorTL[QColor]=0xffbbff00;"
                     "colorBR[QColor]=0xffbbff00;"));
    Label->setProperty("renderData",
                       QCoreApplication::translate(context, "#OBJECT#RenderData:text[QString]=THE FACTORY CONTENT WAS "
                                                            "NOT FOUND:;textAlignment[Alignment]=TopCenter;"
                                                            "textColor[QColor]=0xffdcdcdc;"));
    // This text is reached later as layer(1), where setController replaces the %s with the content
    // file's name.
    Label->setProperty("render2Data",
                       QCoreApplication::translate(context, "#OBJECT#RenderData:text[QString]=PLEASE LOCATE THE "
                                                            "CONTENT FILE \"%s\";textAlignment[Alignment]="
                                                            "BottomCenter;textColor[QColor]=0xffdcdcdc;"));
    // Only a placeholder: setLocation overwrites this text, as layer(2), with the folder.
    Label->setProperty("render3Data",
                       QCoreApplication::translate(context, "#OBJECT#RenderData:text[QString]=c:/test/blah;"
                                                            "textAlignment[Alignment]=Center;"
                                                            "textColor[QColor]=0xffdcdcdc;"));
    browseButton->setProperty(
        "renderOffData",
        QCoreApplication::translate(context, "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOff.png;"
                                             "pixmapAlignment[Alignment]=Center;text[QString]=Browse;"
                                             "textAlignment[Alignment]=Center;"));
    browseButton->setProperty(
        "renderOnData",
        QCoreApplication::translate(context, "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOn.png;"
                                             "pixmapAlignment[Alignment]=Center;text[QString]=Browse;"
                                             "textAlignment[Alignment]=Center;textColor[QColor]=0xff323232;"));
}

// ---- page ----

const char* const MissingContentPage::kContentFileName = "Zoka.big";

MissingContentPage::MissingContentPage(QWidget* parent) : FullScreenPage(parent)
{
    setupUi(this);
    connect(browseButton, &QPushButton::clicked, this, &MissingContentPage::browse);
    fadeTimeline().setEasingCurve(QEasingCurve::OutCurve);
    // The notice outlives the page; Qt drops this connection when the page is destroyed.
    connect(&ContentLocatedNotice::instance(), &ContentLocatedNotice::located, this,
            &MissingContentPage::onContentLocated);
}

MissingContentPage::~MissingContentPage()
{
    // Undoes the disabling done in setController; without it the widget would stay locked after
    // the page has gone. The controller must therefore still exist when the page is destroyed.
    if (m_controller && m_controller->lockWidget())
        m_controller->lockWidget()->setEnabled(true);
    delete m_folderDialog;
}

void MissingContentPage::setController(CFoundryController* controller)
{
    m_controller = controller;
    if (m_controller && m_controller->lockWidget())
        m_controller->lockWidget()->setEnabled(false);
    // Works on a copy and repaints only on a difference; a second call finds no %s left and
    // changes nothing.
    QString text = Label->layer(1).text;
    text.replace(QStringLiteral("%s"), QLatin1String(kContentFileName));
    if (text != Label->layer(1).text) {
        Label->layer(1).text = text;
        Label->scheduleRepaint();
    }
    setLocation(storedLocation());
}

QString MissingContentPage::settingsKey() const
{
    // The key names the setting that stores the folder and also tells pages for different content
    // apart in onContentLocated. The general key serves when there is no content interface or it
    // gives an empty key.
    QString key;
    if (m_controller && m_controller->contentInterface())
        key = m_controller->contentInterface()->settingsKey();
    return key.isEmpty() ? QStringLiteral("ContentLocation") : key;
}

QString MissingContentPage::storedLocation() const
{
    return userSettings().value(settingsKey(), defaultLocation()).toString();
}

void MissingContentPage::setLocation(const QString& path)
{
    // The full path is kept for mounting and storing; only the displayed text is shortened.
    // Cutting the middle leaves the start of the path and the last folder readable.
    m_location = path;
    const QString shown = QFontMetrics(Label->font()).elidedText(path, Qt::ElideMiddle, Label->width());
    if (Label->layer(2).text != shown) {
        Label->layer(2).text = shown;
        Label->scheduleRepaint();
    }
}

void MissingContentPage::browse()
{
    QString current = storedLocation();
    // The nearest folder that still exists, going up at most nine levels;
    // climbed by name, since a folder that is gone cannot be entered.
    for (int level = 0; level < kUpLevels && !QFileInfo(current).isDir() && current.size() > 3; ++level) {
        const QString up = QFileInfo(current).path();
        if (up == current)
            break;
        current = up;
    }
    // The climb can end without finding a folder, for instance when the whole drive is gone.
    if (!QFileInfo(current).isDir())
        current = defaultLocation();
    const QString chosen = dialogs()->getExistingDirectory(this, QStringLiteral("Choose Content Location"), current);
    // An empty result means the dialog was cancelled; the shown and stored locations stay as they
    // were.
    if (chosen.isEmpty())
        return;
    setLocation(chosen);
    // Going back to the event loop first lets the label show the new path before mounting starts.
    // As the page is the receiver, the slot does not run if the page is destroyed in the meantime.
    QTimer::singleShot(kUpdateDelayMs, this, SLOT(locationUpdated()));
}

void MissingContentPage::locationUpdated()
{
    // Stays true when there is no content interface to ask, so the folder is then accepted as
    // chosen.
    bool ok = true;
    if (m_controller && m_controller->contentInterface())
        ok = m_controller->contentInterface()->mount(m_location + QLatin1Char('/'));
    if (!ok)
        return; // the page stays open with the folder shown
    // Stored only after a successful mount, so a wrong choice does not replace the last good
    // folder.
    userSettings().setValue(settingsKey(), m_location);
    // The signal reaches this page too. Without the flag, onContentLocated would mount the folder
    // again and close the page while this method is still running.
    m_announcing = true;
    emit ContentLocatedNotice::instance().located(settingsKey(), m_location);
    m_announcing = false;
    // Closes and deletes this page: nothing may follow.
    if (m_controller)
        m_controller->showPage(QString::fromLatin1(CFoundryController::kDefaultPage));
}

void MissingContentPage::onTimeLine(qreal value)
{
    FullScreenPage::onTimeLine(value);
}

void MissingContentPage::setBackground(QImage image)
{
    setLayerBackground(1, image);
    // Setting this image is what starts the fade; setUnalteredBackground alone starts nothing.
    if (m_fadeEnabled)
        fadeTimeline().start();
}

void MissingContentPage::setUnalteredBackground(QImage image)
{
    // Layer 0 is filled only when fading is on; otherwise the image is dropped.
    if (m_fadeEnabled)
        setLayerBackground(0, image);
}

void MissingContentPage::onContentFolderSelected()
{
    if (!m_folderDialog)
        return;
    // Takes the first selected folder and then follows the same delayed path as browse.
    const QStringList selected = m_folderDialog->selectedFiles();
    if (selected.isEmpty() || selected.first().isEmpty())
        return;
    setLocation(selected.first());
    QTimer::singleShot(kUpdateDelayMs, this, SLOT(locationUpdated()));
}

void MissingContentPage::onContentLocated(const QString& key, const QString& folder)
{
    // Skips this page's own announcement and those for content stored under another key.
    if (m_announcing || key != settingsKey())
        return;
    // Each page mounts through its own controller's content interface. The setting is not written
    // here, since the announcing page has already stored it.
    const bool ok = !m_controller || !m_controller->contentInterface() ||
                    m_controller->contentInterface()->mount(folder + QLatin1Char('/'));
    // If the mount fails, this page stays open and keeps showing its previous location.
    if (!ok)
        return;
    setLocation(folder);
    // Closes and deletes this page: nothing may follow.
    if (m_controller)
        m_controller->showPage(QString::fromLatin1(CFoundryController::kDefaultPage));
}
