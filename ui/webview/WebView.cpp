#include "WebView.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {

const char* const SaveCommandText = "图片另存为PNG格式...";

// Our scripts run in their own world: they share the page's document but none of its
// script globals, so the page can neither see nor tamper with them.
constexpr quint32 OwnWorld = QWebEngineScript::ApplicationWorld;

const char* const IsSvgDocumentScript =
    "document.documentElement !== null"
    " && document.documentElement.namespaceURI === 'http://www.w3.org/2000/svg'";

// (x, y, id): the embedded PNG of the image element at (x, y), or else starts rendering the
// document at its intrinsic size; the rendering lands in window.quorviaRenders[id].
const char* const StartPictureScript = R"js(
(function (x, y, id) {
    'use strict';
    const prefix = 'data:image/png;base64,';
    const element = document.elementFromPoint(x, y);
    if (element !== null && element.localName === 'image') {
        let ref = element.getAttribute('href');
        if (ref === null)
            ref = element.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
        // The document's Base64 text is broken into lines; the attribute keeps the breaks.
        ref = ref === null ? '' : ref.replace(/\s+/g, '');
        if (ref.slice(0, prefix.length).toLowerCase() === prefix)
            return { embedded: ref.slice(prefix.length) };
    }
    const root = document.documentElement;
    if (root === null || root.namespaceURI !== 'http://www.w3.org/2000/svg')
        return { error: true };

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

    const renders = window.quorviaRenders || (window.quorviaRenders = {});
    renders[id] = null;
    const clone = root.cloneNode(true);
    clone.setAttribute('width', width);
    clone.setAttribute('height', height);
    const text = new XMLSerializer().serializeToString(clone);
    const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
    const finish = (result) => { URL.revokeObjectURL(url); renders[id] = result; };
    const picture = new Image();
    picture.onload = () => {
        try {
            // In an SVG document createElement makes no canvas; the XHTML namespace does.
            const canvas = document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
            canvas.width = width;
            canvas.height = height;
            canvas.getContext('2d').drawImage(picture, 0, 0, width, height);
            const data = canvas.toDataURL('image/png');
            finish(data.startsWith(prefix) ? { rendered: data.slice(prefix.length) } : { error: true });
        } catch (e) {
            finish({ error: true });
        }
    };
    picture.onerror = () => finish({ error: true });
    picture.src = url;
    return { pending: true };
})(%1, %2, %3)
)js";

// (id): the rendering once done; an error when the document was replaced meanwhile.
const char* const PollPictureScript = R"js(
(function (id) {
    const renders = window.quorviaRenders;
    if (!renders || !(id in renders))
        return { error: true };
    const result = renders[id];
    if (result === null)
        return { pending: true };
    delete renders[id];
    return result;
})(%1)
)js";

constexpr int PollIntervalMs = 15;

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

QByteArray DecodeBase64(const QVariant& text, bool* ok)
{
    const auto result = QByteArray::fromBase64Encoding(text.toString().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(result);
    return *result;
}

} // namespace

TWebView::TWebView(QWidget* parent, const std::function<void(const QPoint& pos)>& saveCommand)
    : QWebEngineView(parent)
    , SaveCommand(saveCommand)
{
    // Files dropped here are the window's to judge: the view and the widget the engine draws
    // into refuse drops, so they reach the page that holds the view.
    setAcceptDrops(false);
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
    // whether the document is a picture is only known once the page has answered.
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request) // a menu event that did not come from the engine
        return;
    QPointer<QMenu> menu = createStandardContextMenu();
    RemoveUnservedActions(menu, page());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint pos = request->position();
    const QPoint globalPos = event->globalPos();
    page()->runJavaScript(QString::fromLatin1(IsSvgDocumentScript), OwnWorld, [this, menu, pos, globalPos](const QVariant& isSvg) {
        if (!menu)
            return;
        if (isSvg.toBool()) {
            menu->addSeparator();
            QAction* save = menu->addAction(QString::fromUtf8(SaveCommandText));
            connect(save, &QAction::triggered, this, [this, pos] { SaveCommand(pos); });
        }
        menu->popup(globalPos);
    });
}

void TWebView::PictureAsPng(const QPoint& pos, const TPictureDone& done)
{
    const int id = ++LastRenderId;
    const QPointF cssPos = QPointF(pos) / zoomFactor();
    const QString script = QString::fromLatin1(StartPictureScript).arg(cssPos.x()).arg(cssPos.y()).arg(id);
    QPointer<TWebView> self = this;
    page()->runJavaScript(script, OwnWorld, [self, id, done](const QVariant& answer) {
        if (!self)
            return;
        const QVariantMap result = answer.toMap();
        if (result.contains(QStringLiteral("embedded"))) {
            bool ok = false;
            const QByteArray png = DecodeBase64(result.value(QStringLiteral("embedded")), &ok);
            done(png, ok ? TPictureError::None : TPictureError::BadEmbeddedPng);
        } else if (result.contains(QStringLiteral("pending"))) {
            self->PollRender(id, done);
        } else {
            done({}, TPictureError::RenderFailed);
        }
    });
}

void TWebView::PollRender(int id, const TPictureDone& done)
{
    QTimer::singleShot(PollIntervalMs, this, [this, id, done] {
        QPointer<TWebView> self = this;
        page()->runJavaScript(QString::fromLatin1(PollPictureScript).arg(id), OwnWorld, [self, id, done](const QVariant& answer) {
            if (!self)
                return;
            const QVariantMap result = answer.toMap();
            if (result.contains(QStringLiteral("pending"))) {
                self->PollRender(id, done);
                return;
            }
            bool ok = false;
            const QByteArray png = DecodeBase64(result.value(QStringLiteral("rendered")), &ok);
            done(png, ok && !png.isEmpty() ? TPictureError::None : TPictureError::RenderFailed);
        });
    });
}

TWebViewPane* TWebViewPluginImpl::CreatePane(QWidget* parent, const std::function<void(const QPoint& pos)>& saveCommand)
{
    return new TWebView(parent, saveCommand);
}
