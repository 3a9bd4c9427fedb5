#pragma once
// The read-only field above the step display that shows the current
// pattern's name ("1 - C3" ... "16 - D#4"). Text typed into it never
// reaches the sequencer. The 'ptch' notification hands it the pattern-set
// model and asks it to reload. GUI thread only.
#include "gui/vxLineEdit.h"

namespace Nox::T8 {
class AbstractMultiPatternModel;
} // namespace Nox::T8

class ZokaPatternName : public vxLineEdit
{
    Q_OBJECT

public:
    explicit ZokaPatternName(QWidget* parent = nullptr);
    ~ZokaPatternName() override;

    // The sequencer's pattern-set model (data id 68); not owned.
    void setPatternSetModel(Nox::T8::AbstractMultiPatternModel* model) { m_patternSetModel = model; }
    Nox::T8::AbstractMultiPatternModel* patternSetModel() const { return m_patternSetModel; }
    // Shows the current pattern's name; nothing without the model.
    void reloadName();

private:
    Nox::T8::AbstractMultiPatternModel* m_patternSetModel = nullptr;
};
