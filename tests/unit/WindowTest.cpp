// The window's make-up: memo left, list right, splitter between, sizes that
// show all the list's lines.

#include "Support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>

namespace {

class WindowTest : public CardTest {
protected:
    void fillList(TMainForm& form)
    {
        for (int i = 0; i < TMainForm::kListLines; ++i)
            form.LogList->addLine(QStringLiteral("WDGReadTemp Error %1").arg(i));
        // The view catches up within one refresh.
        spinFor(60);
    }

    // All 16 rows lie inside the list's viewport and it has nothing to scroll.
    void expectAllRowsVisible(TMainForm& form)
    {
        ASSERT_EQ(form.LogList->model()->rowCount(), TMainForm::kListLines);
        const QRect viewport = form.LogList->viewport()->rect();
        for (int row = 0; row < TMainForm::kListLines; ++row) {
            const QRect r = form.LogList->visualRect(form.LogList->model()->index(row, 0));
            EXPECT_TRUE(r.top() >= viewport.top() && r.bottom() <= viewport.bottom())
                << "row " << row << " at " << r.y() << "+" << r.height() << " outside a viewport of "
                << viewport.height();
        }
        EXPECT_EQ(form.LogList->verticalScrollBar()->maximum(), 0);
    }
};

TEST_F(WindowTest, DesignedMakeUp)
{
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(waitExposed(form.get()));

    EXPECT_EQ(form->windowTitle(), QStringLiteral("MainForm"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("wdgkeeper"));
    EXPECT_EQ(form->width(), 512);
    EXPECT_GE(form->height(), 256);

    // Memo, splitter handle, list, left to right, filling the client area.
    EXPECT_EQ(form->LogMemo->geometry().left(), 0);
    EXPECT_EQ(form->LogList->width(), 192);
    EXPECT_EQ(form->LogList->geometry().right(), form->width() - 1);
    EXPECT_EQ(form->LogMemo->width(), 317);
    EXPECT_EQ(form->Splitter1->handleWidth(), 3);
    EXPECT_EQ(form->LogMemo->height(), form->height());
    EXPECT_EQ(form->LogList->height(), form->height());
    EXPECT_EQ(form->LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Live resize, and no pane can be dragged shut.
    EXPECT_TRUE(form->Splitter1->opaqueResize());
    EXPECT_FALSE(form->Splitter1->childrenCollapsible());

    // No menu and no buttons: only the two views and the splitter.
    EXPECT_TRUE(form->findChildren<QMenuBar*>().isEmpty());
    EXPECT_TRUE(form->findChildren<QAbstractButton*>().isEmpty());

    const QPoint screenCentre = form->screen()->availableGeometry().center();
    EXPECT_LE((form->frameGeometry().center() - screenCentre).manhattanLength(), 2);

    fillList(*form);
    expectAllRowsVisible(*form);
}

TEST_F(WindowTest, WideningWidensOnlyTheMemo)
{
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(waitExposed(form.get()));
    form->resize(form->width() + 200, form->height() + 100);
    spinFor(20);
    EXPECT_EQ(form->LogList->width(), 192);
    EXPECT_EQ(form->LogMemo->width(), 517);
    EXPECT_EQ(form->LogList->geometry().right(), form->width() - 1);
}

TEST_F(WindowTest, SplitterMovesTheBoundary)
{
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(waitExposed(form.get()));
    form->Splitter1->setSizes({417, 92});
    EXPECT_EQ(form->LogList->width(), 92);
    // Pushing the list to nothing leaves it at its minimum, not closed.
    form->Splitter1->setSizes({509, 0});
    EXPECT_GT(form->LogList->width(), 0);
    EXPECT_GT(form->LogMemo->width(), 0);
}

TEST_F(WindowTest, TallRowsMakeTheWindowTaller)
{
    const QFont original = QApplication::font();
    QFont big = original;
    big.setPixelSize(24);
    QApplication::setFont(big);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(waitExposed(form.get()));
    EXPECT_GT(form->height(), 256);
    fillList(*form);
    expectAllRowsVisible(*form);
    form.reset();
    QApplication::setFont(original);
}

}  // namespace
