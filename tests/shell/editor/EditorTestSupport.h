/*
 * Supplies test doubles whose effects can be read back from public members. The counter page
 * streams a single number, and the overlay page logs each background image before its base class
 * gets it. The dialog provider installs itself on construction and puts the former one back on
 * destruction, so nested providers must end in reverse order of creation.
 */
#pragma once
// Pages for the controller's tests, registered under names of their own,
// and a dialog provider that answers from a script.
#include "gui/Dialogs.h"
#include "gui/Page.h"
#include "shell/editor/OverlayPages.h"

#include <QDataStream>
#include <QImage>
#include <QStringList>

#include <vector>

namespace editortest {

// Keeps one number as its state.
class CounterPage : public Page
{
    Q_OBJECT
public:
    using Page::Page;
    bool restoreState(QDataStream& stream) override
    {
        stream >> value;
        // Reading past the end changes the status, so a state shorter than four bytes is refused.
        return stream.status() == QDataStream::Ok;
    }
    bool saveState(QDataStream& stream) override
    {
        stream << value;
        return true;
    }
    qint32 value = 0;
};

class OverlayPage : public FullScreenPage
{
    Q_OBJECT
public:
    using FullScreenPage::FullScreenPage;
    void setBackground(QImage image) override
    {
        backgrounds.push_back(image);
        FullScreenPage::setBackground(image);
    }
    void setUnalteredBackground(QImage image) override
    {
        unaltered.push_back(image);
        FullScreenPage::setUnalteredBackground(image);
    }
    std::vector<QImage> backgrounds;
    std::vector<QImage> unaltered;
};

// Registers "PageA", "PageB" (counter pages) and "Overlay".
void registerTestPages();

class ScriptedDialogs : public DialogProvider
{
public:
    ScriptedDialogs() : m_previous(setDialogProvider(this)) {}
    ~ScriptedDialogs() override { setDialogProvider(m_previous); }

    QString getSaveFileName(QWidget*, const QString& caption, const QString& directory, const QString&,
                            QFileDialog::Options) override
    {
        asked << caption;
        directories << directory;
        return answer;
    }
    QString getOpenFileName(QWidget*, const QString& caption, const QString& directory, const QString&) override
    {
        asked << caption;
        directories << directory;
        return answer;
    }
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& directory) override
    {
        asked << caption;
        directories << directory;
        return answer;
    }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton defaultButton) override
    {
        // Takes the default button without logging, so asked lists file dialogs only.
        return defaultButton;
    }
    void warning(QWidget*, const QString& title, const QString&) override { warnings << title; }

    // Returned by the three file dialogs alike; empty, as it starts out, it acts as a cancelled
    // dialog.
    QString answer;
    QStringList asked;
    QStringList directories;
    QStringList warnings;

private:
    // Held as a bare pointer, so the former provider has to outlive this one.
    DialogProvider* m_previous;
};

} // namespace editortest
