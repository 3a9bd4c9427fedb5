#pragma once
// The drum machine's editor frame in the shape a form compiler gives it: a
// page area above a bottom bar with the preset controls, the parameter
// display, the setup button and an invisible version hot spot.
#include "gui/vxFrame.h"
#include "gui/vxPushButton.h"
#include "shell/editor/MultiPurposeDisplay.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

class Ui_ZokaFrame
{
public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 400;
    static constexpr int kBottomHeight = 36;

    QVBoxLayout* frameLayout = nullptr;
    vxFrame* PageFrame = nullptr;
    vxFrame* BottomFrame = nullptr;
    vxPushButton* SetupPage = nullptr;
    vxPushButton* PresetSave = nullptr;
    vxPushButton* PresetLeft = nullptr;
    MultiPurposeDisplay* MultiDisplay = nullptr;
    vxPushButton* PresetRight = nullptr;
    vxFrame* VersionArea = nullptr;
    vxPushButton* PatchName = nullptr;

    void setupUi(QWidget* ZokaFrame);
    void retranslateUi(QWidget* ZokaFrame);
};
