/*
 * Routes dialog requests to the installed provider or, while none is installed, to a built-in one
 * that forwards to Qt's static dialog functions.
 */
#include "gui/Dialogs.h"

namespace {

class QtDialogs : public DialogProvider
{
public:
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter,
                            QFileDialog::Options options) override
    {
        // The null argument means the filter the user picked is not reported back.
        return QFileDialog::getSaveFileName(parent, caption, directory, filter, nullptr, options);
    }
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, directory, filter);
    }
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, directory);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override
    {
        return QMessageBox::question(parent, title, text, buttons, defaultButton);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text);
    }
};

QtDialogs qtDialogs;
// Null stands for Qt's dialogs, so dialogs() does not return null.
DialogProvider* installed = nullptr;

} // namespace

DialogProvider* dialogs()
{
    return installed ? installed : &qtDialogs;
}

DialogProvider* setDialogProvider(DialogProvider* provider)
{
    // The first call returns null, and passing that back later restores Qt's dialogs. A provider
    // must outlive its installation, because only the pointer is kept here.
    DialogProvider* previous = installed;
    installed = provider;
    return previous;
}
