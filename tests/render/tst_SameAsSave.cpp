// --render at the document's own size writes the very pixels that the window's save gets from
// the render component for the same document: the component drawn here, in this process,
// against the render mode's file, for every kind of document the render tests draw.
#include "ChildProcess.h"
#include "PictureRenderer.h"
#include "RenderDocuments.h"
#include "TestFiles.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

class TestSameAsSave : public QObject {
    Q_OBJECT

private slots:
    void sameAsSave_data();
    void sameAsSave();
};

void TestSameAsSave::sameAsSave_data()
{
    QTest::addColumn<QByteArray>("document"); // "<wrapper>": a document the tool wrote
    QTest::newRow("width and height") << Halves("width=\"40\" height=\"20\"", 40, 20);
    QTest::newRow("viewBox only") << Halves("viewBox=\"0 0 40 20\"", 40, 20);
    QTest::newRow("no size") << Halves("", 300, 150);
    QTest::newRow("text") << QByteArray(SvgOpen) + " width=\"90\" height=\"30\"><text x=\"2\" y=\"22\" font-size=\"20\">Quorvia 转换</text></svg>";
    QTest::newRow("wrapper document") << QByteArray("<wrapper>");
    for (const auto& [name, document] : ResourceDocuments())
        QTest::newRow(name) << document;
}

void TestSameAsSave::sameAsSave()
{
    QFETCH(QByteArray, document);
    QTemporaryDir dir;
    WriteResources(dir.path());
    QString name = "doc.svg";
    if (document == "<wrapper>") {
        QImage picture(29, 17, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, x % 5 == 0 ? qRgba(0, 0, 0, 0) : qRgb(x * 8, y * 15, 99));
        QVERIFY(picture.save(dir.filePath("p.png")));
        QCOMPARE(RunChild(QUORVIA_CONVERT, {"p.png"}, dir.path()).ExitCode, 0);
        name = "p.png_.svg";
    } else {
        WriteFile(dir.filePath(name), InFolder(document, dir.path()));
    }
    const Run run = RunChild(QUORVIA_CONVERT, {"--render", name}, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.ExitCode, 0);
    const QImage rendered = QImage(dir.filePath(name + "_.png")).convertToFormat(QImage::Format_ARGB32);

    PictureRenderer renderer;
    RenderRequest request;
    request.Url = QUrl::fromLocalFile(dir.filePath(name));
    std::optional<RenderResult> saved;
    renderer.Render(request, [&](const RenderResult& result) { saved = result; });
    QVERIFY(QTest::qWaitFor([&] { return saved.has_value(); }, 60000));
    QCOMPARE(saved->Error, RenderError::None);
    const QImage expected = QImage::fromData(saved->Png).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(rendered.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (rendered.pixel(x, y) != expected.pixel(x, y) && (qAlpha(rendered.pixel(x, y)) | qAlpha(expected.pixel(x, y))))
                QFAIL(qPrintable(QString("(%1, %2): #%3 written, #%4 saved").arg(x).arg(y)
                                     .arg(rendered.pixel(x, y), 8, 16, QChar('0')).arg(expected.pixel(x, y), 8, 16, QChar('0'))));
}

int main(int argc, char* argv[])
{
    // No display: the engine draws offscreen here, as in the render program.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TestSameAsSave test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SameAsSave.moc"
