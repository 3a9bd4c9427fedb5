/*
 * Shows a warning box near the screen's centre and returns at once, so triggerEnd means the box
 * was shown, not that it was answered.
 */
#include "shell/AlertAction.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {
// The box's top-left corner relative to the centre of its screen.
constexpr int kLeftOfCentre = 150;
constexpr int kAboveCentre = 50;
}

bool ShowAlertAction::trigger()
{
    emit triggerStart();
    auto* box = new QMessageBox(QMessageBox::Warning, m_title, m_text, QMessageBox::NoButton, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QPoint centre = screen->geometry().center();
        // The offsets place the corner, not the middle: a centre of (960, 540) puts it at (810,
        // 490).
        box->move(centre.x() - kLeftOfCentre, centre.y() - kAboveCentre);
    }
    box->show();
    emit triggerEnd();
    return true;
}
