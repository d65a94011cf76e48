#include "PageControl.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QStylePainter>

namespace {

const int PageMargin = 4;      // around the page area, left, right and bottom
const int TabRowHeight = 27;   // from the top of the control to the page area

// Draws each tab as a push button, the current one pressed in.
class ButtonTabBar : public QTabBar {
public:
    explicit ButtonTabBar(QWidget* parent)
        : QTabBar(parent)
    {
        setDrawBase(false);
        setExpanding(false);
        setUsesScrollButtons(false);
    }

protected:
    QSize tabSizeHint(int index) const override
    {
        const int textWidth = fontMetrics().horizontalAdvance(tabText(index));
        return QSize(textWidth + 18, 22);
    }

    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionButton button;
            button.initFrom(this);
            button.rect = tabRect(i).adjusted(1, 1, -1, -1);
            button.text = tabText(i);
            button.state &= ~QStyle::State_HasFocus;
            if (i == currentIndex())
                button.state |= QStyle::State_Sunken | QStyle::State_On;
            else
                button.state |= QStyle::State_Raised;
            painter.drawControl(QStyle::CE_PushButton, button);
            if (i == currentIndex() && hasFocus()) {
                QStyleOptionFocusRect focus;
                focus.initFrom(this);
                focus.rect = button.rect.adjusted(3, 3, -3, -3);
                painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
            }
        }
    }
};

} // namespace

TPageControl::TPageControl(QWidget* parent)
    : QWidget(parent)
    , TabButtons(new ButtonTabBar(this))
{
    // A click on a tab takes the focus to the row of tabs, so that Enter or Space next does not
    // press whatever button the focus would otherwise have been left on or fallen to.
    TabButtons->setFocusPolicy(Qt::StrongFocus);
    connect(TabButtons, &QTabBar::currentChanged, this, &TPageControl::ShowPage);
}

QWidget* TPageControl::AddPage(const QString& caption)
{
    // Pages are plain children rather than a stacked widget's, so they inherit the window's font under a style sheet.
    auto* page = new QWidget(this);
    page->setGeometry(PageArea());
    if (!Pages.isEmpty())
        page->hide();
    Pages << page;
    TabButtons->addTab(caption);
    return page;
}

QTabBar* TPageControl::Tabs() const
{
    return TabButtons;
}

int TPageControl::ActivePageIndex() const
{
    return TabButtons->currentIndex();
}

QWidget* TPageControl::ActivePage() const
{
    return Pages.value(ActivePageIndex());
}

void TPageControl::ShowPage(int index)
{
    // The focus on a page that goes (the wheel over the tabs changes pages too) goes to the
    // tabs, not on along the chain to the buttons below the pages.
    QWidget* focus = QApplication::focusWidget();
    for (qsizetype i = 0; i < Pages.size(); ++i) {
        if (i != index && focus && Pages[i]->isAncestorOf(focus))
            TabButtons->setFocus(Qt::OtherFocusReason);
    }
    for (qsizetype i = 0; i < Pages.size(); ++i)
        Pages[i]->setVisible(i == index);
}

QRect TPageControl::PageArea() const
{
    return QRect(PageMargin, TabRowHeight, width() - 2 * PageMargin, height() - TabRowHeight - PageMargin);
}

void TPageControl::resizeEvent(QResizeEvent*)
{
    TabButtons->setGeometry(PageMargin, 2, width() - 2 * PageMargin, TabRowHeight - 3);
    for (QWidget* page : Pages)
        page->setGeometry(PageArea());
}
