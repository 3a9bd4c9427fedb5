/*
 * Shows a combo box whose list is dressed on its first opening. showPopup() takes the box's
 * palette, adjusts the text colour, gives the result to the list's viewport and to a new delegate,
 * then lets the base class open the list. The delegate keeps its own copies of palette and font,
 * so later changes to the box's do not reach the entries.
 */
#include "shell/FoundryComboBox.h"

#include <QAbstractItemView>

CFoundryComboBox::CFoundryComboBoxListDelegate::CFoundryComboBoxListDelegate(const QPalette& palette,
                                                                              const QFont& font, QObject* parent)
    : QItemDelegate(parent), palette(palette), font(font)
{
}

QStyleOptionViewItem CFoundryComboBox::CFoundryComboBoxListDelegate::displayOption(
    const QStyleOptionViewItem& option) const
{
    QStyleOptionViewItem copy = option;
    copy.palette = palette;
    copy.font = font;
    copy.textElideMode = Qt::ElideNone;
    return copy;
}

void CFoundryComboBox::CFoundryComboBoxListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                           const QModelIndex& index) const
{
    // An invalid index has no model and is drawn as an empty text.
    const QString text = index.model() ? index.data(Qt::DisplayRole).toString() : QString();
    // Text only: no icon, check mark or focus frame.
    drawDisplay(painter, displayOption(option), option.rect, text);
}

CFoundryComboBox::CFoundryComboBox(QWidget* parent) : vxComboBox(parent)
{
    m_firstPopup = true;
}

CFoundryComboBox::~CFoundryComboBox() = default;

void CFoundryComboBox::showPopup()
{
    // Without the flag each opening would leave one more delegate behind, as the list does not
    // delete the one it had.
    if (m_firstPopup) {
        QPalette colours = palette();
        // White text on a light list would be unreadable.
        if (colours.color(QPalette::Text) == QColor(Qt::white) && colours.color(QPalette::Base) != QColor(Qt::black))
            colours.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black));
        QAbstractItemView* list = view();
        list->viewport()->setPalette(colours);
        // The list view owns its delegate.
        list->setItemDelegate(new CFoundryComboBoxListDelegate(colours, font(), list));
        m_firstPopup = false;
    }
    vxComboBox::showPopup();
}
