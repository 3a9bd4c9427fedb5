#pragma once
// The drum machine's editor: the shell editor with the product's frame (a
// page area above the bottom bar), its notification factory and its pages.
// The plug-in object builds it once per instance, on the Qt application's
// thread, when the editor interface is first asked for.
#include "product/ZokaFrame.h"
#include "shell/editor/FoundryGUI.h"

class ZokaController;
class ZokaNotificationFactory;

class ZokaGUI : public CFoundryGUI, public Ui_ZokaFrame
{
    Q_OBJECT
public:
    explicit ZokaGUI(noxPlugin::CPlugin* plugin);
    ~ZokaGUI() override;

    // The product controller under the engine node, or null.
    ZokaController* productController() const;
    ZokaNotificationFactory* notificationFactory() const { return m_factory; }
    bool firstShowPending() const { return m_firstShowPending; }

public slots:
    void uncheckSetupPageButton();

    // The open page builds any widgets it put off before the editor shows.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZokaNotificationFactory* m_factory = nullptr;
    bool m_firstShowPending = true;
};
