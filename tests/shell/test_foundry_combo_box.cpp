// The shell's combo box: a readable list in the box's own palette and font,
// fixed at the first pop-up, drawing whole entries.
#include "shell/FoundryComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

using Delegate = CFoundryComboBox::CFoundryComboBoxListDelegate;

// Calling setColor without a colour group sets the role for the active, inactive and disabled
// groups alike, so the tests can ask for the Active group whatever the window's state.
QPalette colours(QColor text, QColor base)
{
    QPalette palette;
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    return palette;
}

// The cast gives null while the view still carries some other delegate, so callers assert on the
// result before using it.
Delegate* delegateOf(CFoundryComboBox& box)
{
    return dynamic_cast<Delegate*>(box.view()->itemDelegate());
}

} // namespace

TEST(FoundryComboBox, ListTextStaysReadable)
{
    struct Case
    {
        const char* what;
        QColor text;
        QColor base;
        QColor listText;
    };
    // The grey row shows that readability depends on more than text and base being equal: white on
    // (200, 200, 200) must turn black too, while white on black is left alone.
    const Case cases[] = {
        {"white on white turns black", Qt::white, Qt::white, Qt::black},
        {"white on grey turns black", Qt::white, QColor(200, 200, 200), Qt::black},
        {"white on black stays", Qt::white, Qt::black, Qt::white},
        {"black on white stays", Qt::black, Qt::white, Qt::black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a box of its own, because the list takes its colours at the first pop-up
        // and a reused box would keep those of the first row.
        CFoundryComboBox box;
        box.addItems({"one", "two"});
        // The palette has to be in place before showPopup(), which is when the list takes it over.
        box.setPalette(colours(c.text, c.base));
        EXPECT_TRUE(box.isFirstPopup());
        box.showPopup();
        EXPECT_FALSE(box.isFirstPopup());
        Delegate* delegate = delegateOf(box);
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(delegate->palette.color(QPalette::Active, QPalette::Text), c.listText);
        EXPECT_EQ(box.view()->viewport()->palette().color(QPalette::Active, QPalette::Text), c.listText);
        box.hidePopup();
    }
}

TEST(FoundryComboBox, LaterChangesDoNotReachTheList)
{
    CFoundryComboBox box;
    box.addItems({"one", "two"});
    QFont first = box.font();
    // A pixel size makes the later comparison exact; a font sized in points reports -1 from
    // pixelSize().
    first.setPixelSize(13);
    box.setFont(first);
    box.setPalette(colours(Qt::black, Qt::white));
    box.showPopup();
    box.hidePopup();
    Delegate* delegate = delegateOf(box);
    ASSERT_NE(delegate, nullptr);

    QFont second = first;
    second.setPixelSize(29);
    box.setFont(second);
    // Red and 29 pixels both differ from the first black and 13, so either one leaking into the
    // list would be noticed.
    box.setPalette(colours(Qt::red, Qt::white));
    box.showPopup();
    EXPECT_EQ(delegateOf(box), delegate); // made once
    EXPECT_EQ(delegate->font.pixelSize(), 13);
    EXPECT_EQ(delegate->palette.color(QPalette::Active, QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(box.view()->viewport()->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
    box.hidePopup();
}

TEST(FoundryComboBox, EntriesAreDrawnWholeAsText)
{
    CFoundryComboBox box;
    box.addItems({"one"});
    box.showPopup();
    box.hidePopup();
    Delegate* delegate = delegateOf(box);
    ASSERT_NE(delegate, nullptr);

    // The incoming option asks for the opposite of what is expected, an ellipsis and green on
    // green, so the checks fail if displayOption() passes any of it through.
    QStyleOptionViewItem option;
    option.textElideMode = Qt::ElideRight;
    option.palette = colours(Qt::green, Qt::green);
    const QStyleOptionViewItem used = delegate->displayOption(option);
    EXPECT_EQ(used.textElideMode, Qt::ElideNone);
    EXPECT_EQ(used.font, delegate->font);
    EXPECT_EQ(used.palette.color(QPalette::Text), delegate->palette.color(QPalette::Text));

    // A long entry in a narrow row shows its leading letters, not an
    // ellipsis: the row looks like the start of the same entry in a wide one.
    QStandardItemModel model;
    // The model takes ownership of the item.
    model.appendRow(new QStandardItem(QStringLiteral("MMMMMMMMMMMMMMMMMMMM")));
    auto draw = [&](int rowWidth) {
        QImage image(400, 20, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so without the fill the two images could differ where
        // nothing was painted.
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem row;
        row.rect = QRect(0, 0, rowWidth, 20);
        row.textElideMode = Qt::ElideRight;
        row.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        delegate->paint(&painter, row, model.index(0, 0));
        return image;
    };
    const QImage narrow = draw(60);
    const QImage wide = draw(400);
    // Only the first 50 of the narrow row's 60 columns are compared, which keeps its right edge,
    // where the text is cut, out of the result.
    EXPECT_EQ(narrow.copy(0, 0, 50, 20), wide.copy(0, 0, 50, 20));
    // Two blank images would also compare equal, so at least one pixel that is not white has to be
    // found.
    bool drawn = false;
    for (int x = 0; x < 50 && !drawn; ++x)
        for (int y = 0; y < 20; ++y)
            drawn = drawn || narrow.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(drawn);
}

TEST(FoundryComboBox, TheListViewOwnsTheDelegate)
{
    // Held by a plain pointer so that the box can be deleted in the middle of the test and the
    // delegate checked afterwards.
    auto* box = new CFoundryComboBox;
    box->addItems({"one"});
    box->showPopup();
    box->hidePopup();
    // QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching freed memory.
    QPointer<QAbstractItemDelegate> delegate = box->view()->itemDelegate();
    ASSERT_NE(dynamic_cast<Delegate*>(delegate.data()), nullptr);
    EXPECT_EQ(delegate->parent(), box->view());
    EXPECT_STREQ(box->metaObject()->className(), "CFoundryComboBox");
    EXPECT_NE(box->qt_metacast("vxComboBox"), nullptr);
    EXPECT_NE(box->qt_metacast("ChildPainter"), nullptr);
    delete box;
    EXPECT_TRUE(delegate.isNull());
}
