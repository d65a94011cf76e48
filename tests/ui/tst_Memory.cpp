// The window under a small memory budget (QUORVIA_MEMORY_BUDGET_MB, set where the test is
// registered): the shown picture keeps its share while the next one is decoded, and a picture
// that does not fit beside it fails with "Out of memory." at once, the old preview kept.
#include "Image.h"
#include "MemoryBudget.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PngImage.h"
#include "Shell.h"
#include "SvgDocument.h"
#include "FormFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

} // namespace

class TestMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondPictureFitsOrFails();

private:
    QString Square(const QString& name, int side, QRgb colour) const;
    void Browse(const QString& path);

    QTemporaryDir Folder;
    TTestForm Form;
    QStringList Boxes;
};

void TestMemory::initTestCase()
{
    // The pictures below are sized for this budget: 9 and 10 MB each fit, not both.
    QCOMPARE(MemoryBudgetBytes(), 16 * MiB);
    QVERIFY(Folder.isValid());
}

void TestMemory::init()
{
    Boxes.clear();
    MessageBoxes::TestShow = [this](QMessageBox& box) { Boxes << box.text(); };
    Shell::TestOpen = [](const QUrl&) {};
    Form = MakeTestForm();
}

void TestMemory::cleanup()
{
    Form.reset();
}

QString TestMemory::Square(const QString& name, int side, QRgb colour) const
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = Folder.filePath(name);
    if (!image.save(path, "PNG"))
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

void TestMemory::Browse(const QString& path)
{
    TOpenDialog::TestAnswer = [path](const TOpenDialog&) { return std::optional<QString>(path); };
    Form->Button3->click();
}

void TestMemory::secondPictureFitsOrFails()
{
    const QString first = Square("first.png", 1500, qRgb(200, 10, 10));    // 9 MB of pixels
    const QString second = Square("second.png", 1600, qRgb(10, 200, 10)); // 10.2 MB
    const QString small = Square("small.png", 100, qRgb(10, 10, 200));

    Browse(first);
    QCOMPARE(Boxes, QStringList());
    // The test's own copy of the shown picture shares its pixels (and so its share).
    QImage shown = Form->Image1->Picture();
    QCOMPARE(shown.size(), QSize(1500, 1500));

    // Both would not fit: refused at once, the first picture still shown and still counted.
    Browse(second);
    QCOMPARE(Boxes, QStringList{"Out of memory."});
    QCOMPARE(Form->Edit1->text(), second);
    QCOMPARE(Form->Image1->Picture(), shown);
    QCOMPARE(Form->Image1->Picture().constBits(), shown.constBits());
    QCOMPARE(Form->Image1->size(), QSize(1500, 1500));
    // PngImage holds what was read of the new file: its header, no pixels.
    QCOMPARE(PngImage->Width(), 1600u);
    QCOMPARE(PngImage->Height(), 1600u);
    QVERIFY(!PngImage->HasPixels());
    // A conversion then takes the size that the refused file's header states.
    Form->Button4->click();
    QCOMPARE(Boxes.size(), 1);
    QFile document(second + "_.svg");
    QVERIFY(document.open(QIODevice::ReadOnly));
    QVERIFY(document.readAll().contains("<image id=\"image0\" width=\"1600\" height=\"1600\""));
    shown = QImage();

    // A small picture fits beside the first and replaces it; the first's share goes with it,
    // so the second now fits beside the small one.
    Browse(small);
    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Form->Image1->size(), QSize(100, 100));
    Browse(second);
    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Form->Image1->size(), QSize(1600, 1600));
    QCOMPARE(Form->Image1->Picture().pixel(800, 800), qRgb(10, 200, 10));

    // Larger than the whole budget: refused as well, the shown picture kept.
    Browse(Square("huge.png", 2100, qRgb(0, 0, 0)));
    QCOMPARE(Boxes.size(), 2);
    QCOMPARE(Boxes[1], QStringLiteral("Out of memory."));
    QCOMPARE(Form->Image1->size(), QSize(1600, 1600));
    QCOMPARE(PngImage->Width(), 2100u);
}

QTEST_MAIN(TestMemory)
#include "tst_Memory.moc"
