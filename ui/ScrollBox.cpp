#include "ScrollBox.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

const int LineStep = 8;
const int WheelNotch = 120;

} // namespace

TScrollBox::TScrollBox(QWidget* parent)
    : QFrame(parent),
      client(new QWidget(this)),
      horzBar(new QScrollBar(Qt::Horizontal, this)),
      vertBar(new QScrollBar(Qt::Vertical, this))
{
    // A 2-pixel sunken border: the client area is inset by 2 on every side.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);

    // Opaque, filled backgrounds let scrolling move the painted pixels instead of
    // repainting the whole client area; the backing store already double-buffers.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
    client->installEventFilter(this);

    for (QScrollBar* bar : {horzBar, vertBar}) {
        bar->setSingleStep(LineStep);
        // A dragged thumb scrolls only when it is released.
        bar->setTracking(false);
        bar->hide();
        bar->installEventFilter(this);
    }
    connect(horzBar, &QScrollBar::valueChanged, this, &TScrollBox::SetHorzPosition);
    connect(vertBar, &QScrollBar::valueChanged, this, &TScrollBox::SetVertPosition);

    Recompute();
}

// The 2-pixel sunken border, the lines the style would stroke for it (0.6 million instructions
// at the first paint) filled instead: a dark and a shadow line along the top and left, a light
// and a midlight line along the bottom and right.
void TScrollBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    const int w = width();
    const int h = height();
    painter.fillRect(0, 0, 1, h - 1, colours.dark());
    painter.fillRect(0, 0, w - 1, 1, colours.dark());
    painter.fillRect(0, h - 1, w, 1, colours.light());
    painter.fillRect(w - 1, 0, 1, h, colours.light());
    painter.fillRect(1, 1, 1, h - 3, colours.shadow());
    painter.fillRect(1, 1, w - 3, 1, colours.shadow());
    painter.fillRect(1, h - 2, w - 2, 1, colours.midlight());
    painter.fillRect(w - 2, 1, 1, h - 2, colours.midlight());
}

TScrollBox::~TScrollBox()
{
    // The children outlive this object's own part of the destruction; keep their
    // events away from it.
    client->removeEventFilter(this);
    for (QObject* child : client->children())
        child->removeEventFilter(this);
    horzBar->removeEventFilter(this);
    vertBar->removeEventFilter(this);
}

QWidget* TScrollBox::Client() const { return client; }
QScrollBar* TScrollBox::HorzScrollBar() const { return horzBar; }
QScrollBar* TScrollBox::VertScrollBar() const { return vertBar; }

int TScrollBox::HorzPosition() const { return horzPos; }
int TScrollBox::VertPosition() const { return vertPos; }
void TScrollBox::SetHorzPosition(int value) { SetPosition(Qt::Horizontal, value); }
void TScrollBox::SetVertPosition(int value) { SetPosition(Qt::Vertical, value); }
int TScrollBox::HorzRange() const { return Range(Qt::Horizontal); }
int TScrollBox::VertRange() const { return Range(Qt::Vertical); }
int TScrollBox::HorzMax() const { return Max(Qt::Horizontal); }
int TScrollBox::VertMax() const { return Max(Qt::Vertical); }

void TScrollBox::LineScroll(Qt::Orientation orientation, int lines)
{
    SetPosition(orientation, Position(orientation) + lines * Bar(orientation)->singleStep());
}

QScrollBar* TScrollBox::Bar(Qt::Orientation orientation) const
{
    return orientation == Qt::Horizontal ? horzBar : vertBar;
}

int TScrollBox::Position(Qt::Orientation orientation) const
{
    return orientation == Qt::Horizontal ? horzPos : vertPos;
}

// The children's offsets already include the scrolling, so P + offset + size is where a
// child ends in the scrolled content. Hidden children take no room.
int TScrollBox::Range(Qt::Orientation orientation) const
{
    int range = 0;
    for (QObject* object : client->children()) {
        if (!object->isWidgetType())
            continue;
        const QWidget* child = static_cast<QWidget*>(object);
        if (child->isHidden() || child->isWindow())
            continue;
        const QRect r = child->geometry();
        const int end = orientation == Qt::Horizontal ? horzPos + r.x() + r.width()
                                                      : vertPos + r.y() + r.height();
        range = qMax(range, end);
    }
    return range;
}

// The bars' own thickness, as the style (or a style sheet) gives it.
int TScrollBox::VertBarWidth() const
{
    return vertBar->sizeHint().width();
}

int TScrollBox::HorzBarHeight() const
{
    return horzBar->sizeHint().height();
}

// A bar is needed while its range exceeds the client extent, and showing one bar takes
// room from the other axis, which may then need its bar too.
TScrollBox::BarsShown TScrollBox::NeededBars() const
{
    const QSize inner = contentsRect().size();
    const int horzRange = Range(Qt::Horizontal);
    const int vertRange = Range(Qt::Vertical);
    BarsShown shown;
    shown.horz = horzRange > inner.width();
    shown.vert = vertRange > inner.height();
    shown.vert = shown.vert || (shown.horz && vertRange > inner.height() - HorzBarHeight());
    shown.horz = shown.horz || (shown.vert && horzRange > inner.width() - VertBarWidth());
    return shown;
}

QSize TScrollBox::ClientSize(BarsShown shown) const
{
    QSize size = contentsRect().size();
    if (shown.vert)
        size.rwidth() -= VertBarWidth();
    if (shown.horz)
        size.rheight() -= HorzBarHeight();
    return size.expandedTo(QSize(0, 0));
}

int TScrollBox::ClientExtent(Qt::Orientation orientation) const
{
    const QSize size = ClientSize(NeededBars());
    return orientation == Qt::Horizontal ? size.width() : size.height();
}

int TScrollBox::Max(Qt::Orientation orientation) const
{
    return qMax(0, Range(orientation) - ClientExtent(orientation));
}

void TScrollBox::SetPosition(Qt::Orientation orientation, int value)
{
    const int position = qBound(0, value, Max(orientation));
    const int delta = Position(orientation) - position;
    if (delta != 0) {
        if (orientation == Qt::Horizontal) {
            horzPos = position;
            ScrollChildren(delta, 0);
        } else {
            vertPos = position;
            ScrollChildren(0, delta);
        }
    }
    SyncBar(orientation);
}

// Moves every child, hidden ones included. These moves leave the range unchanged
// (P grows as the offsets shrink), so the event filter must not treat them as a child
// moved by its owner.
void TScrollBox::ScrollChildren(int dx, int dy)
{
    scrolling = true;
    if (client->isVisible()) {
        client->scroll(dx, dy);
    } else {
        // scroll() does nothing on a widget that is not shown.
        for (QObject* object : client->children()) {
            if (object->isWidgetType()) {
                QWidget* child = static_cast<QWidget*>(object);
                child->move(child->pos() + QPoint(dx, dy));
            }
        }
    }
    scrolling = false;
}

void TScrollBox::SyncBar(Qt::Orientation orientation)
{
    QScrollBar* bar = Bar(orientation);
    const QSignalBlocker blocker(bar);
    bar->setRange(0, Max(orientation));
    bar->setPageStep(qMax(1, ClientExtent(orientation)));
    bar->setValue(Position(orientation));
}

// Lays out the client and the bars for the current children, then brings a position that
// now exceeds its largest value back to it.
void TScrollBox::Recompute()
{
    if (recomputing)
        return;
    recomputing = true;
    const BarsShown shown = NeededBars();
    const QRect inner = contentsRect();
    const QSize size = ClientSize(shown);
    client->setGeometry(QRect(inner.topLeft(), size));
    horzBar->setGeometry(inner.left(), inner.top() + size.height(), size.width(), HorzBarHeight());
    vertBar->setGeometry(inner.left() + size.width(), inner.top(), VertBarWidth(), size.height());
    horzBar->setVisible(shown.horz);
    vertBar->setVisible(shown.vert);
    SetPosition(Qt::Horizontal, horzPos);
    SetPosition(Qt::Vertical, vertPos);
    recomputing = false;
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel anywhere over the box counts for the box, whether or not the widget under
    // the pointer would pass it on; the bars do not scroll by it on their own.
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (watched == horzBar || watched == vertBar)
        return false;
    if (watched == client) {
        WatchClientChild(event);
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        if (!scrolling)
            Recompute();
        break;
    default:
        break;
    }
    return false;
}

void TScrollBox::WatchClientChild(QEvent* event)
{
    if (event->type() != QEvent::ChildAdded && event->type() != QEvent::ChildRemoved)
        return;
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (!child->isWidgetType())
        return;
    if (event->type() == QEvent::ChildAdded)
        child->installEventFilter(this);
    else
        child->removeEventFilter(this);
    Recompute();
}

void TScrollBox::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Recompute();
}

void TScrollBox::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // A new style may give the bars another thickness.
    if (event->type() == QEvent::StyleChange)
        Recompute();
}

void TScrollBox::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Geometry changes of widgets not yet shown arrive without events.
    Recompute();
}

// The box itself never scrolls on the wheel; it only reports whole notches, which the
// window turns into line steps. Modifier keys change nothing, but Qt's X11 layer turns a
// wheel turned with Alt held into a sideways one: that is turned back.
void TScrollBox::wheelEvent(QWheelEvent* event)
{
    QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::AltModifier)
        delta = delta.transposed();
    wheelDelta += delta.y();
    while (wheelDelta >= WheelNotch) {
        wheelDelta -= WheelNotch;
        emit MouseWheelUp();
    }
    while (wheelDelta <= -WheelNotch) {
        wheelDelta += WheelNotch;
        emit MouseWheelDown();
    }
    event->accept();
}
