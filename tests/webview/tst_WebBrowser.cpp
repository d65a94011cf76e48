// The web view layer: addresses, lazy loading of the engine, showing local and network
// documents, and saving the picture as PNG through the view's menu.
#include "MessageBoxes.h"
#include "SvgDocument.h"
#include "WebBrowser.h"
#include "WebTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

bool IsEngineMapped()
{
    return ReadFile(QStringLiteral("/proc/self/maps")).contains("libQt6WebEngineCore");
}

QAction* SaveAction(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("图片另存为PNG格式..."))
            return action;
    }
    return nullptr;
}

// 40 x 30: four blocks of colour with an alpha step, so a lost alpha channel or a wrong size shows.
QImage Quadrants(bool withAlpha)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 20, 15, QColor(255, 0, 0));
    painter.fillRect(20, 0, 20, 15, QColor(0, 0, 255));
    painter.fillRect(0, 15, 20, 15, QColor(0, 160, 0));
    painter.fillRect(20, 15, 20, 15, withAlpha ? QColor(255, 255, 0, 128) : QColor(255, 255, 0));
    return image;
}

bool IsNearRgba(const QColor& actual, const QColor& expected)
{
    return IsNear(actual, expected) && qAbs(actual.alpha() - expected.alpha()) < 8;
}

} // namespace

class TestWebBrowser : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void navigationUrl_data();
    void navigationUrl();
    void refusedAddress_data();
    void refusedAddress();

    void engineLoadsOnFirstShow();
    void missingPluginIsAFailure();
    void keepsNothingOnDisk();
    void showsLocalSvg();
    void showsNetworkSvg_data();
    void showsNetworkSvg();
    void emptyAddressShowsBlankPage();
    void refusedAddressLeavesViewAlone();

    void menuOffersSaveOnPicturesOnly();
    void savesEmbeddedPngByteForByte();
    void savesPictureInAPage_data();
    void savesPictureInAPage();
    void savesRenderedVector_data();
    void savesRenderedVector();
    void readyCanvasLeavesPageAndPictureAlone();
    void saveCancelledWritesNothing();
    void saveFailureShowsBox_data();
    void saveFailureShowsBox();
    void saveDuringNavigationShowsBox();
    void suggestedNameReplacesExtension();

private:
    QWidget* NavigateAndWait(const QString& address);
    QMenu* OpenMenuAt(QPoint pos);

    std::unique_ptr<QWidget> Window;
    TWebBrowser* Browser = nullptr;
    std::unique_ptr<QTemporaryDir> Dir;
    QStringList BoxTexts;
    QStringList SaveSuggestions;
    QString SaveAnswer;
};

void TestWebBrowser::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Window = std::make_unique<QWidget>();
    Window->resize(600, 420);
    Browser = new TWebBrowser(Window.get());
    Browser->setGeometry(2, 14, 568, 370);
    BoxTexts.clear();
    SaveSuggestions.clear();
    SaveAnswer.clear();
    TMessageBoxes::TestShow = [this](QMessageBox& box) { BoxTexts << box.text(); };
    TWebBrowser::TestSaveName = [this](const QString& suggested) {
        SaveSuggestions << suggested;
        return SaveAnswer;
    };
}

void TestWebBrowser::cleanup()
{
    // The view goes before the application object, as the engine needs.
    Window.reset();
    Dir.reset();
    TMessageBoxes::TestShow = nullptr;
    TWebBrowser::TestSaveName = nullptr;
}

QWidget* TestWebBrowser::NavigateAndWait(const QString& address)
{
    Window->show();
    if (!QTest::qWaitForWindowExposed(Window.get()))
        return nullptr;
    QWidget* view = Browser->View();
    if (!view)
        return nullptr;
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    Browser->Navigate(address);
    if (!finished.wait(LoadTimeoutMs))
        return nullptr;
    return view;
}

QMenu* TestWebBrowser::OpenMenuAt(QPoint pos)
{
    QTest::mouseClick(Browser->View()->focusProxy(), Qt::RightButton, {}, pos);
    // The page answers whether it shows a picture before the menu pops up.
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5000))
        return nullptr;
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void TestWebBrowser::navigationUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QUrl>("expected");

    // Relative to the folder the test runs in, which holds pics/a.svg (see navigationUrl).
    const QString cwd = QDir::currentPath();
    QTest::newRow("empty") << "" << QUrl("about:blank");
    QTest::newRow("only blanks") << "   " << QUrl("about:blank");
    QTest::newRow("absolute path") << "/tmp/a b.svg" << QUrl::fromLocalFile("/tmp/a b.svg");
    QTest::newRow("absolute path, trailing space kept") << "/tmp/a.svg " << QUrl::fromLocalFile("/tmp/a.svg ");
    QTest::newRow("absolute path with #") << "/tmp/x#1.svg" << QUrl::fromLocalFile("/tmp/x#1.svg");
    QTest::newRow("absolute path, no such file") << "/nowhere/www.example.com" << QUrl::fromLocalFile("/nowhere/www.example.com");
    QTest::newRow("relative path of a file") << "pics/a.svg" << QUrl::fromLocalFile(cwd + "/pics/a.svg");
    QTest::newRow("relative path, no such file") << "pics/none.svg" << QUrl("http://pics/none.svg");
    QTest::newRow("host name") << "www.example.com" << QUrl("http://www.example.com");
    QTest::newRow("host name in blanks") << "  www.example.com\t" << QUrl("http://www.example.com");
    QTest::newRow("host, port and path") << "localhost:8097/a.svg" << QUrl("http://localhost:8097/a.svg");
    QTest::newRow("host and port") << "localhost:8097" << QUrl("http://localhost:8097");
    QTest::newRow("address, port and path") << "127.0.0.1:8097/a.svg" << QUrl("http://127.0.0.1:8097/a.svg");
    QTest::newRow("host and path with a space") << "example.com/a b.svg" << QUrl("http://example.com/a%20b.svg");
    QTest::newRow("http") << "http://127.0.0.1:8080/a.svg" << QUrl("http://127.0.0.1:8080/a.svg");
    QTest::newRow("leading spaces") << "  http://example.com/a.svg" << QUrl("http://example.com/a.svg");
    QTest::newRow("trailing tab") << "https://example.com/\t" << QUrl("https://example.com/");
    QTest::newRow("file url") << "file:///tmp/a.svg" << QUrl("file:///tmp/a.svg");
    QTest::newRow("about") << "about:blank" << QUrl("about:blank");
    QTest::newRow("data") << "data:image/svg+xml,<svg/>" << QUrl("data:image/svg+xml,<svg/>");
}

void TestWebBrowser::navigationUrl()
{
    QFETCH(QString, address);
    QFETCH(QUrl, expected);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath("pics"));
    WriteFile(folder.filePath("pics/a.svg"), TwoColourSvg);
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    // The table's rows are made before the change of folder; they name the one the test started in.
    if (expected.isLocalFile() && expected.toLocalFile().startsWith(previous + "/"))
        expected = QUrl::fromLocalFile(folder.path() + expected.toLocalFile().mid(previous.size()));
    const QUrl url = NavigationUrl(address);
    QDir::setCurrent(previous);
    QCOMPARE(url, expected);
}

void TestWebBrowser::refusedAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");

    QTest::newRow("initial text") << "http://" << "net::ERR_INVALID_URL";
    QTest::newRow("https without host") << "https://" << "net::ERR_INVALID_URL";
    QTest::newRow("http without host, with path") << "http:///a.svg" << "net::ERR_INVALID_URL";
    QTest::newRow("initial text after spaces") << "  http://" << "net::ERR_INVALID_URL";
    QTest::newRow("host that does not parse") << "http://a b/" << "net::ERR_INVALID_URL";
    QTest::newRow("unclosed IPv6 host") << "http://[::1" << "net::ERR_INVALID_URL";
    QTest::newRow("unknown scheme") << "foo:bar" << "net::ERR_UNKNOWN_URL_SCHEME";
    QTest::newRow("ftp") << "ftp://example.com/a.svg" << "net::ERR_UNKNOWN_URL_SCHEME";
    QTest::newRow("script") << "javascript:alert(1)" << "net::ERR_UNKNOWN_URL_SCHEME";
    QTest::newRow("host name with a space") << "www.exa mple.com" << "net::ERR_INVALID_URL";
    QTest::newRow("ftp host without scheme") << "ftp.example.com/a.svg" << "net::ERR_UNKNOWN_URL_SCHEME";
}

void TestWebBrowser::refusedAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    try {
        NavigationUrl(address);
        QFAIL("the address was accepted");
    } catch (const std::runtime_error& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), message);
    }
}

void TestWebBrowser::engineLoadsOnFirstShow()
{
    // Merely creating the widget must not start the engine: that is the program's start-up.
    QVERIFY(!Browser->View());
    QVERIFY(!IsEngineMapped());
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    // Until then the pane looks like the empty view that replaces it.
    QCOMPARE(Browser->grab().toImage().pixelColor(280, 180), QColor(Qt::white));
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    QWidget* view = Browser->View();
    QVERIFY(view);
    QVERIFY(IsEngineMapped());
    // Chromium's sandbox is switched off for root alone, where it cannot start.
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1", geteuid() == 0);
    QCOMPARE(view->geometry(), QRect(0, 0, 568, 370));
    QTest::qWait(500);
    QCOMPARE(ViewColourAt(view, QPoint(280, 180)), QColor(Qt::white));
}

void TestWebBrowser::missingPluginIsAFailure()
{
    // A copy of this program in a folder without the plugin navigates once and reports.
    QVERIFY(QDir().mkpath(Dir->filePath("bin")));
    const QString copy = Dir->filePath("bin/tst_webbrowser");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    child.start(copy, {QStringLiteral("--navigate"), QStringLiteral("about:blank")});
    QVERIFY(child.waitForFinished(LoadTimeoutMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QRegularExpression message("^Cannot load the web view \"" + QRegularExpression::escape(Dir->path())
                                     + "/[^\"]*/quorvia/webview\\.so\"\\. .+");
    QVERIFY2(message.match(output).hasMatch(), qPrintable(output));
}

void TestWebBrowser::keepsNothingOnDisk()
{
    // A page that stores a cookie and site data, shown by a process whose home is a fresh folder.
    TDocumentServer server("<html><body><script>document.cookie = 'a=1; max-age=9999';"
                           "localStorage.setItem('k', 'v');</script>page</body></html>",
                           "text/html");
    const QString home = Dir->filePath("home");
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        environment.remove(name);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--navigate"), server.Address("page.html")});
    // The child talks to the server in this process: keep serving while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, LoadTimeoutMs);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(TDocumentServer::Requests.contains("GET /page.html"));
    QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList written;
    while (files.hasNext())
        written << files.next();
    QVERIFY2(written.isEmpty(), qPrintable(written.join('\n')));
}

void TestWebBrowser::showsLocalSvg()
{
    const QString path = Dir->filePath("two colours.svg");
    WriteFile(path, TwoColourSvg);
    QWidget* view = NavigateAndWait(path);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::red), 5000);
    QVERIFY(IsNear(ViewColourAt(view, QPoint(300, 150)), Qt::blue));
}

void TestWebBrowser::showsNetworkSvg_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("as typed") << "" << "";
    QTest::newRow("leading spaces") << "   " << "";
    QTest::newRow("trailing spaces") << "" << "  ";
}

void TestWebBrowser::showsNetworkSvg()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    TDocumentServer server(TwoColourSvg, "image/svg+xml");
    QVERIFY(server.isListening());
    TDocumentServer::Requests.clear();
    QWidget* view = NavigateAndWait(before + server.Address("picture.svg") + after);
    QVERIFY(view);
    QVERIFY(TDocumentServer::Requests.startsWith("GET /picture.svg HTTP/1.1"));
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::red), 5000);
    QVERIFY(IsNear(ViewColourAt(view, QPoint(300, 150)), Qt::blue));
}

void TestWebBrowser::emptyAddressShowsBlankPage()
{
    const QString path = Dir->filePath("a.svg");
    WriteFile(path, TwoColourSvg);
    QWidget* view = NavigateAndWait(path);
    QVERIFY(view);
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    Browser->Navigate(QString());
    QVERIFY(finished.wait(LoadTimeoutMs));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(view->property("url").toUrl(), QUrl("about:blank"));
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::white), 5000);
    QVERIFY(BoxTexts.isEmpty());
}

void TestWebBrowser::refusedAddressLeavesViewAlone()
{
    const QString path = Dir->filePath("a.svg");
    WriteFile(path, TwoColourSvg);
    QWidget* view = NavigateAndWait(path);
    QVERIFY(view);
    QSignalSpy started(view, SIGNAL(loadStarted()));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Browser->Navigate(QStringLiteral("http://")));
    QTest::qWait(300);
    QCOMPARE(started.count(), 0);
    QCOMPARE(view->property("url").toUrl(), QUrl::fromLocalFile(path));
}

void TestWebBrowser::menuOffersSaveOnPicturesOnly()
{
    const QString svg = Dir->filePath("a.svg");
    WriteFile(svg, TwoColourSvg);
    QVERIFY(NavigateAndWait(svg));
    QMenu* menu = OpenMenuAt(QPoint(100, 100));
    QVERIFY(menu);
    QVERIFY(SaveAction(menu));
    // The engine's own commands stay in the menu, but none that would need a download or a
    // new window, which the program does not offer; no separators pile up.
    QVERIFY(menu->actions().size() > 2);
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text().remove(QLatin1Char('&'));
    QVERIFY2(!texts.contains(QStringLiteral("Save page")) && !texts.contains(QStringLiteral("View page source")),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(!menu->actions().constFirst()->isSeparator());
    for (qsizetype i = 1; i < menu->actions().size(); ++i)
        QVERIFY(!(menu->actions()[i]->isSeparator() && menu->actions()[i - 1]->isSeparator()));
    menu->close();

    const QString html = Dir->filePath("a.html");
    WriteFile(html, "<html><body style='background:#ff0000'><p>text</p></body></html>");
    QVERIFY(NavigateAndWait(html));
    menu = OpenMenuAt(QPoint(100, 100));
    QVERIFY(menu);
    QVERIFY(!SaveAction(menu));
    QVERIFY(!menu->actions().isEmpty());
    menu->close();
}

void TestWebBrowser::savesEmbeddedPngByteForByte()
{
    // A real PNG with transparency, wrapped the way the PNG page writes it.
    QImage picture(120, 80, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 2, y * 3, 255 - x, (x + y) % 256));
    const QString png = Dir->filePath("photo.png");
    QVERIFY(picture.save(png, "PNG"));
    const QString svg = QString::fromStdString(SvgOutputPath(png.toStdString()));
    WrapPngFile(SvgTemplateText, png.toStdString(), svg.toStdString(), [](const std::uint8_t* head, std::size_t) {
        return ImageSize{qFromBigEndian<quint32>(head + 16), qFromBigEndian<quint32>(head + 20)};
    });

    QVERIFY(NavigateAndWait(svg));
    SaveAnswer = Dir->filePath("back.png");
    QMenu* menu = OpenMenuAt(QPoint(60, 40));
    QVERIFY(menu);
    QAction* save = SaveAction(menu);
    QVERIFY(save);
    save->trigger();
    menu->close();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 10000);
    QCOMPARE(ReadFile(SaveAnswer), ReadFile(png));
    QCOMPARE(SaveSuggestions, QStringList{Dir->filePath("photo.png_.png")});
    QVERIFY(BoxTexts.isEmpty());
}

// Pictures inside a page served over HTTP: the PNG's own bytes, anything else drawn at its
// natural size, whatever size the page shows it at, transparency kept.
void TestWebBrowser::savesPictureInAPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<QString>("picture");   // the file the page shows there
    QTest::addColumn<QString>("suggested");

    QTest::newRow("PNG <img>") << "page.html" << QPoint(10, 10) << "photo.png" << "photo.png";
    QTest::newRow("PNG <img> shown larger") << "page.html" << QPoint(110, 110) << "photo.png" << "photo.png";
    QTest::newRow("JPEG <img>") << "page.html" << QPoint(210, 10) << "photo.jpg" << "photo.png";
    QTest::newRow("SVG <img>") << "page.html" << QPoint(310, 10) << "vector.svg" << "vector.png";
    QTest::newRow("PNG <image> in SVG") << "page.svg" << QPoint(10, 10) << "photo.png" << "photo.png";
    QTest::newRow("JPEG <image> in SVG") << "page.svg" << QPoint(110, 10) << "photo.jpg" << "photo.png";
    // The same files from the disk instead of a server.
    QTest::newRow("PNG <img>, local page") << "local/page.html" << QPoint(10, 10) << "photo.png" << "local/photo.png";
    QTest::newRow("SVG <img>, local page") << "local/page.html" << QPoint(310, 10) << "vector.svg" << "local/vector.png";
    QTest::newRow("JPEG <image>, local SVG") << "local/page.svg" << QPoint(110, 10) << "photo.jpg" << "local/photo.png";
}

void TestWebBrowser::savesPictureInAPage()
{
    QFETCH(QString, page);
    QFETCH(QPoint, click);
    QFETCH(QString, picture);
    QFETCH(QString, suggested);

    const QByteArray png = Encoded(Quadrants(true), "PNG");
    const QByteArray jpeg = Encoded(Quadrants(false), "JPEG");
    const QByteArray vector = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                              "<rect width='20' height='15' fill='#ff0000'/><rect x='20' width='20' height='15' fill='#0000ff'/>"
                              "<rect y='15' width='20' height='15' fill='#00a000'/>"
                              "<rect x='20' y='15' width='20' height='15' fill='#ffff00' fill-opacity='0.5'/></svg>";
    const QByteArray html = "<html><body style='margin:0'>"
                            "<img src='photo.png' style='position:absolute; left:0; top:0'>"
                            "<img src='photo.png' style='position:absolute; left:100px; top:100px; width:80px; height:60px'>"
                            "<img src='photo.jpg' style='position:absolute; left:200px; top:0'>"
                            "<img src='vector.svg' style='position:absolute; left:300px; top:0; width:120px; height:90px'>"
                            "</body></html>";
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='300' height='200'>"
                           "<image href='photo.png' x='0' y='0' width='40' height='30'/>"
                           "<image xlink:href='photo.jpg' x='100' y='0' width='80' height='60'/></svg>";
    const TSiteServer server({{"/photo.png", {"image/png", png}}, {"/photo.jpg", {"image/jpeg", jpeg}},
                              {"/vector.svg", {"image/svg+xml", vector}}, {"/page.html", {"text/html", html}},
                              {"/page.svg", {"image/svg+xml", svg}}});
    QVERIFY(server.isListening());
    if (page.startsWith("local/")) {
        // A local picture's name is proposed beside it.
        suggested = Dir->filePath(suggested.mid(6));
        const QList<QPair<QString, QByteArray>> files = {{"photo.png", png}, {"photo.jpg", jpeg}, {"vector.svg", vector},
                                                         {"page.html", html}, {"page.svg", svg}};
        for (const auto& [name, bytes] : files)
            WriteFile(Dir->filePath(name), bytes);
        QVERIFY(NavigateAndWait(Dir->filePath(page.mid(6))));
    } else {
        QVERIFY(NavigateAndWait(server.Address(page)));
    }

    SaveAnswer = Dir->filePath("saved.png");
    // The pictures arrive after the page itself has finished: the menu is opened again until
    // it offers the command.
    QMenu* menu = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        if (menu)
            menu->close();
        menu = OpenMenuAt(click);
        return menu && SaveAction(menu);
    }, 10000));
    SaveAction(menu)->trigger();
    menu->close();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 10000);
    QVERIFY(BoxTexts.isEmpty());
    QCOMPARE(SaveSuggestions, QStringList{suggested});

    const QByteArray saved = ReadFile(SaveAnswer);
    if (picture == "photo.png") {
        QCOMPARE(saved, png);
        return;
    }
    QVERIFY(saved.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(saved, "PNG").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(40, 30));
    const QImage expected = picture == "photo.jpg" ? QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_ARGB32)
                                                   : Quadrants(true);
    for (const QPoint at : {QPoint(10, 7), QPoint(30, 7), QPoint(10, 22), QPoint(30, 22)})
        QVERIFY2(IsNearRgba(image.pixelColor(at), expected.pixelColor(at)),
                 qPrintable(QStringLiteral("at %1,%2: %3 for %4").arg(at.x()).arg(at.y())
                                .arg(image.pixelColor(at).name(QColor::HexArgb), expected.pixelColor(at).name(QColor::HexArgb))));
}

void TestWebBrowser::savesRenderedVector_data()
{
    QTest::addColumn<QString>("sizeAttributes");
    QTest::newRow("width and height") << "width='40' height='30'";
    QTest::newRow("viewBox only") << "viewBox='0 0 40 30'";
    QTest::newRow("width and viewBox") << "width='40' viewBox='0 0 40 30'";
    // The program learns from the console that a render is done: a page's own lines that look
    // the same must not make it take a render that is not there yet.
    QTest::newRow("page logs what a finished render logs")
        << "width='40' height='30' onload=\"setInterval(() => { for (let i = 0; i !== 50; ++i)"
           " console.debug('quorvia-render-done:' + i); }, 1)\"";
}

void TestWebBrowser::savesRenderedVector()
{
    QFETCH(QString, sizeAttributes);
    // A red rectangle on the left, a blue circle on the right, transparent elsewhere.
    const QString text = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' %1>"
                                        "<rect x='0' y='0' width='16' height='30' fill='#ff0000'/>"
                                        "<circle cx='30' cy='15' r='6' fill='#0000ff'/></svg>")
                             .arg(sizeAttributes);
    const QString svg = Dir->filePath("vector.svg");
    WriteFile(svg, text.toUtf8());
    QVERIFY(NavigateAndWait(svg));

    SaveAnswer = Dir->filePath("vector.png");
    Browser->SavePictureAsPng(QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 10000);
    QVERIFY(BoxTexts.isEmpty());
    QVERIFY(ReadFile(SaveAnswer).startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image(SaveAnswer, "PNG");
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(image.pixelColor(5, 15), QColor(255, 0, 0, 255));
    QCOMPARE(image.pixelColor(30, 15), QColor(0, 0, 255, 255));
    QCOMPARE(image.pixelColor(22, 2).alpha(), 0);
    QCOMPARE(image.pixelColor(39, 29).alpha(), 0);
}

// The view readies a canvas in the page's process once the page is idle after its load. The
// page's own scripts must not see it: a page that watches its document and the calls that make
// a canvas shows red if anything reached it, green otherwise. The first save of the page's
// process and a later one give the same bytes.
void TestWebBrowser::readyCanvasLeavesPageAndPictureAlone()
{
    const QString svg = Dir->filePath("watched.svg");
    WriteFile(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                   "<rect id='verdict' width='40' height='30' fill='#0000ff'/><script><![CDATA["
                   "let seen = 0;"
                   "new MutationObserver(() => { ++seen; }).observe(document, { subtree: true, childList: true, attributes: true });"
                   "const make = document.createElementNS.bind(document);"
                   "document.createElementNS = (...names) => { ++seen; return make(...names); };"
                   "const idle = window.requestIdleCallback;"
                   "window.requestIdleCallback = (...rest) => { ++seen; return idle(...rest); };"
                   "const context = HTMLCanvasElement.prototype.getContext;"
                   "HTMLCanvasElement.prototype.getContext = function (...rest) { ++seen; return context.apply(this, rest); };"
                   // Past the time by which the view has readied its canvas even on a busy page.
                   "setTimeout(() => document.getElementById('verdict').setAttribute('fill', seen ? '#ff0000' : '#00ff00'), 1500);"
                   "]]></script></svg>");
    QWidget* view = NavigateAndWait(svg);
    QVERIFY(view);
    const auto verdict = [view] {
        const QColor colour = ViewColourAt(view, QPoint(20, 15));
        return IsNear(colour, Qt::red) ? "seen" : IsNear(colour, Qt::green) ? "unseen" : "pending";
    };
    QTRY_VERIFY_WITH_TIMEOUT(verdict() != QLatin1String("pending"), 10000);
    QCOMPARE(verdict(), "unseen");

    QByteArray saves[2];
    for (QByteArray& saved : saves) {
        SaveAnswer = Dir->filePath("watched.png");
        QFile::remove(SaveAnswer);
        Browser->SavePictureAsPng(QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 10000);
        saved = ReadFile(SaveAnswer);
    }
    QVERIFY(BoxTexts.isEmpty());
    QCOMPARE(saves[0], saves[1]);
    const QImage image = QImage::fromData(saves[0], "PNG");
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(image.pixelColor(0, 0), QColor(0, 255, 0, 255));
    QCOMPARE(image.pixelColor(39, 29), QColor(0, 255, 0, 255));
}

void TestWebBrowser::saveCancelledWritesNothing()
{
    const QString svg = Dir->filePath("a.svg");
    WriteFile(svg, TwoColourSvg);
    QVERIFY(NavigateAndWait(svg));
    SaveAnswer.clear();
    Browser->SavePictureAsPng(QPoint(5, 5));
    QTest::qWait(500);
    QCOMPARE(SaveSuggestions.size(), 1);
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList{"a.svg"});
    QVERIFY(BoxTexts.isEmpty());
}

void TestWebBrowser::saveFailureShowsBox_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");

    QTest::newRow("folder missing") << QByteArray(TwoColourSvg) << "missing folder/a.png"
                                    << "^Cannot create file \"[^\"]*/missing folder/a.png\"\\. .+";
    QTest::newRow("embedded data not Base64")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                      "<rect width='40' height='30' fill='#ff0000'/>"
                      "<image width='40' height='30' href='data:image/png;base64,iVBO%%%%'/></svg>")
        << "a.png" << "^The picture's embedded PNG data are not valid Base64\\.$";
    QTest::newRow("too large to render")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='100000'>"
                      "<rect width='100' height='100' fill='#ff0000'/></svg>")
        << "a.png" << "^The picture could not be rendered as PNG\\.$";
}

void TestWebBrowser::saveFailureShowsBox()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, target);
    QFETCH(QString, message);
    const QString svg = Dir->filePath("a.svg");
    WriteFile(svg, document);
    QVERIFY(NavigateAndWait(svg));
    SaveAnswer = Dir->filePath(target);
    Browser->SavePictureAsPng(QPoint(5, 5));
    QTRY_COMPARE_WITH_TIMEOUT(BoxTexts.size(), 1, 10000);
    QVERIFY2(QRegularExpression(message).match(BoxTexts.first()).hasMatch(), qPrintable(BoxTexts.first()));
    QVERIFY(!QFile::exists(SaveAnswer));
}

void TestWebBrowser::saveDuringNavigationShowsBox()
{
    // A document the engine takes a while to draw, replaced while it draws: the save fails
    // with a box instead of waiting for ever.
    QString shapes;
    for (int i = 0; i < 2000; ++i)
        shapes += QStringLiteral("<circle cx='%1' cy='%2' r='300' fill='#%3'/>").arg(i * 2).arg(i * 3).arg(i % 900 + 100);
    const QString svg = Dir->filePath("slow.svg");
    WriteFile(svg, QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='6000'>%1</svg>")
                       .arg(shapes)
                       .toUtf8());
    const QString next = Dir->filePath("next.svg");
    WriteFile(next, TwoColourSvg);
    QVERIFY(NavigateAndWait(svg));
    SaveAnswer = Dir->filePath("slow.png");
    Browser->SavePictureAsPng(QPoint(5, 5));
    Browser->Navigate(next);
    QTRY_COMPARE_WITH_TIMEOUT(BoxTexts, QStringList{"The picture could not be rendered as PNG."}, 10000);
    QVERIFY(!QFile::exists(SaveAnswer));
}

void TestWebBrowser::suggestedNameReplacesExtension()
{
    TDocumentServer server(TwoColourSvg, "image/svg+xml");
    QVERIFY(NavigateAndWait(server.Address("dir/drawing.v2.svg?x=1")));
    Browser->SavePictureAsPng(QPoint(5, 5));
    QCOMPARE(SaveSuggestions, QStringList{"drawing.v2.png"});
}

// With "--navigate ADDRESS": shows a web view and navigates once; prints the failure, if any,
// or else waits for the page to load and stays a moment, so that the page is drawn in the window.
int NavigateOnce(const char* address)
{
    TWebBrowser browser;
    browser.show();
    try {
        browser.Navigate(QString::fromUtf8(address));
    } catch (const std::exception& failure) {
        std::fputs(failure.what(), stdout);
        return 0;
    }
    QSignalSpy finished(browser.View(), SIGNAL(loadFinished(bool)));
    if (!finished.wait(LoadTimeoutMs) || !finished.first().first().toBool())
        return 1;
    QTest::qWait(500);
    return 0;
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--navigate") == 0)
        return NavigateOnce(argv[2]);
    TestWebBrowser test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebBrowser.moc"
