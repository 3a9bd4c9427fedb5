#pragma once
// Shows a warning box without waiting; the box deletes itself when closed.
// Runs on the UI thread (the plug-in object's idle).
#include "gui/Action.h"

class ShowAlertAction : public Action
{
    Q_OBJECT
public:
    ShowAlertAction(const QString& title, const QString& text) : m_title(title), m_text(text) {}

    bool trigger() override;

    QString title() const { return m_title; }
    QString text() const { return m_text; }

private:
    QString m_title;
    QString m_text;
};
