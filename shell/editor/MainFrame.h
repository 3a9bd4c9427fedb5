/*
 * Creates two nested frames and their layouts as children of the widget passed in, so Qt deletes
 * them along with it. The members are null until setupUi has run, and retranslateUi needs MainBg
 * to exist, which is why setupUi calls it near its end.
 */
#pragma once
// The editor's outer frame, in the shape a form compiler gives it: a
// background frame filling the editor and the frame the product builds its
// own form in.
#include "gui/vxFrame.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWidget>

class Ui_MainFrame
{
public:
    QGridLayout* gridLayout = nullptr;
    vxFrame* MainBg = nullptr;
    QVBoxLayout* vboxLayout = nullptr;
    vxFrame* PluginFrame = nullptr;

    void setupUi(QWidget* MainFrame)
    {
        if (MainFrame->objectName().isEmpty())
            MainFrame->setObjectName(QStringLiteral("MainFrame"));
        MainFrame->resize(80, 46);
        gridLayout = new QGridLayout(MainFrame);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        // Without this the layout would take the style's default margins and leave a border around
        // the frame.
        gridLayout->setContentsMargins(0, 0, 0, 0);
        MainBg = new vxFrame(MainFrame);
        MainBg->setObjectName(QStringLiteral("MainBg"));
        vboxLayout = new QVBoxLayout(MainBg);
        vboxLayout->setSpacing(0);
        vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
        vboxLayout->setContentsMargins(0, 0, 0, 0);
        PluginFrame = new vxFrame(MainBg);
        PluginFrame->setObjectName(QStringLiteral("PluginFrame"));
        vboxLayout->addWidget(PluginFrame);
        gridLayout->addWidget(MainBg, 0, 0, 1, 1);

        retranslateUi(MainFrame);
        // Matches slots to children by object name, so it has to follow the creation and naming of
        // all of them.
        QMetaObject::connectSlotsByName(MainFrame);
    }

    void retranslateUi(QWidget* MainFrame)
    {
        MainFrame->setWindowTitle(QCoreApplication::translate("MainFrame", "Form"));
        // The look travels as text; translate returns it unchanged when no translation is
        // installed.
        MainBg->setProperty(
            "renderData",
            QVariant(QCoreApplication::translate(
                "MainFrame", "#OBJECT#RenderData:pixmapAnimation[QString]=png/visualized.png;pixmapAlignment["
                             "Alignment]=Center;bumpLeft[int]=0;bumpTop[int]=0;bumpRight[int]=0;bumpBottom[int]="
                             "0;bumpClipMode[int]=3;")));
    }
};

namespace Ui {
class MainFrame : public Ui_MainFrame
{
};
} // namespace Ui
