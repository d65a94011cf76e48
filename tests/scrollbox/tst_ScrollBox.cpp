// The scroll box's model on its own: a plain child widget stands in for the picture.
#include "ScrollBox.h"

#include <QPainter>
#include <QScrollBar>
#include <qdrawutil.h>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

namespace {

// The preview's box: 568 x 370 outside, so 564 x 366 inside the 2-pixel border.
const QSize BoxSize(568, 370);
// Spelled out instead of derived from BoxSize, so a change of the box's size or border has to be
// repeated here; the expected largest positions in the rows are worked out from these two.
const int InnerWidth = 564;
const int InnerHeight = 366;

// A box with one child at its home place 5, 5. The child is created with the client as its Qt
// parent, so the parent deletes it and no destructor is needed. The order of the members matters:
// box has to be constructed before child, whose initialiser calls box.Client().
struct Fixture {
    TScrollBox box;
    QWidget* child;

    // Passing false for show leaves the box hidden, so a test can scroll it and change the child
    // before the box first appears.
    explicit Fixture(QSize childSize, bool show = true)
        : child(new QWidget(box.Client()))
    {
        box.resize(BoxSize);
        // All scrolling is measured from this place: at position p on an axis the child is
        // expected at 5 - p there.
        child->setGeometry(QRect(QPoint(5, 5), childSize));
        if (show) {
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
        }
    }
};

// How much room a shown bar takes: both bars are as thick as each other in the styles we use.
int BarThickness(const TScrollBox& box)
{
    // A size hint comes from the style and needs no shown widget, so this also works on a box made
    // only to be asked.
    return box.VertScrollBar()->sizeHint().width();
}

// QScrollBar's own initStyleOption() is protected, so the option is rebuilt here from the bar's
// public getters. The style works out where the arrows, the thumb and the page areas lie from
// these values.
QStyleOptionSlider SliderOption(QScrollBar* bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    // The thumb's place and the value are passed separately because they differ while a thumb is
    // dragged on a bar that does not track.
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = false;
    // initFrom() knows only what is common to all widgets, so the flag that marks a bar as
    // horizontal has to be added by hand.
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return option;
}

// The point is in the bar's own coordinates, as QTest's mouse calls expect. It holds only for the
// bar's present value, range and page step: once the thumb moves, the page areas beside it change,
// so ask again after each change of position.
QPoint SubControlCentre(QScrollBar* bar, QStyle::SubControl part)
{
    const QStyleOptionSlider option = SliderOption(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar).center();
}

// Sent to the top-level window at a point of the target, so Qt picks the widget under the
// pointer as it does for the wheel of a real mouse.
void SendWheel(QWidget* target, QPoint point, QPoint angleDelta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* top = target->window();
    const QPointF at = target->mapTo(top, point);
    // The pixel delta stays empty and the turn is given as an angle delta, in which 120 is one
    // notch; a positive y is a turn away from the user.
    QWheelEvent event(at, top->mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    // windowHandle() is null until the native window exists, so the box has to be shown first.
    // sendEvent() returns after the event has been handled, so the event can live on the stack and
    // results can be checked straight away.
    QApplication::sendEvent(top->windowHandle(), &event);
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of the slot of the same name ending
// in _data. Each test builds its own box, so nothing carries over from one row or test to the
// next.
class TestScrollBox : public QObject {
    Q_OBJECT

private slots:
    void rangeAndLargestPosition_data();
    void rangeAndLargestPosition();
    void hiddenChildTakesNoRoom();
    void positionIsClamped_data();
    void positionIsClamped();
    void movedChildPullsPositionBack_data();
    void movedChildPullsPositionBack();
    void barSteps_data();
    void barSteps();
    void thumbDragAppliesOnRelease();
    void lineScroll_data();
    void lineScroll();
    void wheelNotches_data();
    void wheelNotches();
    void sunkenBorderIsTheStylesWinPanel();
};

// Sizes are "pixels + bars x scroll bar extent", so the rows hold whatever extent the style
// gives a scroll bar.
void TestScrollBox::rangeAndLargestPosition_data()
{
    // The values of a row are streamed in the order of these columns and must have exactly their
    // types. A bar count may be negative: a height of InnerHeight - 4 with -1 bars is 362 - 16 =
    // 346 when a bar is 16 thick.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("widthBars");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("heightBars");
    QTest::addColumn<bool>("horzShown");
    QTest::addColumn<bool>("vertShown");
    QTest::addColumn<int>("horzMax");
    QTest::addColumn<int>("horzMaxBars");
    QTest::addColumn<int>("vertMax");
    QTest::addColumn<int>("vertMaxBars");

    // The child sits at 5, 5, so the range is its size plus 5.
    QTest::newRow("fits") << 500 << 0 << 300 << 0 << false << false << 0 << 0 << 0 << 0;
    // 559 + 5 is exactly 564, and 361 + 5 exactly 366: a range equal to the inner size does not
    // bring a bar.
    QTest::newRow("exactly the inner size")
        << InnerWidth - 5 << 0 << InnerHeight - 5 << 0 << false << false << 0 << 0 << 0 << 0;
    // 560 + 5 = 565 is one more than 564, so the bar appears with a single pixel to scroll.
    QTest::newRow("one pixel too wide")
        << InnerWidth - 4 << 0 << 300 << 0 << true << false << 1 << 0 << 0 << 0;
    QTest::newRow("one pixel too tall")
        << 500 << 0 << InnerHeight - 4 << 0 << false << true << 0 << 0 << 1 << 0;
    // Each bar takes room from the other axis, so both largest positions grow by one bar: 1005 -
    // 564 = 441 and 805 - 366 = 439, or 457 and 455 with bars of 16.
    QTest::newRow("both overflow")
        << 1000 << 0 << 800 << 0 << true << true << 1005 - InnerWidth << 1 << 805 - InnerHeight << 1;
    // The height would fit if the width did. With bars of 16 the range is 346 + 5 = 351, below
    // 366, but the horizontal bar leaves only 350, so a vertical bar follows with 1 pixel to
    // scroll. That bar in turn adds its width to the horizontal largest position.
    QTest::newRow("horizontal bar brings the vertical one")
        << 1000 << 0 << InnerHeight - 4 << -1 << true << true << 1005 - InnerWidth << 1 << 1 << 0;
    QTest::newRow("vertical bar brings the horizontal one")
        << InnerWidth - 4 << -1 << 800 << 0 << true << true << 1 << 0 << 805 - InnerHeight << 1;
    // One pixel less than the row where the vertical bar follows: with bars of 16 the range is
    // 350, just what the horizontal bar leaves. No vertical bar comes, so the horizontal largest
    // position stays at 441 without a bar added.
    QTest::newRow("fits beside the horizontal bar")
        << 1000 << 0 << InnerHeight - 5 << -1 << true << false << 1005 - InnerWidth << 0 << 0 << 0;
}

void TestScrollBox::rangeAndLargestPosition()
{
    QFETCH(int, width);
    QFETCH(int, widthBars);
    QFETCH(int, height);
    QFETCH(int, heightBars);
    QFETCH(bool, horzShown);
    QFETCH(bool, vertShown);
    QFETCH(int, horzMax);
    QFETCH(int, horzMaxBars);
    QFETCH(int, vertMax);
    QFETCH(int, vertMaxBars);

    // The child's size depends on the bar's thickness, so an extra box is asked for it before the
    // fixture can be built.
    TScrollBox probe;
    const int bar = BarThickness(probe);
    // The rows use one thickness for both axes; this check holds that assumption for the style in
    // use.
    QCOMPARE(probe.HorzScrollBar()->sizeHint().height(), bar);
    const QSize childSize(width + widthBars * bar, height + heightBars * bar);
    Fixture f(childSize);

    QCOMPARE(f.box.HorzRange(), childSize.width() + 5);
    QCOMPARE(f.box.VertRange(), childSize.height() + 5);
    QCOMPARE(f.box.HorzScrollBar()->isVisible(), horzShown);
    QCOMPARE(f.box.VertScrollBar()->isVisible(), vertShown);
    QCOMPARE(f.box.HorzMax(), horzMax + horzMaxBars * bar);
    QCOMPARE(f.box.VertMax(), vertMax + vertMaxBars * bar);
    // The bar's maximum is the largest position, not the range: the range less what the client
    // shows.
    QCOMPARE(f.box.HorzScrollBar()->maximum(), f.box.HorzMax());
    QCOMPARE(f.box.VertScrollBar()->maximum(), f.box.VertMax());
    // The client is the inner area less the bars shown, and starts inside the border.
    const QSize client(InnerWidth - (vertShown ? bar : 0), InnerHeight - (horzShown ? bar : 0));
    QCOMPARE(f.box.Client()->geometry(), QRect(QPoint(2, 2), client));
    if (horzShown)
        QCOMPARE(f.box.HorzScrollBar()->geometry(), QRect(2, 2 + client.height(), client.width(), bar));
    if (vertShown)
        QCOMPARE(f.box.VertScrollBar()->geometry(), QRect(2 + client.width(), 2, bar, client.height()));
    // The page step follows the client on both axes, whether or not the bar is shown. With two
    // bars of 16 it is 548 across and 350 down.
    QCOMPARE(f.box.HorzScrollBar()->pageStep(), client.width());
    QCOMPARE(f.box.VertScrollBar()->pageStep(), client.height());
}

void TestScrollBox::hiddenChildTakesNoRoom()
{
    Fixture f(QSize(100, 100));
    QWidget* hidden = new QWidget(f.box.Client());
    // It starts at 0, 0, so it would make the range 2000 if it counted; the visible child alone
    // gives 100 + 5 = 105.
    hidden->setGeometry(0, 0, 2000, 2000);
    hidden->hide();
    QCOMPARE(f.box.HorzRange(), 105);
    QCOMPARE(f.box.VertRange(), 105);
    QVERIFY(!f.box.HorzScrollBar()->isVisible());

    // The checks follow with no wait for events, so the range and the bars have to be up to date
    // as soon as show() returns.
    hidden->show();
    QCOMPARE(f.box.HorzRange(), 2000);
    QVERIFY(f.box.HorzScrollBar()->isVisible());
    f.box.SetHorzPosition(1000);
    QCOMPARE(f.box.HorzPosition(), 1000);

    // Hiding it again leaves nothing to scroll, so the position goes back to 0.
    hidden->hide();
    QCOMPARE(f.box.HorzPosition(), 0);
    // The child stood at 5 - 1000 = -995. Finding it at 5 shows that the reset moved the widgets
    // back and did not only clear the number.
    QCOMPARE(f.child->x(), 5);
    QVERIFY(!f.box.HorzScrollBar()->isVisible());
}

void TestScrollBox::positionIsClamped_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<int>("value");
    // The largest position depends on the bar's thickness, so a row can't give it as a number and
    // asks for it with this flag.
    QTest::addColumn<bool>("toMax");   // expect the largest position rather than value

    QTest::newRow("horizontal inside") << Qt::Horizontal << 100 << false;
    QTest::newRow("horizontal below 0") << Qt::Horizontal << -5 << false;
    QTest::newRow("horizontal past the largest") << Qt::Horizontal << 100000 << true;
    QTest::newRow("vertical inside") << Qt::Vertical << 1 << false;
    QTest::newRow("vertical below 0") << Qt::Vertical << -1 << false;
    QTest::newRow("vertical past the largest") << Qt::Vertical << 100000 << true;
}

void TestScrollBox::positionIsClamped()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(int, value);
    QFETCH(bool, toMax);

    Fixture f(QSize(1000, 800));
    const bool horz = orientation == Qt::Horizontal;
    const int largest = horz ? f.box.HorzMax() : f.box.VertMax();
    const int expected = toMax ? largest : qMax(0, value);
    if (horz)
        f.box.SetHorzPosition(value);
    else
        f.box.SetVertPosition(value);

    QCOMPARE(horz ? f.box.HorzPosition() : f.box.VertPosition(), expected);
    // At position 100 the child's left is 5 - 100 = -95, and its place on the other axis must not
    // change.
    QCOMPARE(f.child->pos(), horz ? QPoint(5 - expected, 5) : QPoint(5, 5 - expected));
    QCOMPARE((horz ? f.box.HorzScrollBar() : f.box.VertScrollBar())->value(), expected);
    // Scrolling moves the child and the position by the same amount: the range stays.
    QCOMPARE(f.box.HorzRange(), 1005);
    QCOMPARE(f.box.VertRange(), 805);
}

void TestScrollBox::movedChildPullsPositionBack_data()
{
    QTest::addColumn<bool>("shownFirst");
    QTest::addColumn<QSize>("newSize");
    QTest::addColumn<int>("moveLeft");   // pixels the child is moved left, by its owner
    QTest::addColumn<int>("horzLoss");   // how much the largest position shrinks
    QTest::addColumn<int>("vertLoss");

    // Moving the child 50 to the left takes its right edge from 1005 to 955 in range, so only the
    // horizontal largest position shrinks, by the same 50.
    QTest::newRow("moved left") << true << QSize(1000, 800) << 50 << 50 << 0;
    QTest::newRow("smaller, still overflowing") << true << QSize(900, 700) << 0 << 100 << 100;
    // Qt holds back the move and resize events of a hidden widget until it is shown, so here the
    // box learns of the new size in a different order than in the rows above.
    QTest::newRow("smaller, before the box is shown")
        << false << QSize(900, 700) << 0 << 100 << 100;
}

// The position is at its largest; the child's owner then moves or shrinks it, so the
// largest position drops below the position.
void TestScrollBox::movedChildPullsPositionBack()
{
    QFETCH(bool, shownFirst);
    QFETCH(QSize, newSize);
    QFETCH(int, moveLeft);
    QFETCH(int, horzLoss);
    QFETCH(int, vertLoss);

    Fixture f(QSize(1000, 800), shownFirst);
    // Read before the child changes, as the later checks count from these. In the row that shows
    // the box last they are already needed while it is hidden.
    const int horzMax = f.box.HorzMax();
    const int vertMax = f.box.VertMax();
    f.box.SetHorzPosition(horzMax);
    f.box.SetVertPosition(vertMax);
    QCOMPARE(f.child->pos(), QPoint(5 - horzMax, 5 - vertMax));

    // The new place is relative to the scrolled one. With bars of 16 the child is at 5 - 457 =
    // -452; moved by 50 it is at -502, and pulling the position back from 457 to 407 brings it to
    // -452 again.
    f.child->setGeometry(QRect(f.child->pos() - QPoint(moveLeft, 0), newSize));
    if (!shownFirst) {
        f.box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.box));
    }
    QCOMPARE(f.box.HorzMax(), horzMax - horzLoss);
    QCOMPARE(f.box.VertMax(), vertMax - vertLoss);
    QCOMPARE(f.box.HorzPosition(), horzMax - horzLoss);
    QCOMPARE(f.box.VertPosition(), vertMax - vertLoss);
    // Pulling the position back by d moves the child right by d.
    QCOMPARE(f.child->pos(), QPoint(5 - horzMax - moveLeft + horzLoss, 5 - vertMax + vertLoss));
    QCOMPARE(f.box.HorzScrollBar()->value(), f.box.HorzPosition());
    QCOMPARE(f.box.VertScrollBar()->value(), f.box.VertPosition());
}

void TestScrollBox::barSteps_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("part");         // QStyle::SubControl clicked
    // A page is the client's extent, which depends on the bar's thickness, so 0 tells the test to
    // read it from the box.
    QTest::addColumn<int>("change");       // in pixels; 0 = one client extent
    QTest::addColumn<int>("sign");

    const int addLine = QStyle::SC_ScrollBarAddLine;
    const int subLine = QStyle::SC_ScrollBarSubLine;
    const int addPage = QStyle::SC_ScrollBarAddPage;
    const int subPage = QStyle::SC_ScrollBarSubPage;
    // The arrow rows need a style whose scroll bars have arrow buttons; a line is 8 pixels.
    QTest::newRow("down arrow") << Qt::Vertical << 0 << addLine << 8 << 1;
    QTest::newRow("up arrow") << Qt::Vertical << 40 << subLine << 8 << -1;
    // Only 3 pixels are left above, so the step is cut from 8 to 3 and ends at 0.
    QTest::newRow("up arrow at 3") << Qt::Vertical << 3 << subLine << 3 << -1;
    QTest::newRow("right arrow") << Qt::Horizontal << 0 << addLine << 8 << 1;
    QTest::newRow("left arrow") << Qt::Horizontal << 16 << subLine << 8 << -1;
    QTest::newRow("page down") << Qt::Vertical << 0 << addPage << 0 << 1;
    QTest::newRow("page right") << Qt::Horizontal << 0 << addPage << 0 << 1;
    // The start is far enough in that a whole page back, at most 564, does not reach 0.
    QTest::newRow("page left") << Qt::Horizontal << 1000 << subPage << 0 << -1;
}

// Clicks on the real scroll bar's parts: every change goes through the box's position.
void TestScrollBox::barSteps()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(int, start);
    QFETCH(int, part);
    QFETCH(int, change);
    QFETCH(int, sign);

    Fixture f(QSize(2000, 1600));   // room for a whole page either way
    const bool horz = orientation == Qt::Horizontal;
    QScrollBar* bar = horz ? f.box.HorzScrollBar() : f.box.VertScrollBar();
    horz ? f.box.SetHorzPosition(start) : f.box.SetVertPosition(start);
    const int extent = horz ? f.box.Client()->width() : f.box.Client()->height();
    const int expected = start + sign * (change ? change : extent);

    // Taken after the start position is set, since the page areas lie on either side of the thumb.
    const QPoint at = SubControlCentre(bar, QStyle::SubControl(part));
    // The press makes the step. The release follows at once, before the bar's auto-repeat could
    // add another.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, at);

    QCOMPARE(horz ? f.box.HorzPosition() : f.box.VertPosition(), expected);
    QCOMPARE(horz ? f.child->x() : f.child->y(), 5 - expected);
}

void TestScrollBox::thumbDragAppliesOnRelease()
{
    Fixture f(QSize(1000, 800));
    QScrollBar* bar = f.box.VertScrollBar();
    const QPoint from = SubControlCentre(bar, QStyle::SC_ScrollBarSlider);
    const QPoint to = from + QPoint(0, 60);

    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(bar, from + QPoint(0, 30));
    QTest::mouseMove(bar, to);
    // Shows that the press really caught the thumb; without it, the two checks that the box stands
    // still would also pass for a drag that missed.
    QVERIFY(bar->sliderPosition() > 0);
    QCOMPARE(f.box.VertPosition(), 0);
    QCOMPARE(f.child->y(), 5);

    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
    QVERIFY(f.box.VertPosition() > 0);
    // How far 60 pixels of thumb travel scroll depends on the style's groove and thumb, so the
    // position is compared with the bar's value, not with a fixed number.
    QCOMPARE(f.box.VertPosition(), bar->value());
    QCOMPARE(f.child->y(), 5 - f.box.VertPosition());
}

void TestScrollBox::lineScroll_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("toMax");
    QTest::addColumn<int>("expected");

    QTest::newRow("one line down") << Qt::Vertical << 0 << 1 << false << 8;
    // 8 + 3 x 8 = 32. Positive lines go down or right.
    QTest::newRow("three lines down") << Qt::Vertical << 8 << 3 << false << 32;
    QTest::newRow("one line up at 0") << Qt::Vertical << 0 << -1 << false << 0;
    // 5 - 8 would be -3, so the position stops at 0.
    QTest::newRow("one line up at 5") << Qt::Vertical << 5 << -1 << false << 0;
    // The -1 and the 0 here are never used: with toMax set, the test replaces both with the
    // largest position.
    QTest::newRow("one line down at the largest") << Qt::Vertical << -1 << 1 << true << 0;
    QTest::newRow("one line right") << Qt::Horizontal << 0 << 1 << false << 8;
}

void TestScrollBox::lineScroll()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(int, start);
    QFETCH(int, lines);
    QFETCH(bool, toMax);
    QFETCH(int, expected);

    Fixture f(QSize(1000, 800));
    const bool horz = orientation == Qt::Horizontal;
    const int largest = horz ? f.box.HorzMax() : f.box.VertMax();
    if (toMax) {
        start = largest;
        expected = largest;
    }
    horz ? f.box.SetHorzPosition(start) : f.box.SetVertPosition(start);
    f.box.LineScroll(orientation, lines);
    QCOMPARE(horz ? f.box.HorzPosition() : f.box.VertPosition(), expected);
    QCOMPARE(horz ? f.child->x() : f.child->y(), 5 - expected);
    // Scrolling by lines on one axis must leave the other where it was.
    QCOMPARE(horz ? f.box.VertPosition() : f.box.HorzPosition(), 0);
}

void TestScrollBox::wheelNotches_data()
{
    QTest::addColumn<QList<QPoint>>("deltas");
    // An index into the targets and points arrays of the test, which have to stay in this order.
    QTest::addColumn<int>("target");   // 0 the child, 1 the client, 2 the vertical bar
    QTest::addColumn<int>("downs");
    QTest::addColumn<int>("ups");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    const QPoint y30(0, 30);
    QTest::newRow("one notch away") << QList<QPoint>{{0, 120}} << 0 << 0 << 1 << Qt::KeyboardModifiers();
    QTest::newRow("one notch towards") << QList<QPoint>{{0, -120}} << 0 << 1 << 0 << Qt::KeyboardModifiers();
    QTest::newRow("three notches in one report") << QList<QPoint>{{0, 360}} << 0 << 0 << 3 << Qt::KeyboardModifiers();
    QTest::newRow("fine steps add up") << QList<QPoint>{-y30, -y30, -y30, -y30} << 0 << 1 << 0 << Qt::KeyboardModifiers();
    QTest::newRow("fine steps short of a notch") << QList<QPoint>{y30, y30, y30} << 0 << 0 << 0 << Qt::KeyboardModifiers();
    // 300 in all: the second report reaches 200, which gives one notch and leaves 80, and the
    // third makes that 180, which gives another and leaves 60.
    QTest::newRow("remainder kept") << QList<QPoint>{{0, 100}, {0, 100}, {0, 100}} << 0 << 0 << 2 << Qt::KeyboardModifiers();
    // The sum ends at 90, short of a notch. Were the two directions added up apart, 90 + 90 would
    // wrongly give one.
    QTest::newRow("opposite directions cancel")
        << QList<QPoint>{{0, 90}, {0, -90}, {0, 90}} << 0 << 0 << 0 << Qt::KeyboardModifiers();
    QTest::newRow("sideways only") << QList<QPoint>{{120, 0}, {-240, 0}} << 0 << 0 << 0 << Qt::KeyboardModifiers();
    QTest::newRow("over the client") << QList<QPoint>{{0, -240}} << 1 << 2 << 0 << Qt::KeyboardModifiers();
    // As Qt's X11 layer delivers a turn made with Alt held: sideways.
    QTest::newRow("Alt, a notch away") << QList<QPoint>{{120, 0}} << 0 << 0 << 1 << Qt::KeyboardModifiers(Qt::AltModifier);
    // With Alt held, the sideways delta counts as an ordinary notch up or down; the same delta
    // without Alt counts for nothing.
    QTest::newRow("Alt, two notches towards")
        << QList<QPoint>{{-120, 0}, {-120, 0}} << 0 << 2 << 0 << Qt::KeyboardModifiers(Qt::AltModifier);
    QTest::newRow("Shift") << QList<QPoint>{{0, 120}} << 0 << 0 << 1 << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl") << QList<QPoint>{{0, -120}} << 0 << 1 << 0 << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift")
        << QList<QPoint>{{0, 240}} << 0 << 0 << 2 << (Qt::ControlModifier | Qt::ShiftModifier);
    // A scroll bar would normally scroll itself on the wheel. Here the box has to report the notch
    // instead, and the position has to stay.
    QTest::newRow("over the scroll bar") << QList<QPoint>{{0, -120}} << 2 << 1 << 0 << Qt::KeyboardModifiers();
}

// The box reports notches and never scrolls on the wheel by itself.
void TestScrollBox::wheelNotches()
{
    QFETCH(QList<QPoint>, deltas);
    QFETCH(int, target);
    QFETCH(int, downs);
    QFETCH(int, ups);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    Fixture f(QSize(1000, 800));
    // Away from 0, so that an unwanted scroll in either direction would show.
    f.box.SetVertPosition(40);
    // The signals are counted one per notch, so a single report of 360 has to give three.
    QSignalSpy downSpy(&f.box, &TScrollBox::MouseWheelDown);
    QSignalSpy upSpy(&f.box, &TScrollBox::MouseWheelUp);
    QWidget* targets[] = {f.child, f.box.Client(), f.box.VertScrollBar()};
    // The client's corner is left of the child, which starts at 5.
    const QPoint points[] = {f.child->rect().center(), QPoint(2, 2),
                             f.box.VertScrollBar()->rect().center()};
    // Makes sure that the point picked for the client is not covered by the child. childAt() takes
    // the box's coordinates, hence the client's position is added.
    QCOMPARE(f.box.childAt(f.box.Client()->pos() + QPoint(2, 2)), f.box.Client());
    for (const QPoint& delta : deltas)
        SendWheel(targets[target], points[target], delta, modifiers);

    QCOMPARE(downSpy.count(), downs);
    QCOMPARE(upSpy.count(), ups);
    QCOMPARE(f.box.VertPosition(), 40);
    QCOMPARE(f.box.HorzPosition(), 0);
    QCOMPARE(f.child->pos(), QPoint(5, 5 - 40));
}

// The box fills its 2-pixel border itself: the same pixels as the toolkit's sunken panel.
void TestScrollBox::sunkenBorderIsTheStylesWinPanel()
{
    // With no child there is nothing to scroll, so no bar covers the border. The box need not be
    // shown, as grab() draws it into a pixmap.
    TScrollBox box;
    box.resize(568, 370);
    QImage panel(box.size(), QImage::Format_ARGB32_Premultiplied);
    // Without a brush qDrawWinPanel() draws only the edges, so the inside is filled first. The
    // whole image is compared, so the box's inside has to be in the button colour too.
    panel.fill(box.palette().color(QPalette::Button));
    QPainter painter(&panel);
    qDrawWinPanel(&painter, box.rect(), box.palette(), true);
    painter.end();
    // Images of different formats never compare equal, so the grabbed one is converted to the
    // panel's format first.
    QCOMPARE(box.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), panel);
}

QTEST_MAIN(TestScrollBox)
#include "tst_ScrollBox.moc"
