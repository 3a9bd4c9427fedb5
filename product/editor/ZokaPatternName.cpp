#include "product/editor/ZokaPatternName.h"

#include "engine/drum/PatternModel.h"

ZokaPatternName::ZokaPatternName(QWidget* parent) : vxLineEdit(parent) {}

ZokaPatternName::~ZokaPatternName() = default;

void ZokaPatternName::reloadName()
{
    if (!m_patternSetModel)
        return;
    const char* name = m_patternSetModel->getPatternName(m_patternSetModel->getCurrentPattern());
    setText(name ? QString::fromUtf8(name) : QString());
}
