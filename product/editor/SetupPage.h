#pragma once
// The editor's setup page: the sequencer's sync mode and pattern chaining
// and the shell's MIDI-assignment buttons, in a box over a blurred picture
// of the editor.
#include "shell/editor/OverlayPages.h"

class CFoundryComboBox;
class QLabel;
class QWidget;
class vxFrame;
class vxPushButton;

class Ui_SetupPage
{
public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 364;

    vxFrame* Background = nullptr;
    vxFrame* Box1 = nullptr;
    vxFrame* Line = nullptr;
    QLabel* SyncLabel = nullptr;
    CFoundryComboBox* SyncMode = nullptr;
    QLabel* ChainLabel = nullptr;
    vxPushButton* Chaining = nullptr;
    vxPushButton* leaveSetupPage = nullptr;
    vxFrame* Line_2 = nullptr;
    QLabel* CCLabel = nullptr;
    vxPushButton* resetButton = nullptr;
    vxPushButton* loadButton = nullptr;
    vxPushButton* saveButton = nullptr;

    void setupUi(QWidget* SetupPage);
    void retranslateUi(QWidget* SetupPage);
};

class SetupPage : public FullScreenPage, public Ui_SetupPage
{
    Q_OBJECT
public:
    static constexpr const char* kPageName = "SetupPage";

    explicit SetupPage(QWidget* parent);
    ~SetupPage() override;
};

// Registers the page creator "SetupPage".
void registerSetupPage();
