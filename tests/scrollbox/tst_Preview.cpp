// Dragging and wheel-scrolling the preview on the real window, with mouse and wheel
// events delivered through Qt to the widgets under the pointer.
#include "Image.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "ScrollBox.h"
#include "Style.h"
#include "FormFixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A notch towards the user is a negative rotation.
const int NotchDown = -1;

struct Window {
    TTestForm form = MakeTestForm();

    Window()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    TScrollBox* box() const { return form->ScrollBox1; }
    TImage* image() const { return form->Image1; }

    // How much room a shown bar takes; both bars are as thick as each other.
    int BarThickness() const
    {
        return box()->VertScrollBar()->sizeHint().width();
    }

    void ShowPicture(QSize size)
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        image()->SetPicture(picture);
    }

    // Sent to the window at the middle of the preview, where the picture is when it is
    // larger than the box; Qt hands it to the widget under that point.
    QPoint WheelPoint() const
    {
        return box()->Client()->mapTo(form.get(), box()->Client()->rect().center());
    }

    void Wheel(int rotation)
    {
        const QPointF at = WheelPoint();
        QWheelEvent event(at, form->mapToGlobal(at), QPoint(), QPoint(0, rotation), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form->windowHandle(), &event);
    }

    void Notches(int count)
    {
        for (int i = 0; i < qAbs(count); ++i)
            Wheel(count < 0 ? -120 : 120);
    }

    // The first point is pressed, the others are moves with the button held; each point is
    // in the picture's coordinates at the time of that event.
    void Drag(const QList<QPoint>& points)
    {
        if (points.isEmpty())
            return;
        QTest::mousePress(image(), Qt::LeftButton, Qt::NoModifier, points.first());
        for (qsizetype i = 1; i < points.size(); ++i)
            QTest::mouseMove(image(), points[i]);
    }

    QPoint Positions() const { return QPoint(box()->HorzPosition(), box()->VertPosition()); }
    QPoint Thumbs() const { return QPoint(box()->HorzScrollBar()->value(), box()->VertScrollBar()->value()); }
};

} // namespace

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void pressAndRelease_data();
    void pressAndRelease();
    void dragAndWheel_data();
    void dragAndWheel();
    void fineWheelSteps_data();
    void fineWheelSteps();
    void newPictureKeepsPlace_data();
    void newPictureKeepsPlace();
    void browseKeepsPlace();
};

// Built twice: once in the toolkit's own look, once in the program's style, whose scroll
// bars are of another thickness and have no arrow buttons.
void TestPreview::initTestCase()
{
#ifdef PREVIEW_IN_PROGRAM_STYLE
    QVERIFY(ApplyStyle(QStringLiteral("Tablet Light")));
#endif
}

void TestPreview::layout()
{
    Window w;
    QCOMPARE(w.box()->size(), QSize(568, 370));
    QCOMPARE(w.box()->Client()->geometry(), QRect(2, 2, 564, 366));
    QCOMPARE(w.image()->pos(), QPoint(5, 5));
    QCOMPARE(w.image()->size(), QSize(0, 0));
    // The hidden template memo takes no room.
    QCOMPARE(w.box()->HorzRange(), 5);
    QCOMPARE(w.box()->VertRange(), 5);
    QVERIFY(!w.box()->HorzScrollBar()->isVisible());
    QVERIFY(!w.box()->VertScrollBar()->isVisible());
}

void TestPreview::pressAndRelease_data()
{
    // Each step presses (a positive button) or releases (a negative one) at its point.
    QTest::addColumn<QList<int>>("buttons");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("dragging");
    QTest::addColumn<QPoint>("drag");

    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    const int middle = Qt::MiddleButton;
    QTest::newRow("left press") << QList<int>{left} << QList<QPoint>{{7, 9}}
                                << Qt::KeyboardModifiers() << true << QPoint(7, 9);
    QTest::newRow("right press with modifiers")
        << QList<int>{right} << QList<QPoint>{{30, 40}}
        << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << true << QPoint(30, 40);
    QTest::newRow("middle press") << QList<int>{middle} << QList<QPoint>{{1, 2}}
                                  << Qt::KeyboardModifiers() << true << QPoint(1, 2);
    QTest::newRow("a second press overwrites the point")
        << QList<int>{left, right} << QList<QPoint>{{10, 10}, {60, 70}}
        << Qt::KeyboardModifiers() << true << QPoint(60, 70);
    QTest::newRow("press, release, press again")
        << QList<int>{left, -left, left} << QList<QPoint>{{10, 10}, {10, 10}, {12, 14}}
        << Qt::KeyboardModifiers() << true << QPoint(12, 14);
    QTest::newRow("any button's release ends the drag")
        << QList<int>{left, right, -right} << QList<QPoint>{{10, 10}, {20, 20}, {20, 20}}
        << Qt::KeyboardModifiers() << false << QPoint(20, 20);
}

void TestPreview::pressAndRelease()
{
    QFETCH(QList<int>, buttons);
    QFETCH(QList<QPoint>, points);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, dragging);
    QFETCH(QPoint, drag);

    Window w;
    w.ShowPicture(QSize(1000, 800));
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const auto button = Qt::MouseButton(qAbs(buttons[i]));
        if (buttons[i] > 0)
            QTest::mousePress(w.image(), button, modifiers, points[i]);
        else
            QTest::mouseRelease(w.image(), button, modifiers, points[i]);
    }
    QCOMPARE(w.form->Dragging, dragging);
    QCOMPARE(QPoint(w.form->DragX, w.form->DragY), drag);
    // A press alone moves nothing.
    QCOMPARE(w.image()->pos(), QPoint(5, 5));
    QCOMPARE(w.Positions(), QPoint(0, 0));
}

// Expected places are "pixels + bars x scroll bar extent", as the largest positions depend
// on the bar's extent in the style.
void TestPreview::dragAndWheel_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("notches");          // before the drag; negative = towards the user
    QTest::addColumn<QList<QPoint>>("drag");   // press, then moves
    QTest::addColumn<QList<QPoint>>("after");  // moves after the release
    QTest::addColumn<QPoint>("place");         // Image1's left and top at the end
    QTest::addColumn<QPoint>("placeBars");
    QTest::addColumn<QPoint>("positions");     // horizontal and vertical scroll positions
    QTest::addColumn<QPoint>("positionBars");

    const QSize big(1000, 800);
    const QList<QPoint> none;
    QTest::newRow("first accepted move: 2n + old position")
        << big << 0 << QList<QPoint>{{100, 100}, {94, 100}} << none
        << QPoint(-2, 5) << QPoint() << QPoint(1, 0) << QPoint();
    QTest::newRow("the drag goes on one step ahead")
        << big << 0 << QList<QPoint>{{100, 100}, {94, 100}, {100, 100}} << none
        << QPoint(-3, 5) << QPoint() << QPoint(2, 0) << QPoint();
    QTest::newRow("five pixels of travel are not enough")
        << big << 0 << QList<QPoint>{{100, 100}, {95, 95}} << none
        << QPoint(5, 5) << QPoint() << QPoint(0, 0) << QPoint();
    QTest::newRow("left and up together")
        << big << 0 << QList<QPoint>{{100, 100}, {94, 94}} << none
        << QPoint(-2, -2) << QPoint() << QPoint(1, 1) << QPoint();
    QTest::newRow("horizontal out of the band, vertical moves")
        << big << 0 << QList<QPoint>{{100, 100}, {300, 94}} << none
        << QPoint(5, -2) << QPoint() << QPoint(0, 1) << QPoint();
    QTest::newRow("n = -432 is ignored")
        << big << 0 << QList<QPoint>{{500, 100}, {63, 100}} << none
        << QPoint(5, 5) << QPoint() << QPoint(0, 0) << QPoint();
    // Left -431 leaves a range of 569, so the position stops at its new largest value, 5 + bar.
    QTest::newRow("n = -431 is taken, the position limited")
        << big << 0 << QList<QPoint>{{500, 100}, {64, 100}} << none
        << QPoint(-436, 5) << QPoint(-1, 0) << QPoint(5, 0) << QPoint(1, 0);
    QTest::newRow("the pointer leaves the picture")
        << big << 0 << QList<QPoint>{{100, 100}, {-50, 100}} << none
        << QPoint(-290, 5) << QPoint() << QPoint(145, 0) << QPoint();
    QTest::newRow("one notch towards the user")
        << big << NotchDown << none << none << QPoint(5, -3) << QPoint() << QPoint(0, 8) << QPoint();
    QTest::newRow("a notch away from the user at 0")
        << big << 1 << none << none << QPoint(5, 5) << QPoint() << QPoint(0, 0) << QPoint();
    QTest::newRow("notches past the largest position")
        << big << 100 * NotchDown << none << none
        << QPoint(5, -434) << QPoint(0, -1) << QPoint(0, 439) << QPoint(0, 1);
    QTest::newRow("five notches, then one pixel up")
        << big << 5 * NotchDown << QList<QPoint>{{100, 100}, {100, 99}} << none
        << QPoint(5, -32) << QPoint() << QPoint(0, 36) << QPoint();
    QTest::newRow("a picture that fits never moves")
        << QSize(500, 300) << 3 * NotchDown << QList<QPoint>{{100, 100}, {50, 50}, {10, 10}} << none
        << QPoint(5, 5) << QPoint() << QPoint(0, 0) << QPoint();
    QTest::newRow("one pixel wider than the box: no whole n")
        << QSize(569, 300) << 0 << QList<QPoint>{{100, 100}, {50, 100}, {99, 100}} << none
        << QPoint(5, 5) << QPoint() << QPoint(0, 0) << QPoint();
    QTest::newRow("two pixels wider: only n = -1")
        << QSize(570, 300) << 0 << QList<QPoint>{{100, 100}, {94, 100}} << none
        << QPoint(-2, 5) << QPoint() << QPoint(1, 0) << QPoint();
    QTest::newRow("no movement after the release")
        << big << 0 << QList<QPoint>{{100, 100}, {94, 100}} << QList<QPoint>{{50, 50}, {10, 10}}
        << QPoint(-2, 5) << QPoint() << QPoint(1, 0) << QPoint();
}

void TestPreview::dragAndWheel()
{
    QFETCH(QSize, picture);
    QFETCH(int, notches);
    QFETCH(QList<QPoint>, drag);
    QFETCH(QList<QPoint>, after);
    QFETCH(QPoint, place);
    QFETCH(QPoint, placeBars);
    QFETCH(QPoint, positions);
    QFETCH(QPoint, positionBars);

    Window w;
    w.ShowPicture(picture);
    w.Notches(notches);
    w.Drag(drag);
    if (!drag.isEmpty()) {
        QVERIFY(w.form->Dragging);
        QTest::mouseRelease(w.image(), Qt::LeftButton, Qt::NoModifier, drag.last());
        QVERIFY(!w.form->Dragging);
    }
    for (const QPoint& point : after)
        QTest::mouseMove(w.image(), point);

    const int bar = w.BarThickness();
    QCOMPARE(w.image()->pos(), place + bar * placeBars);
    QCOMPARE(w.Positions(), positions + bar * positionBars);
    QCOMPARE(w.Thumbs(), w.Positions());
    QCOMPARE(w.image()->size(), picture);
}

void TestPreview::fineWheelSteps_data()
{
    QTest::addColumn<QList<int>>("rotations");
    QTest::addColumn<int>("position");

    QTest::newRow("four 30s make a notch") << QList<int>{-30, -30, -30, -30} << 8;
    QTest::newRow("three 30s do not") << QList<int>{-30, -30, -30} << 0;
    QTest::newRow("a remainder carries over") << QList<int>{-90, -90, -90, -90, -90} << 24;
    QTest::newRow("back and forth cancel") << QList<int>{-90, 90, -90, 90, -90} << 0;
    QTest::newRow("one report of three notches") << QList<int>{-360} << 24;
    QTest::newRow("up then down again") << QList<int>{-240, 120} << 8;
}

void TestPreview::fineWheelSteps()
{
    QFETCH(QList<int>, rotations);
    QFETCH(int, position);

    Window w;
    w.ShowPicture(QSize(1000, 800));
    QCOMPARE(w.form->childAt(w.WheelPoint()), w.image());
    for (int rotation : rotations)
        w.Wheel(rotation);
    QCOMPARE(w.box()->VertPosition(), position);
    QCOMPARE(w.box()->HorzPosition(), 0);
    QCOMPARE(w.image()->pos(), QPoint(5, 5 - position));
}

void TestPreview::newPictureKeepsPlace_data()
{
    QTest::addColumn<int>("notches");          // before the drag; negative = towards the user
    QTest::addColumn<QList<QPoint>>("drag");   // press, then moves, then a release
    QTest::addColumn<QList<QSize>>("next");    // the pictures browsed after the first, 1000 x 800
    QTest::addColumn<QPoint>("positions");     // horizontal and vertical positions at the end
    QTest::addColumn<QPoint>("positionBars");

    const QList<QPoint> none;
    // A drag 50 pixels to the left: the picture's left at -90, 95 from its home place, the
    // horizontal position 45.
    const QList<QPoint> left50 = {{100, 100}, {50, 100}};
    QTest::newRow("the next one fits") << 5 * NotchDown << none << QList<QSize>{{500, 300}} << QPoint(0, 0) << QPoint();
    QTest::newRow("the next one is larger")
        << 5 * NotchDown << none << QList<QSize>{{2000, 2000}} << QPoint(0, 40) << QPoint();
    // From the largest position, 439 + bar, to that of a 600-pixel picture, 239 + bar.
    QTest::newRow("the next one is shorter")
        << 100 * NotchDown << none << QList<QSize>{{1000, 600}} << QPoint(0, 239) << QPoint(0, 1);
    QTest::newRow("dragged, then a smaller one")
        << 0 << left50 << QList<QSize>{{400, 300}} << QPoint(0, 0) << QPoint();
    QTest::newRow("dragged, a smaller one, the first again")
        << 0 << left50 << QList<QSize>{{400, 300}, {1000, 800}} << QPoint(0, 0) << QPoint();
    QTest::newRow("dragged, then a larger one") << 0 << left50 << QList<QSize>{{2000, 2000}} << QPoint(45, 0) << QPoint();
    // 605 - 564: the position is cut to the new largest one.
    QTest::newRow("dragged, then one a little wider than the box")
        << 0 << left50 << QList<QSize>{{600, 300}} << QPoint(41, 0) << QPoint();
    QTest::newRow("scrolled and dragged both ways, then a smaller one")
        << 5 * NotchDown << QList<QPoint>{{100, 100}, {60, 60}} << QList<QSize>{{400, 300}} << QPoint(0, 0) << QPoint();
    QTest::newRow("the pointer left the box, then a smaller one")
        << 0 << QList<QPoint>{{100, 100}, {-300, -200}, {-500, -400}} << QList<QSize>{{400, 300}} << QPoint(0, 0) << QPoint();
}

// Each picture is browsed from disk. Dragging and the wheel within one picture follow the box's
// own model; a new picture then sits at its home place, every pixel of it reachable.
void TestPreview::newPictureKeepsPlace()
{
    QFETCH(int, notches);
    QFETCH(QList<QPoint>, drag);
    QFETCH(QList<QSize>, next);
    QFETCH(QPoint, positions);
    QFETCH(QPoint, positionBars);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Window w;
    QString answer;
    TOpenDialog::TestAnswer = [&answer](const TOpenDialog&) { return std::optional<QString>(answer); };
    QStringList boxes;
    MessageBoxes::TestShow = [&boxes](QMessageBox& box) { boxes << box.text(); };
    const auto browse = [&](QSize size) {
        answer = dir.filePath(QStringLiteral("%1x%2.png").arg(size.width()).arg(size.height()));
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        QVERIFY(QFileInfo::exists(answer) || picture.save(answer));
        w.form->Button3->click();
        QCOMPARE(w.image()->size(), size);
    };

    browse(QSize(1000, 800));
    w.Notches(notches);
    w.Drag(drag);
    if (!drag.isEmpty())
        QTest::mouseRelease(w.image(), Qt::LeftButton, Qt::NoModifier, drag.last());
    for (QSize size : next)
        browse(size);
    QCOMPARE(boxes, QStringList());

    const QPoint expected = positions + positionBars * w.BarThickness();
    QCOMPARE(w.Positions(), expected);
    QCOMPARE(w.Thumbs(), expected);
    QCOMPARE(w.image()->pos(), QPoint(5, 5) - expected);
    // Scrolled to either end of each axis, the picture's edge there is inside the client area.
    const QWidget* client = w.box()->Client();
    w.box()->SetHorzPosition(0);
    w.box()->SetVertPosition(0);
    QCOMPARE(w.image()->pos(), QPoint(5, 5));
    w.box()->SetHorzPosition(w.box()->HorzMax());
    w.box()->SetVertPosition(w.box()->VertMax());
    QVERIFY(w.image()->geometry().right() < client->width());
    QVERIFY(w.image()->geometry().bottom() < client->height());
    const bool fits = w.image()->width() + 5 <= client->width() && w.image()->height() + 5 <= client->height();
    QCOMPARE(w.box()->HorzMax() == 0 && w.box()->VertMax() == 0, fits);
}

// The same through the browse command, with PNG files on disk.
void TestPreview::browseKeepsPlace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString large = dir.filePath(QStringLiteral("large.png"));
    const QString small = dir.filePath(QStringLiteral("small.png"));
    QImage picture(1000, 800, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    QVERIFY(picture.save(large));
    QVERIFY(picture.copy(0, 0, 500, 300).save(small));

    Window w;
    QString answer;
    TOpenDialog::TestAnswer = [&answer](const TOpenDialog&) { return std::optional<QString>(answer); };
    QStringList boxes;
    MessageBoxes::TestShow = [&boxes](QMessageBox& box) { boxes << box.text(); };
    answer = large;
    w.form->Button3->click();
    QCOMPARE(w.image()->size(), QSize(1000, 800));

    w.Notches(5 * NotchDown);
    w.Drag({{100, 100}, {94, 100}});
    QTest::mouseRelease(w.image(), Qt::LeftButton, Qt::NoModifier, QPoint(94, 100));
    // The vertical test passes too (m = -35): the top stays, the position goes from 40 to 35.
    QCOMPARE(w.image()->pos(), QPoint(-2, -30));
    QCOMPARE(w.Positions(), QPoint(1, 35));

    answer = small;
    w.form->Button3->click();
    TOpenDialog::TestAnswer = nullptr;
    MessageBoxes::TestShow = nullptr;
    QCOMPARE(boxes, QStringList());
    QCOMPARE(w.image()->size(), QSize(500, 300));
    // Nothing overflows now: both positions drop to 0 and the picture is at its home place.
    QCOMPARE(w.image()->pos(), QPoint(5, 5));
    QCOMPARE(w.Positions(), QPoint(0, 0));
    QVERIFY(!w.box()->HorzScrollBar()->isVisible());
    QVERIFY(!w.box()->VertScrollBar()->isVisible());
}

QTEST_MAIN(TestPreview)
#include "tst_Preview.moc"
