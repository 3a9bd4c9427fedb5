/*
 * Builds the MIDI commands for one parameter and carries them out on the instance's assignments.
 * The CFoundryMidiLearn constructor looks up the parameter's assignment once and disables the
 * commands that need one; fillMenu then turns the registered actions into menu entries connected
 * to trigger. Validity is not worked out again later, so a changed assignment needs a new object.
 * Actions that alter an assignment emit dspStateChanged, while the two that arm a learn emit
 * triggerStart and triggerEnd around the call.
 */
#include "shell/editor/MidiLearn.h"

#include "engine/core/ParameterInfo.h"
#include "shell/InstanceAssignments.h"

#include <QMenu>

// Validity starts as "both pointers are there". Most triggers check nothing else before using
// them, so setValid(true) must not be called on an action that lacks one.
MidiLearnAction::MidiLearnAction(noxPlugin::IDSPInterface* target, InstanceAssignments* assignments,
                                 int parameterIndex)
    : m_assignments(assignments)
    , m_target(target)
    , m_parameterIndex(parameterIndex)
    , m_valid(target != nullptr && assignments != nullptr)
{
}

bool StartMidiLearnAction::trigger()
{
    if (!m_valid)
        return false;
    emit triggerStart();
    m_assignments->armLearn(m_target, m_parameterIndex, true);
    emit triggerEnd();
    return true;
}

ForgetMidiCCAction::ForgetMidiCCAction(noxPlugin::IDSPInterface* target, InstanceAssignments* assignments,
                                       int parameterIndex, int controller)
    : MidiLearnAction(target, assignments, parameterIndex), m_controller(controller)
{
}

void ForgetMidiCCAction::setName(const QString& name)
{
    // With controller 74, "Forget MIDI CC" becomes "Forget MIDI CC 74". Pass the bare name each
    // time, as the number is appended on every call.
    Action::setName(m_controller == -1 ? name : name + QLatin1Char(' ') + QString::number(m_controller));
}

bool ForgetMidiCCAction::trigger()
{
    if (m_assignments)
        m_assignments->forgetAssignment(m_target, m_parameterIndex);
    emit dspStateChanged();
    return true;
}

bool SetMinAction::trigger()
{
    if (!m_valid)
        return false;
    // The parameter's value is read when the command is triggered, not when the menu was built.
    m_assignments->setAssignmentMinimum(m_target, m_parameterIndex, m_target->getParameter(m_parameterIndex));
    emit dspStateChanged();
    return true;
}

bool SetMaxAction::trigger()
{
    if (!m_valid)
        return false;
    m_assignments->setAssignmentMaximum(m_target, m_parameterIndex, m_target->getParameter(m_parameterIndex));
    emit dspStateChanged();
    return true;
}

bool InvertAction::trigger()
{
    if (!m_valid)
        return false;
    m_assignments->invertAssignment(m_target, m_parameterIndex);
    emit dspStateChanged();
    return true;
}

bool BeginKeyLearnAction::trigger()
{
    if (!m_valid)
        return false;
    emit triggerStart();
    m_assignments->armKeyLearn(m_target, m_parameterIndex);
    emit triggerEnd();
    return true;
}

CFoundryMidiLearn::CFoundryMidiLearn(nox::INode* parent, noxPlugin::IDSPInterface* target,
                                     InstanceAssignments* assignments, int parameterIndex)
    : CFoundryController(parent, nullptr, nullptr, assignments, false)
    , m_target(target)
    , m_learnAssignments(assignments)
    , m_parameterIndex(parameterIndex)
{
    const int controller = assignments && target ? assignments->findAssignment(target, parameterIndex) : -1;
    // Slot 0 is a valid assignment, so only negative results count as none.
    const bool assigned = controller >= 0;

    auto* learn = new StartMidiLearnAction(target, assignments, parameterIndex);
    learn->setName(tr("Learn MIDI CC"));
    // The registration name stays untranslated, while the name shown in the menu goes through tr.
    registerAction(QStringLiteral("Learn MIDI CC"), learn);

    auto* forget = new ForgetMidiCCAction(target, assignments, parameterIndex, controller);
    forget->setName(tr("Forget MIDI CC"));
    // Combined with the present validity, so an assignment alone cannot enable an action without
    // its pointers.
    forget->setValid(forget->isValid() && assigned);
    registerAction(QStringLiteral("Forget MIDI CC"), forget);

    auto* setMin = new SetMinAction(target, assignments, parameterIndex);
    setMin->setName(tr("Set Min"));
    setMin->setValid(setMin->isValid() && assigned);
    registerAction(QStringLiteral("Set Min"), setMin);

    auto* setMax = new SetMaxAction(target, assignments, parameterIndex);
    setMax->setName(tr("Set Max"));
    setMax->setValid(setMax->isValid() && assigned);
    registerAction(QStringLiteral("Set Max"), setMax);

    auto* invert = new InvertAction(target, assignments, parameterIndex);
    invert->setName(tr("Invert Range"));
    invert->setValid(invert->isValid() && assigned);
    registerAction(QStringLiteral("Invert Range"), invert);

    m_learnKey = new BeginKeyLearnAction(target, assignments, parameterIndex);
    m_learnKey->setName(tr("Learn Key"));
}

CFoundryMidiLearn::~CFoundryMidiLearn()
{
    // This action was never passed to registerAction, so it is deleted here.
    delete m_learnKey;
}

void CFoundryMidiLearn::registerAction(const QString& name, Action* action)
{
    // The list keeps registration order, which becomes the order of the menu entries.
    m_actionList.append(action);
    CFoundryController::registerAction(name, action);
}

void CFoundryMidiLearn::fillMenu(QMenu* menu)
{
    if (!menu || !m_target)
        return;
    const vxParameterInfo* record = m_target->getParameterInfo(m_parameterIndex);
    // The flags are compared as whole values, not tested bit by bit. On return the menu has not
    // been touched.
    if (!record || record->flags == 1 || record->flags == 3)
        return;
    // A disabled entry serves as the menu's heading.
    QAction* label = menu->addAction(QString::fromUtf8(record->label ? record->label : ""));
    label->setEnabled(false);
    menu->addSeparator();
    for (Action* action : m_actionList) {
        auto* learn = qobject_cast<MidiLearnAction*>(action);
        if (!learn)
            continue;
        auto* entry = new QAction(learn->name(), menu);
        // Invalid commands are still listed, but greyed out.
        entry->setEnabled(learn->isValid());
        // The entry belongs to the menu, the action to this object: if the action is destroyed
        // first, Qt drops the connection and a click does nothing. An entry that could not be
        // connected is removed rather than shown dead.
        if (connect(entry, SIGNAL(triggered()), learn, SLOT(trigger())))
            menu->addAction(entry);
        else
            delete entry;
    }
}
