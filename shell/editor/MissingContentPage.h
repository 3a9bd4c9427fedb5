#pragma once
// The page the editor shows when the product's content file is missing: it
// names the file and the folder it looked in and lets the user pick another
// folder, which is mounted and kept in the user settings. While it is open
// the controller's lock widget is disabled. Editor thread only.
#include "shell/editor/OverlayPages.h"

#include <QObject>
#include <QString>

class QFileDialog;
class QGridLayout;
class vxPushButton;
class vxFrame;

// The platform's program-files folder (the user's own, writable data folder
// first); the product takes its default content location from it as well.
QString programFilesFolder();

// The content location belongs to the process (one mount, one user
// setting), so a page that located the content tells every other page of
// the process through this one object. Editor thread only.
class ContentLocatedNotice : public QObject
{
    Q_OBJECT
public:
    static ContentLocatedNotice& instance();

signals:
    // folder has no trailing '/'.
    void located(const QString& settingsKey, const QString& folder);
};

class Ui_MissingContent
{
public:
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);

    QGridLayout* gridLayout = nullptr;
    vxFrame* vxFrame_1 = nullptr;
    vxFrame* Label = nullptr;
    vxPushButton* browseButton = nullptr;
};

class MissingContentPage : public FullScreenPage, public SetControllerInterface, public Ui_MissingContent
{
    Q_OBJECT
    Q_INTERFACES(SetControllerInterface)
public:
    static const char* const kContentFileName; // "Zoka.big"

    explicit MissingContentPage(QWidget* parent);
    ~MissingContentPage() override;

    void setController(CFoundryController* controller) override;
    void setLocation(const QString& path);
    QString location() const { return m_location; }
    QString settingsKey() const;

public slots:
    void browse();
    void locationUpdated();
    void onTimeLine(qreal value) override;
    void setBackground(QImage image) override;
    void setUnalteredBackground(QImage image) override;
    void onContentFolderSelected();
    // Another page located the content: this one takes the same folder and
    // leaves when its own content object mounts it.
    void onContentLocated(const QString& settingsKey, const QString& folder);

private:
    QString storedLocation() const;

    QString m_location;
    CFoundryController* m_controller = nullptr;
    bool m_fadeEnabled = true;
    QFileDialog* m_folderDialog = nullptr;
    bool m_announcing = false;
};
