// Applying a style by name: the carried light theme, and the error box for a missing one.
#include "MessageBoxes.h"
#include "Style.h"
#include "Unit1.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPushButton>
#include <QStyle>
#include <QTest>

class TestStyle : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void missingStyleShowsOneBoxAndKeepsTheDefaultLook();
    void tabletLightStylesTheWholeProgram();
    void windowFontReachesEveryControlUnderTheStyle();
    void plainBoxHasRoomForItsCaptionAndCentresItsText();

private:
};

void TestStyle::cleanup()
{
    MessageBoxes::TestShow = nullptr;
}

void TestStyle::missingStyleShowsOneBoxAndKeepsTheDefaultLook()
{
    const QPalette before = QApplication::palette();
    const QString styleBefore = QApplication::style()->objectName();
    int boxes = 0;
    MessageBoxes::TestShow = [&](QMessageBox& box) {
        ++boxes;
        QCOMPARE(box.windowTitle(), QStringLiteral("Error"));
        QCOMPARE(box.text(), QStringLiteral("Style 'Tablet Dark' not found"));
        QCOMPARE(box.icon(), QMessageBox::Critical);
        QCOMPARE(box.buttons().size(), 1);
        QCOMPARE(box.buttons().constFirst()->text(), QStringLiteral("&Close"));
    };

    QVERIFY(!ApplyStyle(QStringLiteral("Tablet Dark")));
    QCOMPARE(boxes, 1);
    QCOMPARE(qApp->styleSheet(), QString());
    QCOMPARE(QApplication::palette(), before);
    QCOMPARE(QApplication::style()->objectName(), styleBefore);
}

void TestStyle::tabletLightStylesTheWholeProgram()
{
    int boxes = 0;
    MessageBoxes::TestShow = [&](QMessageBox&) { ++boxes; };

    QVERIFY(ApplyStyle(QStringLiteral("Tablet Light")));
    QCOMPARE(boxes, 0);
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton")));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xf0, 0xf0, 0xf0));
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::WindowText), QColor(0xa0, 0xa0, 0xa0));

    // Widgets made afterwards take the look too.
    QPushButton button(QStringLiteral("退出"));
    QCOMPARE(button.palette().color(QPalette::Window), QColor(0xf0, 0xf0, 0xf0));
}

void TestStyle::windowFontReachesEveryControlUnderTheStyle()
{
    QVERIFY(ApplyStyle(QStringLiteral("Tablet Light")));
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QWidget*> controls = {form.Button1, form.Button3, form.Button4, form.Edit1, form.GroupBox1,
                                      form.GroupBox5, form.Edit2, form.Button7};
    for (QWidget* control : controls) {
        QCOMPARE(control->font().families(), form.font().families());
        QCOMPARE(control->font().pixelSize(), 12);
    }
    QCOMPARE(form.Label1->font().pixelSize(), 16);
}

// "空空如也" alone would make a box narrower than its title bar needs. Shown as the user sees it,
// in the program's style: wide enough for the caption and the title bar's icon and buttons,
// the text's ink centred over the button, and a dialog with nothing to minimise or maximise.
void TestStyle::plainBoxHasRoomForItsCaptionAndCentresItsText()
{
    QVERIFY(ApplyStyle(QStringLiteral("Tablet Light")));
    bool shown = false;
    MessageBoxes::TestShow = [&](QMessageBox& box) {
        shown = true;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle());
        QVERIFY2(box.width() >= caption + 100, qPrintable(QString::number(box.width())));
        const Qt::WindowFlags flags = box.windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(flags & Qt::WindowCloseButtonHint);

        const QAbstractButton* ok = box.buttons().value(0);
        QVERIFY(ok);
        const int buttonCentre = ok->mapTo(&box, ok->rect().center()).x();
        // The text's ink: the columns above the button's top that differ from the background.
        const QImage image = box.grab().toImage();
        const QColor background = image.pixelColor(1, 1);
        const int bottom = ok->mapTo(&box, QPoint(0, 0)).y();
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 2; y < bottom - 2; ++y) {
                if (qAbs(image.pixelColor(x, y).lightness() - background.lightness()) > 60) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        QVERIFY(first >= 0);
        QVERIFY2(qAbs((first + last) / 2 - buttonCentre) <= 2,
                 qPrintable(QStringLiteral("ink %1..%2, button centre %3").arg(first).arg(last).arg(buttonCentre)));
        box.hide();
    };
    MessageBoxes::ShowPlain(QStringLiteral("空空如也"));
    QVERIFY(shown);
}

QTEST_MAIN(TestStyle)
#include "tst_Style.moc"
