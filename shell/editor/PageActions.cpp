/*
 * Turns triggers into calls on the controller, each wrapped by framed so that listeners see a
 * start and an end signal. The page actions pass themselves along with the page name, except when
 * going back or to the default page, where showPage gets a name alone. TogglePageAction also
 * remembers which action to return to between two triggers.
 */
#include "shell/editor/PageActions.h"

#include "shell/editor/FoundryController.h"
#include "shell/editor/OverlayPages.h"

#include <QCursor>
#include <QRect>
#include <QTextStream>
#include <QToolTip>

namespace {

const char* const kProductName = "Zoka";
const char* const kVersion = "1.4.0.15ceeea";

// Emits the start and end signals around an action's work.
template <class F> bool framed(Action* action, F&& work)
{
    emit action->triggerStart();
    // The work runs synchronously between the two signals and its outcome is not looked at:
    // trigger returns true even if no page opened. The action must survive its own work, since the
    // end signal is emitted through it.
    work();
    emit action->triggerEnd();
    return true;
}

} // namespace

CreatePageAction::CreatePageAction(CFoundryController* controller, const QString& pageName)
    : m_controller(controller), m_pageName(pageName)
{
    setRestorableFromState(true);
}

bool CreatePageAction::trigger()
{
    return framed(this, [&] { m_controller->showPageForAction(this, m_pageName); });
}

CreatePageWithDSPAction::CreatePageWithDSPAction(CFoundryController* controller, noxPlugin::IDSPInterface* dsp,
                                                 const QString& pageName)
    : m_controller(controller), m_dsp(dsp), m_pageName(pageName)
{
    setRestorableFromState(true);
}

bool CreatePageWithDSPAction::trigger()
{
    return framed(this, [&] {
        // The cast gives null both when no page comes back and when the page takes no node; the
        // node is then not handed over. Otherwise it is handed over on each trigger.
        if (auto* page = dynamic_cast<PageWithRootDSP*>(m_controller->showPageForAction(this, m_pageName)))
            page->setRootDSP(m_dsp);
    });
}

TogglePageAction::TogglePageAction(CFoundryController* controller, const QString& pageName)
    : m_controller(controller), m_pageName(pageName)
{
    setRestorableFromState(true);
}

bool TogglePageAction::trigger()
{
    return framed(this, [&] {
        // With the page of action A open, the first trigger stores A and opens this page; the
        // second shows A again and emits pageClosed.
        if (m_controller->currentPageName() == m_pageName) {
            m_controller->showPage(m_returnAction);
            emit pageClosed();
            // Leaves only the lambda, so framed still emits the end signal.
            return;
        }
        // Read before the page changes, while the controller still names the action being left. An
        // empty name keeps the return action stored earlier.
        if (!m_controller->currentActionName().isEmpty())
            m_returnAction = m_controller->currentActionName();
        m_controller->showPageForAction(this, m_pageName);
    });
}

void TogglePageAction::setReturnAction(const QString& name)
{
    m_returnAction = name;
}

DefaultPageAction::DefaultPageAction(CFoundryController* controller) : m_controller(controller)
{
    setRestorableFromState(true);
}

bool DefaultPageAction::trigger()
{
    return framed(this, [&] { m_controller->showPage(QString::fromLatin1(CFoundryController::kDefaultPage)); });
}

ShowVersionAction::ShowVersionAction(CFoundryController* controller) : m_controller(controller) {}

QString ShowVersionAction::versionText()
{
    QString text;
    QTextStream stream(&text);
    stream << kProductName << " V" << kVersion;
    stream.flush();
    return text;
}

bool ShowVersionAction::trigger()
{
    return framed(this, [&] {
        const QString text = versionText();
        // Without a display the text appears as a tooltip at the cursor.
        if (m_controller->display())
            m_controller->showInfoText(text);
        else
            QToolTip::showText(QCursor::pos(), text, nullptr, QRect(0, 0, 100, 20));
    });
}

LoadAssignmentsAction::LoadAssignmentsAction(CFoundryController* controller) : m_controller(controller) {}

bool LoadAssignmentsAction::trigger()
{
    return framed(this, [&] { m_controller->loadAssignments(nullptr); });
}

SaveAssignmentsAction::SaveAssignmentsAction(CFoundryController* controller) : m_controller(controller) {}

bool SaveAssignmentsAction::trigger()
{
    return framed(this, [&] { m_controller->saveAssignments(nullptr); });
}

ResetAssignmentsAction::ResetAssignmentsAction(CFoundryController* controller) : m_controller(controller) {}

bool ResetAssignmentsAction::trigger()
{
    return framed(this, [&] { m_controller->resetAssignments(); });
}
