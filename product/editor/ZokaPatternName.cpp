#include "product/editor/ZokaPatternName.h"

#include "engine/drum/PatternModel.h"

// The first pattern's name until the pattern-set model says otherwise.
ZokaPatternName::ZokaPatternName(QWidget* parent) : vxLineEdit(parent)
{
    setText(QStringLiteral("1 - C3"));
    // Nothing is typed here: as the window's first focus it would take the
    // arrow keys a host forwards and keep them from the host's shortcuts.
    setFocusPolicy(Qt::NoFocus);
}

ZokaPatternName::~ZokaPatternName() = default;

void ZokaPatternName::reloadName()
{
    if (!m_patternSetModel)
        return;
    const char* name = m_patternSetModel->getPatternName(m_patternSetModel->getCurrentPattern());
    setText(name ? QString::fromUtf8(name) : QString());
}
