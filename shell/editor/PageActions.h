/*
 * Declares small command objects that hold a controller pointer, and for page openers a page name,
 * and do their work in trigger. They keep the controller as a plain pointer and do not delete it,
 * so it must outlive every trigger.
 */
#pragma once
// The controller's actions: page openers (which a stored state may trigger
// by name) and the editor's commands (which it may not).
#include "gui/Action.h"

class CFoundryController;
namespace noxPlugin {
class IDSPInterface;
}

class CreatePageAction : public Action
{
    Q_OBJECT
public:
    CreatePageAction(CFoundryController* controller, const QString& pageName);
    bool trigger() override;

protected:
    CFoundryController* m_controller;
    QString m_pageName;
};

// Opens a page and then binds it to the stored node, if the page is a PageWithRootDSP.
class CreatePageWithDSPAction : public Action
{
    Q_OBJECT
public:
    CreatePageWithDSPAction(CFoundryController* controller, noxPlugin::IDSPInterface* dsp, const QString& pageName);
    bool trigger() override;

private:
    CFoundryController* m_controller;
    // Not owned; passed to the page again on each trigger, so it must still be valid then.
    noxPlugin::IDSPInterface* m_dsp;
    QString m_pageName;
};

// Opens its page, or, when its page is open, goes back to the page that was
// open before.
class TogglePageAction : public Action
{
    Q_OBJECT
public:
    TogglePageAction(CFoundryController* controller, const QString& pageName);
    bool trigger() override;
    // Sets where closing leads; the next opening overwrites it if the controller then has a
    // current action name.
    virtual void setReturnAction(const QString& name);
    QString returnAction() const { return m_returnAction; }

signals:
    // Emitted after the return page was requested, and only when a trigger closes the page, not
    // when another action replaces it.
    void pageClosed();

private:
    CFoundryController* m_controller;
    QString m_pageName;
    // Empty until a page is opened over a named action or setReturnAction is called.
    QString m_returnAction;
};

class DefaultPageAction : public Action
{
    Q_OBJECT
public:
    explicit DefaultPageAction(CFoundryController* controller);
    bool trigger() override;

private:
    CFoundryController* m_controller;
};

class ShowVersionAction : public Action
{
    Q_OBJECT
public:
    explicit ShowVersionAction(CFoundryController* controller);
    bool trigger() override;
    // Static, so the text can be had without an action or a controller.
    static QString versionText();

private:
    CFoundryController* m_controller;
};

class LoadAssignmentsAction : public Action
{
    Q_OBJECT
public:
    explicit LoadAssignmentsAction(CFoundryController* controller);
    bool trigger() override;

private:
    CFoundryController* m_controller;
};

class SaveAssignmentsAction : public Action
{
    Q_OBJECT
public:
    explicit SaveAssignmentsAction(CFoundryController* controller);
    bool trigger() override;

private:
    CFoundryController* m_controller;
};

class ResetAssignmentsAction : public Action
{
    Q_OBJECT
public:
    explicit ResetAssignmentsAction(CFoundryController* controller);
    bool trigger() override;

private:
    CFoundryController* m_controller;
};
