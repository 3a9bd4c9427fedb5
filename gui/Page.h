#pragma once
// A whole page of the editor. Pages are created by name through the page
// registry (creators take the parent widget) when the editor shows them, and
// deleted when another page replaces them; each page class keeps a state of
// its own that the editor saves before closing it and restores after
// creating it. GUI thread only.
#include "gui/vxFrame.h"

class QDataStream;

class Page : public vxFrame
{
    Q_OBJECT
public:
    explicit Page(QWidget* parent);
    ~Page() override;

    // The base reads and writes nothing.
    virtual bool restoreState(QDataStream& stream);
    virtual bool saveState(QDataStream& stream);
};
