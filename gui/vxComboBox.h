/*
 * Declares a combo box whose items map to parameter steps through a vector kept beside them, and a
 * list box that can be handed to it. Both join a Qt item widget with ChildPainter and expose their
 * drawing layers as string properties, so a look can be loaded and read back as text. Setters
 * parse a string into a layer, and getters turn the layer into text again. In the combo box a
 * value comes in through setValue and a chosen item through newItemActivated; an item index has to
 * be translated through the step vector before it means anything to the parameter.
 */
#pragma once
// The toolkit's choice list for stepped parameters, drawn from render
// layers: its items are the value texts of the bound parameter's steps, and
// choosing one sets the parameter to that step. The pop-up list is Qt's own,
// adjusted before it opens. The list box paints eight layers behind its items
// and offers sixteen scroll-bar layers to the toolkit style. GUI thread only.
#include "engine/core/Observer.h"
#include "gui/ChildPainter.h"
#include "gui/vxStyle.h"

#include <QComboBox>
#include <QFont>
#include <QListWidget>

#include <vector>

class vxParameterType;

// QListWidget has to stay the first base, because moc expects the QObject branch of a multiple
// inheritance in front. Q_INTERFACES names the other two bases so that qobject_cast can reach them
// from a plain QObject pointer; a base left out there could not be found that way.
class vxListBox : public QListWidget, public ChildPainter, public vxScrollbarInfo
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter vxScrollbarInfo)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(bool customScrollbar READ isCustomScrollbar WRITE setCustomScrollbar)
    Q_PROPERTY(int handleDrawMode READ handleDrawModeValue WRITE setHandleDrawMode)
    Q_PROPERTY(int scrollBarWidth READ scrollBarWidthValue WRITE setScrollBarWidth)
    Q_PROPERTY(QString scrollBarSliderFrameData READ scrollBarSliderFrameData WRITE setScrollBarSliderFrameData)
    Q_PROPERTY(QString scrollBarButtonFrameData READ scrollBarButtonFrameData WRITE setScrollBarButtonFrameData)
    Q_PROPERTY(QString scrollBarDownData READ scrollBarDownData WRITE setScrollBarDownData)
    Q_PROPERTY(QString scrollBarUpData READ scrollBarUpData WRITE setScrollBarUpData)
    Q_PROPERTY(QString scrollBarSliderData READ scrollBarSliderData WRITE setScrollBarSliderData)
    Q_PROPERTY(QString scrollBarPressedDownData READ scrollBarPressedDownData WRITE setScrollBarPressedDownData)
    Q_PROPERTY(QString scrollBarPressedUpData READ scrollBarPressedUpData WRITE setScrollBarPressedUpData)
    Q_PROPERTY(QString scrollBarPressedSliderData READ scrollBarPressedSliderData WRITE setScrollBarPressedSliderData)
    Q_PROPERTY(QString scrollBarHSliderFrameData READ scrollBarHSliderFrameData WRITE setScrollBarHSliderFrameData)
    Q_PROPERTY(QString scrollBarHButtonFrameData READ scrollBarHButtonFrameData WRITE setScrollBarHButtonFrameData)
    Q_PROPERTY(QString scrollBarHDownData READ scrollBarHDownData WRITE setScrollBarHDownData)
    Q_PROPERTY(QString scrollBarHUpData READ scrollBarHUpData WRITE setScrollBarHUpData)
    Q_PROPERTY(QString scrollBarHSliderData READ scrollBarHSliderData WRITE setScrollBarHSliderData)
    Q_PROPERTY(QString scrollBarHPressedDownData READ scrollBarHPressedDownData WRITE setScrollBarHPressedDownData)
    Q_PROPERTY(QString scrollBarHPressedUpData READ scrollBarHPressedUpData WRITE setScrollBarHPressedUpData)
    Q_PROPERTY(QString scrollBarHPressedSliderData READ scrollBarHPressedSliderData WRITE setScrollBarHPressedSliderData)
    Q_PROPERTY(QString renderItemData READ renderItemData WRITE setRenderItemData)
    Q_PROPERTY(QString renderSelectedItemData READ renderSelectedItemData WRITE setRenderSelectedItemData)

public:
    explicit vxListBox(QWidget* parent = nullptr);
    ~vxListBox() override;

    // The getters are named differently from the properties because automation and automationLayer
    // are inherited data members, which a method of the same name would hide.
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    bool isCustomScrollbar() const { return customScrollbar; }
    void setCustomScrollbar(bool on);
    int handleDrawModeValue() const { return handleDrawMode; }
    void setHandleDrawMode(int mode);
    int scrollBarWidthValue() const { return scrollBarWidth; }
    void setScrollBarWidth(int width);

    // Property numbers run one ahead of the layer index: renderData is layer 0, render2Data layer
    // 1, and so on up to render8Data at layer 7. A getter and its setter must keep the same index,
    // or a look read from one layer would load into another.
    QString renderData() const { return layer(0).toString(); }
    QString render2Data() const { return layer(1).toString(); }
    QString render3Data() const { return layer(2).toString(); }
    QString render4Data() const { return layer(3).toString(); }
    QString render5Data() const { return layer(4).toString(); }
    QString render6Data() const { return layer(5).toString(); }
    QString render7Data() const { return layer(6).toString(); }
    QString render8Data() const { return layer(7).toString(); }
    void setRenderDataString(QString s) { layer(0).fromString(s, true); }
    void setRender2DataString(QString s) { layer(1).fromString(s, true); }
    void setRender3DataString(QString s) { layer(2).fromString(s, true); }
    void setRender4DataString(QString s) { layer(3).fromString(s, true); }
    void setRender5DataString(QString s) { layer(4).fromString(s, true); }
    void setRender6DataString(QString s) { layer(5).fromString(s, true); }
    void setRender7DataString(QString s) { layer(6).fromString(s, true); }
    void setRender8DataString(QString s) { layer(7).fromString(s, true); }

    // The sixteen scroll-bar layers form two halves of eight in the same order: names without H
    // take 0 to 7, names with H take 8 to 15. An H part therefore sits 8 above its counterpart, as
    // scrollBarSliderData at 4 and scrollBarHSliderData at 12.
    QString scrollBarSliderFrameData() const { return scrollLayerText(0); }
    QString scrollBarButtonFrameData() const { return scrollLayerText(1); }
    QString scrollBarDownData() const { return scrollLayerText(2); }
    QString scrollBarUpData() const { return scrollLayerText(3); }
    QString scrollBarSliderData() const { return scrollLayerText(4); }
    QString scrollBarPressedDownData() const { return scrollLayerText(5); }
    QString scrollBarPressedUpData() const { return scrollLayerText(6); }
    QString scrollBarPressedSliderData() const { return scrollLayerText(7); }
    QString scrollBarHSliderFrameData() const { return scrollLayerText(8); }
    QString scrollBarHButtonFrameData() const { return scrollLayerText(9); }
    QString scrollBarHDownData() const { return scrollLayerText(10); }
    QString scrollBarHUpData() const { return scrollLayerText(11); }
    QString scrollBarHSliderData() const { return scrollLayerText(12); }
    QString scrollBarHPressedDownData() const { return scrollLayerText(13); }
    QString scrollBarHPressedUpData() const { return scrollLayerText(14); }
    QString scrollBarHPressedSliderData() const { return scrollLayerText(15); }
    // Writing goes through setScrollLayer instead of straight to the layer, so the sixteen setters
    // share one place that handles a change.
    void setScrollBarSliderFrameData(QString s) { setScrollLayer(0, s); }
    void setScrollBarButtonFrameData(QString s) { setScrollLayer(1, s); }
    void setScrollBarDownData(QString s) { setScrollLayer(2, s); }
    void setScrollBarUpData(QString s) { setScrollLayer(3, s); }
    void setScrollBarSliderData(QString s) { setScrollLayer(4, s); }
    void setScrollBarPressedDownData(QString s) { setScrollLayer(5, s); }
    void setScrollBarPressedUpData(QString s) { setScrollLayer(6, s); }
    void setScrollBarPressedSliderData(QString s) { setScrollLayer(7, s); }
    void setScrollBarHSliderFrameData(QString s) { setScrollLayer(8, s); }
    void setScrollBarHButtonFrameData(QString s) { setScrollLayer(9, s); }
    void setScrollBarHDownData(QString s) { setScrollLayer(10, s); }
    void setScrollBarHUpData(QString s) { setScrollLayer(11, s); }
    void setScrollBarHSliderData(QString s) { setScrollLayer(12, s); }
    void setScrollBarHPressedDownData(QString s) { setScrollLayer(13, s); }
    void setScrollBarHPressedUpData(QString s) { setScrollLayer(14, s); }
    void setScrollBarHPressedSliderData(QString s) { setScrollLayer(15, s); }

    // The two item layers are members of their own, outside both the numbered layers and the
    // scroll-bar array, so code that loops over those does not touch them.
    QString renderItemData() const { return m_itemLayer.toString(); }
    QString renderSelectedItemData() const { return m_selectedItemLayer.toString(); }
    void setRenderItemData(QString s) { m_itemLayer.fromString(s, true); }
    void setRenderSelectedItemData(QString s) { m_selectedItemLayer.fromString(s, true); }
    // Hands out the member itself, so edits through the reference change the live layer, and the
    // reference must not outlive the list box.
    RenderData& itemLayer() { return m_itemLayer; }
    RenderData& selectedItemLayer() { return m_selectedItemLayer; }

    void paintContents(QPainter* painter) override;
    virtual void refresh();
    virtual void paintListBackground(QPainter* painter);
    virtual void showList();

public slots:
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void createTestDoc();
    void clearTestDoc();

protected:
    void childEvent(QChildEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // In a Qt scroll area the items are painted on the viewport, a child widget, and that widget's
    // events arrive here before the ordinary handlers see them. Work that concerns the item area
    // belongs here and not in event().
    bool viewportEvent(QEvent* event) override;

private:
    // The index is not checked, and the cast would turn a negative one into a huge number. Callers
    // must stay within 0 to 15, as the getters above do.
    QString scrollLayerText(int index) const { return scrollLayers[static_cast<std::size_t>(index)].toString(); }
    void setScrollLayer(int index, const QString& s);

    RenderData m_itemLayer;
    RenderData m_selectedItemLayer;
    bool m_inViewportPaint = false;
};

// Three things have to agree at any time: the items Qt holds, the type they were built from and
// the step vector. Replacing the items through QComboBox's own addItem or clear would leave the
// vector behind, so item changes should go through buildItems.
class vxComboBox : public QComboBox, public ChildPainter
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(int focusLayer READ focusLayer WRITE setFocusLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(QString renderListBoxData READ renderListBoxData WRITE setRenderListBoxDataString)
    Q_PROPERTY(QString renderItemData READ renderItemData WRITE setRenderItemDataString)
    Q_PROPERTY(QString renderSelectedItemData READ renderSelectedItemData WRITE setRenderSelectedItemDataString)
    Q_PROPERTY(QFont listBoxFont READ listBoxFont WRITE setListBoxFont)

public:
    explicit vxComboBox(QWidget* parent = nullptr);
    ~vxComboBox() override;

    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    int focusLayer() const { return m_focusLayer; }
    QString renderData() const { return layer(0).toString(); }
    QString render2Data() const { return layer(1).toString(); }
    QString render3Data() const { return layer(2).toString(); }
    QString render4Data() const { return layer(3).toString(); }
    QString render5Data() const { return layer(4).toString(); }
    QString render6Data() const { return layer(5).toString(); }
    QString render7Data() const { return layer(6).toString(); }
    QString render8Data() const { return layer(7).toString(); }
    // These three cannot simply forward to m_listBox, which is null until setListBox is called.
    QString renderListBoxData() const;
    QString renderItemData() const;
    QString renderSelectedItemData() const;
    QFont listBoxFont() const;
    void setListBoxFont(const QFont& font);

    // Optional own list box; nothing in the system sets one. Not owned.
    void setListBox(vxListBox* box) { m_listBox = box; }
    // Null by default, so a caller has to test the result.
    vxListBox* listBox() const { return m_listBox; }
    // Starts at -1, a number no real index can have, so it can be told from parameter 0.
    int parameterIndex() const { return m_parameterIndex; }
    const vxParameterType* itemType() const { return m_itemType; }
    // The parameter step (counted from the type's lowest) each item stands for.
    const std::vector<int>& itemSteps() const { return m_itemSteps; }

    QSize minimumSizeHint() const override;
    // Qt's own mouse and key handling calls this virtual, so the override takes part whether the
    // list is opened by hand or from code.
    void showPopup() override;
    void hidePopup() override;
    // QComboBox::setEditable is not virtual, so this declaration hides it and does not override
    // it. A call through a QComboBox pointer, or through Qt's own editable property, reaches the
    // Qt version and passes this one by.
    virtual void setEditable(bool on);
    virtual void refresh();

    void paintContents(QPainter* painter) override;
    bool needsRerender() override;
    bool paintLayers(QPaintEvent* event) override;

signals:
    void contextMenuRequested(QPoint pos);
    void clicked();
    // Carries a double and not an item index, so a receiver need not know the step vector.
    void valueChanged(double value);
    void returnPressed();

public slots:
    // Not an inline forward like the seven setters below, so do not assume that layer 0 takes its
    // text in the same plain way.
    void setRenderDataString(QString s);
    void setRender2DataString(QString s) { layer(1).fromString(s, true); }
    void setRender3DataString(QString s) { layer(2).fromString(s, true); }
    void setRender4DataString(QString s) { layer(3).fromString(s, true); }
    void setRender5DataString(QString s) { layer(4).fromString(s, true); }
    void setRender6DataString(QString s) { layer(5).fromString(s, true); }
    void setRender7DataString(QString s) { layer(6).fromString(s, true); }
    void setRender8DataString(QString s) { layer(7).fromString(s, true); }
    void setRenderListBoxDataString(QString s);
    void setRenderItemDataString(QString s);
    void setRenderSelectedItemDataString(QString s);
    // Chooses the layer that topLayer() returns while the box has the focus.
    void setFocusLayer(int layer);
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    // The argument is a position in the list, not a parameter step. The two differ as soon as the
    // step vector does not simply count 0, 1, 2.
    void newItemActivated(int item);
    void setValue(double value);
    // A combo box has a line edit only while it is editable, and Qt deletes it when that is
    // switched off. A connection from the line edit to this slot therefore has to be made anew
    // each time a new one is created.
    void LineEditReturnPressed();

protected:
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Gaining or losing the focus can change the result of topLayer(), and with it the picture,
    // even when value and text stay the same.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Qt creates the pop-up container on first need, and calling view() is enough to create it.
    // Testing view() for null would thus build what it asks about, which is why a separate query
    // is needed.
    bool hasPopupContainer() const;

private:
    // The type the items come from: the fixed Mute or Solo record's, else
    // the bound DSP's record's; null when there is none.
    const vxParameterType* currentType();
    // Has to keep one entry in m_itemSteps per item and in the same order, because the item index
    // is the key into that vector. The type may come from currentType(), whose result can be null.
    void buildItems(const vxParameterType* type);
    // The layer drawn on top: the focus layer while focused, else layer 1.
    int topLayer() const;

    // Starts true, so the text counts as changed before anything has been drawn.
    bool m_textDirty = true;
    QString m_drawnText;
    int m_focusLayer = 0;
    vxListBox* m_listBox = nullptr;
    // A pointer and not a value, so that null can mean no font is waiting; a default QFont could
    // not be told from a chosen one.
    QFont* m_pendingListFont = nullptr;
    // Both pointers start null, in step with the parameter index of -1: a new box is bound to
    // nothing.
    vxDSPProxy m_proxy{nullptr, nullptr};
    int m_parameterIndex = -1;
    double m_value = 0.0;
    // Null at first, matching the empty step vector below.
    const vxParameterType* m_itemType = nullptr;
    std::vector<int> m_itemSteps;
};
