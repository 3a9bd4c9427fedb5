/*
 * Builds a fixed-size page from plain Qt child widgets and describes their looks and bindings as
 * string properties. Ui_SetupPage::setupUi creates the widgets with their geometry and fonts, then
 * calls retranslateUi, which fills in texts, skins and "target" paths. The constructor runs
 * setupUi on itself and then adjusts the fade it inherits. registerSetupPage hands the page
 * registry a creator function under the page's name, so building the page is left to whoever asks
 * the registry.
 */
#include "product/editor/SetupPage.h"

#include "gui/vxFrame.h"
#include "gui/vxPushButton.h"
#include "shell/FoundryComboBox.h"
#include "shell/PageRegistry.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QVariant>

namespace {

// Ui_SetupPage is no QObject, so its unqualified tr calls land here, with the fixed context
// "SetupPage". QCoreApplication::translate returns the source text when no translation is found,
// so skins and target paths normally come through unchanged.
QString tr(const char* text) { return QCoreApplication::translate("SetupPage", text); }

Page* createSetupPage(QWidget* parent) { return new SetupPage(parent); }

// The rectangle is relative to the parent, not to the page: x 70 inside Box1, which starts at 157,
// is x 227 on the page.
QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    // The palette is copied, edited and set back, since the getter gives no way to change it in
    // place. Only the active and inactive groups turn grey; a disabled label keeps its inherited
    // colour.
    QPalette palette = label->palette();
    const QColor grey(187, 187, 187);
    palette.setColor(QPalette::Active, QPalette::WindowText, grey);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, grey);
    label->setPalette(palette);
    QFont font = label->font();
    font.setFamily(QStringLiteral("Helvetica"));
    font.setPointSize(8);
    label->setFont(font);
    return label;
}

// Starts from the button's current font and replaces only family and size, so weight and other
// attributes inherited from the parent survive.
vxPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, int pointSize)
{
    auto* button = new vxPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    QFont font = button->font();
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(pointSize);
    button->setFont(font);
    return button;
}

// Builds one skin string for an assignment button. For "SetupPageButtonOn.png", "Reset" and true,
// %1 becomes the image, %2 becomes Reset, and a textColor entry is added at the end.
QString assignmentSkin(const char* image, const char* text, bool on)
{
    QString skin = QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/%1;pixmapAlignment["
                                  "Alignment]=Center;bumpLeft[int]=10;bumpRight[int]=10;text[QString]=%2;textOffset["
                                  "QPoint]=0 -1;textAlignment[Alignment]=Center;")
                        .arg(QString::fromLatin1(image), QString::fromLatin1(text));
    if (on)
        skin += QStringLiteral("textColor[QColor]=0xff000000;");
    // The finished string, not the template with its place markers, is the lookup key for a
    // translation. The temporary byte array lives until the full expression ends, so the pointer
    // stays valid during the call.
    return tr(skin.toLatin1().constData());
}

} // namespace

// The parameter has the same name as the page class and hides it inside this function. Each widget
// gets its parent in its constructor, so Qt deletes the whole tree with the page.
void Ui_SetupPage::setupUi(QWidget* SetupPage)
{
    // A name the caller has already given is kept.
    if (SetupPage->objectName().isEmpty())
        SetupPage->setObjectName(QStringLiteral("SetupPage"));
    SetupPage->resize(kWidth, kHeight);

    Background = new vxFrame(SetupPage);
    Background->setObjectName(QStringLiteral("Background"));
    Background->setGeometry(0, 0, kWidth, kHeight);
    // Set before any child exists. Qt passes a parent's font down, and the helpers start from the
    // inherited font, so bold and antialiasing reach the labels and buttons without being repeated
    // there.
    QFont font = Background->font();
    font.setFamily(QStringLiteral("Arial"));
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    Background->setFont(font);

    Box1 = new vxFrame(Background);
    Box1->setObjectName(QStringLiteral("Box1"));
    Box1->setGeometry(157, 45, 538, 252);

    Line = new vxFrame(Box1);
    Line->setObjectName(QStringLiteral("Line"));
    // This line and Line_2 at x 353 are one pixel wide and split Box1 into three columns: sync
    // mode, pattern chaining and MIDI assignments.
    Line->setGeometry(179, 46, 1, 154);

    SyncLabel = makeLabel(Box1, "SyncLabel", QRect(70, 60, 110, 16));

    SyncMode = new CFoundryComboBox(Box1);
    SyncMode->setObjectName(QStringLiteral("SyncMode"));
    SyncMode->setGeometry(70, 120, 65, 21);
    QFont comboFont = SyncMode->font();
    comboFont.setPointSize(7);
    SyncMode->setFont(comboFont);
    // The form's policy; Qt 5.15 marks the name deprecated, the value stays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SyncMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
#pragma GCC diagnostic pop

    ChainLabel = makeLabel(Box1, "ChainLabel", QRect(210, 60, 110, 16));

    Chaining = new vxPushButton(Box1);
    Chaining->setObjectName(QStringLiteral("Chaining"));
    Chaining->setGeometry(229, 120, 64, 19);
    QFont chainFont = Chaining->font();
    chainFont.setPointSize(7);
    Chaining->setFont(chainFont);
    // Checkable makes a click toggle the button and keep the new state, which the separate ON and
    // OFF skins then show.
    Chaining->setCheckable(true);

    leaveSetupPage = makeButton(Box1, "leaveSetupPage", QRect(504, 26, 10, 10), 10);
    QFont closeFont = leaveSetupPage->font();
    closeFont.setBold(true);
    leaveSetupPage->setFont(closeFont);

    Line_2 = new vxFrame(Box1);
    Line_2->setObjectName(QStringLiteral("Line_2"));
    Line_2->setGeometry(353, 46, 1, 154);

    CCLabel = makeLabel(Box1, "CCLabel", QRect(383, 60, 110, 16));
    // Creation order differs from the order on screen, where load (y 92), save (122) and reset
    // (152) stand 30 pixels apart. Qt derives the default tab order from creation order, so moving
    // these lines can change it.
    resetButton = makeButton(Box1, "resetButton", QRect(410, 152, 51, 24), 8);
    loadButton = makeButton(Box1, "loadButton", QRect(410, 92, 51, 24), 8);
    saveButton = makeButton(Box1, "saveButton", QRect(410, 122, 51, 24), 8);

    // Must come last, because it dereferences the member pointers assigned above.
    retranslateUi(SetupPage);
}

// Creates nothing and only overwrites texts and properties, so it can run again on a finished
// page, for example after a language change. The widget argument is not needed, as the members are
// used directly.
void Ui_SetupPage::retranslateUi(QWidget*)
{
    Box1->setProperty("renderData",
                      tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/SetupBackground.png;bumpLeft["
                         "int]=50;bumpTop[int]=50;bumpRight[int]=50;bumpBottom[int]=50;"));
    const QString line = tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/"
                            "SeparatingLine.png;bumpTop[int]=5;bumpBottom[int]=5;");
    Line->setProperty("renderData", line);
    Line_2->setProperty("renderData", line);
    SyncLabel->setText(tr("SYNC MODE"));
    // The %s is stored literally: neither this tr nor any arg call here replaces it.
    SyncMode->setProperty("renderData", tr("#OBJECT#RenderData:pixmapAlignment[Alignment]=CenterRight;text[QString]="
                                           "%s;textOffset[QPoint]=-2 -1;textAlignment[Alignment]=Center;"));
    SyncMode->setProperty("render8Data", tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/"
                                            "SetupDropDownMenu.png;textAlignment[Alignment]=Center;"));
    SyncMode->setProperty("renderItemData", tr("#OBJECT#RenderData:textAlignment[Alignment]=Center;"));
    // Target paths also pass through tr, so a translation must leave them, and the keys inside the
    // skin strings, exactly as they are.
    SyncMode->setProperty("target", tr("./patch/seq/Sync"));
    ChainLabel->setText(tr("PATTERN CHAINING"));
    // The words OFF and ON belong to the two skins rather than to the button's own text, so
    // changing the wording means editing both skins.
    Chaining->setProperty("renderOffData",
                          tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/SetupPageButtonOff.png;"
                             "text[QString]=OFF;textAlignment[Alignment]=Center;textColor[QColor]=0xffe6e6e6;"));
    Chaining->setProperty("renderOnData",
                          tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/SetupPageButtonOn.png;"
                             "text[QString]=ON;textAlignment[Alignment]=Center;textColor[QColor]=0xff37651d;"));
    Chaining->setProperty("target", tr("./patch/seq/PattChaining"));
    leaveSetupPage->setProperty("renderOffData", tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/"
                                                    "SetupXOff.png;textAlignment[Alignment]=TopRight;"));
    leaveSetupPage->setProperty("renderOnData",
                                tr("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/SetupXOn.png;"
                                   "textAlignment[Alignment]=TopRight;textColor[QColor]=0xffb4b4b4;"));
    leaveSetupPage->setProperty("target", tr("./FQ_Controller/SetupPage"));
    CCLabel->setText(tr("MIDI ASSIGNMENTS"));
    resetButton->setToolTip(tr("Click To Reset All MIDI Assignments To Default"));
    resetButton->setProperty("renderOffData", assignmentSkin("SetupPageButtonOff.png", "Reset", false));
    resetButton->setProperty("renderOnData", assignmentSkin("SetupPageButtonOn.png", "Reset", true));
    resetButton->setProperty("target", tr("./FQ_Controller/ResetAssignments"));
    loadButton->setToolTip(tr("Click To Load A MIDI Assignment File"));
    loadButton->setProperty("renderOffData", assignmentSkin("SetupPageButtonOff.png", "Load", false));
    loadButton->setProperty("renderOnData", assignmentSkin("SetupPageButtonOn.png", "Load", true));
    loadButton->setProperty("target", tr("./FQ_Controller/LoadAssignments"));
    saveButton->setToolTip(tr("Click To Save A MIDI Assignment File"));
    saveButton->setProperty("renderOffData", assignmentSkin("SetupPageButtonOff.png", "Save", false));
    saveButton->setProperty("renderOnData", assignmentSkin("SetupPageButtonOn.png", "Save", true));
    saveButton->setProperty("target", tr("./FQ_Controller/SaveAssignments"));
}

// The widget members live in the Ui_SetupPage base, which is why setupUi can take this page as its
// root.
SetupPage::SetupPage(QWidget* parent) : FullScreenPage(parent)
{
    setupUi(this);
    // The sharp snapshot fades fast at first, then slowly.
    fadeTimeline().setEasingCurve(QEasingCurve::OutCurve);
}

SetupPage::~SetupPage() = default;

// Nothing is built here; only the name and the function's address are handed over. It has to run
// before the page is requested by name.
void registerSetupPage()
{
    PageRegistry::instance().registerCreator(SetupPage::kPageName, &createSetupPage);
}
