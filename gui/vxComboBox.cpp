/*
 * Draws a list box and a combo box from layers and ties the combo box to a parameter. Setting the
 * dynamic property "target" makes event() bind the proxy through the dispatcher, build one item
 * for each parameter step that has a text, and show the current value. From then on setValue turns
 * a value into a step and an item, and newItemActivated goes the opposite way; both rely on the
 * m_itemSteps table that buildItems fills. In both widgets the layers are painted first and the
 * text comes over them.
 */
#include "gui/vxComboBox.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "gui/ConnectCheck.h"
#include "gui/Dispatcher.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDynamicPropertyChangeEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

namespace {

using nox::kMuteCode;
using nox::kSoloCode;
constexpr int kIconSpacing = 4;
constexpr int kScrollBarAllowance = 24;
constexpr int kDefaultContentLetters = 7;
constexpr int kMaxScrollBarWidth = 100;
constexpr double kPopupOpacity = 0.9;
constexpr const char* kPopupContainerName = "QComboBoxPrivateContainer";

void makeTransparent(QWidget* widget, QPalette::ColorRole role)
{
    // Works on a copy of the palette and covers all colour groups, so that the widget stays
    // see-through when disabled or in an inactive window.
    QPalette colours = widget->palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        const auto g = static_cast<QPalette::ColorGroup>(group);
        colours.setBrush(g, role, QBrush(Qt::transparent));
        colours.setBrush(g, QPalette::Base, QBrush(Qt::transparent));
    }
    widget->setPalette(colours);
}

// The area is moved by the layer's offset, not shrunk, and the text is drawn in whatever font the
// caller has set on the painter.
void drawLayerText(QPainter* painter, const RenderData& layer, const QRect& area, const QString& text)
{
    painter->setPen(layer.textColor);
    painter->drawText(area.translated(layer.textOffset), Qt::TextSingleLine | RenderData::alignmentFlags(layer.textAlignment),
                      text);
}

} // namespace

// ---- vxListBox ----

vxListBox::vxListBox(QWidget* parent) : QListWidget(parent), ChildPainter(this), vxScrollbarInfo(this)
{
    adoptToolkitStyle();
    scrollBarWidth = 15;
    customScrollbar = false;
    handleDrawMode = 0;
    for (RenderData* item : {&m_itemLayer, &m_selectedItemLayer}) {
        item->text = QStringLiteral("%s");
        item->textAlignment = RenderData::CenterLeft;
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without a brush the viewport has no background of its own to fill, so the layers drawn by
    // viewportEvent are what shows behind the items.
    QPalette colours = viewport()->palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        colours.setBrush(static_cast<QPalette::ColorGroup>(group), viewport()->backgroundRole(), QBrush(Qt::NoBrush));
    viewport()->setPalette(colours);
    viewport()->setFocusPolicy(Qt::NoFocus);
}

vxListBox::~vxListBox() = default;

void vxListBox::setCustomScrollbar(bool on)
{
    customScrollbar = on;
    scheduleRepaint();
}

void vxListBox::setHandleDrawMode(int mode)
{
    handleDrawMode = mode;
    scheduleRepaint();
}

void vxListBox::setScrollBarWidth(int width)
{
    // Keeps the width within 0 to 100: 250 becomes 100 and -3 becomes 0.
    scrollBarWidth = std::clamp(width, 0, kMaxScrollBarWidth);
    scheduleRepaint();
}

void vxListBox::setScrollLayer(int index, const QString& s)
{
    // The index must lie inside scrollLayers; it is used as it comes.
    scrollLayers[static_cast<std::size_t>(index)].fromString(s, true);
}

void vxListBox::setAutomationLayer(int value)
{
    automationLayer = value;
    scheduleRepaint();
}

void vxListBox::setAutomation(int state)
{
    automation = state;
    scheduleRepaint();
}

void vxListBox::createTestDoc()
{
    const QString now = QDateTime::currentDateTime().toString(Qt::TextDate);
    for (int n = 1; n <= 10; ++n)
        addItem(QString::number(n) + QLatin1Char(' ') + now + QStringLiteral(" bla bla bla "));
}

void vxListBox::clearTestDoc()
{
    clear();
}

void vxListBox::refresh()
{
    scheduleRepaint();
}

void vxListBox::showList()
{
    QWidget::show();
}

void vxListBox::paintContents(QPainter* painter)
{
    drawLayers(painter, 0, 1, 0);
    paintListBackground(painter);
}

void vxListBox::paintListBackground(QPainter* painter)
{
    drawLayers(painter, 0, 0, 0);
}

void vxListBox::childEvent(QChildEvent* event)
{
    if (childEventHook(event))
        QListWidget::childEvent(event);
}

void vxListBox::paintEvent(QPaintEvent* event)
{
    // The viewport's paint events reach this handler too; they draw the
    // items, over the layers viewportEvent has put there.
    if (m_inViewportPaint) {
        QListWidget::paintEvent(event);
        return;
    }
    // The item view's own painting runs only when paintLayers answers true.
    if (paintLayers(event))
        QListWidget::paintEvent(event);
}

void vxListBox::moveEvent(QMoveEvent* event)
{
    if (moveEventHook(event))
        QListWidget::moveEvent(event);
    scheduleRepaint();
}

void vxListBox::resizeEvent(QResizeEvent* event)
{
    if (resizeEventHook(event))
        QListWidget::resizeEvent(event);
    scheduleRepaint();
}

bool vxListBox::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        // The layers first, so that the items are drawn over them.
        updateBuffer();
        if (!m_buffer.isNull()) {
            // The buffer is in the list box's coordinates. With the viewport at (2, 3) it is drawn
            // at (-2, -3), so its pixel (2, 3) lands on the viewport's origin. The painter's scope
            // ends before the base call, since the item view opens its own painter on the
            // viewport.
            QPainter painter(viewport());
            painter.drawImage(-viewport()->pos(), m_buffer);
        }
        // The base call comes back through paintEvent, and the flag tells it to draw the items. It
        // must be cleared afterwards, or the list box's own paint events would take that branch
        // too.
        m_inViewportPaint = true;
        const bool handled = QListWidget::viewportEvent(event);
        m_inViewportPaint = false;
        return handled;
    }
    return QListWidget::viewportEvent(event);
}

// ---- vxComboBox ----

vxComboBox::vxComboBox(QWidget* parent) : QComboBox(parent), ChildPainter(this)
{
    adoptToolkitStyle();
    RenderData& first = layer(0);
    first.text = QStringLiteral("%s");
    first.textAlignment = RenderData::CenterLeft;
    first.pixmapAlignment = RenderData::CenterRight;
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Value 4 alone: no focus by Tab, by click or by the wheel.
    setFocusPolicy(static_cast<Qt::FocusPolicy>(0x4));
    // Qt emits activated for a choice by the user, not for setCurrentIndex, so a value set from
    // outside isn't sent back as valueChanged.
    VX_CHECKED_CONNECT(connect(this, SIGNAL(activated(int)), this, SLOT(newItemActivated(int))));
    // Defining the property already sends its change event, so event() runs once from within the
    // constructor.
    setProperty("target", QString());
}

vxComboBox::~vxComboBox()
{
    // The font is still owned here if no pop-up was opened to take it over.
    delete m_pendingListFont;
    m_pendingListFont = nullptr;
    m_proxy.detach();
}

// ---- layers and properties ----

void vxComboBox::setRenderDataString(QString s)
{
    layer(0).fromString(s, true);
}

QString vxComboBox::renderListBoxData() const
{
    // Without a list box the three getters answer an empty string and the matching setters drop
    // their data.
    return m_listBox ? m_listBox->renderData() : QString();
}

QString vxComboBox::renderItemData() const
{
    return m_listBox ? m_listBox->renderItemData() : QString();
}

QString vxComboBox::renderSelectedItemData() const
{
    return m_listBox ? m_listBox->renderSelectedItemData() : QString();
}

void vxComboBox::setRenderListBoxDataString(QString s)
{
    if (m_listBox)
        m_listBox->setRenderDataString(s);
}

void vxComboBox::setRenderItemDataString(QString s)
{
    if (m_listBox)
        m_listBox->setRenderItemData(s);
}

void vxComboBox::setRenderSelectedItemDataString(QString s)
{
    if (m_listBox)
        m_listBox->setRenderSelectedItemData(s);
}

bool vxComboBox::hasPopupContainer() const
{
    return findChild<QWidget*>(QLatin1String(kPopupContainerName), Qt::FindDirectChildrenOnly) != nullptr;
}

QFont vxComboBox::listBoxFont() const
{
    if (m_listBox)
        return m_listBox->font();
    // The pop-up view is only asked once it exists: asking creates it.
    if (hasPopupContainer())
        return view()->font();
    if (m_pendingListFont)
        return *m_pendingListFont;
    return font();
}

void vxComboBox::setListBoxFont(const QFont& font)
{
    if (m_listBox) {
        m_listBox->setFont(font);
        return;
    }
    // Without a list box the font waits here until the next showPopup hands it to the view; a
    // second call before that replaces the first font.
    delete m_pendingListFont;
    m_pendingListFont = new QFont(font);
}

void vxComboBox::setFocusLayer(int value)
{
    m_focusLayer = value;
    scheduleRepaint();
}

void vxComboBox::setAutomationLayer(int value)
{
    automationLayer = value;
    scheduleRepaint();
}

void vxComboBox::setAutomation(int state)
{
    automation = state;
    scheduleRepaint();
}

void vxComboBox::refresh()
{
    scheduleRepaint();
}

QSize vxComboBox::minimumSizeHint() const
{
    // Lets layouts shrink the box below the size Qt would derive from its contents.
    return QSize(1, 1);
}

// ---- binding and values ----

const vxParameterType* vxComboBox::currentType()
{
    // The mute and solo codes are looked up even with no DSP watched; for other indexes the answer
    // is then null, which callers must expect.
    if (m_parameterIndex != kMuteCode && m_parameterIndex != kSoloCode && !m_proxy.watched())
        return nullptr;
    const vxParameterInfo* record = m_proxy.getParameterInfo(m_parameterIndex);
    return record ? record->type : nullptr;
}

// Both ends count, so a step count of 2 gives three values. If their texts are "Off", empty and
// "On", the items are "Off" and "On" and m_itemSteps holds 0, 2. Steps are kept relative to the
// index of value 0. A missing type or a step count of 0 or less leaves the old items in place.
void vxComboBox::buildItems(const vxParameterType* type)
{
    if (!type)
        return;
    const int n = type->getStepCount();
    if (n <= 0)
        return;
    clear();
    m_itemSteps.clear();
    const int first = type->toIndex(0.0f);
    for (int i = 0; i <= n; ++i) {
        char text[vxParameterType::kTextSize] = {};
        type->getValueText(text, type->fromIndex(first + i));
        // Ends the text even if it filled the whole buffer, as fromUtf8 reads up to the
        // terminator.
        text[vxParameterType::kTextSize - 1] = '\0';
        if (text[0] == '\0')
            continue;
        // Items without a text are left out, so items and steps need a table.
        addItem(QString::fromUtf8(text));
        m_itemSteps.push_back(i);
    }
    m_textDirty = true;
    scheduleRepaint();
}

void vxComboBox::setValue(double value)
{
    m_value = value;
    const vxParameterType* type = currentType();
    if (!type)
        return;
    // Items are rebuilt only when the type pointer changes, so ordinary value changes just move
    // the selection.
    if (type != m_itemType) {
        m_itemType = type;
        buildItems(type);
    }
    // With m_itemSteps 0, 2, step 2 selects item 1, while step 1 has no item and gives -1, which
    // clears the selection.
    const int step = type->toIndex(static_cast<float>(value)) - type->toIndex(0.0f);
    const auto found = std::find(m_itemSteps.begin(), m_itemSteps.end(), step);
    setCurrentIndex(found == m_itemSteps.end() ? -1 : static_cast<int>(found - m_itemSteps.begin()));
}

void vxComboBox::newItemActivated(int item)
{
    const vxParameterType* type = currentType();
    // The range check covers items that were added without going through buildItems and so have no
    // step.
    if (!type || item < 0 || item >= static_cast<int>(m_itemSteps.size()))
        return;
    // Adds back the offset that buildItems took off: item 1 with m_itemSteps 0, 2 is step 2,
    // counted from the index of value 0.
    emit valueChanged(type->fromIndex(m_itemSteps[static_cast<std::size_t>(item)] + type->toIndex(0.0f)));
}

void vxComboBox::LineEditReturnPressed()
{
    emit returnPressed();
}

bool vxComboBox::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
        if (change->propertyName() == "target") {
            if (Dispatcher* dispatcher = findDispatcher(this)) {
                // The old binding goes first, so the box isn't tied to two parameters at once.
                dispatcher->disconnectObject(this);
                const std::string target = property("target").toString().toStdString();
                if (dispatcher->connectObject(this, target, &m_proxy, &m_parameterIndex)) {
                    // Setting m_itemType here keeps the setValue below from building the items a
                    // second time. If the connection fails, the items stay as they were.
                    m_itemType = currentType();
                    buildItems(m_itemType);
                    if (vxDSP* dsp = m_proxy.watched())
                        setValue(dsp->getParameter(m_parameterIndex));
                }
            }
        }
    }
    return QComboBox::event(event);
}

// ---- pop-up ----

void vxComboBox::showPopup()
{
    if (count() == 0)
        return;
    QAbstractItemView* list = view();
    list->setTextElideMode(Qt::ElideNone);
    QPalette colours = list->palette();
    // White text on a base that isn't black is turned black in the active group, to keep it
    // readable.
    if (colours.color(QPalette::Text) == QColor(Qt::white) && colours.color(QPalette::Base) != QColor(Qt::black))
        colours.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black));
    list->setPalette(colours);
    list->doItemsLayout();
    // The waiting font must reach the view before the metrics below are taken, or the width would
    // be measured in the old font.
    if (m_pendingListFont) {
        list->setFont(*m_pendingListFont);
        delete m_pendingListFont;
        m_pendingListFont = nullptr;
    }

    const QFontMetrics metrics(list->font());
    const int iconWidth = iconSize().width() + kIconSpacing;
    int width = 0;
    // The minimum-contents-length policies are deprecated names for 2 and 3.
    constexpr int kAdjustToMinimumContentsLength = 2;
    switch (static_cast<int>(sizeAdjustPolicy())) {
    case QComboBox::AdjustToContents:
    case QComboBox::AdjustToContentsOnFirstShow:
        if (count() == 0)
            width = kDefaultContentLetters * metrics.horizontalAdvance(QLatin1Char('X'));
        // The widest item decides: texts of 60 and 90 pixels, the second with an icon 16 wide,
        // give 90 + 16 + 4 = 110.
        for (int i = 0; i < count(); ++i)
            width = std::max(width, metrics.horizontalAdvance(itemText(i)) + (itemIcon(i).isNull() ? 0 : iconWidth));
        break;
    case kAdjustToMinimumContentsLength:
    case QComboBox::AdjustToMinimumContentsLengthWithIcon: {
        // Here the item texts don't count: a letter X of 8 pixels and a minimum length of 10 give
        // 80, plus the icon width once if some item has an icon.
        width = metrics.horizontalAdvance(QLatin1Char('X')) * minimumContentsLength();
        bool anyIcon = false;
        for (int i = 0; i < count() && !anyIcon; ++i)
            anyIcon = !itemIcon(i).isNull();
        if (anyIcon)
            width += iconWidth;
        break;
    }
    default:
        break;
    }
    if (count() > maxVisibleItems())
        width += kScrollBarAllowance;
    // The list is at least as wide as the box: 110 needed under a box of 150 gives 150.
    list->setMinimumWidth(std::max(width, this->width()));
    // An opacity already below 1 is kept, so later pop-ups skip this step.
    if (QWidget* container = list->parentWidget(); container && container->windowOpacity() >= 1.0)
        container->setWindowOpacity(kPopupOpacity);
    emit clicked();
    QComboBox::showPopup();
    // Comes after the pop-up is shown, when the list has its final size to scroll in.
    list->scrollTo(list->currentIndex());
}

void vxComboBox::hidePopup()
{
    QComboBox::hidePopup();
}

void vxComboBox::setEditable(bool on)
{
    QComboBox::setEditable(on);
    if (QLineEdit* edit = lineEdit()) {
        // The connection is unique because a repeated call finds the same line edit and would
        // otherwise emit returnPressed twice. With editing off there is no line edit and nothing
        // to set up.
        VX_CHECKED_CONNECT(connect(edit, SIGNAL(returnPressed()), this, SLOT(LineEditReturnPressed()),
                                   Qt::UniqueConnection));
        makeTransparent(edit, edit->backgroundRole());
    }
}

// ---- events ----

void vxComboBox::childEvent(QChildEvent* event)
{
    if (childEventHook(event))
        QComboBox::childEvent(event);
}

void vxComboBox::mousePressEvent(QMouseEvent* event)
{
    // A right press is consumed so that it neither opens the pop-up nor reaches the parent; the
    // context menu arrives as an event of its own.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QComboBox::mousePressEvent(event);
}

void vxComboBox::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuRequested(event->globalPos());
}

void vxComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    // Focus changes the drawing only through the focus layer, so without one no repaint is needed.
    if (m_focusLayer > 0)
        scheduleRepaint();
}

void vxComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (m_focusLayer > 0)
        scheduleRepaint();
}

void vxComboBox::moveEvent(QMoveEvent* event)
{
    // The hook decides whether Qt's handler runs; the repaint follows either way.
    if (moveEventHook(event))
        QComboBox::moveEvent(event);
    scheduleRepaint();
}

void vxComboBox::resizeEvent(QResizeEvent* event)
{
    if (resizeEventHook(event))
        QComboBox::resizeEvent(event);
    scheduleRepaint();
}

void vxComboBox::changeEvent(QEvent* event)
{
    // Changes must not create the pop-up container before the first pop-up.
    const bool container = hasPopupContainer();
    if (event->type() == QEvent::PaletteChange && !container) {
        QWidget::changeEvent(event);
        return;
    }
    // With a line edit present the font change goes to QComboBox even before the first pop-up.
    if (event->type() == QEvent::FontChange && !container
        && !findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
}

// ---- painting ----

int vxComboBox::topLayer() const
{
    // The answer counts from 1, so callers subtract 1. Focus layer 3 gives 3 while the box has the
    // focus, otherwise 1, as does a number out of range.
    return (m_focusLayer >= 1 && m_focusLayer <= kLayerCount && hasFocus()) ? m_focusLayer : 1;
}

void vxComboBox::paintContents(QPainter* painter)
{
    // One bit per layer: focus layer 3 gives 1 << 2 = 4. The mask keeps that layer out of the
    // common pass, and it is drawn last, as the top layer, only while the box has the focus.
    const int skip = (m_focusLayer >= 1 && m_focusLayer <= kLayerCount) ? 1 << (m_focusLayer - 1) : 0;
    drawLayers(painter, 0, 1, skip);
    RenderData& top = layer(topLayer() - 1);
    top.drawLayer(painter, top.renderImage(0), top.pixmapOffset);
    m_textDirty = false;
    m_drawnText = currentText();
}

bool vxComboBox::needsRerender()
{
    // Comparing the text catches a selection changed by setCurrentIndex, which doesn't set
    // m_textDirty. paintContents resets both conditions.
    return ChildPainter::needsRerender() || m_textDirty || currentText() != m_drawnText;
}

void vxComboBox::paintEvent(QPaintEvent* event)
{
    paintLayers(event);
}

bool vxComboBox::paintLayers(QPaintEvent* event)
{
    ChildPainter::paintLayers(event);
    // Opened after the base call, so the text lands on top of the layers.
    QPainter painter(this);
    painter.setFont(font());
    const RenderData& top = layer(topLayer() - 1);
    // A layer text of "Mode: %s" with the item "Sine" shows "Mode: Sine"; an empty one shows the
    // item alone, and one without %s shows itself unchanged.
    QString text = top.text;
    if (text.isEmpty())
        text = currentText();
    else
        text.replace(QStringLiteral("%s"), currentText());
    drawLayerText(&painter, top, rect(), text);
    const RenderData& last = layer(kLayerCount - 1);
    // The last layer goes over the text: its prerendered image if there is one, otherwise its own
    // text, with no %s replaced.
    if (last.prerender && !last.prerenderedImage().isNull())
        painter.drawImage(QPoint(0, 0), last.prerenderedImage());
    else if (!last.text.isEmpty())
        drawLayerText(&painter, last, rect(), last.text);
    return false;
}
