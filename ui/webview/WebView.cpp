#include "WebView.h"

#include "PictureRenderer.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

#include <utility>

namespace {

const char* const SaveCommandText = "图片另存为PNG格式...";
const char* const SaveAtSizeCommandText = "按尺寸另存为PNG格式...";

// Our scripts run in their own world: they share the page's document but none of its
// script globals, so the page can neither see nor tamper with them.
constexpr quint32 OwnWorld = QWebEngineScript::ApplicationWorld;

// pictureAt(x, y): the picture at a point of the page: an HTML <img> or an SVG <image> as
// { src }, else the whole document when it is an SVG one as { document }, else null.
const char* const PictureAtFunction = R"js(
function pictureAt(x, y) {
    const element = document.elementFromPoint(x, y);
    if (element !== null && element.localName === 'img' && element.namespaceURI === 'http://www.w3.org/1999/xhtml') {
        const src = element.currentSrc || element.src;
        if (src)
            return { src: src };
    }
    if (element !== null && element.localName === 'image' && element.namespaceURI === 'http://www.w3.org/2000/svg') {
        let ref = element.getAttribute('href');
        if (ref === null)
            ref = element.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
        if (ref !== null) {
            // The document's Base64 text is broken into lines; the attribute keeps the breaks.
            if (/^\s*data:/i.test(ref))
                return { src: ref.replace(/\s+/g, '') };
            return { src: new URL(ref, element.baseURI).href };
        }
    }
    const root = document.documentElement;
    if (root !== null && root.namespaceURI === 'http://www.w3.org/2000/svg')
        return { document: root };
    return null;
}
)js";

// (x, y): the picture at the point, as the save commands need it:
// { kind: 'document', width, height } for a whole SVG document; { kind: 'picture', src,
// width, height, vector } for an image; { kind: 'none' } where there is none.
const char* const DescribeFunction = R"js(
(finish) => {
    const picture = pictureAt(%1, %2);
    if (picture === null)
        return finish({ kind: 'none' });
    if (picture.document !== undefined) {
        const size = intrinsicSize(picture.document);
        return finish({ kind: 'document', width: size.width, height: size.height, vector: true,
                        contained: !reachesOutside(document) });
    }
    const vector = /^data:image\/svg/i.test(picture.src) || /\.svgz?([?#]|$)/i.test(picture.src);
    const image = new Image();
    const report = (width, height) => finish({ kind: 'picture', src: picture.src, width, height, vector });
    const natural = () => report(image.naturalWidth, image.naturalHeight);
    image.onerror = natural;
    if (!vector) {
        // A picture still arriving has its size once its header has: the menu does not wait
        // for the rest, which from a slow host or for a large picture can take minutes.
        const sized = () => {
            if (image.naturalWidth > 0)
                return natural();
            if (!image.complete)
                setTimeout(sized, 50);
        };
        image.onload = natural;
        image.src = picture.src;
        sized();
        return;
    }
    // An <img> of an SVG with only a viewBox gets the engine's 150 x 150 as its natural size;
    // saved, it takes the document's own size, as the document shown by itself does. The
    // text comes from the engine's cache; a picture the page may not read (another host)
    // keeps the natural size.
    image.onload = () => {
        const request = new XMLHttpRequest();
        request.open('GET', picture.src);
        request.timeout = 5000;
        request.onload = () => {
            const parsed = new DOMParser().parseFromString(request.responseText, 'image/svg+xml');
            const root = parsed.documentElement;
            if ((request.status !== 200 && request.status !== 0) || parsed.getElementsByTagName('parsererror').length > 0
                || root.namespaceURI !== 'http://www.w3.org/2000/svg' || root.localName !== 'svg')
                return natural();
            const size = intrinsicSize(root);
            report(size.width, size.height);
        };
        request.onerror = natural;
        request.ontimeout = natural;
        request.send();
    };
    image.src = picture.src;
}
)js";

// (x, y, width, height, background): the data address picture at the point, or the document
// that reaches nothing outside itself, drawn at the size as it is now.
const char* const DrawFunction = R"js(
(finish) => {
    const picture = pictureAt(%1, %2);
    if (picture === null)
        return finish({ gone: true });
    if (picture.document !== undefined)
        return drawDocument(picture.document, %3, %4, '%5', finish);
    drawPicture(picture.src, %3, %4, '%5', finish);
}
)js";

// Shown in the view when its renderer has ended: the page cannot be shown any more.
const char* const EndedPage = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>%1</title></head>"
                              "<body style='font: 12px sans-serif; margin: 16px'>%1</body></html>";

// Run in every document once it is parsed: one pixel drawn on a canvas like a save's, once the
// page is idle.
// The first drawing on a canvas in a page's process waits twice for the engine's main process,
// to open the process's GPU channel and a command buffer on it, 20 ms and more even when the
// canvas is drawn in memory; it would otherwise fall on the first save after the click.
const char* const WarmUpCanvasScript = R"js(
requestIdleCallback(() => memoryCanvas(1, 1).fillRect(0, 0, 1, 1), { timeout: 1000 });
)js";

// Commands of the standard menu that need a download or a new window, neither of which the
// program offers: shown, they would do nothing.
const QWebEnginePage::WebAction UnservedActions[] = {
    QWebEnginePage::SavePage,
    QWebEnginePage::ViewSource,
    QWebEnginePage::OpenLinkInNewWindow,
    QWebEnginePage::OpenLinkInNewTab,
    QWebEnginePage::OpenLinkInNewBackgroundTab,
    QWebEnginePage::DownloadLinkToDisk,
    QWebEnginePage::DownloadImageToDisk,
    QWebEnginePage::DownloadMediaToDisk,
    QWebEnginePage::InspectElement,
};

void RemoveUnservedActions(QMenu* menu, QWebEnginePage* page)
{
    for (QWebEnginePage::WebAction action : UnservedActions)
        menu->removeAction(page->action(action));
    // No separator may be left at either end or next to another.
    const QList<QAction*> actions = menu->actions();
    QAction* previous = nullptr;
    for (QAction* action : actions) {
        if (action->isSeparator() && (previous == nullptr || previous->isSeparator()))
            menu->removeAction(action);
        else
            previous = action;
    }
    if (previous != nullptr && previous->isSeparator())
        menu->removeAction(previous);
}

QWebEngineScript WarmUpCanvasScriptItem()
{
    QWebEngineScript script;
    script.setName(QStringLiteral("quorvia-warm-up-canvas"));
    script.setSourceCode(QString::fromLatin1(RenderScriptFunctions) + QString::fromLatin1(WarmUpCanvasScript));
    script.setWorldId(OwnWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    return script;
}

// How long a renderer may take to answer before a new load ends it.
constexpr int RendererAnswerMs = 1000;

// The reason a drawing in the page failed; empty when it gave a picture.
QString PictureFailure(const QVariantMap& result)
{
    if (result.isEmpty())
        return QStringLiteral("页面已改变或渲染进程已结束");
    if (result.contains(QStringLiteral("tooLarge")))
        return QStringLiteral("内存不足, 引擎无法绘制这个大小的图片");
    if (!result.contains(QStringLiteral("png")))
        return QStringLiteral("引擎无法绘制这个图片");
    return {};
}

QByteArray DecodeBase64(const QString& text, bool* ok)
{
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(result);
    return *result;
}

} // namespace

WebView::WebView(QWidget* parent, const SaveHandler& saveCommand)
    : QWebEngineView(parent)
    , SaveCommand(saveCommand)
{
    setPage(new RenderPage(QWebEngineProfile::defaultProfile(), this));
    page()->scripts().insert(WarmUpCanvasScriptItem());
    connect(page(), &QWebEnginePage::renderProcessTerminated, this, &WebView::RendererEnded);
    // Files dropped here are the window's to judge: the view and the widget the engine draws
    // into refuse drops, so they reach the page that holds the view.
    setAcceptDrops(false);
}

WebView::~WebView()
{
    delete Renderer;
    delete page();
}

void WebView::childEvent(QChildEvent* event)
{
    // The engine's drawing widget turns drops on for itself; it is polished once that is done.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* widget = qobject_cast<QWidget*>(event->child()))
            widget->setAcceptDrops(false);
    }
    QWebEngineView::childEvent(event);
}

QWidget* WebView::Widget()
{
    return this;
}

QUrl WebView::Url() const
{
    return url();
}

RenderPage* WebView::Page() const
{
    return static_cast<RenderPage*>(page());
}

void WebView::Load(const QUrl& url)
{
    // A renderer busy with a document (one that grows without end, a script that never
    // returns) would hold the next load until it is done: one that does not answer a trivial
    // script soon is ended, and the load follows its end.
    const quint64 serial = ++LoadSerial;
    const qint64 pid = page()->renderProcessPid();
    if (pid <= 0)
        return StartLoad(url);
    PendingUrl = url;
    QPointer<WebView> self = this;
    page()->runJavaScript(QStringLiteral("1"), OwnWorld, [self, serial](const QVariant&) {
        if (self && serial == self->LoadSerial && self->PendingUrl) {
            const QUrl pending = *std::exchange(self->PendingUrl, std::nullopt);
            self->StartLoad(pending);
        }
    });
    QTimer::singleShot(RendererAnswerMs, this, [this, serial, pid] {
        if (serial != LoadSerial || !PendingUrl || page()->renderProcessPid() != pid)
            return;
        EndingForLoad = EndRenderProcess(pid);
        if (!EndingForLoad)
            StartLoad(*std::exchange(PendingUrl, std::nullopt));
    });
}

// The boxes the user stopped were the old document's; a page opened anew may ask again. Not
// before the old document is left: it may still be asking.
void WebView::StartLoad(const QUrl& url)
{
    Page()->AllowDialogs();
    load(url);
}

void WebView::RendererEnded(QWebEnginePage::RenderProcessTerminationStatus status)
{
    if (std::exchange(EndingForLoad, false) && PendingUrl) {
        StartLoad(*std::exchange(PendingUrl, std::nullopt));
        return;
    }
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    // Anything else that ends it (a crash, no memory, the system) leaves a blank view: say so.
    const QString reason = status == QWebEnginePage::CrashedTerminationStatus ? QStringLiteral("渲染进程崩溃")
                                                                             : QStringLiteral("渲染进程已结束");
    const QString text = QStringLiteral("无法显示这个页面: %1。").arg(reason);
    page()->setHtml(QString::fromLatin1(EndedPage).arg(text.toHtmlEscaped()));
}

void WebView::contextMenuEvent(QContextMenuEvent* event)
{
    // The standard menu is made now, while the engine's request describes this click;
    // whether there is a picture at the point is only known once the page has answered.
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request) // a menu event that did not come from the engine
        return;
    QPointer<QMenu> menu = createStandardContextMenu();
    RemoveUnservedActions(menu, page());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A page slow to answer (busy, or waiting for a picture) would otherwise pop up one menu
    // for each click made meanwhile, one on top of the other: only the last click's comes.
    delete std::exchange(WaitingMenu, menu);
    const QPoint pos = request->position();
    const QPoint globalPos = event->globalPos();
    Describe(pos, [this, menu, pos, globalPos](const QVariantMap& picture) {
        if (!menu)
            return;
        WaitingMenu = nullptr;
        const QString kind = picture.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("document") || kind == QLatin1String("picture")) {
            PictureInfo info;
            const QString src = picture.value(QStringLiteral("src")).toString();
            info.Url = QUrl(src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ? QStringLiteral("data:") : src);
            info.Size = QSize(qRound(picture.value(QStringLiteral("width")).toDouble()),
                              qRound(picture.value(QStringLiteral("height")).toDouble()));
            info.Vector = picture.value(QStringLiteral("vector")).toBool();
            menu->addSeparator();
            QAction* save = menu->addAction(QString::fromUtf8(SaveCommandText));
            QAction* saveAtSize = menu->addAction(QString::fromUtf8(SaveAtSizeCommandText));
            connect(save, &QAction::triggered, this, [this, pos, info] { SaveCommand(pos, info, false); });
            connect(saveAtSize, &QAction::triggered, this, [this, pos, info] { SaveCommand(pos, info, true); });
        }
        menu->popup(globalPos);
    });
}

void WebView::Describe(const QPoint& pos, const RenderPage::ScriptDone& done)
{
    const QPointF cssPos = QPointF(pos) / zoomFactor();
    Page()->RunAsync(Prelude(), QString::fromLatin1(DescribeFunction).arg(cssPos.x()).arg(cssPos.y()), done);
}

QString WebView::Prelude()
{
    return QString::fromLatin1(PictureAtFunction) + QString::fromLatin1(RenderScriptFunctions);
}

void WebView::PictureAsPng(const QPoint& pos, const PictureRequest& request, const PictureReady& done)
{
    const quint64 serial = ++PictureSerial;
    PictureDone = done;
    QPointer<WebView> self = this;
    Describe(pos, [self, serial, pos, request](const QVariantMap& picture) {
        if (self && serial == self->PictureSerial)
            self->MakePicture(pos, picture, request);
    });
}

void WebView::MakePicture(const QPoint& pos, const QVariantMap& picture, const PictureRequest& request)
{
    const QString kind = picture.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("document") && kind != QLatin1String("picture"))
        return FinishPicture({}, QStringLiteral("这里已没有图片: 页面已改变"));
    const QString src = picture.value(QStringLiteral("src")).toString();
    const QSize natural(qRound(picture.value(QStringLiteral("width")).toDouble()), qRound(picture.value(QStringLiteral("height")).toDouble()));
    const bool atNaturalSize = request.Size.isEmpty() || request.Size == natural;
    const bool background = request.Background.isValid() && request.Background.alpha() > 0;
    const QLatin1String pngPrefix("data:image/png;base64,");

    // An embedded PNG as it is, byte for byte.
    if (src.startsWith(pngPrefix, Qt::CaseInsensitive) && atNaturalSize && !background) {
        bool ok = false;
        const QByteArray png = DecodeBase64(src.mid(pngPrefix.size()), &ok);
        return FinishPicture(png, ok ? QString() : QStringLiteral("图片内嵌的 PNG 数据不是有效的 Base64"));
    }
    // Any other picture of a data address, and a document that reaches nothing outside itself,
    // are the page's own: drawn in it as they are now (a script may have changed the document),
    // which a canvas allows, in milliseconds.
    const bool contained = kind == QLatin1String("document") && picture.value(QStringLiteral("contained")).toBool();
    if (contained || src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const QSize size = request.Size.isEmpty() ? natural : request.Size;
        if (size.isEmpty())
            return FinishPicture({}, QStringLiteral("引擎无法绘制这个图片"));
        if (!FitsCanvas(size))
            return FinishPicture({}, TooLargeMessage(size));
        const quint64 serial = PictureSerial;
        const QPointF cssPos = QPointF(pos) / zoomFactor();
        QPointer<WebView> self = this;
        Page()->RunAsync(Prelude(), QString::fromLatin1(DrawFunction)
                                        .arg(cssPos.x())
                                        .arg(cssPos.y())
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(CssColour(request.Background)),
                         [self, serial](const QVariantMap& result) {
                             if (self && serial == self->PictureSerial)
                                 self->FinishPicture(result.value(QStringLiteral("png")).toByteArray(), PictureFailure(result));
                         });
        return;
    }
    // Everything else is drawn as the engine shows it, fetched through it: the document with
    // all it uses, a picture from wherever the page has it, with the page as the referrer.
    RenderRequest render;
    render.Url = kind == QLatin1String("document") ? url() : QUrl(src);
    render.Referrer = url();
    render.Width = request.Size.width() > 0 ? request.Size.width() : 0;
    render.Height = request.Size.height() > 0 ? request.Size.height() : 0;
    render.Background = request.Background;
    // Drawing a large picture takes its time, and the user can cancel it; a renderer that
    // hangs fails the save in the end.
    render.TimeoutMs = 300000;
    if (!Renderer)
        Renderer = new PictureRenderer(page()->profile());
    const quint64 serial = PictureSerial;
    QPointer<WebView> self = this;
    Renderer->Render(render, [self, serial](const RenderResult& result) {
        if (self && serial == self->PictureSerial)
            self->FinishPicture(result.Png, result.Error == RenderError::Cancelled ? QString() : result.Message);
    });
}

void WebView::CancelPicture()
{
    if (!PictureDone)
        return;
    ++PictureSerial;
    if (Renderer)
        Renderer->Cancel();
    const PictureReady done = std::exchange(PictureDone, nullptr);
    done({}, false, QString());
}

void WebView::FinishPicture(const QByteArray& png, const QString& failure)
{
    ++PictureSerial;
    const PictureReady done = std::exchange(PictureDone, nullptr);
    if (!done)
        return;
    if (!failure.isEmpty() || png.isEmpty())
        return done({}, false, failure.isEmpty() ? QStringLiteral("引擎无法绘制这个图片") : failure);
    done(png, true, QString());
}

WebViewPane* WebViewPluginImpl::CreatePane(QWidget* parent, const SaveHandler& saveCommand)
{
    return new WebView(parent, saveCommand);
}
