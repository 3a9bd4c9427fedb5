#pragma once
// A named, triggerable editor command. Controllers keep their actions by
// name and publish them as attributes of their node, so a control's target
// string can name one; the plug-in object runs queued actions from its idle.
// Actions live on the UI thread; their owner deletes them.
#include "engine/core/Node.h"

#include <QObject>
#include <QString>

Q_DECLARE_INTERFACE(nox::INode::IAttribute, "nox::INode::IAttribute")

class Action : public QObject, public nox::INode::IAttribute
{
    Q_OBJECT
    Q_INTERFACES(nox::INode::IAttribute)
public:
    Action();
    ~Action() override;

    virtual void setName(const QString& name);
    virtual QString name() const;

    // Whether a stored state may trigger this action by name. Off unless the
    // owner allows it: restoring state must not run arbitrary commands.
    bool restorableFromState() const { return m_restorable; }
    void setRestorableFromState(bool restorable) { m_restorable = restorable; }

public slots:
    // Performs the action; the answer tells whether it did anything.
    virtual bool trigger() = 0;
    // Ends a held action; the base does nothing.
    virtual bool untrigger();

signals:
    void triggerStart();
    void triggerEnd();
    void dspStateChanged();

private:
    QString m_name;
    bool m_restorable = false;
};

// Triggers the action that a stored state names on a controller node, when
// the node has an action of that name and the action may be restored from
// state; answers whether it was triggered.
bool triggerRestoredAction(nox::INode* controller, const std::string& name);
