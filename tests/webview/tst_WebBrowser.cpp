// The web view layer: addresses, lazy loading of the engine, showing local and network
// documents, and saving the picture as PNG through the view's menu.
#include "MessageBoxes.h"
#include "SvgDocument.h"
#include "WebBrowser.h"
#include "WebTestSupport.h"
#include "PictureSizeDialog.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// A document that uses another file (dot.png beside it) and takes the engine seconds to draw:
// its save shows the progress.
const char* const SlowDocument =
    "<svg xmlns='http://www.w3.org/2000/svg' width='3000' height='3000'>"
    "<filter id='f'><feTurbulence baseFrequency='0.01' numOctaves='8'/><feGaussianBlur stdDeviation='30'/></filter>"
    "<rect width='3000' height='3000' filter='url(#f)'/><image href='dot.png' width='1' height='1'/></svg>";

bool IsEngineMapped()
{
    return ReadFile(QStringLiteral("/proc/self/maps")).contains("libQt6WebEngineCore");
}

QAction* SaveAction(QMenu* menu, bool atSize = false)
{
    const QString text = atSize ? QStringLiteral("按尺寸另存为PNG格式...") : QStringLiteral("图片另存为PNG格式...");
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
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
    void pageDialogsNameThePage_data();
    void pageDialogsNameThePage();
    void pageDialogsCanBeStopped_data();
    void pageDialogsCanBeStopped();
    void stoppedDialogsStillAskBeforeLeaving();
    void showsNetworkSvg_data();
    void showsNetworkSvg();
    void emptyAddressShowsBlankPage();
    void refusedAddressLeavesViewAlone();

    void menuOffersSaveOnPicturesOnly();
    void menuComesBeforeThePictureHasArrived();
    void onlyTheLastRightClickGetsAMenu();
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
    void suggestedNameIsNeverThePicturesOwnFile_data();
    void suggestedNameIsNeverThePicturesOwnFile();

    void savesWhatTheViewShows_data();
    void savesWhatTheViewShows();
    void savesPictureFromAnotherPort();
    void savesAtChosenSize_data();
    void savesAtChosenSize();
    void viewBoxPictureKeepsItsOwnSize_data();
    void viewBoxPictureKeepsItsOwnSize();
    void sizeAboveLimitWritesNothing();
    void closingWaitsForSave();
    void cancelledSaveLeavesNothing_data();
    void cancelledSaveLeavesNothing();
    void endedRendererSaysSoAndNextPageShows();

private:
    QWidget* NavigateAndWait(const QString& address);
    QMenu* OpenMenuAt(QPoint pos);
    bool SaveThroughMenu(QPoint pos, bool atSize = false);

    std::unique_ptr<QWidget> Window;
    TWebBrowser* Browser = nullptr;
    std::unique_ptr<QTemporaryDir> Dir;
    QStringList BoxTexts;
    QList<QWidget*> BoxOwners;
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
    BoxOwners.clear();
    SaveSuggestions.clear();
    SaveAnswer.clear();
    MessageBoxes::TestShow = [this](QMessageBox& box) {
        BoxTexts << box.text();
        BoxOwners << box.parentWidget();
    };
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
    MessageBoxes::TestShow = nullptr;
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
    // The page answers whether it shows a picture before the menu pops up; with many engines
    // busy at once (a loaded test machine) that can take seconds.
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 20000))
        return nullptr;
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Picks a save command of the view's menu at `pos`; the menu is opened again until it offers
// it, as pictures may arrive after the page has finished.
bool TestWebBrowser::SaveThroughMenu(QPoint pos, bool atSize)
{
    QMenu* menu = nullptr;
    const bool offered = QTest::qWaitFor([&] {
        if (menu)
            menu->close();
        menu = OpenMenuAt(pos);
        return menu && SaveAction(menu, atSize);
    }, 30000);
    if (!offered)
        return false;
    SaveAction(menu, atSize)->trigger();
    menu->close();
    return true;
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

void TestWebBrowser::pageDialogsNameThePage_data()
{
    QTest::addColumn<bool>("dataAddress");
    QTest::newRow("file") << false;
    // A data address is the whole document: a title of all of it made the box as wide as the
    // screen. Its start and its end are enough to tell it.
    QTest::newRow("long data address") << true;
}

void TestWebBrowser::pageDialogsNameThePage()
{
    // The document's alert, confirm and prompt come in boxes titled in Chinese with the page's
    // address, and the page gets what the user answered.
    QFETCH(bool, dataAddress);
    const QByteArray document = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
                                "<rect id=\"r\" width=\"400\" height=\"300\" fill=\"red\"/><script><![CDATA[alert('a');"
                                "if (confirm('b') && prompt('c', 'd') === 'typed')"
                                " document.getElementById('r').setAttribute('fill', 'lime')]]></script>"
                                "<!-- " + QByteArray(dataAddress ? 5000 : 0, 'x') + " --></svg>";
    const QString path = Dir->filePath("asks.svg");
    WriteFile(path, document);
    const QUrl url = dataAddress ? QUrl("data:image/svg+xml," + QString::fromUtf8(document)) : QUrl::fromLocalFile(path);
    // Up to 60 characters whole (a file's in the test's folder), else the first 36 and the last 23.
    QString address = url.toString();
    QCOMPARE(address.size() > 60, dataAddress);
    if (dataAddress)
        address = address.left(36) + QStringLiteral("…") + address.right(23);
    QStringList asked;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            asked << input->windowTitle() + ": " + input->labelText() + " " + input->textValue();
            input->setTextValue(QStringLiteral("typed"));
            input->accept();
        }
    });
    answer.start(50);
    QWidget* view = NavigateAndWait(dataAddress ? url.toString() : path);
    QVERIFY(view);
    QTRY_VERIFY2_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::green), qPrintable(asked.join('\n')), 10000);
    QCOMPARE(asked, QStringList({"网页消息 - " + address + ": a", "网页询问 - " + address + ": b",
                                 "网页请求输入 - " + address + ": c d"}));
}

void TestWebBrowser::pageDialogsCanBeStopped_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("title");
    QTest::newRow("alerts") << "for (let i = 0; i < 1000; ++i) alert(i);" << "网页消息";
    QTest::newRow("confirms") << "while (confirm('again?')) {}" << "网页询问";
    QTest::newRow("prompts") << "while (prompt('again?', 'x') !== null) {}" << "网页请求输入";
}

// A document that asks in a loop would hold the window in its boxes for good: with the first
// box the user stops its boxes, and the document runs on. Opened anew, it may ask again.
void TestWebBrowser::pageDialogsCanBeStopped()
{
    QFETCH(QString, script);
    QFETCH(QString, title);
    const QString path = Dir->filePath("asks.svg");
    WriteFile(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
                    "<rect id=\"r\" width=\"400\" height=\"300\" fill=\"#ff0000\"/><script><![CDATA["
                        + script.toUtf8()
                        + "document.getElementById('r').setAttribute('fill', '#00ff00')]]></script></svg>");
    QStringList asked;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!qobject_cast<QMessageBox*>(modal) && !qobject_cast<QInputDialog*>(modal))
            return;
        auto* silence = modal->findChild<QCheckBox*>();
        asked << modal->windowTitle().section(" - ", 0, 0) + (silence && silence->isVisible() ? "" : " without a check box");
        if (silence)
            silence->setChecked(true);
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->button(QMessageBox::Ok)->click();
        else
            modal->accept();
    });
    answer.start(50);
    for (int round = 1; round <= 2; ++round) {
        QWidget* view = NavigateAndWait(path);
        QVERIFY(view);
        QTRY_VERIFY2_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::green), qPrintable(asked.join('\n')), 10000);
        QCOMPARE(asked, QStringList(round, title));
    }
}

// The engine's question before leaving a page that asks to stay is no box of the page's own:
// answered as by nobody, it would keep the user on the page, links and reload doing nothing.
void TestWebBrowser::stoppedDialogsStillAskBeforeLeaving()
{
    WriteFile(Dir->filePath("next.html"), "<html><body>next</body></html>");
    WriteFile(Dir->filePath("stays.html"), "<html><body style='margin:0'><a href='next.html' style='display:block; height:300px'>next</a>"
                                           "<script>onbeforeunload = (e) => { e.preventDefault(); e.returnValue = ''; }; alert('a')</script>"
                                           "</body></html>");
    QStringList asked;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked << box->windowTitle().section(" - ", 0, 0);
        if (QCheckBox* silence = box->checkBox())
            silence->setChecked(true);
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(50);
    QWidget* view = NavigateAndWait(Dir->filePath("stays.html"));
    QVERIFY(view);
    QCOMPARE(asked, QStringList{"网页消息"});
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(view->property("url").toUrl().fileName(), QStringLiteral("next.html"), 10000);
    QCOMPARE(asked, QStringList({"网页消息", "网页询问"}));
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

void TestWebBrowser::menuComesBeforeThePictureHasArrived()
{
    // A large picture from a slow host: its header has come, the rest is long in coming. The
    // menu, with the picture's size, needs no more than the header.
    QImage noise(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x + 3 * y) % 255));
    const QByteArray png = Encoded(noise, "PNG");
    const QByteArray html = "<html><body style='margin:0'><img src='/slow.png' style='display:block'></body></html>";
    const TSiteServer server({{"/page.html", {"text/html", html}}, {"/slow.png", {"image/png", png, 4000}}});
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    Browser->Navigate(server.Address("page.html"));

    // The first rows of the picture are shown: the header has come, and the picture has its
    // place on the page.
    QWidget* view = Browser->View();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(ViewColourAt(view, QPoint(100, 0)) != QColor(Qt::white), LoadTimeoutMs);
    QMenu* menu = OpenMenuAt(QPoint(100, 100));
    QVERIFY(menu);
    QVERIFY(SaveAction(menu, true));
    QSize offered;
    TWebBrowser::TestPictureSize = [&offered](PictureSizeDialog& dialog) -> std::optional<PictureRequest> {
        offered = dialog.Request().Size;
        return std::nullopt;
    };
    SaveAction(menu, true)->trigger();
    menu->close();
    TWebBrowser::TestPictureSize = nullptr;
    QCOMPARE(offered, QSize(300, 200));
    QVERIFY(SaveSuggestions.isEmpty());
}

void TestWebBrowser::onlyTheLastRightClickGetsAMenu()
{
    // A picture from a host that sends nothing: the page cannot say what is at the point until
    // the host gives up. The user right-clicks again meanwhile; once the page answers, one menu
    // comes, not one on top of the other for each click.
    const QByteArray html = "<html><body style='margin:0; background:#ff0000'>"
                            "<img src='/never.png' style='display:block; width:200px; height:150px; background:#0000ff'>"
                            "</body></html>";
    auto server = std::make_unique<TSiteServer>(
        QHash<QByteArray, TSiteServer::Document>{{"/page.html", {"text/html", html}}, {"/never.png", {"image/png", Encoded(Quadrants(false), "PNG"), 0}}});
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    Browser->Navigate(server->Address("page.html"));
    QWidget* view = Browser->View();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 100)), Qt::blue), LoadTimeoutMs);
    for (int click = 0; click < 3; ++click) {
        QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, QPoint(90 + 5 * click, 100));
        QTest::qWait(500);
    }
    QVERIFY(!QApplication::activePopupWidget());
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), 20000);
    QTest::qWait(1000);
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        shown += qobject_cast<QMenu*>(widget) && widget->isVisible();
    QCOMPARE(shown, 1);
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
    QTest::newRow("PNG <img>, local page") << "local/page.html" << QPoint(10, 10) << "photo.png" << "local/photo - 副本.png";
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
    // alike must not make it take a render that is not there yet, nor slow it.
    QTest::newRow("page logs what a finished render logs")
        << "width='40' height='30' onload=\"setInterval(() => { for (let i = 0; i !== 50; ++i)"
           " console.debug('quorvia-script-done:' + i); }, 1)\"";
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
    QVERIFY(SaveThroughMenu(QPoint(5, 5)));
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
        QVERIFY(SaveThroughMenu(QPoint(5, 5)));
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
    QVERIFY(SaveThroughMenu(QPoint(5, 5)));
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
        << "a.png" << "^无法保存图片: 图片内嵌的 PNG 数据不是有效的 Base64\\.$";
    QTest::newRow("too large to render")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='100000'>"
                      "<rect width='100' height='100' fill='#ff0000'/></svg>")
        << "a.png" << "^无法保存图片: 图片太大: 100000 × 100000 像素, 超过引擎的上限 268435456 像素 \\(每边最多 32767 像素\\)$";
    // The progress has come and gone by the time the box comes: the box is the window's still.
    QTest::newRow("folder missing, after a long drawing") << QByteArray(SlowDocument) << "missing folder/a.png"
                                                          << "^Cannot create file \"[^\"]*/missing folder/a.png\"\\. .+";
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
    QVERIFY(SaveThroughMenu(QPoint(5, 5)));
    QTRY_COMPARE_WITH_TIMEOUT(BoxTexts.size(), 1, 60000);
    QVERIFY2(QRegularExpression(message).match(BoxTexts.first()).hasMatch(), qPrintable(BoxTexts.first()));
    QCOMPARE(BoxOwners.first(), Window.get());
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
    QVERIFY(SaveThroughMenu(QPoint(5, 5)));
    Browser->Navigate(next);
    QTRY_COMPARE_WITH_TIMEOUT(BoxTexts.size(), 1, 10000);
    QVERIFY2(BoxTexts.first().startsWith(QStringLiteral("无法保存图片: ")) && BoxTexts.first().contains(QStringLiteral("页面已改变")),
             qPrintable(BoxTexts.first()));
    QVERIFY(!QFile::exists(SaveAnswer));
}

void TestWebBrowser::suggestedNameReplacesExtension()
{
    TDocumentServer server(TwoColourSvg, "image/svg+xml");
    QVERIFY(NavigateAndWait(server.Address("dir/drawing.v2.svg?x=1")));
    QVERIFY(SaveThroughMenu(QPoint(5, 5)));
    QCOMPARE(SaveSuggestions, QStringList{"drawing.v2.png"});
}

// Beside a picture shown from the disk, its own name would be the picture itself: a save at
// another size or on white, taken as suggested, would replace the user's picture.
void TestWebBrowser::suggestedNameIsNeverThePicturesOwnFile_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("suggested");
    // The engine shows a picture by itself in the middle of the view.
    QTest::newRow("the picture shown by itself") << "photo.png" << QPoint(284, 185) << "photo - 副本.png";
    QTest::newRow("a picture in a document") << "doc.svg" << QPoint(10, 10) << "photo - 副本.png";
    QTest::newRow("a document") << "photo.svg" << QPoint(10, 10) << "photo.png";
}

void TestWebBrowser::suggestedNameIsNeverThePicturesOwnFile()
{
    QFETCH(QString, shown);
    QFETCH(QPoint, at);
    QFETCH(QString, suggested);
    WriteFile(Dir->filePath("photo.png"), Encoded(Quadrants(false), "PNG"));
    WriteFile(Dir->filePath("doc.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                                        "<image href='photo.png' width='40' height='30'/></svg>");
    WriteFile(Dir->filePath("photo.svg"), TwoColourSvg);
    QVERIFY(NavigateAndWait(Dir->filePath(shown)));
    QVERIFY(SaveThroughMenu(at));
    QCOMPARE(SaveSuggestions, QStringList{Dir->filePath(suggested)});
}

// Documents next to what they use, from the disk and over HTTP: the saved PNG laid over the
// view's white equals what the view shows, within 3 levels a channel (the engine's rounding).
void TestWebBrowser::savesWhatTheViewShows_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("prolog");
    QTest::addColumn<bool>("served");
    const QByteArray rect = "<rect x='10' y='10' width='60' height='40' class='r' fill='red'/>";
    const QList<QPair<const char*, QPair<QByteArray, QByteArray>>> rows = {
        {"image href", {"<image href='image.png' x='10' y='10' width='40' height='30'/>", {}}},
        {"image xlink:href", {"<image xlink:href='image.png' x='10' y='10' width='40' height='30'/>", {}}},
        {"image in a sub-folder", {"<image href='sub/photo.jpg' x='10' y='10' width='40' height='30'/>", {}}},
        {"xml-stylesheet", {rect, "<?xml-stylesheet type='text/css' href='green.css'?>"}},
        {"@import", {"<style>@import 'import.css';</style>" + rect, {}}},
        {"font file", {"<style>@font-face { font-family: Own; src: url(font.ttf) }</style>"
                       "<text x='5' y='50' font-family='Own' font-size='40' fill='#203040'>Wg</text>", {}}},
        {"use of another file", {"<use href='defs.svg#g'/>", {}}},
        {"feImage", {"<filter id='f' x='0' y='0' width='1' height='1'><feImage href='image.png' x='10' y='10' width='40' height='30'/></filter>"
                     "<rect width='120' height='80' filter='url(#f)'/>", {}}},
        {"half transparent", {"<image href='image.png' x='0' y='0' width='40' height='30' opacity='0.5'/>"
                              "<circle cx='80' cy='40' r='30' fill='#0000ff' fill-opacity='0.3'/>", {}}},
    };
    for (const auto& [name, row] : rows) {
        QTest::newRow((QByteArray(name) + ", local").constData()) << row.first << row.second << false;
        QTest::newRow((QByteArray(name) + ", served").constData()) << row.first << row.second << true;
    }
}

void TestWebBrowser::savesWhatTheViewShows()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, prolog);
    QFETCH(bool, served);
    QImage photo(40, 30, QImage::Format_ARGB32);
    photo.fill(QColor(0, 160, 0));
    QPainter(&photo).fillRect(0, 0, 20, 15, QColor(200, 0, 100, 128));
    const QHash<QString, QByteArray> files = {
        {"image.png", Encoded(photo, "PNG")},
        {"sub/photo.jpg", Encoded(photo, "JPEG")},
        {"green.css", ".r { fill: #00a000 }"},
        {"import.css", "@import 'green.css';"},
        {"font.ttf", ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")},
        {"defs.svg", "<svg xmlns='http://www.w3.org/2000/svg'><g id='g'><rect x='10' y='10' width='40' height='30' fill='#00a000'/>"
                     "<circle cx='70' cy='50' r='20' fill='#ff8000' fill-opacity='0.6'/></g></svg>"},
        {"doc.svg", prolog + "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='120' height='80'>"
                        + body + "</svg>"},
    };
    QDir().mkpath(Dir->filePath("sub"));
    QHash<QByteArray, TSiteServer::Document> site;
    for (auto file = files.begin(); file != files.end(); ++file) {
        WriteFile(Dir->filePath(file.key()), file.value());
        const QByteArray type = file.key().endsWith(".svg") ? "image/svg+xml" : file.key().endsWith(".css") ? "text/css"
                              : file.key().endsWith(".png") ? "image/png" : file.key().endsWith(".jpg") ? "image/jpeg" : "font/ttf";
        site.insert("/" + file.key().toUtf8(), {type, file.value()});
    }
    const TSiteServer server(site);
    QWidget* view = NavigateAndWait(served ? server.Address("doc.svg") : Dir->filePath("doc.svg"));
    QVERIFY(view);
    // What the view shows once everything it uses has arrived and is drawn.
    QImage shown;
    QVERIFY(QTest::qWaitFor([&] {
        const QImage now = view->grab().toImage().copy(0, 0, 120, 80).convertToFormat(QImage::Format_RGB32);
        const bool steady = now == shown;
        shown = now;
        if (!steady)
            QTest::qWait(200);
        return steady;
    }, 10000));

    SaveAnswer = Dir->filePath("saved.png");
    QVERIFY(SaveThroughMenu(QPoint(115, 75)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 20000);
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    QImage saved(SaveAnswer, "PNG");
    QCOMPARE(saved.size(), QSize(120, 80));
    QImage over(saved.size(), QImage::Format_RGB32);
    over.fill(Qt::white);
    QPainter(&over).drawImage(0, 0, saved);
    int worst = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb a = over.pixel(x, y), b = shown.pixel(x, y);
            worst = std::max({worst, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("largest difference %1").arg(worst)));
    // Not a picture of nothing: the view shows something besides white.
    QVERIFY(shown.pixelColor(30, 25) != QColor(Qt::white) || shown.pixelColor(30, 40) != QColor(Qt::white));
}

void TestWebBrowser::savesPictureFromAnotherPort()
{
    // The page's script may not read another origin's picture: it comes through the engine.
    const QByteArray png = Encoded(Quadrants(true), "PNG");
    const QByteArray jpeg = Encoded(Quadrants(false), "JPEG");
    const TSiteServer pictures({{"/other.png", {"image/png", png}}, {"/other.jpg", {"image/jpeg", jpeg}}});
    const QByteArray html = "<html><body style='margin:0'>"
                            "<img src='" + pictures.Address("other.png").toUtf8() + "' style='position:absolute; left:0; top:0'>"
                            "<img src='" + pictures.Address("other.jpg").toUtf8() + "' style='position:absolute; left:100px; top:0'>"
                            "</body></html>";
    const TSiteServer page({{"/page.html", {"text/html", html}}});
    QVERIFY(NavigateAndWait(page.Address("page.html")));
    SaveAnswer = Dir->filePath("other.png");
    QVERIFY(SaveThroughMenu(QPoint(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 20000);
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    QCOMPARE(ReadFile(SaveAnswer), png);
    QCOMPARE(SaveSuggestions.last(), QStringLiteral("other.png"));

    SaveAnswer = Dir->filePath("other-jpeg.png");
    QVERIFY(SaveThroughMenu(QPoint(110, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 20000);
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    const QImage saved = QImage(SaveAnswer, "PNG").convertToFormat(QImage::Format_ARGB32);
    const QImage expected = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(saved.size(), QSize(40, 30));
    for (const QPoint at : {QPoint(10, 7), QPoint(30, 7), QPoint(10, 22), QPoint(30, 22)})
        QVERIFY(IsNearRgba(saved.pixelColor(at), expected.pixelColor(at)));
}

// The size dialog's choices: a quick scale, a typed width (the height follows), a background.
void TestWebBrowser::savesAtChosenSize_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QString>("suggested");
    QTest::newRow("vector 1x") << "vector.svg" << "1×" << QSize(40, 30) << "vector.png";
    QTest::newRow("vector 2x") << "vector.svg" << "2×" << QSize(80, 60) << "vector@2x.png";
    QTest::newRow("vector 4x") << "vector.svg" << "4×" << QSize(160, 120) << "vector@4x.png";
    QTest::newRow("vector typed width") << "vector.svg" << "width 100" << QSize(100, 75) << "vector.png";
    QTest::newRow("vector with outside image 4x") << "outside.svg" << "4×" << QSize(160, 120) << "outside@4x.png";
    QTest::newRow("raster 2x") << "photo.png" << "2×" << QSize(80, 60) << "photo@2x.png";
    QTest::newRow("vector 2x on white") << "vector.svg" << "2× white" << QSize(80, 60) << "vector@2x.png";
}

void TestWebBrowser::savesAtChosenSize()
{
    QFETCH(QString, document);
    QFETCH(QString, choice);
    QFETCH(QSize, expected);
    QFETCH(QString, suggested);
    // A black square with a slanted edge, and the same drawn at 4x by the engine, to compare.
    const auto vector = [](int scale, const QByteArray& extra) {
        return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2' viewBox='0 0 40 30'>"
                              "<path d='M5 5 L25 5 L30 25 L5 25 Z' fill='#000'/>%3</svg>")
            .arg(40 * scale).arg(30 * scale).arg(QString::fromUtf8(extra)).toUtf8();
    };
    WriteFile(Dir->filePath("vector.svg"), vector(1, {}));
    WriteFile(Dir->filePath("reference.svg"), vector(4, {}));
    WriteFile(Dir->filePath("photo.png"), Encoded(Quadrants(true), "PNG"));
    WriteFile(Dir->filePath("outside.svg"), vector(1, "<image href='photo.png' x='39' y='29' width='1' height='1'/>"));
    WriteFile(Dir->filePath("page.html"), "<html><body style='margin:0'><img src='photo.png'></body></html>");
    QVERIFY(NavigateAndWait(Dir->filePath(document == "photo.png" ? QStringLiteral("page.html") : document)));

    TWebBrowser::TestPictureSize = [&choice](PictureSizeDialog& dialog) -> std::optional<PictureRequest> {
        if (choice.startsWith("width "))
            dialog.WidthBox->setValue(choice.mid(6).toInt());
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (choice.startsWith(button->text()))
                button->click();
        }
        dialog.WhiteBackground->setChecked(choice.endsWith("white"));
        return dialog.Request();
    };
    SaveAnswer = Dir->filePath("sized.png");
    QVERIFY(SaveThroughMenu(QPoint(10, 10), true));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 20000);
    TWebBrowser::TestPictureSize = nullptr;
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    QCOMPARE(QFileInfo(SaveSuggestions.last()).fileName(), suggested);
    const QImage saved = QImage(SaveAnswer, "PNG").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(saved.size(), expected);
    if (choice.endsWith("white")) {
        QCOMPARE(saved.pixelColor(expected.width() - 2, 2), QColor(Qt::white));
        return;
    }
    if (document == "photo.png") {
        // Resampled smoothly: the blocks keep their colours, their border is blended.
        QVERIFY(IsNearRgba(saved.pixelColor(10, 10), QColor(255, 0, 0)));
        QVERIFY(IsNearRgba(saved.pixelColor(70, 50), QColor(255, 255, 0, 128)));
        return;
    }
    QCOMPARE(saved.pixelColor(expected.width() - 2, 2).alpha(), 0);
    if (expected != QSize(160, 120))
        return;
    // Drawn anew at the size: the slanted edge as the engine draws it at 4x, not a blur.
    QVERIFY(NavigateAndWait(Dir->filePath("reference.svg")));
    QTRY_VERIFY_WITH_TIMEOUT(ViewColourAt(Browser->View(), QPoint(40, 60)) == QColor(Qt::black), 5000);
    const QImage reference = Browser->View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 10; y < 110; ++y)
        for (int x = 0; x < 160; ++x) {
            const int level = 255 - saved.pixelColor(x, y).alpha();
            worst = qMax(worst, qAbs(level - qRed(reference.pixel(x, y))));
        }
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("largest difference %1").arg(worst)));
}

void TestWebBrowser::viewBoxPictureKeepsItsOwnSize_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("atSize");
    for (const bool atSize : {false, true}) {
        const char* how = atSize ? ", size dialog 1x" : ", natural size";
        QTest::newRow(qPrintable(QStringLiteral("<img> in HTML%1").arg(how))) << "page.html" << atSize;
        QTest::newRow(qPrintable(QStringLiteral("<image> in SVG%1").arg(how))) << "page.svg" << atSize;
        QTest::newRow(qPrintable(QStringLiteral("data: <img> in HTML%1").arg(how))) << "data.html" << atSize;
    }
}

// An SVG picture with only a viewBox is saved at the viewBox's size, as the same document shown
// by itself, not at the engine's 150 x 150 for an <img> of it.
void TestWebBrowser::viewBoxPictureKeepsItsOwnSize()
{
    QFETCH(QString, page);
    QFETCH(bool, atSize);
    // Red on the left half, transparent on the right: a picture cut out of a larger one shows.
    const QByteArray icon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                            "<rect width='50' height='100' fill='#ff0000'/></svg>";
    WriteFile(Dir->filePath("icon.svg"), icon);
    WriteFile(Dir->filePath("vb.svg"), icon);
    WriteFile(Dir->filePath("page.html"), "<html><body style='margin:0'><img src='icon.svg'></body></html>");
    WriteFile(Dir->filePath("data.html"), "<html><body style='margin:0'><img src=\"data:image/svg+xml,"
                                              + QUrl::toPercentEncoding(QString::fromLatin1(icon)) + "\"></body></html>");
    WriteFile(Dir->filePath("page.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'>"
                                         "<image href='vb.svg' width='60' height='60'/></svg>");
    QVERIFY(NavigateAndWait(Dir->filePath(page)));

    QSize offered;
    TWebBrowser::TestPictureSize = [&offered](PictureSizeDialog& dialog) -> std::optional<PictureRequest> {
        offered = QSize(dialog.WidthBox->value(), dialog.HeightBox->value());
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("1×"))
                button->click();
        }
        return dialog.Request();
    };
    SaveAnswer = Dir->filePath("saved.png");
    QVERIFY(SaveThroughMenu(QPoint(10, 10), atSize));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SaveAnswer), 20000);
    TWebBrowser::TestPictureSize = nullptr;
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    if (atSize)
        QCOMPARE(offered, QSize(100, 100));
    const QImage saved = QImage(SaveAnswer, "PNG").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(saved.size(), QSize(100, 100));
    QVERIFY(IsNearRgba(saved.pixelColor(25, 50), QColor(255, 0, 0)));
    QCOMPARE(saved.pixelColor(75, 50).alpha(), 0);
}

void TestWebBrowser::sizeAboveLimitWritesNothing()
{
    WriteFile(Dir->filePath("a.svg"), TwoColourSvg);
    QVERIFY(NavigateAndWait(Dir->filePath("a.svg")));
    TWebBrowser::TestPictureSize = [](PictureSizeDialog& dialog) -> std::optional<PictureRequest> {
        dialog.WidthBox->setValue(20000);
        return dialog.Request();
    };
    SaveAnswer = Dir->filePath("huge.png");
    QVERIFY(SaveThroughMenu(QPoint(10, 10), true));
    TWebBrowser::TestPictureSize = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(BoxTexts.size(), 1, 10000);
    QVERIFY2(BoxTexts.first().contains("20000 × 15000") && BoxTexts.first().contains("268435456"), qPrintable(BoxTexts.first()));
    QCOMPARE(Entries(Dir->path()), QStringList{"a.svg"});
}

namespace {

// A document the engine takes seconds to draw at 3000 x 3000: noise through a blur, with an
// outside image so that it is shown and grabbed.
void WriteSlowDocument(const QString& folder)
{
    WriteFile(folder + "/dot.png", Encoded(QImage(1, 1, QImage::Format_ARGB32), "PNG"));
    WriteFile(folder + "/slow.svg", SlowDocument);
}

QProgressDialog* ShownProgress()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* progress = qobject_cast<QProgressDialog*>(widget); progress && progress->isVisible())
            return progress;
    }
    return nullptr;
}

} // namespace

void TestWebBrowser::closingWaitsForSave()
{
    // Closing the window during a long save: the progress stays until the file is complete,
    // then the window closes.
    WriteSlowDocument(Dir->path());
    QVERIFY(NavigateAndWait(Dir->filePath("slow.svg")));
    SaveAnswer = Dir->filePath("slow.png");
    QVERIFY(SaveThroughMenu(QPoint(10, 10)));
    QVERIFY(Browser->Saving());
    // Shown after half a second; the progress dialog's own default is 4 s, for as long as
    // nothing told the user that the save was under way.
    QElapsedTimer waited;
    waited.start();
    QTRY_VERIFY_WITH_TIMEOUT(ShownProgress(), 10000);
    QVERIFY2(waited.elapsed() < 3000, qPrintable(QStringLiteral("shown after %1 ms").arg(waited.elapsed())));
    QCOMPARE(ShownProgress()->labelText(), QStringLiteral("正在保存..."));
    QVERIFY(!Window->close());
    QVERIFY(Window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!Window->isVisible(), 60000);
    // The program ends when its last window has closed: no window of the engine's may hold it.
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible() || !widget->testAttribute(Qt::WA_QuitOnClose), widget->metaObject()->className());
    QVERIFY(!Browser->Saving());
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    QCOMPARE(QImage(SaveAnswer, "PNG").size(), QSize(3000, 3000));
    QCOMPARE(Entries(Dir->path()), (QStringList{"dot.png", "slow.png", "slow.svg"}));
}

// However the user cancels: the button, Escape, the dialog's close button.
void TestWebBrowser::cancelledSaveLeavesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Escape, dialog not active") << "escape, dialog not active";
    QTest::newRow("close button") << "close";
}

void TestWebBrowser::cancelledSaveLeavesNothing()
{
    QFETCH(QString, how);
    WriteSlowDocument(Dir->path());
    QVERIFY(NavigateAndWait(Dir->filePath("slow.svg")));
    SaveAnswer = Dir->filePath("slow.png");
    QVERIFY(SaveThroughMenu(QPoint(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(ShownProgress(), 5000);
    QVERIFY(!Window->close());
    QVERIFY(Browser->Saving());
    auto* cancel = ShownProgress()->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("取消"));
    if (how == QLatin1String("button"))
        cancel->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(ShownProgress(), Qt::Key_Escape);
    else if (how == QLatin1String("escape, dialog not active")) {
        // Another window has the keyboard a moment longer, as under load: the dialog's own
        // shortcut does not fire, and the key reaches the dialog as a rejection.
        QApplication::setActiveWindow(Window.get());
        QTest::keyClick(ShownProgress(), Qt::Key_Escape);
    }
    else
        ShownProgress()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!Browser->Saving(), 10000);
    // The window was closed meanwhile: it goes once the save has ended, with no file.
    QTRY_VERIFY_WITH_TIMEOUT(!Window->isVisible(), 10000);
    QVERIFY2(BoxTexts.isEmpty(), qPrintable(BoxTexts.join('\n')));
    QVERIFY2(Entries(Dir->path()) == (QStringList{"dot.png", "slow.svg"}), qPrintable(Entries(Dir->path()).join(' ')));
}

void TestWebBrowser::endedRendererSaysSoAndNextPageShows()
{
    // A page whose script never ends keeps its renderer busy: the next navigation ends it and
    // shows the next page at once; a renderer that ends by itself leaves a message in the view.
    WriteFile(Dir->filePath("endless.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                            "<script>setTimeout(() => { for (;;) {} }, 10)</script></svg>");
    WriteFile(Dir->filePath("a.svg"), TwoColourSvg);
    QWidget* view = NavigateAndWait(Dir->filePath("endless.svg"));
    QVERIFY(view);
    QTest::qWait(300);
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    Browser->Navigate(Dir->filePath("a.svg"));
    QVERIFY(finished.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 100)), Qt::red), 5000);

    // Ended from outside, as a crash or the system would: the view says so.
    QObject* page = nullptr;
    for (QObject* child : view->children()) {
        if (child->inherits("QWebEnginePage"))
            page = child;
    }
    QVERIFY(page);
    const qint64 pid = page->property("renderProcessPid").toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(page->property("title").toString().startsWith(QStringLiteral("无法显示这个页面")), 10000);
    finished.clear();
    Browser->Navigate(Dir->filePath("a.svg"));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && finished.last().first().toBool()
                             && page->property("url").toUrl() == QUrl::fromLocalFile(Dir->filePath("a.svg")), 10000);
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
