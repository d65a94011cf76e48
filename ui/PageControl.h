#pragma once
// A page control whose tabs are drawn as push buttons: a row of tab buttons above the pages,
// each page filling the same area, only the one in front shown.
#include <QList>
#include <QTabBar>
#include <QWidget>

class TPageControl : public QWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);

    QWidget* AddPage(const QString& caption);   // a new page, in the order of the tab buttons
    QTabBar* Tabs() const;
    int ActivePageIndex() const;
    QWidget* ActivePage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPage(int index);
    QRect PageArea() const;

    QTabBar* TabButtons;
    QList<QWidget*> Pages;
};
