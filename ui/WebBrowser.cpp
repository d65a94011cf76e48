#include "WebBrowser.h"

#include "EngineSurface.h"
#include "MessageBoxes.h"
#include "ProgramIdentity.h"
#include "Process.h"
#include "SafeFile.h"
#include "Translations.h"
#include "PictureSizeDialog.h"
#include "webview/WebViewPlugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPluginLoader>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <QtGui/private/qopenglcontext_p.h>

#include <stdexcept>
#include <utility>

std::function<QString(const QString& suggestedPath)> TWebBrowser::TestSaveName;
std::function<std::optional<PictureRequest>(PictureSizeDialog& dialog)> TWebBrowser::TestPictureSize;

namespace {

// The engine's own descriptions of the addresses it refuses.
const char* const InvalidUrlText = "net::ERR_INVALID_URL";
const char* const UnknownSchemeText = "net::ERR_UNKNOWN_URL_SCHEME";

// Trailing characters of code 32 or below and trailing full stops are not part of a description.
std::string Description(const char* text)
{
    std::string result = text;
    while (!result.empty() && (static_cast<unsigned char>(result.back()) <= 32 || result.back() == '.'))
        result.pop_back();
    return result;
}

[[noreturn]] void Refuse(const char* description)
{
    throw std::runtime_error(Description(description));
}

// A URL parser drops C0 controls and spaces around an address.
QString WithoutSurroundingBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool IsOpenedScheme(const QString& scheme)
{
    static const QStringList schemes = {QStringLiteral("about"), QStringLiteral("data"), QStringLiteral("file"),
                                        QStringLiteral("http"), QStringLiteral("https")};
    return schemes.contains(scheme);
}

// "name:" at the start, unless what follows is a port number ("localhost:8097/a.svg").
bool HasScheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9]+(/|$))"));
    return scheme.match(text).hasMatch();
}

void DeleteSharedContext()
{
    delete QOpenGLContext::globalShareContext();
    qt_gl_set_global_share_context(nullptr);
}

WebViewPlugin* LoadPlugin()
{
    // Qt keeps the OpenGL programs of the window's drawing for the engine in a cache in the
    // user's home; the program writes no file but the documents the user asks for.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    // The engine shares its textures through the application's global OpenGL context. Asking
    // for one with Qt::AA_ShareOpenGLContexts would create it in the application object and
    // double the program's start-up time, so it is made here, on first use, as Qt would.
    if (!QOpenGLContext::globalShareContext()) {
        auto* shared = new QOpenGLContext;
        // Without any OpenGL (QT_XCB_GL_INTEGRATION=none, a display without GL drivers) the
        // view must draw in software: its OpenGL drawing would leave the window Qt makes for it
        // without a way to show anything, and Qt crashes on the first paint.
        if (!shared->create() && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            qputenv("QT_QUICK_BACKEND", "software");
        qt_gl_set_global_share_context(shared);
        // Added before the engine's own clean-up, so it runs after it, while the display is open.
        qAddPostRoutine(DeleteSharedContext);
    }
    // Chromium's sandbox cannot start as root; for every other user it stays on.
    if (RunningAsRoot())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine's menus and pages in the language of Qt's dialogs.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--lang="))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --lang=" + EngineLocaleName()).trimmed());
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/" QUORVIA_WEBVIEW_PLUGIN));
    static QPluginLoader loader(path);
    auto* plugin = qobject_cast<WebViewPlugin*>(loader.instance());
    if (!plugin)
        throw std::runtime_error(QStringLiteral("Cannot load the web view \"%1\". %2").arg(path, loader.errorString()).toStdString());
    return plugin;
}

} // namespace

QUrl NavigationUrl(const QString& address)
{
    if (QDir::isAbsolutePath(address))
        return QUrl::fromLocalFile(address);
    const QString text = WithoutSurroundingBlanks(address);
    if (text.isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    // A text without a scheme is read as a browser's address bar reads it: "www.example.com"
    // and "localhost:8097/a.svg" are web addresses; a relative path that names an existing
    // file is that file.
    const QUrl url = HasScheme(text) ? QUrl(text) : QUrl::fromUserInput(text, QDir::currentPath());
    if (!url.isValid())
        Refuse(InvalidUrlText);
    if ((url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && url.host().isEmpty())
        Refuse(InvalidUrlText);
    if (!IsOpenedScheme(url.scheme()))
        Refuse(UnknownSchemeText);
    return url;
}

TWebBrowser::TWebBrowser(QWidget* parent)
    : QWidget(parent)
{
    // The colour of an empty engine view, so that creating it later changes nothing on screen.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TWebBrowser::Navigate(const QString& address)
{
    const QUrl url = NavigationUrl(address);
    CreatePane()->Load(url);
}

QWidget* TWebBrowser::View() const
{
    return Pane ? Pane->Widget() : nullptr;
}

void TWebBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // No handler runs here to show a failure: a view that cannot be loaded is reported by the
    // next Navigate.
    try {
        CreatePane();
    } catch (const std::exception&) {
    }
}

WebViewPane* TWebBrowser::CreatePane()
{
    if (Pane)
        return Pane;
    WebViewPlugin* plugin = LoadPlugin();
    UseEngineSurface(window());
    Pane = plugin->CreatePane(this, [this](const QPoint& pos, const PictureInfo& picture, bool chooseSize) {
        SavePictureAsPng(pos, picture, chooseSize);
    });
    layout()->addWidget(Pane->Widget());
    return Pane;
}

QString TWebBrowser::SuggestedPngPath(const PictureInfo& picture, const QSize& size) const
{
    // The picture's own name, else the document's, with the extension replaced and the scale
    // added; beside the file when it is a local one.
    const QUrl& pictureUrl = picture.Url;
    const QUrl url = pictureUrl.fileName().isEmpty() || pictureUrl.scheme() == QLatin1String("data") ? Pane->Url() : pictureUrl;
    const QString fileName = url.fileName();
    const int scale = size.isEmpty() ? 1 : PictureSizeDialog::WholeScale(picture.Size, size);
    const QString base = (fileName.isEmpty() ? QStringLiteral("image") : QFileInfo(fileName).completeBaseName())
                         + (scale > 1 ? QStringLiteral("@%1x").arg(scale) : QString());
    const QString name = base + QStringLiteral(".png");
    if (!url.isLocalFile())
        return name;
    // Beside a PNG on the disk, its own name is the picture itself: taken as suggested, a save
    // at another size or on white would replace it. A copy's name is offered instead.
    const QFileInfo source(url.toLocalFile());
    const QFileInfo suggested(source.dir().filePath(name));
    if (suggested == source)
        return source.dir().filePath(base + QStringLiteral(" - 副本.png"));
    return suggested.filePath();
}

QString TWebBrowser::AskSaveName(const PictureInfo& picture, const QSize& size) const
{
    const QString suggested = SuggestedPngPath(picture, size);
    if (TestSaveName)
        return TestSaveName(suggested);
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("png 图像文件 (*.png)"));
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<PictureRequest> TWebBrowser::AskPictureSize(const PictureInfo& picture) const
{
    PictureSizeDialog dialog(picture.Size, window());
    if (TestPictureSize)
        return TestPictureSize(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Request();
}

bool TWebBrowser::Saving() const
{
    return Progress != nullptr;
}

void TWebBrowser::SavePictureAsPng(const QPoint& pos, const PictureInfo& picture, bool chooseSize)
{
    // One save at a time: the progress dialog holds the window meanwhile.
    if (!Pane || Saving())
        return;
    PictureRequest request;
    if (chooseSize) {
        const std::optional<PictureRequest> chosen = AskPictureSize(picture);
        if (!chosen)
            return;
        request = *chosen;
    }
    const QString path = AskSaveName(picture, request.Size);
    if (path.isEmpty())
        return;
    // Shown once the save has taken half a second; until it ends, closing the window waits.
    Progress = new QProgressDialog(QStringLiteral("正在保存..."), QStringLiteral("取消"), 0, 0, window());
    Progress->setWindowTitle(QString::fromLatin1(DisplayName));
    Progress->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Progress->setWindowModality(Qt::WindowModal);
    Progress->setMinimumDuration(500);
    Progress->setAutoReset(false);
    Progress->setAutoClose(false);
    // The half second counts from the first value: without one the dialog keeps its default
    // of 4 s, and the user sees nothing of the save until then.
    Progress->setValue(0);
    connect(Progress, &QProgressDialog::canceled, this, [this] { Pane->CancelPicture(); });
    // Escape cancels through the dialog's shortcut only while the dialog is the active window;
    // otherwise the key rejects the dialog, which hid it and left the save going unseen.
    connect(Progress, &QDialog::rejected, this, [this] { Pane->CancelPicture(); });
    window()->installEventFilter(this);
    Pane->PictureAsPng(pos, request, [this, path](const QByteArray& png, bool ok, const QString& failure) {
        EndSave(path, png, ok, failure);
    });
}

void TWebBrowser::EndSave(const QString& path, const QByteArray& png, bool ok, const QString& failure)
{
    window()->removeEventFilter(this);
    // A cancel comes from inside the dialog (its button, Escape, its close button) and goes on
    // there after this: the dialog goes once that is done.
    Progress->hide();
    std::exchange(Progress, nullptr)->deleteLater();
    MessageBoxes::ShowFailureOf([&] {
        if (ok)
            SaveBytesFile(png.constData(), std::size_t(png.size()), QFile::encodeName(path).toStdString());
        else if (!failure.isEmpty())
            throw std::runtime_error(QStringLiteral("无法保存图片: %1").arg(failure).toStdString());
    }, window());
    // The window was closed meanwhile: now it goes, and the program with it.
    if (std::exchange(CloseAfterSave, false))
        window()->close();
}

bool TWebBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window while a save is in progress waits for the save: the progress stays
    // shown until it is done, and the window closes then.
    if (watched == window() && event->type() == QEvent::Close && Saving()) {
        event->ignore();
        CloseAfterSave = true;
        Progress->show();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
