/*
 * Supplies the default parts of an editor command and the lookup that runs one by name.
 */
#include "gui/Action.h"

Action::Action() : QObject(nullptr) {}

Action::~Action() = default;

void Action::setName(const QString& name) { m_name = name; }

QString Action::name() const { return m_name; }

bool Action::untrigger() { return false; }

bool triggerRestoredAction(nox::INode* controller, const std::string& name)
{
    if (!controller)
        return false;
    auto* action = dynamic_cast<Action*>(controller->getAttribute(name));
    if (!action || !action->restorableFromState())
        return false;
    // The action's own answer is dropped: true here means it was triggered, not that it did
    // anything.
    action->trigger();
    return true;
}
