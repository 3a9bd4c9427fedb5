#pragma once
// The main page's form, written from data: one table row per widget (name,
// class, parent, geometry, font, palette, properties) in creation order, and
// rows of layer descriptions, targets and texts per widget. setupUi builds
// the tree from the widget rows, retranslateUi gives the widgets their skins,
// bindings and texts. GUI thread only.
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class QLabel;
class QWidget;
class vxFader;
class vxFlipBookAnimation;
class vxFrame;
class vxMultiStateButton;
class vxPoti;
class vxPushButton;
class vxSimpleRadioButton;
class ZokaPads;
class ZokaPatternDisplay;
class ZokaPatternName;

namespace mainpage {

constexpr int kPageWidth = 860;
constexpr int kPageHeight = 364;
constexpr int kVoiceCount = 10;
// The strips are made in this voice order (numbers 1 to 10), so that their
// stacking among Frame's children is the form's.
constexpr int kStripOrder[kVoiceCount] = {1, 3, 4, 6, 7, 5, 9, 8, 2, 10};
// What every layer description begins with.
inline constexpr const char* kRenderDataHead = "#OBJECT#RenderData:";

enum class WidgetClass
{
    Frame,
    PushButton,
    MultiStateButton,
    Poti,
    Fader,
    SimpleRadioButton,
    FlipBookAnimation,
    Label,
    Pads,
    PatternDisplay,
    PatternName,
};

enum FormFont { NoFont = -1, F0, F1, F2, F3, F4, F5 };
enum FormPalette { NoPalette, LabelPalette, MenuPalette, NamePalette };

// A property set through Qt's property system; "sizePolicy" stands for the
// fixed size policy in both directions (stretch 0, height-for-width as the
// widget reports it).
using FormProperty = std::pair<const char*, QVariant>;

struct WidgetRow
{
    QString name;
    WidgetClass widgetClass;
    QString parent; // empty: the page
    QRect geometry; // relative to the parent
    int font = NoFont;
    int palette = NoPalette;
    std::vector<FormProperty> properties; // in the order they are set
};

// One layer description: the property ("renderData" ... "renderOnData")
// and the entries after kRenderDataHead.
struct SkinRow
{
    QString widget;
    const char* property;
    QString entries;
};

struct TargetRow
{
    QString widget;
    QString target;
};

struct TextRow
{
    QString widget;
    QString text;
};

// The 152 widgets in creation order.
const std::vector<WidgetRow>& widgetRows();
// Every layer description, in creation order and, per widget, in the order
// renderData, render2Data ... render8Data, renderOffData, renderOnData.
const std::vector<SkinRow>& skinRows();
const std::vector<TargetRow>& targetRows();
const std::vector<TextRow>& textRows();

// The voice table: instrument-button label, pad letter, the values of the
// instrument name and of the trigger, by voice number 1 to 10.
struct Voice
{
    const char* label;
    char padLetter;
    int nameValue;
    int triggerValue;
};
const Voice& voice(int number);

// The fonts and palettes the rows name. F5 sets no family: the widget keeps
// the one it inherits.
QFont formFont(int font);
QPalette formPalette(int palette);

// Makes the two font families the form names known to Qt, from the
// compiled-in resources; safe to call more than once.
void registerFormFonts();

// The layer properties in the order retranslateUi sets them.
const std::vector<const char*>& layerPropertyOrder();

} // namespace mainpage

// The main page's widgets, one pointer per widget named like it, in creation
// order. The widgets belong to their Qt parents.
#define ZOKA_MAIN_PAGE_STRIP(X, n, i)                                                                        \
    X(vxFrame, ChannelBack##n)                                                                                \
    X(vxPoti, Level##n)                                                                                       \
    X(vxFader, Pan##n)                                                                                        \
    X(vxFlipBookAnimation, InstrLed##n)                                                                       \
    X(vxPoti, Tune##n)                                                                                        \
    X(vxPoti, Decay##n)                                                                                       \
    X(vxPushButton, Mute##n)                                                                                  \
    X(vxPushButton, Solo##n)                                                                                  \
    X(vxPoti, Adjuster##n)                                                                                    \
    X(vxPushButton, InstrLoader##n)                                                                           \
    X(vxPushButton, Instr##i)

#define ZOKA_MAIN_PAGE_WIDGETS(X)                                                                             \
    X(vxFrame, Frame)                                                                                         \
    X(vxPushButton, KitLoader)                                                                                \
    X(vxFrame, PatternDisplayBack)                                                                            \
    X(QLabel, PatternLabel)                                                                                   \
    X(QLabel, KickLabel)                                                                                      \
    X(QLabel, SnareLabel)                                                                                     \
    X(QLabel, RimLabel)                                                                                       \
    X(QLabel, ClapLabel)                                                                                      \
    X(QLabel, ClHHLabel)                                                                                      \
    X(QLabel, OpHHLabel)                                                                                      \
    X(QLabel, HiTomLabel)                                                                                     \
    X(QLabel, LoTomLabel)                                                                                     \
    X(QLabel, RideLabel)                                                                                      \
    X(QLabel, CrashLabel)                                                                                     \
    X(vxPushButton, DRSCopy)                                                                                  \
    X(vxPushButton, DRSClear)                                                                                 \
    X(vxFrame, PatternNameBack)                                                                               \
    X(ZokaPatternName, PatternName)                                                                           \
    X(ZokaPatternDisplay, PatternDisplay)                                                                     \
    X(vxSimpleRadioButton, EditMode)                                                                          \
    X(QLabel, PatSelLabel)                                                                                    \
    X(QLabel, PatEditLabel)                                                                                   \
    X(ZokaPads, Pads)                                                                                         \
    ZOKA_MAIN_PAGE_STRIP(X, 1, 0)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 3, 2)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 4, 3)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 6, 5)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 7, 6)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 5, 4)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 9, 8)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 8, 7)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 2, 1)                                                                             \
    ZOKA_MAIN_PAGE_STRIP(X, 10, 9)                                                                            \
    X(vxSimpleRadioButton, Speed)                                                                             \
    X(QLabel, X2Label)                                                                                        \
    X(QLabel, X1Label)                                                                                        \
    X(QLabel, X12Label)                                                                                       \
    X(vxPushButton, Triplet)                                                                                  \
    X(vxPoti, Swing)                                                                                          \
    X(vxPoti, Dynamics)                                                                                       \
    X(vxPoti, Volume)                                                                                         \
    X(vxFrame, Text)                                                                                          \
    X(vxFrame, Text_2)                                                                                        \
    X(vxFrame, Text_3)                                                                                        \
    X(vxFrame, Text_4)                                                                                        \
    X(vxFrame, Text_7)                                                                                        \
    X(vxFrame, RenameKit)                                                                                     \
    X(vxFrame, Logo)                                                                                          \
    X(vxPushButton, vxPushButton_1)                                                                           \
    X(vxMultiStateButton, Play)                                                                               \
    X(vxPushButton, Stop)                                                                                     \
    X(vxFrame, TripletAutomation)

class Ui_MainPage
{
public:
#define ZOKA_MAIN_PAGE_MEMBER(type, name) type* name = nullptr;
    ZOKA_MAIN_PAGE_WIDGETS(ZOKA_MAIN_PAGE_MEMBER)
#undef ZOKA_MAIN_PAGE_MEMBER

    // Builds the tree on the page: an unnamed page is named "MainPage", the
    // page is sized 860 x 364, the widgets are made in the rows' order, then
    // retranslateUi runs.
    void setupUi(QWidget* page);
    // Texts, layer descriptions and then the target of each widget, in
    // creation order.
    void retranslateUi(QWidget* page);

    // The widgets in creation order, as setupUi made them.
    const std::vector<QWidget*>& formWidgets() const { return m_widgets; }

private:
    std::vector<QWidget*> m_widgets;
};
