// The main page's form: the widget tree against the tables, and the skins
// and texts retranslateUi gives.
#include "MainPageFixture.h"

#include "gui/RenderData.h"
#include "gui/vxFrame.h"
#include "gui/vxPushButton.h"
#include "product/editor/MainPage.h"
#include "product/editor/MainPageForm.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

using namespace mainpage;
using mainpagetest::PageFixture;

namespace {

// Checks the built page against the form's tables and against figures written out by hand, so a
// wrong table row is not confirmed only by itself. Each test gets its own page from the fixture
// and finds widgets by object name, which works because the first test proves those names unique.
// Where the page's logic changes what the form set up, a test runs setupUi on a bare QWidget and
// looks at that form instead. Stacking is read from the order of a parent's children, and drawn
// images are judged by their size and their count of inked pixels.
struct MainPageForm : ::testing::Test, PageFixture
{
    MainPageForm() : page(makePage()) {}

    QWidget* widget(const QString& name) const
    {
        // findChild searches only below the page, so the page's own name needs its own answer. An
        // unknown name gives null, which the tests also use to show that a widget does not exist.
        return name == page->objectName() ? page : page->findChild<QWidget*>(name);
    }
    // Position among the parent's children: later ones lie above.
    int stackIndex(const char* name) const
    {
        // The index counts within one parent, so two results can be compared only when the widgets
        // are siblings. A name that is not found gives -1, below any real position.
        QWidget* w = widget(QString::fromLatin1(name));
        return w ? w->parentWidget()->children().indexOf(w) : -1;
    }

    MainPage* page;
};

// Gives the class name that moc records for each kind of table row, for comparison with
// metaObject()->className(). That comparison tells a subclass from its base, which a cast would
// not.
const char* className(WidgetClass widgetClass)
{
    switch (widgetClass) {
    case WidgetClass::Frame: return "vxFrame";
    case WidgetClass::PushButton: return "vxPushButton";
    case WidgetClass::MultiStateButton: return "vxMultiStateButton";
    case WidgetClass::Poti: return "vxPoti";
    case WidgetClass::Fader: return "vxFader";
    case WidgetClass::SimpleRadioButton: return "vxSimpleRadioButton";
    case WidgetClass::FlipBookAnimation: return "vxFlipBookAnimation";
    case WidgetClass::Label: return "QLabel";
    case WidgetClass::Pads: return "ZokaPads";
    case WidgetClass::PatternDisplay: return "ZokaPatternDisplay";
    case WidgetClass::PatternName: return "ZokaPatternName";
    }
    // Reached only by a value outside the cases above; the empty string matches no widget's class,
    // so the comparison fails.
    return "";
}

// Pixels with any ink.
int inkOf(const QImage& image)
{
    int ink = 0;
    // With a fixed 32-bit format the alpha test below means the same for any source image. An
    // image stored without alpha becomes fully opaque and counts all its pixels, while a null
    // image has no rows and gives 0.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            ink += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
    return ink;
}

// A layer description as the toolkit reads it back.
QString parsed(const QString& description)
{
    // Reading a text and writing it out again puts it in the toolkit's own form. A table text can
    // then be compared with a widget's property even if the two are written differently.
    RenderData layer;
    layer.fromString(description, true);
    return layer.toString();
}

} // namespace

// Walks the table and the created widgets side by side: row i must describe widget i. The name,
// class, parent, geometry, stacking, font, palette and properties are compared for each pair.
TEST_F(MainPageForm, TreeFollowsTheWidgetTable)
{
    const std::vector<WidgetRow>& rows = widgetRows();
    ASSERT_EQ(rows.size(), 152u);
    const std::vector<QWidget*>& made = page->formWidgets();
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(made.size(), rows.size());
    // Collects the names so that duplicates show up: two rows with the same name would leave fewer
    // than 152 entries after the loop.
    QSet<QString> names;
    std::map<QWidget*, int> lastChild; // creation order among siblings
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WidgetRow& row = rows[i];
        SCOPED_TRACE(row.name.toStdString());
        names.insert(row.name);
        QWidget* w = made[i];
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), row.name);
        EXPECT_STREQ(w->metaObject()->className(), className(row.widgetClass));
        // An empty parent name in a row means the page itself.
        EXPECT_EQ(w->parentWidget(), row.parent.isEmpty() ? page : widget(row.parent));
        EXPECT_EQ(w->geometry(), row.geometry);
        // Siblings stack in creation order.
        const int index = w->parentWidget()->children().indexOf(w);
        // Holds the index of the last sibling seen under each parent. Only the order is checked,
        // not consecutive numbers, since a parent may have other children between two rows. The
        // first row under a parent has nothing to compare with.
        auto last = lastChild.find(w->parentWidget());
        if (last != lastChild.end()) {
            EXPECT_GT(index, last->second);
        }
        lastChild[w->parentWidget()] = index;
        // A row with NoFont is not checked here, since the table then makes no statement about the
        // widget's font.
        if (row.font != NoFont) {
            const QFont expected = formFont(row.font);
            const QFont font = w->font();
            EXPECT_EQ(font.pointSize(), expected.pointSize());
            EXPECT_EQ(font.kerning(), expected.kerning());
            EXPECT_EQ(font.styleStrategy(), expected.styleStrategy());
            // F5 keeps the family of Frame.
            EXPECT_EQ(font.family(), row.font == F5 ? formFont(F0).family() : expected.family());
        }
        if (row.palette != NoPalette) {
            const QPalette expected = formPalette(row.palette);
            // All three colour groups are compared because a palette can differ between them;
            // KitLoader's disabled text colour, for one, is checked separately further down. Only
            // the colours are compared here, not the brush styles.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                for (int role = 0; role < QPalette::NColorRoles; ++role)
                    EXPECT_EQ(w->palette().brush(group, QPalette::ColorRole(role)).color(),
                              expected.brush(group, QPalette::ColorRole(role)).color())
                        << group << " " << role;
        }
        for (const FormProperty& property : row.properties) {
            // The size policy is left out of this generic comparison; the test of fonts and
            // palettes checks it on PatternName through the widget's own getters.
            if (qstrcmp(property.first, "sizePolicy") == 0)
                continue;
            EXPECT_EQ(w->property(property.first), property.second) << property.first;
        }
    }
    // 152 rows and 152 different names mean that no name occurs twice. The lookup by name in the
    // other tests depends on this, because findChild returns just one match.
    EXPECT_EQ(names.size(), 152);
    // Every widget of the page is one of the form's (the pads' own children
    // aside).
    for (QWidget* w : page->findChildren<QWidget*>())
        if (!page->Pads->isAncestorOf(w)) {
            EXPECT_TRUE(names.contains(w->objectName())) << w->objectName().toStdString();
        }
    // The form's pointers are named like their widgets and declared in
    // creation order.
    std::vector<std::pair<const char*, QWidget*>> members;
// The list macro calls MEMBER once for each widget. #name turns the member's name into text and
// page->name reads the pointer, so a widget added to the list is checked here without further
// code. The type argument is not needed.
#define MEMBER(type, name) members.emplace_back(#name, page->name);
    ZOKA_MAIN_PAGE_WIDGETS(MEMBER)
#undef MEMBER
    ASSERT_EQ(members.size(), made.size());
    // Position i must agree in three ways: the member points to the widget created i-th, and that
    // widget bears the member's name. Reordering the macro list without the table, or the other
    // way round, fails here.
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(members[i].second, made[i]) << members[i].first;
        EXPECT_EQ(made[i]->objectName(), QString::fromLatin1(members[i].first));
    }
}

// Pins the layout with figures of its own rather than the table's: the page size, the ten strips
// and their contents, and which widget lies above which.
TEST_F(MainPageForm, PageAndStripsAsTheLayoutSays)
{
    EXPECT_EQ(page->objectName(), QStringLiteral("MainPage"));
    EXPECT_EQ(page->size(), QSize(860, 364));
    EXPECT_EQ(page->Frame->geometry(), QRect(0, 0, 860, 364));
    // A page that has a name keeps it.
    QWidget named;
    named.setObjectName(QStringLiteral("Other"));
    Ui_MainPage form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("Other"));

    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        QWidget* strip = widget(QStringLiteral("ChannelBack%1").arg(n));
        ASSERT_NE(strip, nullptr);
        // The strips are 56 wide and start every 57 pixels, which leaves a gap of one. Strip 3
        // starts at 273 + 57 * 2 = 387, and strip 10 at 786 ends at 842, inside the page's 860.
        EXPECT_EQ(strip->geometry(), QRect(273 + 57 * (n - 1), 1, 56, 293));
        EXPECT_EQ(strip->parentWidget(), page->Frame);
        // Instrument buttons count from 0, everything else from 1.
        QWidget* instrument = widget(QStringLiteral("Instr%1").arg(n - 1));
        // Stops the test before the pointer is used in the next line.
        ASSERT_NE(instrument, nullptr);
        EXPECT_EQ(instrument->parentWidget(), strip);
        EXPECT_EQ(widget(QStringLiteral("InstrLoader%1").arg(n))->parentWidget(), strip);
        // Decay1 is two pixels wider than the other Decay knobs and Mute4 one pixel higher than
        // the other Mute buttons. The drawn images must have the same sizes, as the last test
        // checks for both.
        EXPECT_EQ(widget(QStringLiteral("Decay%1").arg(n))->width(), n == 1 ? 42 : 40);
        EXPECT_EQ(widget(QStringLiteral("Mute%1").arg(n))->height(), n == 4 ? 29 : 28);
        // In every strip: Adjuster over Solo and Mute, Pan over Level, the
        // light over Pan.
        const QString s = QString::number(n);
        // Adds the strip's number to a base name, so "Pan" in strip 3 looks up Pan3. The temporary
        // byte array lives until stackIndex has returned, so the pointer into it stays valid for
        // the call.
        auto at = [&](const char* base) { return stackIndex((QString::fromLatin1(base) + s).toLatin1().constData()); };
        EXPECT_GT(at("Adjuster"), at("Solo"));
        EXPECT_GT(at("Adjuster"), at("Mute"));
        EXPECT_GT(at("Pan"), at("Level"));
        EXPECT_GT(at("InstrLed"), at("Pan"));
    }
    // Spells out the shift between the two ways of counting on one member, and the next two lines
    // check the ends: the buttons stop at Instr9 and the loaders begin at InstrLoader1.
    EXPECT_EQ(page->Instr4->parentWidget(), page->ChannelBack5);
    EXPECT_EQ(widget(QStringLiteral("Instr10")), nullptr);
    EXPECT_EQ(widget(QStringLiteral("InstrLoader0")), nullptr);

    // The strips lie between Pads and Speed in the voice order
    // 1, 3, 4, 6, 7, 5, 9, 8, 2, 10.
    int previous = stackIndex("Pads");
    // Each strip must lie above the one before it in this list, starting from Pads. The order is
    // not that of the positions on screen: strip 2 sits at x = 330 but comes after strip 8.
    for (int n : {1, 3, 4, 6, 7, 5, 9, 8, 2, 10}) {
        const int index = stackIndex(QStringLiteral("ChannelBack%1").arg(n).toLatin1().constData());
        EXPECT_GT(index, previous) << n;
        previous = index;
    }
    // After the loop, previous holds the index of ChannelBack10, the topmost strip.
    EXPECT_GT(stackIndex("Speed"), previous);

    // In each pair the first widget must lie above the second. Pairs can chain: Stop lies over
    // Play and Play over Text. Both names of a pair must be siblings for the indices to be
    // comparable.
    const std::pair<const char*, const char*> above[] = {
        {"Volume", "PatternDisplayBack"}, {"TripletAutomation", "Triplet"}, {"Stop", "Play"},
        {"Play", "Text"},                 {"Stop", "Text_2"},               {"DRSClear", "DRSCopy"},
        {"PatternDisplay", "DRSCopy"},    {"PatternDisplay", "DRSClear"},   {"PatternNameBack", "PatternLabel"},
        {"SnareLabel", "KickLabel"},      {"CrashLabel", "RideLabel"},      {"X1Label", "X2Label"},
        {"X12Label", "X1Label"},
    };
    for (const auto& pair : above)
        EXPECT_GT(stackIndex(pair.first), stackIndex(pair.second)) << pair.first << " over " << pair.second;
}

// Checks single values as written figures, so a mistake made in formFont, formPalette or the
// property rows, which the table comparison would share, still shows.
TEST_F(MainPageForm, FontsPalettesAndToolkitProperties)
{
    // The condensed family the fonts name is the one the resources ship.
    EXPECT_EQ(QFontInfo(page->KickLabel->font()).family(), QStringLiteral("Bebas Neue"));
    EXPECT_EQ(page->Frame->font().pointSize(), 9);
    EXPECT_EQ(page->DRSCopy->font().pointSize(), 7);
    EXPECT_EQ(page->X12Label->font().pointSize(), 7);
    // The loaders use another family than the labels. KitLoader has it at 12 points, without
    // kerning and without smoothing, while InstrLoader7 has 6 points and keeps its kerning.
    EXPECT_EQ(page->KitLoader->font().family(), QStringLiteral("ZokaPixel"));
    EXPECT_EQ(page->KitLoader->font().pointSize(), 12);
    EXPECT_FALSE(page->KitLoader->font().kerning());
    EXPECT_EQ(page->KitLoader->font().styleStrategy(), QFont::NoAntialias);
    EXPECT_EQ(page->InstrLoader7->font().pointSize(), 6);
    EXPECT_TRUE(page->InstrLoader7->font().kerning());
    EXPECT_EQ(page->Text_4->font().pointSize(), 10);
    EXPECT_EQ(page->Text_4->font().family(), QStringLiteral("Bebas Neue"));
    EXPECT_FALSE(page->Text_4->font().kerning());

    EXPECT_EQ(page->RideLabel->palette().color(QPalette::Active, QPalette::WindowText), QColor(215, 215, 215));
    EXPECT_EQ(page->KitLoader->palette().color(QPalette::Active, QPalette::ButtonText), QColor(182, 37, 8));
    // The disabled group is read separately from the active one, because a widget switched off
    // takes its colours from there.
    EXPECT_EQ(page->KitLoader->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(page->PatternName->palette().color(QPalette::Disabled, QPalette::Text), QColor(0, 0, 0));
    EXPECT_EQ(page->PatternName->palette().color(QPalette::Disabled, QPalette::BrightText), QColor(182, 37, 8));
    // An empty texture: the field's base is not painted.
    EXPECT_NE(page->PatternName->palette().brush(QPalette::Inactive, QPalette::Base).style(), Qt::SolidPattern);

    // One strip stands for all ten here, next to the controls outside the strips. Layer 4 is also
    // where Volume's skin row names its AutoLEDsmall picture, so the number and the render4Data
    // rows belong together.
    for (const char* name : {"Solo3", "Mute3", "Level3", "Tune3", "Decay3", "Pan3", "Speed", "Triplet", "Swing",
                             "Dynamics", "Volume", "TripletAutomation"})
        EXPECT_EQ(widget(QString::fromLatin1(name))->property("automationLayer").toInt(), 4) << name;
    EXPECT_EQ(page->Adjuster3->property("automationLayer").toInt(), 0);
    for (const char* name : {"DRSCopy", "DRSClear", "Solo9", "Mute1", "Instr0"})
        EXPECT_TRUE(widget(QString::fromLatin1(name))->property("drawHoverBeforeDown").toBool()) << name;
    for (const char* name : {"Solo9", "Mute1", "Instr0", "Triplet"})
        EXPECT_TRUE(widget(QString::fromLatin1(name))->property("checkable").toBool()) << name;
    // The loaders are vxPushButton widgets like Solo, Mute and the instrument buttons, but they
    // must not stay down when clicked.
    EXPECT_FALSE(page->InstrLoader1->property("checkable").toBool());
    EXPECT_TRUE(page->Pan7->property("horizontal").toBool());
    EXPECT_EQ(page->Pan7->property("coronaLayer").toInt(), 2);
    EXPECT_EQ(page->Pan7->property("beginHandleOffset").toInt(), 7);
    EXPECT_EQ(page->Pan7->property("endHandleOffset").toInt(), 9);
    EXPECT_FALSE(page->EditMode->property("horizontal").toBool());
    EXPECT_FALSE(page->EditMode->property("inverted").toBool());
    // Speed and EditMode are both not horizontal but differ in direction: only Speed is inverted.
    EXPECT_FALSE(page->Speed->property("horizontal").toBool());
    EXPECT_TRUE(page->Speed->property("inverted").toBool());
    EXPECT_EQ(page->InstrLed10->property("duration").toInt(), 300);
    EXPECT_TRUE(page->PatternName->isReadOnly());
    EXPECT_EQ(page->PatternName->alignment(), Qt::AlignCenter);
    EXPECT_EQ(page->PatternName->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(page->PatternName->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

// Compares each skin row with the property it was written to, then pins the number of rows and the
// text of a few of them.
TEST_F(MainPageForm, EveryLayerDescriptionIsTheTables)
{
    // The rows hold only the entries that follow this common beginning, so it must be put in front
    // before the toolkit can read them as a full description.
    const QString head = QString::fromLatin1(kRenderDataHead);
    // The form alone, before the page's logic raises any intensity.
    QWidget bare;
    Ui_MainPage form;
    form.setupUi(&bare);
    // Skin rows name their widget by text and need not follow the order of creation, hence the
    // lookup by name. A name the form did not create gives null and stops the test.
    QHash<QString, QWidget*> made;
    for (QWidget* w : form.formWidgets())
        made.insert(w->objectName(), w);
    std::size_t count = 0;
    for (const SkinRow& row : skinRows()) {
        QWidget* w = made.value(row.widget);
        ASSERT_NE(w, nullptr) << row.widget.toStdString();
        // Both sides have gone through the toolkit's own writer. They are turned into std::string
        // so that a failure prints readable text.
        EXPECT_EQ(w->property(row.property).toString().toStdString(), parsed(head + row.entries).toStdString())
            << row.widget.toStdString() << " " << row.property;
        ++count;
    }
    // Widgets without a row for a layer keep the toolkit's empty layer.
    vxFrame plain;
    EXPECT_EQ(form.Text->property("render2Data").toString(), plain.property("render2Data").toString());
    EXPECT_EQ(form.RenameKit->property("renderData").toString(), plain.property("renderData").toString());
    // 4 + 36 + 280 makes 320 rows. A row that is lost or added changes the sum, which the loop
    // alone would not notice.
    EXPECT_EQ(count, 4u + 36u + 10u * 28u);
    // The rows are the Part's texts; a few written out in full.
    auto entries = [](const char* widget, const char* property) {
        for (const SkinRow& row : skinRows())
            if (row.widget == QLatin1String(widget) && qstrcmp(row.property, property) == 0)
                return row.entries;
        return QString();
    };
    EXPECT_EQ(entries("Instr0", "renderOffData"),
              "pixmapAnimation[QString]=png/Zoka/BlackButtonOff.png;pixmapAlignment[Alignment]=TopCenter;"
              "bumpClipMode[int]=1;text[QString]=KICK;textOffset[QPoint]=-1 -2;textAlignment[Alignment]=Center;"
              "textColor[QColor]=0xffd7d7d7;colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;"
              "gradientAngle[int]=90;prerender[bool]=1;");
    // Unlike Instr0 above, this row has no pixmapAlignment entry. The rows differ in such details
    // from button to button, so one cannot be derived from another.
    EXPECT_EQ(entries("Instr1", "renderOffData"),
              "pixmapAnimation[QString]=png/Zoka/BlackButtonOff.png;"
              "bumpClipMode[int]=1;text[QString]=SNARE;textOffset[QPoint]=-1 -2;textAlignment[Alignment]=Center;"
              "textColor[QColor]=0xffd7d7d7;colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;"
              "gradientAngle[int]=90;prerender[bool]=1;");
    // The lit look has its own picture and the text colour 0xff8c0a0a in place of 0xffd7d7d7.
    EXPECT_EQ(entries("Instr5", "renderOnData"),
              "pixmapAnimation[QString]=png/Zoka/BlackButtonOn.png;pixmapAlignment[Alignment]=TopCenter;"
              "bumpClipMode[int]=1;text[QString]=OPEN HH;textOffset[QPoint]=0 -2;textAlignment[Alignment]=Center;"
              "textColor[QColor]=0xff8c0a0a;colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;"
              "gradientAngle[int]=90;prerender[bool]=1;");
    EXPECT_TRUE(entries("Instr4", "renderOnData").contains("text[QString]=CL HH;textOffset[QPoint]=-1 -2;"));
    // For this loader both states have the same text, placeholder included. InstrLoader3 below has
    // no text entry in its on state, which is why the placeholder test expects an on text for
    // loader 2 alone.
    EXPECT_EQ(entries("InstrLoader2", "renderOnData"), entries("InstrLoader2", "renderOffData"));
    EXPECT_EQ(entries("InstrLoader3", "renderOnData"),
              "pixmapAnimation[QString]=png/Zoka/SmallBlackMenu.png;bumpLeft[int]=9;bumpRight[int]=9;"
              "textOffset[QPoint]=-1 0;textAlignment[Alignment]=Center;textColor[QColor]=0xffb82d10;");
    // Mute9 names the SoloButtonOn picture in its on state where Mute8 names MuteButtonOn, so the
    // strips must not be taken as copies of each other.
    EXPECT_EQ(entries("Mute9", "renderOnData"),
              "pixmapAnimation[QString]=png/Zoka/SoloButtonOn.png;pixmapOffset[QPoint]=-1 0;bumpClipMode[int]=1;"
              "text[QString]=M;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;colorBR[QColor]=0xff000000;"
              "gradientAngle[int]=90;prerender[bool]=1;");
    EXPECT_TRUE(entries("Mute8", "renderOnData").startsWith("pixmapAnimation[QString]=png/Zoka/MuteButtonOn.png;"));
    // drawIntensity 0 makes the column picture start out invisible; the logic raises it to 255 for
    // the selected voice.
    EXPECT_EQ(entries("ChannelBack10", "renderData"),
              "pixmapAnimation[QString]=png/Zoka/SelectedColumn10.png;drawIntensity[int]=0;");
    EXPECT_EQ(entries("DRSClear", "renderOffData"),
              "pixmapAnimation[QString]=png/Zoka/CopyButtonOff.png;pixmapAlignment[Alignment]=TopCenter;"
              "bumpClipMode[int]=1;text[QString]=CLEAR;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;"
              "textColor[QColor]=0xffd7d7d7;colorTL[QColor]=0xffd5dce8;colorBR[QColor]=0xff7c8c9e;"
              "gradientAngle[int]=90;prerender[bool]=1;");
    EXPECT_EQ(entries("Volume", "render4Data"),
              "pixmapAnimation[QString]=png/Zoka/AutomationLED/AutoLEDsmall00.png;pixmapOffset[QPoint]=20 -1;"
              "pixmapAlignment[Alignment]=BottomCenter;textOffset[QPoint]=0 -1;");
}

// Checks what the widgets hold before anything is chosen: placeholder texts, layers at intensity
// 0, and labels that show pictures.
TEST_F(MainPageForm, PlaceholdersTextsAndHiddenLayers)
{
    // A button keeps its on state in onLayer, apart from the numbered layers, so a text given to
    // layer 0 does not appear there.
    EXPECT_EQ(page->KitLoader->layer(0).text, QStringLiteral("TESTTEST"));
    EXPECT_TRUE(page->KitLoader->onLayer.text.isEmpty());
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        auto* loader = page->findChild<vxPushButton*>(QStringLiteral("InstrLoader%1").arg(n));
        auto* strip = page->findChild<vxFrame*>(QStringLiteral("ChannelBack%1").arg(n));
        EXPECT_EQ(loader->layer(0).text, QStringLiteral("7LETTER"));
        EXPECT_EQ(loader->onLayer.text, n == 2 ? QStringLiteral("7LETTER") : QString());
        // Hidden until the logic raises them (the Kick's strip is lit only
        // in step edit).
        EXPECT_EQ(loader->layer(7).drawIntensity, 0);
        EXPECT_EQ(strip->layer(0).drawIntensity, 0);
    }
    // The page shows pictures of the labels in place of their texts; the
    // form alone keeps them.
    QWidget bare;
    // A second form is needed because the page has already exchanged its labels' texts for
    // pictures, so the texts can be read only from a form without a page.
    Ui_MainPage form;
    form.setupUi(&bare);
    const std::pair<QLabel*, const char*> labels[] = {
        {form.PatternLabel, "PATTERN"}, {form.KickLabel, "KICK"},     {form.SnareLabel, "SNARE"},
        {form.RimLabel, "RIM"},         {form.ClapLabel, "CLAP"},     {form.ClHHLabel, "CLOSED HH"},
        {form.OpHHLabel, "OPEN HH"},    {form.HiTomLabel, "HI TOM"},  {form.LoTomLabel, "LOW TOM"},
        {form.RideLabel, "RIDE"},       {form.CrashLabel, "CRASH"},   {form.PatSelLabel, "PAT SEL"},
        {form.PatEditLabel, "PAT EDIT"}, {form.X2Label, "X 2"},       {form.X1Label, "X 1"},
        {form.X12Label, "X 1/2"},
    };
    for (const auto& label : labels)
        EXPECT_EQ(label.first->text(), QString::fromLatin1(label.second));
    EXPECT_EQ(form.PatternName->text(), QStringLiteral("1 - C3"));
    EXPECT_EQ(page->PatternName->text(), QStringLiteral("1 - C3"));
    // Finds the page's label with the same name as the form's. Its picture must be exactly as
    // large as the label, so it is shown neither cut nor scaled.
    for (const auto& label : labels)
        EXPECT_EQ(page->findChild<QLabel*>(label.first->objectName())->pixmap(Qt::ReturnByValue).size(),
                  label.first->size())
            << label.second;
    // isHidden tells whether the widget itself was hidden. isVisible would be false for each child
    // here, because the page is not on screen.
    EXPECT_TRUE(page->RenameKit->isHidden());
}


// Derives the image names from the skin rows and loads each image from the resources, so a layer
// newly marked prerender fails until both its images are added.
TEST_F(MainPageForm, DrawnImagesOfTheFormAreCompiledIn)
{
    // One image per layer marked prerender, at the widget's size and twice
    // it, under the name the toolkit loads it by.
    int layers = 0;
    for (const SkinRow& row : skinRows()) {
        if (!row.entries.contains(QLatin1String("prerender[bool]=1;")))
            continue;
        QWidget* w = widget(row.widget);
        ASSERT_NE(w, nullptr);
        const bool on = qstrcmp(row.property, "renderOnData") == 0;
        const bool first = qstrcmp(row.property, "renderData") == 0 || qstrcmp(row.property, "renderOffData") == 0;
        // The image number comes from the property name: renderOnData gives 9, renderData and
        // renderOffData give none, and otherwise it is the character at index 6, as the 2 in
        // render2Data. Pan1's render2Data therefore becomes :/prerendered2_Pan1.png. The on state
        // must be sorted out first, since its character there is a letter.
        const QString number = on ? QStringLiteral("9") : first ? QString() : QString(QChar(row.property[6]));
        const QString name = QStringLiteral(":/prerendered") + number + QLatin1Char('_') + row.widget;
        const QImage once(name + QStringLiteral(".png"));
        const QImage twice(name + QStringLiteral("@2x.png"));
        // The Mute buttons' silenced look has none: the toolkit draws its
        // text itself.
        if (row.widget.startsWith(QLatin1String("Mute")) && qstrcmp(row.property, "render8Data") == 0) {
            // These rows are marked prerender too, but must have no image. They are skipped before
            // the count, so the 112 does not include them.
            EXPECT_TRUE(once.isNull()) << name.toStdString();
            EXPECT_TRUE(twice.isNull()) << name.toStdString();
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        // A missing resource gives a null image of size 0 by 0, so this line also fails when the
        // image is not there.
        EXPECT_EQ(once.size(), w->size());
        EXPECT_EQ(twice.size(), w->size() * 2);
        // The widget draws the image in place of the layer's text, so the
        // text is in it.
        EXPECT_GT(inkOf(once), 0);
        // The larger image has four times the pixels, so the same drawing must cover more of them.
        // An empty image or a copy of the small one would fail.
        EXPECT_GT(inkOf(twice), inkOf(once));
        ++layers;
    }
    EXPECT_EQ(layers, 112); // 224 images
    // Written sizes for the two odd ones: Mute4 is 29 high and Decay1 is 42 wide. The other names
    // below show that an image without a number can belong to renderData as well as to
    // renderOffData.
    EXPECT_EQ(QImage(QStringLiteral(":/prerendered9_Mute4.png")).size(), QSize(21, 29));
    EXPECT_EQ(QImage(QStringLiteral(":/prerendered6_Decay1.png")).size(), QSize(42, 53));
    EXPECT_FALSE(QImage(QStringLiteral(":/prerendered_DRSCopy.png")).isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/prerendered2_Pan1.png")).isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/prerendered_Text_7.png")).isNull());

    // The sixteen label images hold their texts.
    int labels = 0;
    // The labels have no skin rows, so their images are found through the widgets. Their names
    // have their own folder and carry no layer number.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QString name = QStringLiteral(":/png/prerendered_qlabel/prerendered_") + label->objectName();
        const QImage once(name + QStringLiteral(".png"));
        const QImage twice(name + QStringLiteral("@2x.png"));
        EXPECT_EQ(once.size(), label->size());
        EXPECT_EQ(twice.size(), label->size() * 2);
        // More than ten inked pixels are asked for, so a few stray dots do not pass as a text.
        EXPECT_GT(inkOf(once), 10);
        EXPECT_GT(inkOf(twice), inkOf(once));
        ++labels;
    }
    EXPECT_EQ(labels, 16);
    // Wider texts leave more ink.
    EXPECT_GT(inkOf(QImage(QStringLiteral(":/png/prerendered_qlabel/prerendered_ClHHLabel.png"))),
              inkOf(QImage(QStringLiteral(":/png/prerendered_qlabel/prerendered_RimLabel.png"))));
}
