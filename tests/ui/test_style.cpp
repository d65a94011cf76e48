// Applying a style by name: the carried light theme, and the error box for a missing one.
#include "MessageBoxes.h"
#include "Style.h"
#include "Unit1.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>

// Calls ApplyStyle with one name it refuses and one it accepts, then checks the look that the
// whole application shares: style sheet, palette, style object and control fonts. The look
// outlives a test, as nothing here resets it. Qt Test runs the slots in the order they are
// declared, so the missing-style test, which expects an empty style sheet, has to stay ahead of
// the two that apply Tablet Light.
class TestStyle : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void missingStyleShowsOneBoxAndKeepsTheDefaultLook();
    void tabletLightStylesTheWholeProgram();
    void windowFontReachesEveryControlUnderTheStyle();

private:
};

void TestStyle::cleanup()
{
    // The hooks capture a test's locals by reference, so a box shown after that test has returned
    // must not reach them.
    TMessageBoxes::TestShow = nullptr;
}

void TestStyle::missingStyleShowsOneBoxAndKeepsTheDefaultLook()
{
    const QPalette before = QApplication::palette();
    const QString styleBefore = QApplication::style()->objectName();
    int boxes = 0;
    TMessageBoxes::TestShow = [&](QMessageBox& box) {
        // Counted before the checks, because a failing QCOMPARE returns from this lambda only and
        // the test itself runs on.
        ++boxes;
        QCOMPARE(box.windowTitle(), QStringLiteral("Error"));
        QCOMPARE(box.text(), QStringLiteral("Style 'Tablet Dark' not found"));
        QCOMPARE(box.icon(), QMessageBox::Critical);
        QCOMPARE(box.buttons().size(), 1);
        // The ampersand marks the shortcut letter and is part of what text() returns.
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
    TMessageBoxes::TestShow = [&](QMessageBox&) { ++boxes; };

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
    // Qt settles style sheet fonts by the time a widget is shown, so the fonts are read only after
    // that.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QWidget*> controls = {form.Button1, form.Button3, form.Button4, form.Edit1, form.GroupBox1,
                                      form.GroupBox5, form.Edit2, form.Button7};
    for (QWidget* control : controls) {
        QCOMPARE(control->font().families(), form.font().families());
        QCOMPARE(control->font().pixelSize(), 12);
    }
    // Label1 keeps a size of its own, which the 12 pixels of the controls above must not override.
    QCOMPARE(form.Label1->font().pixelSize(), 16);
}

QTEST_MAIN(TestStyle)
#include "test_style.moc"
