/*
 * Builds the main page's form from tables instead of one block of code per widget. Four lists, of
 * widgets, skins, targets and texts, are expanded once from short tables, with the strip templates
 * filled in for each voice, and kept for the process. setupUi() creates the widgets in list order
 * and hands them to the page's named members. retranslateUi() then walks the widgets once and
 * takes the matching rows from the other three lists, which works only because these are sorted by
 * the same creation order.
 */
#include "product/editor/MainPageForm.h"

#include "gui/vxFlipBookAnimation.h"
#include "gui/vxFrame.h"
#include "gui/vxMeter.h"
#include "gui/vxPoti.h"
#include "gui/vxPushButton.h"
#include "gui/vxSimpleRadioButton.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "product/editor/ZokaPatternName.h"
#include "resources/ArtResources.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QSizePolicy>

#include <algorithm>

namespace mainpage {

namespace {

// ---- Widgets ----

// Property sets the rows share.
enum Settings
{
    // Three of the sets, kMenu, kLabel and kName, also choose a palette in settingsPalette();
    // kMenu and kLabel do nothing else.
    kNone,
    kMenu,          // KitLoader
    kLabel,         // every QLabel
    kHoverButton,   // DRSCopy, DRSClear
    kName,          // PatternName
    kVertical,      // EditMode
    kSpeed,         // Speed
    kTriplet,       // Triplet
    kAutomation,    // Swing, Dynamics, Volume, TripletAutomation, Level, Tune, Decay
    kPan,           // Pan faders
    kSoloMute,      // Solo and Mute buttons
    kInstrument,    // instrument buttons
    kLight,         // trigger lights
};

// One widget as the tables write it. Geometry counts from the parent's top left corner. The strip
// template uses the same type but leaves the parent empty, since buildWidgetRows() supplies the
// strip.
struct GlobalRow
{
    const char* name;
    WidgetClass widgetClass;
    // In the finished list an empty parent stands for the page itself. Otherwise the parent's row
    // has to come earlier, because setupUi() looks it up among the widgets already made.
    const char* parent;
    int x, y, width, height;
    // With NoFont the widget keeps the font it inherits from its parent.
    int font;
    Settings settings;
};

// Rows 1 to 23 of the global table; the strips follow, then rows 24 to 42.
const GlobalRow kGlobalsBefore[] = {
    {"Frame", WidgetClass::Frame, "", 0, 0, 860, 364, F0, kNone},
    {"KitLoader", WidgetClass::PushButton, "Frame", 81, 256, 181, 20, F1, kMenu},
    {"PatternDisplayBack", WidgetClass::Frame, "Frame", 21, 42, 243, 135, NoFont, kNone},
    {"PatternLabel", WidgetClass::Label, "PatternDisplayBack", 60, 5, 40, 16, F0, kLabel},
    {"KickLabel", WidgetClass::Label, "PatternDisplayBack", 7, 22, 25, 16, F0, kLabel},
    {"SnareLabel", WidgetClass::Label, "PatternDisplayBack", 7, 32, 40, 16, F0, kLabel},
    {"RimLabel", WidgetClass::Label, "PatternDisplayBack", 7, 42, 25, 16, F0, kLabel},
    {"ClapLabel", WidgetClass::Label, "PatternDisplayBack", 7, 52, 25, 16, F0, kLabel},
    {"ClHHLabel", WidgetClass::Label, "PatternDisplayBack", 7, 62, 45, 16, F0, kLabel},
    {"OpHHLabel", WidgetClass::Label, "PatternDisplayBack", 7, 72, 40, 16, F0, kLabel},
    {"HiTomLabel", WidgetClass::Label, "PatternDisplayBack", 7, 82, 40, 16, F0, kLabel},
    {"LoTomLabel", WidgetClass::Label, "PatternDisplayBack", 7, 92, 40, 16, F0, kLabel},
    {"RideLabel", WidgetClass::Label, "PatternDisplayBack", 7, 102, 25, 16, F0, kLabel},
    {"CrashLabel", WidgetClass::Label, "PatternDisplayBack", 7, 112, 40, 16, F0, kLabel},
    {"DRSCopy", WidgetClass::PushButton, "PatternDisplayBack", 152, 2, 46, 25, F2, kHoverButton},
    {"DRSClear", WidgetClass::PushButton, "PatternDisplayBack", 195, 2, 46, 25, F2, kHoverButton},
    {"PatternNameBack", WidgetClass::Frame, "PatternDisplayBack", 98, 6, 46, 14, NoFont, kNone},
    {"PatternName", WidgetClass::PatternName, "PatternNameBack", 5, 0, 40, 14, F3, kName},
    {"PatternDisplay", WidgetClass::PatternDisplay, "PatternDisplayBack", 59, 24, 181, 103, NoFont, kNone},
    {"EditMode", WidgetClass::SimpleRadioButton, "Frame", 201, 297, 56, 42, NoFont, kVertical},
    {"PatSelLabel", WidgetClass::Label, "EditMode", 4, 2, 50, 16, F0, kLabel},
    {"PatEditLabel", WidgetClass::Label, "EditMode", 2, 25, 50, 16, F0, kLabel},
    {"Pads", WidgetClass::Pads, "Frame", 265, 294, 581, 66, NoFont, kNone},
};

// Created after the strips. Order matters within the table too: Speed comes before its three
// labels, Text_7 before RenameKit and Logo before vxPushButton_1, and TripletAutomation comes
// after Triplet so that it lies over that button's corner.
const GlobalRow kGlobalsAfter[] = {
    {"Speed", WidgetClass::SimpleRadioButton, "Frame", 100, 297, 42, 42, NoFont, kSpeed},
    {"X2Label", WidgetClass::Label, "Speed", 24, 0, 20, 16, F2, kLabel},
    {"X1Label", WidgetClass::Label, "Speed", 24, 14, 20, 16, F2, kLabel},
    {"X12Label", WidgetClass::Label, "Speed", 24, 28, 20, 16, F2, kLabel},
    {"Triplet", WidgetClass::PushButton, "Frame", 149, 304, 31, 34, NoFont, kTriplet},
    {"Swing", WidgetClass::Poti, "Frame", 65, 181, 41, 54, NoFont, kAutomation},
    {"Dynamics", WidgetClass::Poti, "Frame", 191, 181, 51, 54, NoFont, kAutomation},
    {"Volume", WidgetClass::Poti, "Frame", 123, 174, 54, 60, NoFont, kAutomation},
    {"Text", WidgetClass::Frame, "Frame", 23, 343, 32, 16, F5, kNone},
    {"Text_2", WidgetClass::Frame, "Frame", 60, 343, 29, 16, F5, kNone},
    {"Text_3", WidgetClass::Frame, "Frame", 125, 343, 34, 16, F5, kNone},
    {"Text_4", WidgetClass::Frame, "Frame", 206, 343, 50, 20, F5, kNone},
    {"Text_7", WidgetClass::Frame, "Frame", 29, 259, 48, 16, F5, kNone},
    {"RenameKit", WidgetClass::Frame, "Text_7", 0, 0, 40, 16, NoFont, kNone},
    {"Logo", WidgetClass::Frame, "Frame", 21, 10, 244, 26, NoFont, kNone},
    {"vxPushButton_1", WidgetClass::PushButton, "Logo", 236, 2, 6, 22, NoFont, kNone},
    {"Play", WidgetClass::MultiStateButton, "Frame", 16, 299, 39, 45, NoFont, kNone},
    {"Stop", WidgetClass::PushButton, "Frame", 52, 299, 39, 45, NoFont, kNone},
    {"TripletAutomation", WidgetClass::Frame, "Frame", 177, 302, 7, 7, NoFont, kAutomation},
};

// The children of strip n in creation order; "%n" is the strip's number,
// "%i" the instrument button's (n - 1). Geometry relative to the strip.
// Level comes first so that the Pan fader lies over it and the trigger
// light over the fader; the Adjuster follows Solo and Mute to lie over them.
const GlobalRow kStripChildren[] = {
    {"Level%n", WidgetClass::Poti, "", 7, 41, 40, 53, NoFont, kAutomation},
    {"Pan%n", WidgetClass::Fader, "", 5, 12, 45, 30, NoFont, kPan},
    {"InstrLed%n", WidgetClass::FlipBookAnimation, "", 10, 0, 36, 14, NoFont, kLight},
    {"Tune%n", WidgetClass::Poti, "", 7, 94, 40, 53, NoFont, kAutomation},
    {"Decay%n", WidgetClass::Poti, "", 7, 148, 40, 53, NoFont, kAutomation},
    {"Mute%n", WidgetClass::PushButton, "", 4, 202, 21, 28, F0, kSoloMute},
    {"Solo%n", WidgetClass::PushButton, "", 32, 202, 21, 28, F0, kSoloMute},
    {"Adjuster%n", WidgetClass::Poti, "", 21, 225, 14, 14, NoFont, kNone},
    {"InstrLoader%n", WidgetClass::PushButton, "", 3, 242, 50, 20, F4, kNone},
    {"Instr%i", WidgetClass::PushButton, "", 1, 263, 54, 30, F0, kInstrument},
};

// Strip n starts at 273 + 57 * (n - 1), so strip 1 is at 273 and strip 10 at 786. The pitch is one
// pixel more than the width, which leaves a gap of one pixel between neighbours.
constexpr int kStripX = 273;
constexpr int kStripPitch = 57;
constexpr int kStripY = 1;
constexpr int kStripWidth = 56;
// The last child, the instrument button, starts at 263 and is 30 high, so it ends exactly at the
// strip's lower edge. The strip in turn ends at 1 + 293 = 294, where Pads begins.
constexpr int kStripHeight = 293;

std::vector<FormProperty> settingsProperties(Settings settings)
{
    switch (settings) {
    case kNone:
    case kMenu:
    case kLabel:
        return {};
    case kHoverButton:
        return {{"drawHoverBeforeDown", true}};
    case kName:
        // The empty value of sizePolicy is a marker: applyProperty() goes by the name and builds
        // the policy itself.
        return {{"sizePolicy", QVariant()}, {"alignment", int(Qt::AlignCenter)}, {"readOnly", true}};
    case kVertical:
        return {{"horizontal", false}};
    case kSpeed:
        return {{"horizontal", false}, {"inverted", true}, {"automationLayer", 4}};
    case kTriplet:
        return {{"checkable", true}, {"automationLayer", 4}};
    case kAutomation:
        return {{"automationLayer", 4}};
    case kPan:
        return {{"horizontal", true},
                {"coronaLayer", 2},
                {"beginHandleOffset", 7},
                {"endHandleOffset", 9},
                {"automationLayer", 4}};
    case kSoloMute:
        return {{"checkable", true}, {"automationLayer", 4}, {"drawHoverBeforeDown", true}};
    case kInstrument:
        return {{"checkable", true}, {"drawHoverBeforeDown", true}};
    case kLight:
        return {{"duration", 300}};
    }
    return {};
}

// Sets without a palette of their own give NoPalette, and setupUi() then leaves the widget with
// the palette it inherits.
int settingsPalette(Settings settings)
{
    switch (settings) {
    case kMenu:
        return MenuPalette;
    case kLabel:
        return LabelPalette;
    case kName:
        return NamePalette;
    default:
        return NoPalette;
    }
}

// Takes class, font and settings from the table row, but name, parent and geometry from the
// caller, because a strip's children only get their names and parent once the strip number is
// known.
WidgetRow makeRow(const GlobalRow& row, const QString& name, const QString& parent, QRect geometry)
{
    WidgetRow out;
    out.name = name;
    out.widgetClass = row.widgetClass;
    out.parent = parent;
    out.geometry = geometry;
    out.font = row.font;
    out.palette = settingsPalette(row.settings);
    out.properties = settingsProperties(row.settings);
    return out;
}

// Number 3 turns "Level%n" into "Level3" and "Instr%i" into "Instr2". The buttons count from 0
// because MainPage reads the voice index out of their names.
QString stripName(const char* pattern, int number)
{
    return QString::fromLatin1(pattern)
        .replace(QLatin1String("%n"), QString::number(number))
        .replace(QLatin1String("%i"), QString::number(number - 1));
}

// Lays out the rows in the order setupUi() creates the widgets, which is also the order of
// stacking: of two overlapping siblings the later one lies on top.
std::vector<WidgetRow> buildWidgetRows()
{
    std::vector<WidgetRow> rows;
    for (const GlobalRow& row : kGlobalsBefore)
        rows.push_back(makeRow(row, QString::fromLatin1(row.name), QString::fromLatin1(row.parent),
                               QRect(row.x, row.y, row.width, row.height)));
    // kStripOrder sets when a strip is created, not where it stands: the position comes from n
    // alone.
    for (int n : kStripOrder) {
        const QString strip = QStringLiteral("ChannelBack%1").arg(n);
        // Only the class, font and settings of this row are read; its zero geometry is replaced by
        // the rectangle passed below.
        const GlobalRow back{"", WidgetClass::Frame, "Frame", 0, 0, 0, 0, NoFont, kNone};
        rows.push_back(makeRow(back, strip, QStringLiteral("Frame"),
                               QRect(kStripX + kStripPitch * (n - 1), kStripY, kStripWidth, kStripHeight)));
        for (const GlobalRow& child : kStripChildren) {
            QRect geometry(child.x, child.y, child.width, child.height);
            const QString name = stripName(child.name, n);
            // Two strips differ by a pixel.
            if (name == QLatin1String("Decay1"))
                geometry.setWidth(42);
            // Both exceptions are matched by the finished name, so they have to come after
            // stripName(). Decay1 is 42 wide instead of 40 and Mute4 is 29 high instead of 28.
            if (name == QLatin1String("Mute4"))
                geometry.setHeight(29);
            rows.push_back(makeRow(child, name, strip, geometry));
        }
    }
    for (const GlobalRow& row : kGlobalsAfter)
        rows.push_back(makeRow(row, QString::fromLatin1(row.name), QString::fromLatin1(row.parent),
                               QRect(row.x, row.y, row.width, row.height)));
    return rows;
}

// ---- Skins ----

struct SkinEntry
{
    const char* widget;
    const char* property;
    // A list of name[type]=value entries, each closed by a semicolon. The common head is not part
    // of it and is added in retranslateUi().
    const char* entries;
};

// These pieces are macros so that neighbouring string literals join at compile time. A piece has
// to end with a semicolon, or its last entry would run into the next one.
#define AUTO_LED "pixmapAnimation[QString]=png/Zoka/AutomationLED/AutoLEDsmall00.png;"
#define SILVER_DIAL "pixmapAnimation[QString]=png/Zoka/SmallSilverDial/SmallSilverDial0000.png;"
#define SILVER_BACK "pixmapAnimation[QString]=png/Zoka/SmallSilverDial/SmallSilverDialBack.png;pixmapOffset[QPoint]=6 23;"
// The offset argument is a whole entry with its semicolon, or an empty literal when the layer
// needs no text offset, as in the two on layers.
#define COPY_LOOK(image, text, offset)                                                                            \
    "pixmapAnimation[QString]=png/Zoka/" image ";pixmapAlignment[Alignment]=TopCenter;bumpClipMode[int]=1;"   \
    "text[QString]=" text ";" offset "textAlignment[Alignment]=Center;textColor[QColor]=0xffd7d7d7;"         \
    "colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;gradientAngle[int]=90;prerender[bool]=1;"
#define CAPTION(text, colour)                                                                                     \
    "drawMode[RenderMode]=AboveText;text[QString]=" text ";textColor[QColor]=" colour ";prerender[bool]=1;"

// Grouped for reading. skinRows() sorts the rows by widget and layer, so the place of a row here
// decides nothing unless two rows name the same widget and property.
const SkinEntry kGlobalSkins[] = {
    {"Frame", "renderData", "pixmapAnimation[QString]=png/Zoka/ZokaBackground.png;"},
    {"KitLoader", "renderOffData",
     "pixmapAnimation[QString]=png/Zoka/SmallBlackMenuGrey.png;bumpLeft[int]=9;bumpRight[int]=9;"
     "text[QString]=TESTTEST;textOffset[QPoint]=7 0;textAlignment[Alignment]=CenterLeft;"
     "textColor[QColor]=0xffb82d10;"},
    {"KitLoader", "renderOnData",
     "pixmapAnimation[QString]=png/Zoka/SmallBlackMenuGrey.png;bumpLeft[int]=9;bumpRight[int]=9;"
     "textOffset[QPoint]=7 0;textAlignment[Alignment]=CenterLeft;textColor[QColor]=0xffb82d10;"},
    {"PatternDisplayBack", "renderData", "pixmapAnimation[QString]=png/Zoka/MatrixBackground.png;"},
    {"DRSCopy", "renderOffData", COPY_LOOK("CopyButtonOff.png", "COPY", "textOffset[QPoint]=0 -1;")},
    {"DRSCopy", "renderOnData", COPY_LOOK("CopyButtonOn.png", "COPY", "")},
    {"DRSClear", "renderOffData", COPY_LOOK("CopyButtonOff.png", "CLEAR", "textOffset[QPoint]=0 -1;")},
    {"DRSClear", "renderOnData", COPY_LOOK("CopyButtonOn.png", "CLEAR", "")},
    {"PatternNameBack", "renderData",
     "pixmapAnimation[QString]=png/Zoka/PatternNameBack.png;bumpLeft[int]=5;bumpRight[int]=5;"},
    {"PatternDisplay", "render2Data", "pixmapAnimation[QString]=png/Zoka/DrumPatternElements.png;"},
    {"EditMode", "renderData",
     "pixmapAnimation[QString]=png/Zoka/2StateVertSwitch0000.png;pixmapAlignment[Alignment]=CenterRight;"},
    // The strips come here.
    {"Speed", "renderData", "pixmapAnimation[QString]=png/Zoka/3StateVertSwitch0000.png;"},
    {"Speed", "render4Data", AUTO_LED "pixmapOffset[QPoint]=-1 5;pixmapAlignment[Alignment]=TopRight;"},
    {"Triplet", "renderOffData", "pixmapAnimation[QString]=png/Zoka/TripletButtonOff.png;"},
    {"Triplet", "renderOnData", "pixmapAnimation[QString]=png/Zoka/TripletButtonOn.png;"},
    {"Swing", "renderData", SILVER_DIAL},
    {"Swing", "render4Data", AUTO_LED "pixmapOffset[QPoint]=18 -4;pixmapAlignment[Alignment]=BottomCenter;"},
    {"Swing", "render5Data", SILVER_BACK},
    {"Swing", "render6Data",
     "drawMode[RenderMode]=AboveText;text[QString]=SWING;textOffset[QPoint]=-1 40;"
     "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffd7d7d7;prerender[bool]=1;"},
    {"Dynamics", "renderData", SILVER_DIAL},
    {"Dynamics", "render4Data", AUTO_LED "pixmapOffset[QPoint]=22 -4;pixmapAlignment[Alignment]=BottomCenter;"},
    {"Dynamics", "render5Data", SILVER_BACK},
    {"Dynamics", "render6Data",
     "drawMode[RenderMode]=AboveText;text[QString]=DYNAMICS;textOffset[QPoint]=-4 40;"
     "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffd7d7d7;prerender[bool]=1;"},
    {"Volume", "renderData",
     "pixmapAnimation[QString]=png/Zoka/BigSilverDial/BigSilverDial0000.png;pixmapOffset[QPoint]=0 -1;"},
    {"Volume", "render4Data",
     AUTO_LED "pixmapOffset[QPoint]=20 -1;pixmapAlignment[Alignment]=BottomCenter;textOffset[QPoint]=0 -1;"},
    {"Volume", "render5Data",
     "pixmapAnimation[QString]=png/Zoka/BigSilverDial/BigSilverDialBack.png;pixmapOffset[QPoint]=9 29;"
     "textOffset[QPoint]=0 -1;"},
    {"Volume", "render6Data",
     "drawMode[RenderMode]=AboveText;text[QString]=VOLUME;textOffset[QPoint]=-1 49;"
     "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffd7d7d7;prerender[bool]=1;"},
    {"Text", "renderData", CAPTION("START", "0xffe6e6e6")},
    {"Text_2", "renderData", CAPTION("STOP", "0xffe6e6e6")},
    {"Text_3", "renderData", CAPTION("SPEED", "0xffe6e6e6")},
    {"Text_4", "renderData", CAPTION("EDIT MODE", "0xffe6e6e6")},
    {"Text_7", "renderData", CAPTION("DRUM KIT", "0xffd7d7d7")},
    {"Logo", "renderData", "pixmapAnimation[QString]=png/Zoka/ZokaLogo.png;"},
    {"vxPushButton_1", "renderOffData", "pixmapAnimation[QString]=png/Zoka/HiddenButtonOff.png;"},
    {"vxPushButton_1", "renderOnData", "pixmapAnimation[QString]=png/Zoka/HiddenButtonOn.png;"},
    {"Play", "renderOffData", "pixmapAnimation[QString]=png/Zoka/EventKeys/PlayTabUp0000.png;"},
    {"Play", "renderOnData", "pixmapAnimation[QString]=png/Zoka/EventKeys/PlayTabDown0000.png;"},
    {"Stop", "renderOffData", "pixmapAnimation[QString]=png/Zoka/EventKeys/StopTabOff.png;"},
    {"Stop", "renderOnData", "pixmapAnimation[QString]=png/Zoka/EventKeys/StopTabOn.png;"},
    {"TripletAutomation", "render4Data", AUTO_LED "pixmapAlignment[Alignment]=Center;"},
};

#define BLACK_DIAL "pixmapAnimation[QString]=png/Zoka/BlackDial/BlackDial0000.png;"
// Level and Tune share this piece. Decay spells its light out because its offset is 1 -3 in place
// of 0 -3.
#define DIAL_LED AUTO_LED "pixmapOffset[QPoint]=0 -3;pixmapAlignment[Alignment]=BottomRight;"
// Holds the dial's back picture and its caption in one layer. The offset argument belongs to the
// caption, while the picture's own offset of 6 23 is fixed.
#define DIAL_CAPTION(text, offset)                                                                                \
    "pixmapAnimation[QString]=png/Zoka/BlackDial/BlackDialBack.png;pixmapOffset[QPoint]=6 23;"                 \
    "drawMode[RenderMode]=AboveText;text[QString]=" text ";textOffset[QPoint]=" offset ";"                    \
    "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffd7d7d7;prerender[bool]=1;"
// The text argument is a whole entry or an empty literal. With the empty one the layer keeps its
// text position and colour but names no text.
#define LOADER(text)                                                                                              \
    "bumpLeft[int]=9;bumpRight[int]=9;" text "textOffset[QPoint]=-1 0;textAlignment[Alignment]=Center;"        \
    "textColor[QColor]=0xffb82d10;"
// Serves Solo and Mute alike. The offset moves the picture, by -1 0 for Mute and -2 0 for Solo;
// the text offset is the same for both.
#define SOLO_OFF(text, offset)                                                                                    \
    "pixmapAnimation[QString]=png/Zoka/SoloButtonOff.png;pixmapOffset[QPoint]=" offset ";bumpClipMode[int]=1;"  \
    "text[QString]=" text ";textOffset[QPoint]=0 -2;textAlignment[Alignment]=Center;"                           \
    "textColor[QColor]=0xffd1d1d1;colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;gradientAngle[int]=90;" \
    "prerender[bool]=1;"
// Unlike the off look it names no textColor and no colorTL, and its text sits at 0 -1 instead of 0
// -2.
#define SOLO_ON(image, text, offset)                                                                              \
    "pixmapAnimation[QString]=png/Zoka/" image ";pixmapOffset[QPoint]=" offset ";bumpClipMode[int]=1;"          \
    "text[QString]=" text ";textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;colorBR[QColor]=0xff000000;" \
    "gradientAngle[int]=90;prerender[bool]=1;"
// "%a" is the instrument-button off layer's alignment entry, "%t" its text
// offset, "%L" the voice's label.
#define INSTR_LOOK(image, alignment, colour)                                                                      \
    "pixmapAnimation[QString]=png/Zoka/" image ";" alignment "bumpClipMode[int]=1;text[QString]=%L;"            \
    "textOffset[QPoint]=%t;textAlignment[Alignment]=Center;textColor[QColor]=" colour ";"                     \
    "colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;gradientAngle[int]=90;prerender[bool]=1;"

// Voice 1's strip; "%n" the strip number, "%i" the instrument button's.
const SkinEntry kStripSkins[] = {
    {"ChannelBack%n", "renderData", "pixmapAnimation[QString]=png/Zoka/SelectedColumn%n.png;drawIntensity[int]=0;"},
    {"InstrLed%n", "renderData", "pixmapAnimation[QString]=png/Zoka/LEDAnimation/LedAnimation_00.png;"},
    {"Pan%n", "renderData",
     "pixmapAnimation[QString]=png/Zoka/SmallHorFaderHandle.png;pixmapOffset[QPoint]=0 -5;"
     "pixmapAlignment[Alignment]=TopCenter;bumpClipMode[int]=2;"},
    {"Pan%n", "render2Data",
     "drawMode[RenderMode]=AboveText;text[QString]=PAN;textOffset[QPoint]=0 1;"
     "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffd7d7d7;prerender[bool]=1;"},
    {"Pan%n", "render4Data", AUTO_LED "pixmapOffset[QPoint]=34 21;"},
    {"Pan%n", "render8Data", "pixmapAnimation[QString]=png/Zoka/SmallHorFaderBack.png;"},
    {"Level%n", "renderData", BLACK_DIAL},
    {"Level%n", "render4Data", DIAL_LED},
    {"Level%n", "render6Data", DIAL_CAPTION("LEVEL", "1 2")},
    {"Tune%n", "renderData", BLACK_DIAL},
    {"Tune%n", "render4Data", DIAL_LED},
    {"Tune%n", "render6Data", DIAL_CAPTION("TUNE", "1 2")},
    {"Decay%n", "renderData", BLACK_DIAL},
    {"Decay%n", "render4Data", AUTO_LED "pixmapOffset[QPoint]=1 -3;pixmapAlignment[Alignment]=BottomRight;"},
    {"Decay%n", "render6Data", DIAL_CAPTION("DECAY", "0 2")},
    {"Mute%n", "render4Data", AUTO_LED "pixmapOffset[QPoint]=1 0;pixmapAlignment[Alignment]=BottomCenter;"},
    {"Mute%n", "render8Data",
     "pixmapAnimation[QString]=png/Zoka/MuteButtonSolo.png;pixmapOffset[QPoint]=-1 0;text[QString]=M;"
     "textOffset[QPoint]=0 -1;prerender[bool]=1;"},
    {"Mute%n", "renderOffData", SOLO_OFF("M", "-1 0")},
    {"Mute%n", "renderOnData", SOLO_ON("%m", "M", "-1 0")},
    {"Solo%n", "render4Data", AUTO_LED "pixmapAlignment[Alignment]=BottomCenter;"},
    {"Solo%n", "renderOffData", SOLO_OFF("S", "-2 0")},
    {"Solo%n", "renderOnData", SOLO_ON("SoloButtonOn.png", "S", "-2 0")},
    {"Adjuster%n", "renderData",
     "pixmapAnimation[QString]=png/Zoka/Adjusterdial/AdjusterDial0000.png;pixmapOffset[QPoint]=0 -1;"},
    {"InstrLoader%n", "render8Data",
     "pixmapAnimation[QString]=png/Zoka/SmallBlackMenuLightGrey.png;drawIntensity[int]=0;" LOADER(
         "text[QString]=7LETTER;")},
    {"InstrLoader%n", "renderOffData",
     "pixmapAnimation[QString]=png/Zoka/SmallBlackMenu.png;" LOADER("text[QString]=7LETTER;")},
    {"InstrLoader%n", "renderOnData", "pixmapAnimation[QString]=png/Zoka/SmallBlackMenu.png;%o"},
    {"Instr%i", "renderOffData", INSTR_LOOK("BlackButtonOff.png", "%a", "0xffd7d7d7")},
    {"Instr%i", "renderOnData", INSTR_LOOK("BlackButtonOn.png", "pixmapAlignment[Alignment]=TopCenter;", "0xff8c0a0a")},
};

// The strip skin of voice n with the four places where strips differ.
QString stripEntries(const char* pattern, int n)
{
    QString out = QString::fromLatin1(pattern);
    // Layers without a placeholder are the same for each voice and skip the replacements.
    if (!out.contains(QLatin1Char('%')))
        return out;
    // The Kick's off layer is aligned like its on layer.
    out.replace(QLatin1String("%a"), n == 1 ? QStringLiteral("pixmapAlignment[Alignment]=TopCenter;") : QString());
    // The Open Hi-Hat's label sits one pixel further right.
    out.replace(QLatin1String("%t"), n == 6 ? QStringLiteral("0 -2") : QStringLiteral("-1 -2"));
    // The Snare's loader on layer carries the placeholder like its off layer.
    out.replace(QLatin1String("%o"), n == 2 ? QStringLiteral(LOADER("text[QString]=7LETTER;"))
                                            : QStringLiteral(LOADER("")));
    // The Ride's Mute lights with the solo-on image.
    out.replace(QLatin1String("%m"), n == 9 ? QStringLiteral("SoloButtonOn.png") : QStringLiteral("MuteButtonOn.png"));
    // Here "%L" stands for the label, such as "OPEN HH" for voice 6, whereas stripTarget() uses
    // the same mark for the pad letter.
    out.replace(QLatin1String("%L"), QString::fromLatin1(voice(n).label));
    // Voice 7 gets SelectedColumn7.png. None of the texts inserted above contains a percent sign,
    // so no replacement can disturb another and their order does not change the result.
    out.replace(QLatin1String("%n"), QString::number(n));
    return out;
}

// Gives the property's place in layerPropertyOrder(), for example 3 for render4Data and 8 for
// renderOffData. A name that is not listed gets the list's length and so sorts behind the known
// ones.
int propertyRank(const char* property)
{
    const std::vector<const char*>& order = layerPropertyOrder();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (qstrcmp(order[i], property) == 0)
            return int(i);
    return int(order.size());
}

// ---- Targets ----

struct TargetEntry
{
    const char* widget;
    // One or more paths, separated by "|". For kTexts the same field carries the widget's text
    // instead.
    const char* target;
};

// Triplet and TripletAutomation name the same path: the button has no automation skin of its own,
// and the small frame over its corner carries that skin.
const TargetEntry kGlobalTargets[] = {
    {"KitLoader", "./ZokaController/OpenLoadMenu|./patch/syn/user:1315"},
    {"PatternName", "patch/seq/user:ptch"},
    {"PatternDisplay", "./patch/seq/user:pdch|./patch/seq/user:cech"},
    {"Pads", "patch/seq/user:ptch|./patch/seq/user:cech"},
    {"Speed", "./patch/seq/Speed"},
    {"Triplet", "./patch/seq/Triplets"},
    {"Swing", "./patch/seq/GrooveDepth"},
    {"Dynamics", "./patch/seq/Dynamics"},
    {"Volume", "./patch/Level"},
    {"RenameKit", "./ZokaController/RenameKit"},
    {"vxPushButton_1", "./ZokaController/TurnOnGodMode"},
    {"Play", "./ZokaController/PlaySequencer|./patch/seq/Play|./patch/seq/user:69"},
    {"Stop", "./ZokaController/StopSequencer|./patch/seq/Stop|./patch/seq/user:54"},
    {"TripletAutomation", "./patch/seq/Triplets"},
};

// "%n" the strip number, "%L" the pad letter, "%v" the instrument-name
// value, "%t" the trigger value.
const TargetEntry kStripTargets[] = {
    {"InstrLed%n", "./patch/seq/user:%t"},
    {"Pan%n", "./patch/syn/%L_Pan"},
    {"Level%n", "./patch/syn/%L_Level"},
    {"Tune%n", "./patch/syn/%L1_Pitch"},
    {"Decay%n", "./patch/syn/%L_Length"},
    {"Mute%n", "./patch/seq/Mute%n|./patch/seq/user:56"},
    {"Solo%n", "./patch/seq/Solo%n"},
    {"Adjuster%n", "./patch/syn/%L_FX1p1"},
    {"InstrLoader%n", "./ZokaController/OpenLoadMenu|./patch/syn/user:%v"},
};

// For strip 3, whose pad letter is C, "./patch/syn/%L1_Pitch" becomes "./patch/syn/C1_Pitch" and
// "./patch/seq/Mute%n" becomes "./patch/seq/Mute3".
QString stripTarget(const char* pattern, int n)
{
    const Voice& v = voice(n);
    return QString::fromLatin1(pattern)
        .replace(QLatin1String("%n"), QString::number(n))
        .replace(QLatin1String("%L"), QString(QLatin1Char(v.padLetter)))
        .replace(QLatin1String("%v"), QString::number(v.nameValue))
        .replace(QLatin1String("%t"), QString::number(v.triggerValue));
}

// ---- Texts ----

const TargetEntry kTexts[] = {
    {"PatternLabel", "PATTERN"},   {"KickLabel", "KICK"},        {"SnareLabel", "SNARE"},
    {"RimLabel", "RIM"},           {"ClapLabel", "CLAP"},        {"ClHHLabel", "CLOSED HH"},
    {"OpHHLabel", "OPEN HH"},      {"HiTomLabel", "HI TOM"},     {"LoTomLabel", "LOW TOM"},
    {"RideLabel", "RIDE"},         {"CrashLabel", "CRASH"},      {"PatternName", "1 - C3"},
    {"PatSelLabel", "PAT SEL"},    {"PatEditLabel", "PAT EDIT"}, {"X2Label", "X 2"},
    {"X1Label", "X 1"},            {"X12Label", "X 1/2"},
};

// The row's index is the voice number minus one. The letters run from A to J, the first number
// grows by 15 from row to row and the second by one, which helps to spot a slip when a row is
// edited.
const Voice kVoices[kVoiceCount] = {
    {"KICK", 'A', 1304, 57},   {"SNARE", 'B', 1319, 58},  {"RIM", 'C', 1334, 59},    {"CLAP", 'D', 1349, 60},
    {"CL HH", 'E', 1364, 61},  {"OPEN HH", 'F', 1379, 62}, {"HI TOM", 'G', 1394, 63}, {"LOW TOM", 'H', 1409, 64},
    {"RIDE", 'I', 1424, 65},   {"CRASH", 'J', 1439, 66},
};

// Orders rows of any kind by the creation order of their widgets (stable).
// Stable sort by an int key worked out once per row, not at every comparison.
template <class Row, class Key>
void stableSortByKey(std::vector<Row>& rows, Key key)
{
    // The key is paired with the row's old index, so that sorting moves small pairs and not whole
    // rows.
    std::vector<std::pair<int, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys.emplace_back(key(rows[i]), i);
    // Compares the keys alone; with equal keys std::stable_sort keeps the old order. skinRows()
    // builds on this when it sorts twice.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in keys, so no row is moved from twice. The swap then replaces the
    // emptied rows.
    for (const auto& entry : keys)
        sorted.push_back(std::move(rows[entry.second]));
    rows.swap(sorted);
}

// Sorts rows by the place of their widget in widgetRows(). A row naming an unknown widget gets -1
// and lands in front, where retranslateUi() would wait for it and hand out no later row of that
// list. New table rows must therefore use names from the widget tables.
template <class Row>
void sortByCreation(std::vector<Row>& rows)
{
    QHash<QString, int> position;
    const std::vector<WidgetRow>& widgets = widgetRows();
    for (std::size_t i = 0; i < widgets.size(); ++i)
        position.insert(widgets[i].name, int(i));
    stableSortByKey(rows, [&position](const Row& row) { return position.value(row.widget, -1); });
}

// The parent owns the widget through Qt's object tree. setupUi() uses the result at once, so a
// class that appears in the tables needs a case here.
QWidget* createWidget(WidgetClass widgetClass, QWidget* parent)
{
    switch (widgetClass) {
    case WidgetClass::Frame:
        return new vxFrame(parent);
    case WidgetClass::PushButton:
        return new vxPushButton(parent);
    case WidgetClass::MultiStateButton:
        return new vxMultiStateButton(parent);
    case WidgetClass::Poti:
        return new vxPoti(parent);
    case WidgetClass::Fader:
        return new vxFader(parent);
    case WidgetClass::SimpleRadioButton:
        return new vxSimpleRadioButton(parent);
    case WidgetClass::FlipBookAnimation:
        return new vxFlipBookAnimation(parent);
    case WidgetClass::Label:
        return new QLabel(parent);
    case WidgetClass::Pads:
        return new ZokaPads(parent);
    case WidgetClass::PatternDisplay:
        return new ZokaPatternDisplay(parent);
    case WidgetClass::PatternName:
        return new ZokaPatternName(parent);
    }
    return nullptr;
}

void applyProperty(QWidget* widget, const FormProperty& property)
{
    if (qstrcmp(property.first, "sizePolicy") == 0) {
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        // A new policy starts without the height-for-width flag, so the flag is carried over from
        // the widget's current policy.
        policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
        widget->setSizePolicy(policy);
        return;
    }
    // For a name the widget does not declare, Qt stores a dynamic property without a warning, so a
    // misspelt name in the tables shows up only as a missing effect.
    widget->setProperty(property.first, property.second);
}

void setBrush(QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role, const QBrush& brush)
{
    palette.setBrush(group, role, brush);
}

// One palette for two uses. The kit menu has red Text and ButtonText in all three groups; the name
// field turns them black when disabled and has a Base brush made from an empty pixmap.
QPalette menuPalette(bool nameField)
{
    QPalette palette;
    const QBrush white(QColor(255, 255, 255), Qt::SolidPattern);
    const QBrush black(QColor(0, 0, 0), Qt::SolidPattern);
    const QBrush red(QColor(182, 37, 8), Qt::SolidPattern);
    // The braces make this an object; with round brackets C++ would read the line as a function
    // declaration.
    const QBrush texture{QPixmap()};
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        setBrush(palette, group, QPalette::WindowText, disabled ? black : white);
        for (QPalette::ColorRole role : {QPalette::Button, QPalette::Light, QPalette::Midlight, QPalette::Dark,
                                         QPalette::Mid, QPalette::Base, QPalette::Window, QPalette::Shadow,
                                         QPalette::AlternateBase})
            setBrush(palette, group, role, black);
        // Has to follow the loop, which has just set Base to black.
        if (nameField)
            setBrush(palette, group, QPalette::Base, texture);
        setBrush(palette, group, QPalette::Text, nameField && disabled ? black : red);
        setBrush(palette, group, QPalette::BrightText, red);
        setBrush(palette, group, QPalette::ButtonText, nameField && disabled ? black : red);
    }
    return palette;
}

} // namespace

// Built on the first call and unchanged afterwards, so the reference may be kept. Building it must
// not call the three sorted lists, because they depend on this one.
const std::vector<WidgetRow>& widgetRows()
{
    static const std::vector<WidgetRow> rows = buildWidgetRows();
    return rows;
}

const std::vector<SkinRow>& skinRows()
{
    static const std::vector<SkinRow> rows = [] {
        std::vector<SkinRow> out;
        for (const SkinEntry& entry : kGlobalSkins)
            out.push_back({QString::fromLatin1(entry.widget), entry.property, QString::fromLatin1(entry.entries)});
        for (int n = 1; n <= kVoiceCount; ++n)
            for (const SkinEntry& entry : kStripSkins)
                out.push_back({stripName(entry.widget, n), entry.property, stripEntries(entry.entries, n)});
        // The less important key comes first. The second sort is stable and keeps this order
        // within a widget, so Mute3 ends with render4Data, render8Data, renderOffData and
        // renderOnData in a row.
        stableSortByKey(out, [](const SkinRow& row) { return propertyRank(row.property); });
        sortByCreation(out);
        return out;
    }();
    return rows;
}

// A widget has one row at most here, with several paths joined in one string, because
// retranslateUi() writes a single "target" property and a second row would set it again.
const std::vector<TargetRow>& targetRows()
{
    static const std::vector<TargetRow> rows = [] {
        std::vector<TargetRow> out;
        for (const TargetEntry& entry : kGlobalTargets)
            out.push_back({QString::fromLatin1(entry.widget), QString::fromLatin1(entry.target)});
        for (int n = 1; n <= kVoiceCount; ++n)
            for (const TargetEntry& entry : kStripTargets)
                out.push_back({stripName(entry.widget, n), stripTarget(entry.target, n)});
        sortByCreation(out);
        return out;
    }();
    return rows;
}

// Only the source texts are kept here; translation happens in retranslateUi(), so this list does
// not depend on the language.
const std::vector<TextRow>& textRows()
{
    static const std::vector<TextRow> rows = [] {
        std::vector<TextRow> out;
        for (const TargetEntry& entry : kTexts)
            out.push_back({QString::fromLatin1(entry.widget), QString::fromLatin1(entry.target)});
        sortByCreation(out);
        return out;
    }();
    return rows;
}

// Numbers count from 1. Values outside the range are clamped, so 0 gives the first voice and
// anything above kVoiceCount the last.
const Voice& voice(int number)
{
    return kVoices[std::clamp(number, 1, kVoiceCount) - 1];
}

// The order in which a widget's layers are set. propertyRank() uses the positions, so a new layer
// property belongs here too; otherwise it ends up behind the on layer.
const std::vector<const char*>& layerPropertyOrder()
{
    static const std::vector<const char*> order = {"renderData",  "render2Data", "render3Data",   "render4Data",
                                                   "render5Data", "render6Data", "render7Data",   "render8Data",
                                                   "renderOffData", "renderOnData"};
    return order;
}

// The static makes the body run once however often this is called. The resources are registered
// before the fonts are loaded by their resource paths.
void registerFormFonts()
{
    static const bool registered = [] {
        registerArtResources();
        QFontDatabase::addApplicationFont(QString::fromLatin1(kPixelFontResource));
        QFontDatabase::addApplicationFont(QString::fromLatin1(kCondensedFontResource));
        return true;
    }();
    (void)registered;
}

// Names the fonts by family and does not load them, so registerFormFonts() has to have run or Qt
// picks a substitute. An unknown number gives the default font.
QFont formFont(int font)
{
    const QString condensed = QString::fromLatin1(kCondensedFontFamily);
    const QString pixel = QString::fromLatin1(kPixelFontFamily);
    QFont out;
    switch (font) {
    case F0:
        out.setFamily(condensed);
        out.setPointSize(9);
        break;
    case F1:
        out.setFamily(pixel);
        out.setPointSize(12);
        out.setKerning(false);
        // Without antialiasing the pixel font keeps its hard edges.
        out.setStyleStrategy(QFont::NoAntialias);
        break;
    case F2:
        out.setFamily(condensed);
        out.setPointSize(7);
        break;
    case F3:
        out.setFamily(pixel);
        out.setPointSize(6);
        out.setKerning(false);
        out.setStyleStrategy(QFont::NoAntialias);
        break;
    // Same family and size as F3, but with kerning and smoothing left as they are.
    case F4:
        out.setFamily(pixel);
        out.setPointSize(6);
        break;
    // Sets no family, so Qt fills it in from the parent's font; for the Text frames that is the
    // condensed family Frame has through F0.
    case F5:
        out.setPointSize(10);
        out.setKerning(false);
        break;
    default:
        break;
    }
    return out;
}

QPalette formPalette(int palette)
{
    switch (palette) {
    case LabelPalette: {
        QPalette out;
        const QBrush grey(QColor(215, 215, 215), Qt::SolidPattern);
        // The disabled group is left unset and stays as Qt provides it.
        out.setBrush(QPalette::Active, QPalette::WindowText, grey);
        out.setBrush(QPalette::Inactive, QPalette::WindowText, grey);
        return out;
    }
    case MenuPalette:
        return menuPalette(false);
    case NamePalette:
        return menuPalette(true);
    default:
        return QPalette();
    }
}

} // namespace mainpage

// Creates a full set of widgets on each call, so it must run once per page;
// MainPage::buildWidgets() guards this with m_built. Texts and skins come last, when the whole
// tree stands.
void Ui_MainPage::setupUi(QWidget* page)
{
    using namespace mainpage;
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("MainPage"));
    page->resize(kPageWidth, kPageHeight);

    QHash<QString, QWidget*> byName;
    // Keeps the creation order for retranslateUi(); a QHash such as byName has no fixed order.
    m_widgets.clear();
    for (const WidgetRow& row : widgetRows()) {
        QWidget* parent = row.parent.isEmpty() ? page : byName.value(row.parent);
        QWidget* widget = createWidget(row.widgetClass, parent);
        // More than a label: retranslateUi() finds a widget's rows by this name, and MainPage
        // reads the voice index and the picture paths from it.
        widget->setObjectName(row.name);
        widget->setGeometry(row.geometry);
        if (row.font != NoFont)
            widget->setFont(formFont(row.font));
        if (row.palette != NoPalette)
            widget->setPalette(formPalette(row.palette));
        for (const FormProperty& property : row.properties)
            applyProperty(widget, property);
        byName.insert(row.name, widget);
        m_widgets.push_back(widget);
    }

// Each member has the name of its row. The cast is not checked at run time, so the type in
// ZOKA_MAIN_PAGE_WIDGETS has to match the class in the row; a name without a row leaves the member
// null.
#define ZOKA_MAIN_PAGE_ASSIGN(type, name) name = static_cast<type*>(byName.value(QStringLiteral(#name)));
    ZOKA_MAIN_PAGE_WIDGETS(ZOKA_MAIN_PAGE_ASSIGN)
#undef ZOKA_MAIN_PAGE_ASSIGN

    retranslateUi(page);
    // Qt matches slots named on_, then an object name, then a signal, so the widgets need their
    // names by now.
    QMetaObject::connectSlotsByName(page);
}

void Ui_MainPage::retranslateUi(QWidget*)
{
    using namespace mainpage;
    // Rows are in creation order, so one pass over each list follows the
    // widgets.
    const std::vector<SkinRow>& skins = skinRows();
    const std::vector<TargetRow>& targets = targetRows();
    const std::vector<TextRow>& texts = textRows();
    // These three iterators move forward only. A widget without rows, such as Pads in the skins,
    // leaves its iterator where it is, waiting for the next widget that matches.
    auto skin = skins.begin();
    auto target = targets.begin();
    auto text = texts.begin();
    const QString head = QString::fromLatin1(kRenderDataHead);
    for (QWidget* widget : m_widgets) {
        const QString name = widget->objectName();
        for (; text != texts.end() && text->widget == name; ++text) {
            // Without a translation Qt returns the source text.
            const QString translated = QCoreApplication::translate("MainPage", text->text.toUtf8().constData());
            if (auto* label = qobject_cast<QLabel*>(widget))
                label->setText(translated);
            else if (auto* field = qobject_cast<QLineEdit*>(widget))
                field->setText(translated);
        }
        // Sets one property per layer, in the order given by layerPropertyOrder().
        for (; skin != skins.end() && skin->widget == name; ++skin)
            widget->setProperty(skin->property, head + skin->entries);
        for (; target != targets.end() && target->widget == name; ++target)
            widget->setProperty("target", target->target);
    }
}
