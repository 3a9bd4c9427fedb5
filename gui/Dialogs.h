#pragma once
// Every modal dialog the editor opens (file choosers, questions, warnings)
// goes through one replaceable provider, so tests answer them without a
// window and nothing blocks. GUI thread only.
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

class DialogProvider
{
public:
    virtual ~DialogProvider() = default;
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter, QFileDialog::Options options) = 0;
    // The base answers as a cancelled dialog would.
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter)
    {
        (void)parent, (void)caption, (void)directory, (void)filter;
        return QString();
    }
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) = 0;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The provider in use: the installed one, or Qt's own dialogs.
DialogProvider* dialogs();

// Installs a provider (not owned); returns the previous one. Null restores
// Qt's dialogs.
DialogProvider* setDialogProvider(DialogProvider* provider);
