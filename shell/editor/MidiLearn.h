#pragma once
// The commands of a control's context menu that act on the MIDI
// assignments: learn a controller for the control's parameter, forget it,
// set the assignment's minimum or maximum to the parameter's value, invert
// its range. Every change goes through the assignments' own table hand-over,
// so the audio thread sees each one whole. Editor thread only.
#include "gui/Action.h"
#include "shell/editor/FoundryController.h"

#include <QList>

class InstanceAssignments;
class QMenu;
namespace noxPlugin {
class IDSPInterface;
}

class MidiLearnAction : public Action
{
    Q_OBJECT
public:
    MidiLearnAction(noxPlugin::IDSPInterface* target, InstanceAssignments* assignments, int parameterIndex);

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }

protected:
    InstanceAssignments* m_assignments;
    noxPlugin::IDSPInterface* m_target;
    int m_parameterIndex;
    bool m_valid;
};

class StartMidiLearnAction : public MidiLearnAction
{
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
    bool trigger() override;
};

class ForgetMidiCCAction : public MidiLearnAction
{
    Q_OBJECT
public:
    // controller: the slot of the parameter's first assignment, -1 for none.
    ForgetMidiCCAction(noxPlugin::IDSPInterface* target, InstanceAssignments* assignments, int parameterIndex,
                       int controller);
    void setName(const QString& name) override;
    bool trigger() override;
    int controller() const { return m_controller; }

private:
    int m_controller;
};

class SetMinAction : public MidiLearnAction
{
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
    bool trigger() override;
};

class SetMaxAction : public MidiLearnAction
{
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
    bool trigger() override;
};

class InvertAction : public MidiLearnAction
{
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
    bool trigger() override;
};

class BeginKeyLearnAction : public MidiLearnAction
{
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
    bool trigger() override;
};

// Made for one context-menu request; its actions fill the menu.
class CFoundryMidiLearn : public CFoundryController
{
    Q_OBJECT
public:
    CFoundryMidiLearn(nox::INode* parent, noxPlugin::IDSPInterface* target, InstanceAssignments* assignments,
                      int parameterIndex);
    ~CFoundryMidiLearn() override;

    void registerAction(const QString& name, Action* action) override;
    // Adds the parameter's label and the learn commands; nothing for a
    // parameter without record or one that takes no MIDI learn.
    void fillMenu(QMenu* menu);

    const QList<Action*>& actions() const { return m_actionList; }
    BeginKeyLearnAction* learnKey() const { return m_learnKey; }

private:
    noxPlugin::IDSPInterface* m_target;
    InstanceAssignments* m_learnAssignments;
    int m_parameterIndex;
    QList<Action*> m_actionList;
    BeginKeyLearnAction* m_learnKey = nullptr; // owned; never offered
};
