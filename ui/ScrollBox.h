#pragma once
// A scroll box whose children carry the scrolling in their own left and top: scrolling
// moves every child, and moving a child recomputes the range at once.
// Children go into Client(); their pos() is their offset from the client area's origin.
#include <QFrame>

class QScrollBar;

class TScrollBox : public QFrame {
    Q_OBJECT
public:
    explicit TScrollBox(QWidget* parent = nullptr);
    ~TScrollBox() override;

    QWidget* Client() const;          // parent for the scrolled children
    QScrollBar* HorzScrollBar() const;
    QScrollBar* VertScrollBar() const;

    int HorzPosition() const;
    int VertPosition() const;
    void SetHorzPosition(int value);  // limited to 0..HorzMax(); moves every child by old - new
    void SetVertPosition(int value);
    int HorzRange() const;            // largest P + L + W over the visible children
    int VertRange() const;
    int HorzMax() const;              // range less the client extent, never below 0
    int VertMax() const;

    // A line step of the scroll bar (8 pixels), as its arrow buttons give it; lines may be negative.
    void LineScroll(Qt::Orientation orientation, int lines);

signals:
    // One signal per notch: wheel reports summed, 120 units a notch, the remainder kept.
    void MouseWheelDown();            // a notch towards the user
    void MouseWheelUp();              // a notch away from the user

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct BarsShown {
        bool horz = false;
        bool vert = false;
    };

    QScrollBar* Bar(Qt::Orientation orientation) const;
    int Position(Qt::Orientation orientation) const;
    int Range(Qt::Orientation orientation) const;
    int Max(Qt::Orientation orientation) const;
    int ClientExtent(Qt::Orientation orientation) const;
    int VertBarWidth() const;
    int HorzBarHeight() const;
    BarsShown NeededBars() const;
    QSize ClientSize(BarsShown shown) const;
    void SetPosition(Qt::Orientation orientation, int value);
    void ScrollChildren(int dx, int dy);
    void SyncBar(Qt::Orientation orientation);
    void Recompute();
    void WatchClientChild(QEvent* event);

    QWidget* client;
    QScrollBar* horzBar;
    QScrollBar* vertBar;
    int horzPos = 0;
    int vertPos = 0;
    int wheelDelta = 0;
    bool scrolling = false;   // our own moves of the children are under way
    bool recomputing = false;
};
