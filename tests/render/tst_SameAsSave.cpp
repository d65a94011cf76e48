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
    AddOneTimesRows();
}

void TestSameAsSave::sameAsSave()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, document);
    QTemporaryDir dir;
    QString failure;
    QVERIFY2(!RenderedOneTimes(dir.path(), name, document, QUORVIA_CONVERT, &failure).isEmpty(), qPrintable(failure));

    PictureRenderer renderer;
    RenderRequest request;
    request.Url = QUrl::fromLocalFile(dir.filePath(name));
    std::optional<RenderResult> saved;
    renderer.Render(request, [&](const RenderResult& result) { saved = result; });
    QVERIFY(QTest::qWaitFor([&] { return saved.has_value(); }, 60000));
    QCOMPARE(saved->Error, RenderError::None);
    const QString difference = PixelDifference(QImage(dir.filePath(name + "_.png")), QImage::fromData(saved->Png));
    QVERIFY2(difference.isEmpty(), qPrintable("written against saved: " + difference));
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
