// The combo box over a stepped parameter, its pop-up list, and the list box.
#include "BindingEngine.h"
#include "ControlTestSupport.h"
#include "GuiTestSupport.h"

#include "engine/core/FourCC.h"
#include "gui/Dispatcher.h"
#include "gui/vxComboBox.h"
#include "gui/vxStyle.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Five steps whose second has no text.
class GappedType : public vxParameterTypeInt
{
public:
    // The last two arguments are the number shown at step 0 and the highest step index, so 0 and 4
    // make five steps, while 10 and 2 below make three that read 10, 11 and 12.
    GappedType() : vxParameterTypeInt("%d", nullptr, 0, 4) {}
    void getValueText(char* out, float x) const override
    {
        const int index = toIndex(x);
        // The temporary string lives until the end of the whole expression, so its characters are
        // still valid while strcpy reads them.
        std::strcpy(out, index == 1 ? "" : (std::string("step ") + std::to_string(index)).c_str());
    }
};

GappedType gapped;
vxParameterTypeInt threeSteps("%d", nullptr, 10, 2);

// A node whose one parameter can change its type.
class TableNode : public vxDSP
{
public:
    TableNode(vxDSP_Parent* parent, const vxParameterType* type) : vxDSP(parent, nullptr)
    {
        setName("table");
        setType(type);
    }
    void setType(const vxParameterType* type)
    {
        // The single record is rewritten in place and handed over again, so a change of type keeps
        // the index 0 and the key P that target strings rely on. The cast is needed because the
        // record holds a non-const type pointer.
        m_table[0] = {0, "P", 0, 0.0f, "P", const_cast<vxParameterType*>(type), nullptr,
                      vxParameterInfo::kStepped, nullptr};
        setParameterTable(m_table, 1, 1);
    }

private:
    vxParameterInfo m_table[1] = {};
};

struct ComboTest : ::testing::Test
{
    // The combo is a child of editor, whose dispatcher property connects it to the engine once a
    // target is set. Both signals are recorded from the start, so a test can also check that
    // nothing was sent.
    ComboTest()
    {
        editor.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
        QObject::connect(&combo, &vxComboBox::valueChanged, [this](double x) { sent.push_back(x); });
        QObject::connect(&combo, &vxComboBox::clicked, [this] { ++clicks; });
    }
    // This body runs before any member is destroyed, so the combo and the Dispatcher both still
    // exist for these calls.
    ~ComboTest() override
    {
        combo.hidePopup();
        dispatcher.disconnectObject(nullptr);
    }

    QStringList items() const
    {
        QStringList texts;
        for (int i = 0; i < combo.count(); ++i)
            texts << combo.itemText(i);
        return texts;
    }

    // Nodes outlive the Dispatcher, and the Dispatcher the widgets.
    binding::Engine engine;
    std::unique_ptr<TableNode> table = std::make_unique<TableNode>(engine.patch.get(), &gapped);
    Dispatcher dispatcher{&engine.instance};
    QWidget editor;
    // The combo is a member and also a child of editor. Declared after editor, it is destroyed
    // first and leaves the parent's child list; the other way round, editor would delete an object
    // that did not come from new.
    vxComboBox combo{&editor};
    std::vector<double> sent;
    int clicks = 0;
};

} // namespace

TEST_F(ComboTest, ItemsAreTheStepsOfTheBoundParameter)
{
    // The value is set before the target, so the index checked below can only come from the
    // binding itself: 0.25 of four intervals is step 1.
    engine.syn->setParameter(binding::kMode, 0.25f);
    combo.setProperty("target", QStringLiteral("./patch/syn/A_Mode"));
    EXPECT_EQ(items(), (QStringList{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(combo.currentIndex(), 1); // the parameter's value when bound
    EXPECT_EQ(combo.itemType(), binding::kTable[binding::kMode].type);

    combo.setValue(0.5);
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.setValue(1.0);
    EXPECT_EQ(combo.currentIndex(), 4);
    // A choice maps the other way from setValue: item 3 becomes 3 / 4 = 0.75, which is announced
    // and also written to the engine. Valid items are 0 to 4, so 5 must send nothing.
    combo.newItemActivated(3);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0], 0.75);
    EXPECT_FLOAT_EQ(engine.syn->getParameter(binding::kMode), 0.75f);
    combo.newItemActivated(5); // no such item
    EXPECT_EQ(sent.size(), 1u);
}

// The step without text gets no item, so item and step numbers differ after it: item 1 is step 2
// and item 3 is step 4. The box must translate in both directions, or each later item would be one
// step off.
TEST_F(ComboTest, AnItemWithoutTextKeepsTheLaterItemsOnTheirSteps)
{
    combo.setProperty("target", QStringLiteral("./patch/table/P"));
    EXPECT_EQ(items(), (QStringList{"step 0", "step 2", "step 3", "step 4"}));
    struct Case
    {
        double value;
        int item;
    };
    // 0.75 is step 3 and therefore item 2. 0.25 is the step that has no item, which leaves nothing
    // selected, index -1.
    const Case cases[] = {{0.0, 0}, {0.5, 1}, {0.75, 2}, {1.0, 3}, {0.25, -1}};
    for (const Case& c : cases) {
        combo.setValue(c.value);
        EXPECT_EQ(combo.currentIndex(), c.item) << c.value;
    }
    for (int item = 0; item < 4; ++item)
        combo.newItemActivated(item);
    EXPECT_EQ(sent, (std::vector<double>{0.0, 0.5, 0.75, 1.0}));
}

TEST_F(ComboTest, ATypeChangeRebuildsTheItems)
{
    combo.setProperty("target", QStringLiteral("./patch/table/P"));
    ASSERT_EQ(combo.count(), 4);
    // The items are compared only after the next setValue, by which time the old four must be
    // gone. With three steps 1.0 is index 2, and item 1 is worth 1 / 2 = 0.5.
    table->setType(&threeSteps);
    combo.setValue(1.0);
    EXPECT_EQ(items(), (QStringList{"10", "11", "12"}));
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.newItemActivated(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0], 0.5);
}

TEST_F(ComboTest, MuteNeedsNoRecordOfTheNode)
{
    combo.setProperty("target", QStringLiteral("./patch/syn/Mute"));
    // The index is a four-character code and not a position in the node's parameter table, so the
    // two items, for 0.0 and 1.0, cannot come from a record there.
    EXPECT_EQ(combo.parameterIndex(), nox::fourcc("mute"));
    ASSERT_EQ(combo.count(), 2);
    combo.setValue(1.0);
    EXPECT_EQ(combo.currentIndex(), 1);
    combo.newItemActivated(0);
    EXPECT_EQ(sent, (std::vector<double>{0.0}));
}

TEST_F(ComboTest, AnUnboundBoxIgnoresValuesAndChoices)
{
    // On a bound box 0.0 would select the first item. Without a target the items added by hand and
    // the selected item 1 stay untouched.
    combo.addItems({"a", "b"});
    combo.setCurrentIndex(1);
    combo.setValue(0.0);
    combo.newItemActivated(0);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.count(), 2);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ComboTest, RightClicksAskForTheMenuAndEmptyBoxesStayShut)
{
    combo.addItems({"a", "b"});
    QPoint asked;
    QObject::connect(&combo, &vxComboBox::contextMenuRequested, [&asked](QPoint at) { asked = at; });
    controls::press(&combo, {3, 3}, Qt::NoModifier, Qt::RightButton);
    // The signal must carry the event's global position (40, 50) and not the local (3, 3).
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 3), QPoint(40, 50));
    QApplication::sendEvent(&combo, &menu);
    controls::release(&combo, {3, 3}, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(asked, QPoint(40, 50));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(combo.findChild<QWidget*>(QStringLiteral("QComboBoxPrivateContainer")), nullptr);

    vxComboBox empty(&editor);
    int emptyClicks = 0;
    QObject::connect(&empty, &vxComboBox::clicked, [&emptyClicks] { ++emptyClicks; });
    // The clicked signal comes with the opening of the list, so a zero count means that neither
    // showPopup nor the left press opened one. view() creates the list if there is none, so the
    // check below is for visibility, not existence.
    empty.showPopup();
    controls::press(&empty, {3, 3});
    EXPECT_EQ(emptyClicks, 0);
    EXPECT_FALSE(empty.view()->isVisible());
}

TEST_F(ComboTest, PopupListIsWideEnoughAndTakesThePendingFont)
{
    QFont big = combo.font();
    big.setPixelSize(31);
    // No pop-up exists yet, so the box has to keep this font and hand it to the list when that
    // opens.
    combo.setListBoxFont(big);
    EXPECT_EQ(combo.listBoxFont().pixelSize(), 31);
    EXPECT_EQ(combo.property("listBoxFont").value<QFont>().pixelSize(), 31);
    // Palette and font changes create no pop-up before the first one.
    combo.setPalette(QPalette(Qt::red));
    combo.setFont(big);
    EXPECT_EQ(combo.findChild<QWidget*>(QStringLiteral("QComboBoxPrivateContainer")), nullptr);

    QStringList texts;
    // Lengths cycle through one to seven letters, so the widest text is not the first: item 27 has
    // 27 % 7 + 1 = 7 letters and two digits. The list must measure more than one item.
    for (int i = 0; i < 30; ++i)
        texts << QString(i % 7 + 1, QLatin1Char('W')) + QString::number(i);
    combo.addItems(texts);
    combo.setMaxVisibleItems(10);
    combo.resize(20, 20);
    combo.showPopup();
    EXPECT_EQ(clicks, 1);
    QAbstractItemView* list = combo.view();
    EXPECT_EQ(list->font().pixelSize(), 31);
    EXPECT_EQ(list->textElideMode(), Qt::ElideNone);
    int widest = 0;
    const QFontMetrics metrics(list->font());
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    EXPECT_GE(list->minimumWidth(), widest + 24);
    ASSERT_NE(list->parentWidget(), nullptr);
    EXPECT_NEAR(list->parentWidget()->windowOpacity(), 0.9, 0.01); // kept in eight bits
    combo.hidePopup();
}

TEST_F(ComboTest, AnEditableBoxPassesReturnOn)
{
    int returns = 0;
    QObject::connect(&combo, &vxComboBox::returnPressed, [&returns] { ++returns; });
    combo.setEditable(true);
    combo.setEditable(true); // connected once
    ASSERT_NE(combo.lineEdit(), nullptr);
    // The signal is raised by hand on the inner line edit. A second connection from the repeated
    // setEditable would make the count 2.
    emit combo.lineEdit()->returnPressed();
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Active, QPalette::Base).alpha(), 0);
}

TEST_F(ComboTest, LayerOneShowsTheItemText)
{
    // The placeholder %s is where the item text goes. layer() counts from zero, so layer one is
    // layer(0).
    EXPECT_NE(combo.renderData().indexOf(QStringLiteral("%s")), -1);
    EXPECT_EQ(combo.layer(0).textAlignment, RenderData::CenterLeft);
    EXPECT_EQ(combo.layer(0).pixmapAlignment, RenderData::CenterRight);
    // Without a list box the list-box layers read empty and ignore writes.
    combo.setProperty("renderItemData", QStringLiteral("#OBJECT#RenderData:text[QString]=x;"));
    EXPECT_TRUE(combo.property("renderItemData").toString().isEmpty());
    vxListBox box;
    combo.setListBox(&box);
    combo.setProperty("renderItemData", QStringLiteral("#OBJECT#RenderData:text[QString]=x;"));
    EXPECT_EQ(box.itemLayer().text, QStringLiteral("x"));
    // The list box dies at the end of this test, before the fixture's combo, so it is detached
    // first.
    combo.setListBox(nullptr);

    // A new item text renders the buffer again.
    combo.resize(40, 20);
    combo.addItems({"a", "b"});
    // The first item added becomes the current one, so the buffer is drawn with "a" and is up to
    // date until "b" is selected.
    combo.updateBuffer();
    EXPECT_FALSE(combo.needsRerender());
    combo.setCurrentIndex(1);
    EXPECT_TRUE(combo.needsRerender());
}

TEST(ComboPaintTest, TheFocusLayerStandsInForLayerOne)
{
    // arg() puts the same colour in both %1 markers, which gives a flat fill, and leaves %s alone
    // because it is not a numbered marker.
    auto solid = [](const char* colour) {
        return QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=%1;colorBR[QColor]=%1;"
                              "colorIntensity[int]=256;text[QString]=%s;")
            .arg(QString::fromLatin1(colour));
    };
    QWidget window;
    window.resize(60, 30);
    vxComboBox combo(&window);
    combo.setGeometry(0, 0, 60, 30);
    combo.setRenderDataString(solid("0xff0000"));
    combo.setRender3DataString(solid("0x00ff00"));
    combo.setFocusLayer(3);
    window.show();
    // A widget gets the keyboard focus only in the active window. The event rounds below let
    // showing and activation take effect before setFocus.
    QApplication::setActiveWindow(&window);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    auto topColour = [&combo] {
        combo.scheduleRepaint();
        combo.updateBuffer();
        const QRgb p = combo.buffer().pixel(2, 2);
        return qRed(p) > 200 ? "red" : (qGreen(p) > 200 ? "green" : "other");
    };
    EXPECT_STREQ(topColour(), "red"); // the focus layer is not drawn without the focus
    combo.setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(combo.hasFocus());
    EXPECT_STREQ(topColour(), "green");
}

TEST(ListBoxTest, PaintsItsLayersBehindItsItems)
{
    QWidget window;
    window.resize(120, 120);
    vxListBox box(&window);
    box.setGeometry(0, 0, 100, 100);
    box.setRenderDataString(QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=0x0000ff;"
                                           "colorBR[QColor]=0x0000ff;colorIntensity[int]=256;"));
    box.addItem(QStringLiteral("WWWW"));
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QImage shown = box.viewport()->grab().toImage();
    // An empty spot shows the layer; the item's row shows its text over it.
    auto layerColour = [](QRgb p) { return qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) >= 250; };
    // One row at the top of a box 100 pixels high leaves the lower right corner without an item.
    EXPECT_TRUE(layerColour(shown.pixel(shown.width() - 3, shown.height() - 3)));
    bool textOverLayer = false;
    const int rowHeight = box.visualItemRect(box.item(0)).height();
    for (int y = 0; y < rowHeight && !textOverLayer; ++y)
        for (int x = 0; x < shown.width() / 2; ++x)
            if (!layerColour(shown.pixel(x, y)))
                textOverLayer = true;
    EXPECT_TRUE(textOverLayer);
}

TEST(ListBoxTest, ScrollBarLayersServeTheToolkitStyle)
{
    vxListBox box;
    EXPECT_EQ(box.scrollBarWidthValue(), 15);
    // Widths are clamped to the range 0 to 100, so 150 reads back as 100 and -5 as 0.
    const std::pair<int, int> widths[] = {{20, 20}, {150, 100}, {-5, 0}, {100, 100}};
    for (const auto& [written, read] : widths) {
        box.setProperty("scrollBarWidth", written);
        EXPECT_EQ(box.property("scrollBarWidth").toInt(), read) << written;
    }
    // The order must match scrollLayers: the vertical layers take 0 to 7 and the horizontal ones
    // repeat that order from 8, so scrollBarHDownData is 8 + 2 = 10.
    const char* names[] = {"scrollBarSliderFrameData", "scrollBarButtonFrameData", "scrollBarDownData",
                           "scrollBarUpData", "scrollBarSliderData", "scrollBarPressedDownData",
                           "scrollBarPressedUpData", "scrollBarPressedSliderData", "scrollBarHSliderFrameData",
                           "scrollBarHButtonFrameData", "scrollBarHDownData", "scrollBarHUpData",
                           "scrollBarHSliderData", "scrollBarHPressedDownData", "scrollBarHPressedUpData",
                           "scrollBarHPressedSliderData"};
    for (int i = 0; i < 16; ++i) {
        const QString text = QStringLiteral("#OBJECT#RenderData:text[QString]=L%1;").arg(i);
        box.setProperty(names[i], text);
        EXPECT_EQ(box.scrollLayers[static_cast<size_t>(i)].text, QStringLiteral("L%1").arg(i)) << names[i];
        EXPECT_EQ(box.property(names[i]).toString(), box.scrollLayers[static_cast<size_t>(i)].toString());
    }

    // The style gets no information from the box until customScrollbar is set. After that it gets
    // the box itself, and the bar's extent is the box's 23.
    EXPECT_EQ(vxStyle::customScrollbarInfo(box.verticalScrollBar()), nullptr);
    box.setProperty("customScrollbar", true);
    box.setProperty("scrollBarWidth", 23);
    EXPECT_EQ(vxStyle::customScrollbarInfo(box.verticalScrollBar()), static_cast<vxScrollbarInfo*>(&box));
    EXPECT_EQ(toolkitStyle()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box.verticalScrollBar()), 23);
    EXPECT_EQ(qobject_cast<ChildPainter*>(&box), static_cast<ChildPainter*>(&box));

    box.createTestDoc();
    ASSERT_EQ(box.count(), 10);
    EXPECT_TRUE(box.item(9)->text().startsWith(QStringLiteral("10 ")));
    EXPECT_TRUE(box.item(0)->text().endsWith(QStringLiteral(" bla bla bla ")));
    box.clearTestDoc();
    EXPECT_EQ(box.count(), 0);
}
