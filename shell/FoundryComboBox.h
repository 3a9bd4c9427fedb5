#pragma once
// The shell's combo box: the toolkit combo box with a plainer list. The
// first time the list opens it gets the box's palette (with a readable text
// colour) and font and a delegate that draws each entry as text only, never
// shortened. GUI thread only.
#include "gui/vxComboBox.h"

#include <QFont>
#include <QItemDelegate>
#include <QPalette>

class CFoundryComboBox : public vxComboBox
{
    Q_OBJECT
public:
    // Draws an entry's text in the palette and font it was made with.
    class CFoundryComboBoxListDelegate : public QItemDelegate
    {
    public:
        CFoundryComboBoxListDelegate(const QPalette& palette, const QFont& font, QObject* parent);
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
        // The option an entry is drawn with: the delegate's palette and
        // font, and no eliding.
        QStyleOptionViewItem displayOption(const QStyleOptionViewItem& option) const;

        QPalette palette;
        QFont font;
    };

    explicit CFoundryComboBox(QWidget* parent = nullptr);
    ~CFoundryComboBox() override;

    bool isFirstPopup() const { return m_firstPopup; }
    void showPopup() override;

private:
    bool m_firstPopup = true;
};
