// Applying a style by name: the carried light theme, and the error box for a missing one.
#include "MessageBoxes.h"
#include "Style.h"
#include "Unit1.h"

#include <QApplication>
#include <QDialog>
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
    void mainWindowControlsLookAsTheStyleSheetDrawsThem_data();
    void mainWindowControlsLookAsTheStyleSheetDrawsThem();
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
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xf0, 0xf0, 0xf0));
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::WindowText), QColor(0xa0, 0xa0, 0xa0));

    // Widgets made afterwards take the look too.
    QPushButton button(QStringLiteral("退出"));
    QCOMPARE(button.palette().color(QPalette::Window), QColor(0xf0, 0xf0, 0xf0));

    // Dialogs, message boxes and menus take the style sheet as they are created; the main
    // window, of the plain kind, takes none: the style draws it alone.
    QDialog dialog;
    QVERIFY(dialog.styleSheet().contains(QStringLiteral("QPushButton")));
    QMessageBox box;
    QVERIFY(box.styleSheet().contains(QStringLiteral("QPushButton")));
    TForm1 form;
    QVERIFY(form.styleSheet().isEmpty());
    QVERIFY(qApp->styleSheet().isEmpty());
}

// The style draws the main window's controls as the style sheet draws them in the dialogs:
// the same control, state and size give the same pixels in a plain window and in a dialog.
void TestStyle::mainWindowControlsLookAsTheStyleSheetDrawsThem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("state");
    for (const char* state : {"normal", "under the pointer", "pressed", "disabled"})
        QTest::addRow("button, %s", state) << QStringLiteral("button") << QString::fromLatin1(state);
    for (const char* state : {"normal", "disabled"})
        QTest::addRow("edit, %s", state) << QStringLiteral("edit") << QString::fromLatin1(state);
    QTest::addRow("group box") << QStringLiteral("group") << QStringLiteral("normal");
    QTest::addRow("group box with a title") << QStringLiteral("titled group") << QStringLiteral("normal");
}

void TestStyle::mainWindowControlsLookAsTheStyleSheetDrawsThem()
{
    QFETCH(QString, kind);
    QFETCH(QString, state);
    QVERIFY(ApplyStyle(QStringLiteral("Tablet Light")));
    QApplication::setFont(SongFont(12));

    const auto picture = [&](QWidget* window, const QString& state) -> QImage {
        QWidget* control = nullptr;
        if (kind == QStringLiteral("button")) {
            auto* button = new QPushButton(QStringLiteral("浏览本地"), window);
            button->setDown(state == QStringLiteral("pressed"));
            control = button;
            control->setGeometry(10, 10, 75, 25);
        } else if (kind == QStringLiteral("edit")) {
            control = new QLineEdit(QStringLiteral("http://"), window);
            control->setGeometry(10, 10, 225, 20);
        } else {
            control = new QGroupBox(kind == QStringLiteral("group") ? QString() : QStringLiteral("鼠标右键图片另存为Png格式"), window);
            control->setGeometry(10, 10, 300, 80);
        }
        control->setEnabled(state != QStringLiteral("disabled"));
        window->resize(320, 100);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return QImage();
        const bool pointed = state == QStringLiteral("under the pointer");
        QTest::mouseMove(window, pointed ? control->geometry().center() : QPoint(window->width() - 1, window->height() - 1));
        if (!QTest::qWaitFor([&] { return control->underMouse() == pointed; }))
            return QImage();
        // Over the window's background, as on the screen: the rounded corners let it through.
        QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QApplication::palette().color(QPalette::Window));
        control->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    QWidget plain;
    QDialog dialog;
    const QImage drawn = picture(&plain, state);
    const QImage sheet = picture(&dialog, state);
    QVERIFY(!drawn.isNull());
    QCOMPARE(drawn, sheet);
    if (state != QStringLiteral("normal")) {
        QWidget other;
        QVERIFY(picture(&other, QStringLiteral("normal")) != drawn);
    }
    // Not the bare base style: the box of the light theme, white for an edit, near white for a button.
    if (kind != QStringLiteral("group") && kind != QStringLiteral("titled group") && state == QStringLiteral("normal"))
        QVERIFY(drawn.pixelColor(drawn.width() / 2, 3).lightness() > 245);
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
