#include "WebView.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

const char* const SaveCommandText = "图片另存为PNG格式...";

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

// (x, y): whether there is a picture at the point, and its address for naming the file:
// "" for a whole SVG document, the scheme alone for a data address.
const char* const PictureAddressScript = R"js(
(function (x, y) {
    const picture = pictureAt(x, y);
    if (picture === null)
        return null;
    if (picture.document !== undefined)
        return '';
    return /^data:/i.test(picture.src) ? 'data:' : picture.src;
})(%1, %2)
)js";

// The text a render script logs once its result is ready, followed by the render's id. The
// engine offers no other push from a script to the program but a web channel; a page that logs
// the same text only makes the program ask early and be told the render is still pending.
const char* const RenderDoneMessage = "quorvia-render-done:";

// memoryCanvas(width, height): the 2D context of a new canvas that the engine draws in memory:
// a GPU one costs the compile of its shaders on first use, far more than a picture's drawing.
const char* const MemoryCanvasFunction = R"js(
function memoryCanvas(width, height) {
    // In an SVG document createElement makes no canvas; the XHTML namespace does.
    const canvas = document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas.getContext('2d', { willReadFrequently: true });
}
)js";

// Run in every document once it is parsed: one pixel drawn on a canvas like a save's, once the
// page is idle.
// The first drawing on a canvas in a page's process waits twice for the engine's main process,
// to open the process's GPU channel and a command buffer on it, 20 ms and more even when the
// canvas is drawn in memory; it would otherwise fall on the first save after the click.
const char* const WarmUpCanvasScript = R"js(
requestIdleCallback(() => memoryCanvas(1, 1).fillRect(0, 0, 1, 1), { timeout: 1000 });
)js";

// (x, y, id): the picture at (x, y) as PNG. An embedded PNG comes back at once; the rest lands
// in window.quorviaRenders[id] as { png: ArrayBuffer } and is announced on the console: the
// picture's own bytes when they are a PNG, else the picture drawn at its natural size, or the
// SVG document drawn at its intrinsic size.
const char* const StartPictureScript = R"js(
(function (x, y, id) {
    'use strict';
    const prefix = 'data:image/png;base64,';
    const picture = pictureAt(x, y);
    if (picture === null)
        return { error: true };
    if (picture.src !== undefined && picture.src.slice(0, prefix.length).toLowerCase() === prefix)
        return { embedded: picture.src.slice(prefix.length) };

    const renders = window.quorviaRenders || (window.quorviaRenders = {});
    renders[id] = null;
    const finish = (result) => {
        renders[id] = result;
        console.debug('%4' + id);
    };
    // Drawn on a canvas of the given size, transparency kept; a size of 0 is the picture's own.
    const draw = (src, width, height) => {
        const image = new Image();
        image.onload = () => {
            try {
                const w = width || image.naturalWidth, h = height || image.naturalHeight;
                const context = memoryCanvas(w, h);
                context.drawImage(image, 0, 0, w, h);
                // No text detour: the PNG's bytes go to the program as they are.
                context.canvas.toBlob((blob) => {
                    if (blob === null || blob.type !== 'image/png')
                        return finish({ error: true });
                    blob.arrayBuffer().then((bytes) => finish({ png: bytes }), () => finish({ error: true }));
                }, 'image/png');
            } catch (e) {
                finish({ error: true });
            }
        };
        image.onerror = () => finish({ error: true });
        image.src = src;
    };

    if (picture.src !== undefined) {
        // The bytes as the page was given them; a PNG among them is kept as it is.
        const request = new XMLHttpRequest();
        request.open('GET', picture.src);
        request.responseType = 'arraybuffer';
        request.onload = () => {
            // Local files and data addresses answer with status 0.
            const delivered = (request.status === 200 || request.status === 0) && request.response;
            const bytes = delivered ? new Uint8Array(request.response) : new Uint8Array(0);
            const signature = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A];
            if (bytes.length > 8 && signature.every((byte, i) => bytes[i] === byte))
                finish({ png: request.response });
            else
                draw(picture.src, 0, 0);
        };
        request.onerror = () => draw(picture.src, 0, 0);
        request.send();
        return { pending: true };
    }

    const root = picture.document;
    const absolute = (length) => length.baseVal.unitType === SVGLength.SVG_LENGTHTYPE_PERCENTAGE ? 0 : length.baseVal.value;
    let width = root.hasAttribute('width') ? absolute(root.width) : 0;
    let height = root.hasAttribute('height') ? absolute(root.height) : 0;
    const box = root.hasAttribute('viewBox') ? root.viewBox.baseVal : null;
    if (box !== null && box.width > 0 && box.height > 0) {
        if (width === 0 && height === 0) {
            width = box.width;
            height = box.height;
        } else if (width === 0) {
            width = height * box.width / box.height;
        } else if (height === 0) {
            height = width * box.height / box.width;
        }
    }
    // What a browser gives a picture without a size of its own.
    width = Math.max(1, Math.round(width || 300));
    height = Math.max(1, Math.round(height || 150));

    const clone = root.cloneNode(true);
    clone.setAttribute('width', width);
    clone.setAttribute('height', height);
    const text = new XMLSerializer().serializeToString(clone);
    // A data address is read in the page's own process; a Blob address asks the engine's
    // main process for the bytes first.
    draw('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text), width, height);
    return { pending: true };
})(%1, %2, %3)
)js";

// (id): the render once done, taken out of the page; { pending } while it is not.
const char* const TakeRenderScript = R"js(
(function (id) {
    const renders = window.quorviaRenders;
    if (!renders || !(id in renders) || renders[id] === null)
        return { pending: true };
    const result = renders[id];
    delete renders[id];
    return result;
})(%1)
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
    script.setSourceCode(QString::fromLatin1(MemoryCanvasFunction) + QString::fromLatin1(WarmUpCanvasScript));
    script.setWorldId(OwnWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    return script;
}

QByteArray DecodeBase64(const QVariant& text, bool* ok)
{
    const auto result = QByteArray::fromBase64Encoding(text.toString().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(result);
    return *result;
}

} // namespace

TWebView::TWebView(QWidget* parent, const TSaveCommand& saveCommand)
    : QWebEngineView(parent)
    , SaveCommand(saveCommand)
{
    setPage(new TRenderPage(this, [this](int id) { TakeRender(id); }));
    connect(page(), &QWebEnginePage::loadStarted, this, &TWebView::FailRenders);
    page()->scripts().insert(WarmUpCanvasScriptItem());
    connect(page(), &QWebEnginePage::renderProcessTerminated, this, &TWebView::FailRenders);
    // Files dropped here are the window's to judge: the view and the widget the engine draws
    // into refuse drops, so they reach the page that holds the view.
    setAcceptDrops(false);
}

TWebView::~TWebView()
{
    // The page answers the scripts it still runs as it goes, while the renders are still here;
    // no save hears of it.
    Renders.clear();
    delete page();
}

void TWebView::childEvent(QChildEvent* event)
{
    // The engine's drawing widget turns drops on for itself; it is polished once that is done.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* widget = qobject_cast<QWidget*>(event->child()))
            widget->setAcceptDrops(false);
    }
    QWebEngineView::childEvent(event);
}

QWidget* TWebView::Widget()
{
    return this;
}

void TWebView::Load(const QUrl& url)
{
    load(url);
}

QUrl TWebView::Url() const
{
    return url();
}

void TWebView::contextMenuEvent(QContextMenuEvent* event)
{
    // The standard menu is made now, while the engine's request describes this click;
    // whether there is a picture at the point is only known once the page has answered.
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request) // a menu event that did not come from the engine
        return;
    QPointer<QMenu> menu = createStandardContextMenu();
    RemoveUnservedActions(menu, page());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint pos = request->position();
    const QPoint globalPos = event->globalPos();
    const QPointF cssPos = QPointF(pos) / zoomFactor();
    const QString script = QString::fromLatin1(PictureAtFunction)
                           + QString::fromLatin1(PictureAddressScript).arg(cssPos.x()).arg(cssPos.y());
    page()->runJavaScript(script, OwnWorld, [this, menu, pos, globalPos](const QVariant& address) {
        if (!menu)
            return;
        if (address.isValid() && !address.isNull()) {
            menu->addSeparator();
            QAction* save = menu->addAction(QString::fromUtf8(SaveCommandText));
            const QUrl pictureUrl(address.toString());
            connect(save, &QAction::triggered, this, [this, pos, pictureUrl] { SaveCommand(pos, pictureUrl); });
        }
        menu->popup(globalPos);
    });
}

TRenderPage::TRenderPage(QObject* parent, const std::function<void(int id)>& renderDone)
    : QWebEnginePage(parent)
    , RenderDone(renderDone)
{
}

void TRenderPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                           int lineNumber, const QString& sourceId)
{
    const QLatin1String prefix(RenderDoneMessage);
    if (message.startsWith(prefix)) {
        bool ok = false;
        const int id = message.mid(prefix.size()).toInt(&ok);
        if (ok)
            RenderDone(id);
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceId);
}

void TWebView::PictureAsPng(const QPoint& pos, const TPictureDone& done)
{
    const int id = ++LastRenderId;
    Renders.insert(id, done);
    const QPointF cssPos = QPointF(pos) / zoomFactor();
    const QString script = QString::fromLatin1(PictureAtFunction) + QString::fromLatin1(MemoryCanvasFunction)
                           + QString::fromLatin1(StartPictureScript)
                                 .arg(cssPos.x())
                                 .arg(cssPos.y())
                                 .arg(id)
                                 .arg(QLatin1String(RenderDoneMessage));
    QPointer<TWebView> self = this;
    page()->runJavaScript(script, OwnWorld, [self, id](const QVariant& answer) {
        if (!self)
            return;
        const QVariantMap result = answer.toMap();
        if (result.contains(QStringLiteral("pending")))
            return; // announced on the console when done
        if (result.contains(QStringLiteral("embedded"))) {
            bool ok = false;
            const QByteArray png = DecodeBase64(result.value(QStringLiteral("embedded")), &ok);
            self->FinishRender(id, png, ok ? TPictureError::None : TPictureError::BadEmbeddedPng);
        } else {
            self->FinishRender(id, {}, TPictureError::RenderFailed);
        }
    });
}

void TWebView::TakeRender(int id)
{
    if (!Renders.contains(id))
        return;
    QPointer<TWebView> self = this;
    page()->runJavaScript(QString::fromLatin1(TakeRenderScript).arg(id), OwnWorld, [self, id](const QVariant& answer) {
        if (!self)
            return;
        const QVariantMap result = answer.toMap();
        if (result.contains(QStringLiteral("pending")))
            return;
        const QByteArray png = result.value(QStringLiteral("png")).toByteArray();
        self->FinishRender(id, png, png.isEmpty() ? TPictureError::RenderFailed : TPictureError::None);
    });
}

void TWebView::FinishRender(int id, const QByteArray& png, TPictureError error)
{
    const TPictureDone done = Renders.take(id);
    if (done)
        done(png, error);
}

void TWebView::FailRenders()
{
    // A new document or a new page process: no pending render will be announced any more.
    const QList<int> ids = Renders.keys();
    for (int id : ids)
        FinishRender(id, {}, TPictureError::RenderFailed);
}

TWebViewPane* TWebViewPluginImpl::CreatePane(QWidget* parent, const TSaveCommand& saveCommand)
{
    return new TWebView(parent, saveCommand);
}
