/*
 * Builds the widgets of the editor frame and dresses them. setupUi creates the page area and the
 * bottom bar in a vertical layout, places the bar's children at fixed pixel positions, and ends
 * with retranslateUi, which writes skins, tooltips and action targets as string properties. The
 * widgets belong to their Qt parents, so the member pointers are plain references that are null
 * until setupUi has run. ZokaGUI runs it in its constructor and then adjusts fonts and layer
 * intensities.
 */
#include "product/ZokaFrame.h"

#include <QVariant>

namespace {

// Looks text up in the "ZokaFrame" context. Text without a translation comes back unchanged, which
// is how skin strings and target paths normally pass through.
QString tr(const char* text) { return QCoreApplication::translate("ZokaFrame", text); }

void setFixedPolicy(QWidget* widget)
{
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    widget->setSizePolicy(policy);
}

} // namespace

void Ui_ZokaFrame::setupUi(QWidget* ZokaFrame)
{
    // A name the caller has already given is kept.
    if (ZokaFrame->objectName().isEmpty())
        ZokaFrame->setObjectName(QStringLiteral("ZokaFrame"));
    ZokaFrame->resize(kWidth, kHeight);
    // Constructing the layout with the widget installs it there. With no spacing or margins, the
    // page area gets what the bar leaves: 400 - 36 = 364 pixels of height.
    frameLayout = new QVBoxLayout(ZokaFrame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(0, 0, 0, 0);

    PageFrame = new vxFrame(ZokaFrame);
    PageFrame->setObjectName(QStringLiteral("PageFrame"));
    frameLayout->addWidget(PageFrame);

    BottomFrame = new vxFrame(ZokaFrame);
    BottomFrame->setObjectName(QStringLiteral("BottomFrame"));
    BottomFrame->setMinimumSize(QSize(0, 27));
    BottomFrame->setMaximumSize(QSize(65535, kBottomHeight));
    // Sets both the minimum and the maximum height to 36, replacing the minimum of 27 set above;
    // the width limits stay as they were.
    BottomFrame->setFixedHeight(kBottomHeight);
    frameLayout->addWidget(BottomFrame);

    // The bar has no layout, so its children keep the rectangles given here, in the bar's own
    // coordinates. From the left they adjoin: PresetLeft spans 309 to 332, PresetRight 332 to 355,
    // the display 356 to 550, and SetupPage starts at 550. Moving or widening one means moving its
    // neighbours.
    SetupPage = new vxPushButton(BottomFrame);
    SetupPage->setObjectName(QStringLiteral("SetupPage"));
    SetupPage->setGeometry(550, 7, 57, 21);
    SetupPage->setCheckable(true);

    PresetSave = new vxPushButton(BottomFrame);
    PresetSave->setObjectName(QStringLiteral("PresetSave"));
    PresetSave->setGeometry(269, 7, 41, 21);
    setFixedPolicy(PresetSave);
    QFont saveFont = PresetSave->font();
    saveFont.setPointSize(8);
    saveFont.setBold(false);
    PresetSave->setFont(saveFont);
    PresetSave->setCheckable(false);

    // One font serves both arrows, so that "<" and ">" match in size and weight.
    QFont arrowFont;
    arrowFont.setPointSize(13);
    arrowFont.setBold(true);
    PresetLeft = new vxPushButton(BottomFrame);
    PresetLeft->setObjectName(QStringLiteral("PresetLeft"));
    PresetLeft->setGeometry(309, 7, 23, 23);
    setFixedPolicy(PresetLeft);
    PresetLeft->setFont(arrowFont);
    PresetLeft->setCheckable(false);

    MultiDisplay = new MultiPurposeDisplay(BottomFrame);
    MultiDisplay->setObjectName(QStringLiteral("MultiDisplay"));
    MultiDisplay->setGeometry(356, 4, 194, 27);
    QFont displayFont;
    displayFont.setFamily(QStringLiteral("Arial"));
    displayFont.setStyleStrategy(QFont::PreferAntialias);
    MultiDisplay->setFont(displayFont);

    PresetRight = new vxPushButton(BottomFrame);
    PresetRight->setObjectName(QStringLiteral("PresetRight"));
    PresetRight->setGeometry(332, 7, 23, 23);
    setFixedPolicy(PresetRight);
    PresetRight->setFont(arrowFont);
    PresetRight->setCheckable(false);

    // Ends at 770 + 81 = 851 across and 2 + 31 = 33 down, inside the 860 by 36 bar.
    VersionArea = new vxFrame(BottomFrame);
    VersionArea->setObjectName(QStringLiteral("VersionArea"));
    VersionArea->setGeometry(770, 2, 81, 31);

    // Created last: it lies on top of the parameter display.
    PatchName = new vxPushButton(BottomFrame);
    PatchName->setObjectName(QStringLiteral("PatchName"));
    // The same rectangle as MultiDisplay, so it covers the display completely. ZokaGUI hides this
    // button while the display shows info text; a change to one rectangle has to be made to the
    // other.
    PatchName->setGeometry(356, 4, 194, 27);
    QFont nameFont;
    nameFont.setFamily(QStringLiteral("Arial"));
    nameFont.setPointSize(9);
    nameFont.setBold(false);
    nameFont.setStyleStrategy(QFont::PreferAntialias);
    PatchName->setFont(nameFont);

    // Has to come last, because it writes to the widgets through their member pointers.
    retranslateUi(ZokaFrame);
}

void Ui_ZokaFrame::retranslateUi(QWidget*)
{
    // One skin shared by the display's render2Data and both states of PatchName, so the two look
    // alike in the same place. The adjacent literals join into one string: the space that ends "-5
    // " separates the two numbers of the offset "-5 0".
    const QString displaySkin =
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/MultiPurposeDisplay.png;pixmapOffset[QPoint]=-5 "
           "0;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;bumpBottom[int]=5;bumpShrink[QSize]=-10 "
           "0;textAlignment[Alignment]=Center;textColor[QColor]=0xff9bdf11;");
    BottomFrame->setProperty("renderData",
                             tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/FooterFrame.png;"));
    // This skin carries an intensity of 0; ZokaGUI's constructor sets the intensities of the bar's
    // layers 0 and 1 again after setupUi.
    BottomFrame->setProperty(
        "render2Data",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/FooterFrameNoBrowser.png;drawIntensity[int]=0;"));
    SetupPage->setProperty("renderOffData",
                           tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/SetupPageOff.png;"));
    SetupPage->setProperty("renderOnData",
                           tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/SetupPageOn.png;"));
    SetupPage->setProperty("target", tr("./FQ_Controller/SetupPage"));
    // The tooltip is real user text, unlike the skin and target strings, which have a syntax that
    // a translation must leave intact.
    PresetSave->setToolTip(tr("Save Setting (Shift-click to overwrite)"));
    PresetSave->setProperty(
        "renderOffData",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSaveOff.png;pixmapAlignment[Alignment]="
           "Center;text[QString]=Save;textAlignment[Alignment]=Center;textColor[QColor]=0xffa8a8a8;"));
    PresetSave->setProperty(
        "renderOnData",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSaveOn.png;pixmapAlignment[Alignment]="
           "Center;text[QString]=Save;textAlignment[Alignment]=Center;textColor[QColor]=0xff2c2c2c;"));
    PresetSave->setProperty("target", tr("./ZokaController/SavePatch"));
    PresetLeft->setToolTip(tr("Previous preset"));
    // Carries an intensity of 0 here. ZokaGUI's constructor afterwards sets layer 7 of both arrows
    // to 255 and layer 0 to 0.
    PresetLeft->setProperty(
        "render8Data",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonLeftOff.png;drawIntensity[int]=0;"));
    PresetLeft->setProperty(
        "renderOffData",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSquareOff.png;text[QString]=<;textOffset["
           "QPoint]=0 -1;textAlignment[Alignment]=Center;textColor[QColor]=0xff9d9d9d;"));
    PresetLeft->setProperty(
        "renderOnData",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSquareOn.png;pixmapAlignment[Alignment]="
           "Center;text[QString]=<;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;textColor[QColor]="
           "0xff2a4114;"));
    PresetLeft->setProperty("target", tr("./ZokaController/PresetLeft"));
    MultiDisplay->setProperty(
        "renderData",
        tr("#OBJECT#RenderData:pixmapOffset[QPoint]=3 "
           "0;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;bumpBottom[int]=5;textAlignment[Alignment]=Center;"
           "textColor[QColor]=0xff9bdf11;"));
    MultiDisplay->setProperty("render2Data", displaySkin);
    PresetRight->setToolTip(tr("Next preset"));
    PresetRight->setProperty(
        "render8Data",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonRightOff.png;drawIntensity[int]=0;"));
    // Matches the left arrow's skin except for the character drawn, so a change of colour or
    // offset belongs in both.
    PresetRight->setProperty(
        "renderOffData",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSquareOff.png;text[QString]=>;textOffset["
           "QPoint]=0 -1;textAlignment[Alignment]=Center;textColor[QColor]=0xff9d9d9d;"));
    PresetRight->setProperty(
        "renderOnData",
        tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSquareOn.png;pixmapAlignment[Alignment]="
           "Center;text[QString]=>;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;textColor[QColor]="
           "0xff2a4114;"));
    PresetRight->setProperty("target", tr("./ZokaController/PresetRight"));
    // Only a target and no skin: the area reacts without drawing anything of its own from here.
    VersionArea->setProperty("target", tr("./FQ_Controller/ShowVersion"));
    PatchName->setToolTip(QString());
    // On and off share one skin, so a change of state does not alter the look of the name.
    PatchName->setProperty("renderOffData", displaySkin);
    PatchName->setProperty("renderOnData", displaySkin);
    // Two paths in one string, separated by "|".
    PatchName->setProperty("target", tr("../Zoka/user:3000|./ZokaController/OpenPatchMenu"));
}
