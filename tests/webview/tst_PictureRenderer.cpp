// The render component on its own, as a program without a window uses it: documents next to
// their resources, sizes, transparency, raster pictures, and each way a render fails.
#include "PictureRenderer.h"
#include "WebTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <csignal>

namespace {

// An upper bound only: the waits return as soon as their condition holds, so a passing test does
// not spend it.
constexpr int RenderTimeoutMs = 60000;

// 40 x 30 of one colour.
QImage Block(const QColor& colour)
{
    // The same size as the rectangle most documents below place it in, so it is drawn there pixel
    // for pixel.
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Sets only the address; the other fields keep the defaults of RenderRequest until a test changes
// one.
RenderRequest Request(const QUrl& url)
{
    RenderRequest request;
    request.Url = url;
    return request;
}

// A green 40 x 30 rectangle at (10, 10), by whatever the document uses; the rest transparent.
const char* const DocumentHead = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' height='60'>";

} // namespace

// All tests share one renderer and one folder. A test that ends or cancels a render therefore also
// draws plain.svg afterwards, to show that the same renderer still works for whatever comes next.
class TestPictureRenderer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void drawsWhatTheDocumentUses_data();
    void drawsWhatTheDocumentUses();
    void keepsTransparency_data();
    void keepsTransparency();
    void sizes_data();
    void sizes();
    void drawsVectorAnewAtSize();
    void background_data();
    void background();
    void rasterPicture();
    void failures_data();
    void failures();
    void timeoutEndsBusyRenderer();
    void endedRendererFailsAndNextRenderWorks();
    void cancelTellsEveryWaitingRequest();

private:
    // Turns the callback of Render() into a plain return value by running the event loop until the
    // result arrives.
    RenderResult RenderNow(const RenderRequest& request);
    QString Write(const QString& name, const QByteArray& bytes);
    // The relative references inside a document are resolved against this address, so they find
    // their files in the same folder.
    QUrl FileUrl(const QString& name) const { return QUrl::fromLocalFile(Dir->filePath(name)); }

    std::unique_ptr<QTemporaryDir> Dir;
    // Declared after Dir, so it would also be destroyed before the folder it reads from.
    std::unique_ptr<PictureRenderer> Renderer;
};

void TestPictureRenderer::initTestCase()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Renderer = std::make_unique<PictureRenderer>();
    QDir().mkpath(Dir->filePath(QStringLiteral("sub")));
    // The picture, the photo, the style sheet and defs.svg all give the same green, #00a000 or (0,
    // 160, 0), so a single check serves whichever way a document gets its colour.
    Write(QStringLiteral("image.png"), Encoded(Block(QColor(0, 160, 0)), "png"));
    Write(QStringLiteral("sub/photo.jpg"), Encoded(Block(QColor(0, 160, 0)), "jpg"));
    // Uses no other file. Only its top left 10 x 10 pixels are painted, which leaves the rest of
    // the 100 x 60 area for the background test to sample.
    Write(QStringLiteral("plain.svg"), QByteArray(DocumentHead) + "<rect width='10' height='10' fill='blue'/></svg>");
    // The script never returns, so a render of this document stays pending until a timeout, a kill
    // or a cancel ends it.
    Write(QStringLiteral("endless.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                         "<script>for (;;) {}</script></svg>");
    Write(QStringLiteral("green.css"), ".r { fill: #00a000 }");
    // Holds no rule itself: the "@import" row turns green only if both sheets of the chain are
    // loaded.
    Write(QStringLiteral("import.css"), "@import 'green.css';");
    // The group already sits at (10, 10), so the document that uses it needs no offset.
    Write(QStringLiteral("defs.svg"), "<svg xmlns='http://www.w3.org/2000/svg'><g id='g'>"
                                      "<rect x='10' y='10' width='40' height='30' fill='#00a000'/></g></svg>");
}

void TestPictureRenderer::cleanupTestCase()
{
    // The renderer goes first, while the files it may still be reading exist.
    Renderer.reset();
    Dir.reset();
}

QString TestPictureRenderer::Write(const QString& name, const QByteArray& bytes)
{
    const QString path = Dir->filePath(name);
    WriteFile(path, bytes);
    return path;
}

RenderResult TestPictureRenderer::RenderNow(const RenderRequest& request)
{
    // Empty means still waiting, which no value of RenderResult itself could say.
    std::optional<RenderResult> result;
    Renderer->Render(request, [&result](const RenderResult& done) { result = done; });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, RenderTimeoutMs)) {
        // A made-up result, so that callers need no second way to fail. Its message differs from
        // the renderer's own: a test that expects a real timeout also checks the text and does not
        // pass on this one.
        RenderResult timedOut;
        timedOut.Error = RenderError::Timeout;
        timedOut.Message = QStringLiteral("the test's wait ended");
        return timedOut;
    }
    return *result;
}

void TestPictureRenderer::drawsWhatTheDocumentUses_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("prolog");
    // Red as a presentation attribute, which any style sheet rule overrides. If the sheet is not
    // loaded, the rectangle stays red and the colour check fails.
    const QByteArray rect = "<rect x='10' y='10' width='40' height='30' class='r' fill='red'/>";
    QTest::newRow("image href") << QByteArray("<image href='image.png' x='10' y='10' width='40' height='30'/>") << QByteArray();
    QTest::newRow("image xlink:href") << QByteArray("<image xlink:href='image.png' x='10' y='10' width='40' height='30'/>") << QByteArray();
    QTest::newRow("image in a sub-folder") << QByteArray("<image href='sub/photo.jpg' x='10' y='10' width='40' height='30'/>") << QByteArray();
    QTest::newRow("xml-stylesheet") << rect << QByteArray("<?xml-stylesheet type='text/css' href='green.css'?>");
    QTest::newRow("@import") << QByteArray("<style>@import 'import.css';</style>") + rect << QByteArray();
    QTest::newRow("use of another file") << QByteArray("<use href='defs.svg#g'/>") << QByteArray();
    // The filter region is the whole 100 x 60 rectangle, and the filter's output replaces the
    // rectangle's own black fill. What remains is the picture at (10, 10) on transparent ground.
    QTest::newRow("feImage") << QByteArray("<filter id='f' x='0' y='0' width='1' height='1'><feImage href='image.png' x='10' y='10' width='40' height='30'/></filter>"
                                           "<rect width='100' height='60' filter='url(#f)'/>")
                             << QByteArray();
    // The control row: the same drawing with nothing to load.
    QTest::newRow("embedded only") << QByteArray("<rect x='10' y='10' width='40' height='30' fill='#00a000'/>") << QByteArray();
}

void TestPictureRenderer::drawsWhatTheDocumentUses()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, prolog);
    // The row's name becomes the file's, with spaces replaced: "image in a sub-folder" gives
    // doc-image-in-a-sub-folder.svg. Each row thus has a document of its own.
    const QString name = QStringLiteral("doc-%1.svg").arg(QTest::currentDataTag()).replace(' ', '-');
    // The style sheet instruction has to stand before the root element, hence the separate prolog.
    Write(name, prolog + DocumentHead + body + "</svg>");
    const RenderResult result = RenderNow(Request(FileUrl(name)));
    QVERIFY2(result.Error == RenderError::None, qPrintable(result.Message));
    const QImage picture = QImage::fromData(result.Png, "png");
    QCOMPARE(picture.size(), QSize(100, 60));
    // (30, 25) is the centre of the green area, which spans 10 to 50 across and 10 to 40 down. The
    // comparison is a near one because the JPEG row loses a little colour.
    QVERIFY2(IsNear(picture.pixelColor(30, 25), QColor(0, 160, 0)), qPrintable(picture.pixelColor(30, 25).name(QColor::HexArgb)));
    QCOMPARE(picture.pixelColor(30, 25).alpha(), 255);
    // Far outside the green area: nothing was painted, so nothing may cover the transparency.
    QCOMPARE(picture.pixelColor(80, 50).alpha(), 0);
}

void TestPictureRenderer::keepsTransparency_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::newRow("drawn from the document itself") << QByteArray();
    // The reference to another file is what makes the second row take the other way of drawing.
    // Its 4 x 4 pixels at the top right of the blue area stay clear of the sampled point.
    QTest::newRow("shown with an outside image") << QByteArray("<image href='image.png' x='60' y='0' width='4' height='4'/>");
}

void TestPictureRenderer::keepsTransparency()
{
    // The same half-transparent blue whether the document is drawn as an image or shown and grabbed.
    QFETCH(QByteArray, extra);
    const QString name = QStringLiteral("alpha-%1.svg").arg(QTest::currentDataTag()).replace(' ', '-');
    Write(name, QByteArray(DocumentHead) + "<rect x='0' y='20' width='50' height='40' fill='#0000ff' fill-opacity='0.4'/>"
                    + extra + "</svg>");
    const RenderResult result = RenderNow(Request(FileUrl(name)));
    QVERIFY2(result.Error == RenderError::None, qPrintable(result.Message));
    const QColor colour = QImage::fromData(result.Png, "png").pixelColor(25, 40);
    // 0.4 of 255 is 102. The blue has to be near full strength beside that alpha: a colour left
    // multiplied by its alpha would read about 102 and fail.
    QVERIFY2(qAbs(colour.alpha() - 102) <= 2 && colour.blue() >= 250 && colour.red() <= 3,
             qPrintable(colour.name(QColor::HexArgb)));
}

void TestPictureRenderer::sizes_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("expected");
    // Three to two, so a side derived from the other is easy to tell from one that was merely
    // copied. In the rows below, 0 stands for a width, height or scale that is not asked for.
    const QByteArray sized = "width='24' height='16' viewBox='0 0 24 16'";
    QTest::newRow("intrinsic") << sized << 0 << 0 << 0.0 << QSize(24, 16);
    QTest::newRow("scale 2") << sized << 0 << 0 << 2.0 << QSize(48, 32);
    QTest::newRow("scale 4") << sized << 0 << 0 << 4.0 << QSize(96, 64);
    // 240 is ten times 24, so the height follows as 160. The next row derives the width likewise:
    // 64 is four times 16, giving 96.
    QTest::newRow("width only") << sized << 240 << 0 << 0.0 << QSize(240, 160);
    QTest::newRow("height only") << sized << 0 << 64 << 0.0 << QSize(96, 64);
    // Both sides given: the picture is exactly that size even though the document's own ratio is
    // different.
    QTest::newRow("both") << sized << 50 << 50 << 0.0 << QSize(50, 50);
    QTest::newRow("viewBox only") << QByteArray("viewBox='0 0 100 50'") << 0 << 0 << 0.0 << QSize(100, 50);
    // The missing height comes from the viewBox: 60 * 50 / 100 = 30.
    QTest::newRow("width and viewBox") << QByteArray("width='60' viewBox='0 0 100 50'") << 0 << 0 << 0.0 << QSize(60, 30);
    // 300 x 150 is the size CSS falls back to for replaced elements without one.
    QTest::newRow("no size at all") << QByteArray() << 0 << 0 << 0.0 << QSize(300, 150);
    // Without a viewBox the content has to be scaled as well, not just the box. The red fill
    // checked at the corner and in the middle shows that it was.
    QTest::newRow("no viewBox, scale 3") << QByteArray("width='10' height='20'") << 0 << 0 << 3.0 << QSize(30, 60);
}

void TestPictureRenderer::sizes()
{
    QFETCH(QByteArray, root);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QFETCH(QSize, expected);
    const QString name = QStringLiteral("size-%1.svg").arg(QTest::currentDataTag()).replace(' ', '-');
    // Filled wholly, so that a picture drawn small in a larger box shows.
    Write(name, "<svg xmlns='http://www.w3.org/2000/svg' " + root + "><rect width='100%' height='100%' fill='#ff0000'/></svg>");
    RenderRequest request = Request(FileUrl(name));
    request.Width = width;
    request.Height = height;
    request.Scale = scale;
    const RenderResult result = RenderNow(request);
    QVERIFY2(result.Error == RenderError::None, qPrintable(result.Message));
    const QImage picture = QImage::fromData(result.Png, "png");
    QCOMPARE(picture.size(), expected);
    // The size reported with the result has to agree with the one found in the PNG itself.
    QCOMPARE(result.Size, expected);
    QCOMPARE(picture.pixelColor(expected.width() / 2, expected.height() / 2), QColor(255, 0, 0));
    // The "both" row is left out because a 3:2 drawing fitted into a square does not reach the
    // corners.
    if (QByteArray(QTest::currentDataTag()) != "both")
        QCOMPARE(picture.pixelColor(0, 0), QColor(255, 0, 0));
}

void TestPictureRenderer::drawsVectorAnewAtSize()
{
    // A circle drawn at 4x has edges one or two pixels wide, as the engine draws it at that
    // size, not an enlarged picture's blur four pixels wide; both ways of drawing agree.
    const QByteArray circle = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                              "<rect x='2.5' y='2.5' width='10' height='10' fill='#000'/>";
    // Four times the edges at 2.5 and 12.5 gives 10 and 50, exactly the edges of the square in
    // big.svg. At the original size they fall in the middle of a pixel, so an enlarged bitmap
    // would have soft edges there.
    Write(QStringLiteral("small.svg"), circle + "</svg>");
    // The outside picture covers 76 to 80 at the larger size, beyond the columns and the row
    // compared below.
    Write(QStringLiteral("small-outside.svg"), circle + "<image href='image.png' x='19' y='19' width='1' height='1'/></svg>");
    const QByteArray big = "<svg xmlns='http://www.w3.org/2000/svg' width='80' height='80'>"
                           "<rect x='10' y='10' width='40' height='40' fill='#000'/></svg>";
    Write(QStringLiteral("big.svg"), big);
    // Drawn at its own size, this is the picture the scaled ones have to match.
    RenderRequest reference = Request(FileUrl(QStringLiteral("big.svg")));
    const QImage expected = QImage::fromData(RenderNow(reference).Png, "png");
    QCOMPARE(expected.size(), QSize(80, 80));
    for (const QString& name : {QStringLiteral("small.svg"), QStringLiteral("small-outside.svg")}) {
        RenderRequest request = Request(FileUrl(name));
        request.Scale = 4;
        const RenderResult result = RenderNow(request);
        QVERIFY2(result.Error == RenderError::None, qPrintable(result.Message));
        const QImage picture = QImage::fromData(result.Png, "png");
        QCOMPARE(picture.size(), QSize(80, 80));
        // Row 30 crosses the middle of the square, and columns 0 to 59 take in both its left edge
        // at 10 and its right edge at 50.
        for (int x = 0; x < 60; ++x) {
            const QColor a = picture.pixelColor(x, 30), b = expected.pixelColor(x, 30);
            // The square is black on nothing, so alpha alone describes an edge. A difference of
            // two levels is let through as rounding.
            QVERIFY2(qAbs(a.alpha() - b.alpha()) <= 2, qPrintable(QStringLiteral("%1 at x %2: %3 against %4")
                                                                        .arg(name).arg(x).arg(a.alpha()).arg(b.alpha())));
        }
    }
}

void TestPictureRenderer::background_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("expected");
    // Outside the rectangle of the document: its own root background, under it the request's.
    Write(QStringLiteral("plain-outside.svg"),
          QByteArray(DocumentHead) + "<image href='image.png' x='0' y='0' width='10' height='10'/></svg>");
    // Puts a half-transparent red on the root element itself, which the two last rows then see
    // with and without white beneath it.
    Write(QStringLiteral("own-background.svg"), QByteArray(DocumentHead).replace("<svg ", "<svg style='background: rgba(255,0,0,0.5)' ")
                                                    + "<image href='image.png' x='0' y='0' width='10' height='10'/></svg>");
    QTest::newRow("white, drawn") << "plain.svg" << QColor(Qt::white) << QColor(Qt::white);
    QTest::newRow("white, shown") << "plain-outside.svg" << QColor(Qt::white) << QColor(Qt::white);
    QTest::newRow("a colour, shown") << "plain-outside.svg" << QColor(10, 200, 30) << QColor(10, 200, 30);
    QTest::newRow("transparent, shown") << "plain-outside.svg" << QColor(Qt::transparent) << QColor(0, 0, 0, 0);
    // Half of 255 is 127.5, expected as 128; the check's tolerance covers either rounding.
    QTest::newRow("document's own, transparent") << "own-background.svg" << QColor(Qt::transparent) << QColor(255, 0, 0, 128);
    // Half red over white keeps red at 255 and leaves about half of white's green and blue, 127.
    QTest::newRow("document's own over white") << "own-background.svg" << QColor(Qt::white) << QColor(255, 127, 127);
}

void TestPictureRenderer::background()
{
    QFETCH(QString, name);
    QFETCH(QColor, background);
    QFETCH(QColor, expected);
    RenderRequest request = Request(FileUrl(name));
    request.Background = background;
    const RenderResult result = RenderNow(request);
    QVERIFY2(result.Error == RenderError::None, qPrintable(result.Message));
    // (60, 40) is clear of the 10 x 10 pixels each of these documents paints, so only the
    // backgrounds can colour it.
    const QColor colour = QImage::fromData(result.Png, "png").pixelColor(60, 40);
    // The colour channels count only where something shows: a pixel with alpha 0 may hold any
    // colour without a visible difference.
    const bool near = qAbs(colour.alpha() - expected.alpha()) <= 2
                      && (expected.alpha() == 0 || (qAbs(colour.red() - expected.red()) <= 2 && qAbs(colour.green() - expected.green()) <= 2
                                                    && qAbs(colour.blue() - expected.blue()) <= 2));
    QVERIFY2(near, qPrintable(colour.name(QColor::HexArgb) + QStringLiteral(" against ") + expected.name(QColor::HexArgb)));
}

void TestPictureRenderer::rasterPicture()
{
    // A PNG comes back as it is on disk; a JPEG as a PNG of its pixels; at 2x resampled.
    QImage quadrants(40, 30, QImage::Format_ARGB32);
    // A new QImage holds arbitrary memory, so it is cleared before a part of it is painted.
    quadrants.fill(Qt::transparent);
    // The painter is a temporary and ends with this statement, so the image is no longer being
    // painted on when it is encoded.
    QPainter(&quadrants).fillRect(0, 0, 20, 15, QColor(255, 0, 0, 128));
    const QByteArray png = Encoded(quadrants, "png");
    Write(QStringLiteral("quadrants.png"), png);
    const RenderResult same = RenderNow(Request(FileUrl(QStringLiteral("quadrants.png"))));
    QVERIFY2(same.Error == RenderError::None, qPrintable(same.Message));
    // Set when the file's own bytes are handed over; the resampled picture further down must not
    // have it.
    QVERIFY(same.Delivered);
    // Compares bytes, not pixels: decoding and encoding the picture again could give the same
    // image and still fail here.
    QCOMPARE(same.Png, png);

    RenderRequest twice = Request(FileUrl(QStringLiteral("quadrants.png")));
    twice.Scale = 2;
    const RenderResult larger = RenderNow(twice);
    QVERIFY2(larger.Error == RenderError::None, qPrintable(larger.Message));
    QVERIFY(!larger.Delivered);
    const QImage resampled = QImage::fromData(larger.Png, "png");
    QCOMPARE(resampled.size(), QSize(80, 60));
    // (10, 10) at twice the size is (5, 5) in the source, inside the half-transparent red. The
    // point (70, 50) below is (35, 25), in the part left transparent.
    QVERIFY(qAbs(resampled.pixelColor(10, 10).alpha() - 128) <= 2);
    QCOMPARE(resampled.pixelColor(70, 50).alpha(), 0);

    const RenderResult jpeg = RenderNow(Request(FileUrl(QStringLiteral("sub/photo.jpg"))));
    QVERIFY2(jpeg.Error == RenderError::None, qPrintable(jpeg.Message));
    // Naming the format matters: JPEG bytes passed on unchanged would not decode as PNG and would
    // give a null image.
    const QImage decoded = QImage::fromData(jpeg.Png, "png");
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.size(), QSize(40, 30));
    QVERIFY(IsNear(decoded.pixelColor(20, 15), QColor(0, 160, 0)));
}

void TestPictureRenderer::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    const QByteArray plain = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    // Only the width is asked for, so the square document becomes 16385 x 16385 = 268468225
    // pixels, just above the 268435456 named in the message, which is 16384 squared.
    QTest::newRow("above the canvas limit") << "limit.svg" << plain << 16385 << int(RenderError::TooLarge) << "268435456";
    // 40000 x 1 is a small area, so only the limit on a single side can refuse it.
    QTest::newRow("side above the limit") << "side.svg" << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='1'/>")
                                         << 0 << int(RenderError::TooLarge) << "32767";
    // One pixel above the limit for a document that has to be shown. Its 8193 x 8193 pixels are
    // far below the limit on the area, so that one cannot be what refuses it.
    QTest::newRow("using other files, side above the view's limit")
        << "outside-large.svg" << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><image href='image.png' width='1' height='1'/></svg>")
        << 8193 << int(RenderError::TooLarge) << "8192";
    QTest::newRow("HTML page") << "page.html" << QByteArray("<p>text</p>") << 0 << int(RenderError::NotDrawable) << "SVG";
    // The rect element is never closed, so the end tag of svg does not match and the document is
    // not well-formed.
    QTest::newRow("broken XML") << "broken.svg" << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>") << 0
                                << int(RenderError::NotDrawable) << "错误";
    // Empty content means that no file is written, so the load itself fails.
    QTest::newRow("missing file") << "missing.svg" << QByteArray() << 0 << int(RenderError::LoadFailed) << "ERR_FILE_NOT_FOUND";
}

void TestPictureRenderer::failures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, width);
    QFETCH(int, error);
    QFETCH(QString, reason);
    if (!content.isEmpty())
        Write(name, content);
    RenderRequest request = Request(FileUrl(name));
    request.Width = width;
    const RenderResult result = RenderNow(request);
    QCOMPARE(int(result.Error), error);
    // Each reason is a part of the message particular to its cause. It tells apart the three
    // TooLarge rows, which share one error code.
    QVERIFY2(result.Message.contains(reason), qPrintable(result.Message));
    // A failed render must not leave part of a picture behind.
    QVERIFY(result.Png.isEmpty());
}

void TestPictureRenderer::timeoutEndsBusyRenderer()
{
    // A document whose script never ends keeps its renderer busy: the timeout ends it, and the
    // next document is drawn at once.
    RenderRequest request = Request(FileUrl(QStringLiteral("endless.svg")));
    // Long enough for the script to be running, short for the test. The message states it in whole
    // seconds, 1.5 as 2.
    request.TimeoutMs = 1500;
    const RenderResult result = RenderNow(request);
    QCOMPARE(int(result.Error), int(RenderError::Timeout));
    QVERIFY2(result.Message.contains(QStringLiteral("2 秒")), qPrintable(result.Message));
    // Started after the timeout has been reported, so it measures only the next document,
    // including whatever the renderer needs to recover.
    QElapsedTimer clock;
    clock.start();
    const RenderResult next = RenderNow(Request(FileUrl(QStringLiteral("plain.svg"))));
    QVERIFY2(next.Error == RenderError::None, qPrintable(next.Message));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
}

void TestPictureRenderer::endedRendererFailsAndNextRenderWorks()
{
    std::optional<RenderResult> result;
    // Calls Render() directly, because RenderNow() would block until the end and this test has to
    // act while the render is under way.
    Renderer->Render(Request(FileUrl(QStringLiteral("endless.svg"))), [&result](const RenderResult& done) { result = done; });
    // The process starts in the background; a positive id shows that there is one to kill.
    QVERIFY(QTest::qWaitFor([this] { return Renderer->RenderProcessPid() > 0; }, RenderTimeoutMs));
    QTest::qWait(300);
    // Still pending, so the result awaited after the kill can only come from the render that was
    // interrupted.
    QVERIFY(!result);
    ::kill(pid_t(Renderer->RenderProcessPid()), SIGKILL);
    QVERIFY(QTest::qWaitFor([&result] { return result.has_value(); }, RenderTimeoutMs));
    // The cause has to be told apart from a timeout, which is also how this document could end.
    QCOMPARE(int(result->Error), int(RenderError::RendererEnded));
    QVERIFY(!result->Message.isEmpty());
    const RenderResult next = RenderNow(Request(FileUrl(QStringLiteral("plain.svg"))));
    QVERIFY2(next.Error == RenderError::None, qPrintable(next.Message));
}

void TestPictureRenderer::cancelTellsEveryWaitingRequest()
{
    QList<RenderError> errors;
    // Three requests for a document that never finishes, so none can complete before the cancel;
    // each has its own callback.
    for (int i = 0; i < 3; ++i)
        Renderer->Render(Request(FileUrl(QStringLiteral("endless.svg"))), [&errors](const RenderResult& done) { errors << done.Error; });
    QVERIFY(Renderer->Busy());
    QTest::qWait(200);
    Renderer->Cancel();
    // Compared right after Cancel(), without running the event loop: the callbacks must have been
    // called before it returned, once for each request.
    QCOMPARE(errors, QList<RenderError>(3, RenderError::Cancelled));
    QVERIFY(!Renderer->Busy());
    const RenderResult next = RenderNow(Request(FileUrl(QStringLiteral("plain.svg"))));
    QVERIFY2(next.Error == RenderError::None, qPrintable(next.Message));
}

// The application is made before the test object and, being destroyed in reverse order, outlives
// it and its renderer. The exit code is 0 only if no test failed.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestPictureRenderer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PictureRenderer.moc"
