#include "WebView.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineProfile>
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

// Run in every document once it is parsed: one pixel drawn on a canvas like a save's, once the
// page is idle.
// The first drawing on a canvas in a page's process waits twice for the engine's main process,
// to open the process's GPU channel and a command buffer on it, 20 ms and more even when the
// canvas is drawn in memory; it would otherwise fall on the first save after the click.
const char* const WarmUpCanvasScript = R"js(
requestIdleCallback(() => memoryCanvas(1, 1).fillRect(0, 0, 1, 1), { timeout: 1000 });
)js";

// (x, y): the picture at (x, y) as PNG: an embedded PNG as { embedded } Base64 text, else
// { png }: the picture's own bytes when they are a PNG, else the picture drawn at its natural
// size, or the SVG document drawn at its intrinsic size.
const char* const PictureFunction = R"js(
(finish) => {
    'use strict';
    const prefix = 'data:image/png;base64,';
    const picture = pictureAt(%1, %2);
    if (picture === null)
        return finish({ error: true });
    if (picture.src !== undefined && picture.src.slice(0, prefix.length).toLowerCase() === prefix)
        return finish({ embedded: picture.src.slice(prefix.length) });

    // Drawn on a canvas of the given size, transparency kept; a size of 0 is the picture's own.
    const draw = (src, width, height) => {
        const image = new Image();
        image.onload = () => {
            try {
                const w = width || image.naturalWidth, h = height || image.naturalHeight;
                const context = memoryCanvas(w, h);
                context.drawImage(image, 0, 0, w, h);
                encode(context, finish);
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
        return;
    }

    const root = picture.document;
    const size = intrinsicSize(root);
    const width = Math.max(1, Math.round(size.width));
    const height = Math.max(1, Math.round(size.height));
    const clone = root.cloneNode(true);
    clone.setAttribute('width', width);
    clone.setAttribute('height', height);
    const text = new XMLSerializer().serializeToString(clone);
    // A data address is read in the page's own process; a Blob address asks the engine's main
    // process for the bytes first.
    draw('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text), width, height);
}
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
    setPage(new TRenderPage(QWebEngineProfile::defaultProfile(), this));
    page()->scripts().insert(WarmUpCanvasScriptItem());
    // Files dropped here are the window's to judge: the view and the widget the engine draws
    // into refuse drops, so they reach the page that holds the view.
    setAcceptDrops(false);
}

TWebView::~TWebView()
{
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

void TWebView::PictureAsPng(const QPoint& pos, const TPictureDone& done)
{
    const QPointF cssPos = QPointF(pos) / zoomFactor();
    const QString prelude = QString::fromLatin1(PictureAtFunction) + QString::fromLatin1(RenderScriptFunctions);
    const QString function = QString::fromLatin1(PictureFunction).arg(cssPos.x()).arg(cssPos.y());
    static_cast<TRenderPage*>(page())->RunAsync(prelude, function, [done](const QVariantMap& result) {
        if (result.contains(QStringLiteral("embedded"))) {
            bool ok = false;
            const QByteArray png = DecodeBase64(result.value(QStringLiteral("embedded")), &ok);
            return done(png, ok ? TPictureError::None : TPictureError::BadEmbeddedPng);
        }
        const QByteArray png = result.value(QStringLiteral("png")).toByteArray();
        done(png, png.isEmpty() ? TPictureError::RenderFailed : TPictureError::None);
    });
}

TWebViewPane* TWebViewPluginImpl::CreatePane(QWidget* parent, const TSaveCommand& saveCommand)
{
    return new TWebView(parent, saveCommand);
}
