// The size dialog of the save command: the chosen size keeps the picture's shape, also where a
// side reaches the largest the engine draws.
#include "PictureSizeDialog.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

class TestPictureSizeDialog : public QObject {
    Q_OBJECT

private slots:
    void sizeKeepsTheShapeAtTheLimit_data();
    void sizeKeepsTheShapeAtTheLimit();
};

void TestPictureSizeDialog::sizeKeepsTheShapeAtTheLimit_data()
{
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QSize>("expected");
    // A long page: 2x would be 40000 high.
    QTest::newRow("tall, 2x") << QSize(1920, 20000) << "2×" << QSize(3146, 32767);
    QTest::newRow("tall, width typed") << QSize(1920, 20000) << "width 5000" << QSize(3146, 32767);
    QTest::newRow("tall, height typed") << QSize(1920, 20000) << "height 40000" << QSize(3146, 32767);
    QTest::newRow("wide, 4x") << QSize(20000, 100) << "4×" << QSize(32767, 164);
    // Already beyond the limit as it is: offered at the largest size of its shape.
    QTest::newRow("wider than the limit") << QSize(40000, 100) << "" << QSize(32767, 82);
    QTest::newRow("wider than the limit, 1x") << QSize(40000, 100) << "1×" << QSize(32767, 82);
    QTest::newRow("a line, 3x") << QSize(1, 30000) << "3×" << QSize(1, 30000);
    QTest::newRow("small, 4x") << QSize(40, 30) << "4×" << QSize(160, 120);
    QTest::newRow("far too wide, 4x") << QSize(1000000000, 2) << "4×" << QSize(32767, 1);
}

void TestPictureSizeDialog::sizeKeepsTheShapeAtTheLimit()
{
    QFETCH(QSize, natural);
    QFETCH(QString, choice);
    QFETCH(QSize, expected);
    PictureSizeDialog dialog(natural, nullptr);
    if (choice.startsWith("width "))
        dialog.WidthBox->setValue(choice.mid(6).toInt());
    if (choice.startsWith("height "))
        dialog.HeightBox->setValue(choice.mid(7).toInt());
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == choice)
            button->click();
    }
    QCOMPARE(dialog.Request().Size, expected);
}

QTEST_MAIN(TestPictureSizeDialog)
#include "tst_PictureSizeDialog.moc"
