#include "PictureRenderer.h"

#include "RenderPage.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFutureWatcher>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// How a document is drawn was chosen by measurement. An SVG document that uses nothing
// outside itself is serialised and drawn on a canvas at the target size: a few milliseconds,
// in the renderer, with exact transparency. One that uses other files cannot be: an SVG drawn
// as an image loads no sub-resources. It is shown at the target size in this renderer's own
// view and grabbed, over a black and then over a white background: the two grabs give the
// alpha back exactly (over black a pixel is its premultiplied colour, over white that plus
// 255 - alpha). A row below the document, in a colour of its own for each grab, tells when
// the engine's frame with the new background has arrived.
//
// Loading a document in the page costs a navigation, the larger part of the time of a small
// document. A document of a local file drawn on a canvas needs no page of its own: once the
// page shows a local document that runs nothing of its own (no scripts, frames or handlers),
// the next one is read into it as data and drawn from there. Whatever that cannot serve alike
// (scripts that would have changed the shown document, other files, sizes that depend on
// styles) is loaded as before.

// The longest side of a document shown in the view to be grabbed.
constexpr int LiveMaxSide = 8192;

// What the reading of a local document in place and the probe of a loaded one share.
// quiet(document): whether it runs nothing of its own, so that another document may be read
// into its page; absoluteSize(root): whether its size is known without its styles.
const char* const DocumentFunctions = R"js(
function quiet(document) {
    for (const element of document.getElementsByTagName('*')) {
        if (['script', 'iframe', 'frame', 'object', 'embed', 'meta', 'foreignObject'].includes(element.localName))
            return false;
        for (const attribute of element.attributes) {
            if (/^on/i.test(attribute.localName))
                return false;
        }
    }
    return true;
}
function absoluteSize(root) {
    const absolute = [SVGLength.SVG_LENGTHTYPE_NUMBER, SVGLength.SVG_LENGTHTYPE_PX, SVGLength.SVG_LENGTHTYPE_PERCENTAGE,
                      SVGLength.SVG_LENGTHTYPE_CM, SVGLength.SVG_LENGTHTYPE_MM, SVGLength.SVG_LENGTHTYPE_IN,
                      SVGLength.SVG_LENGTHTYPE_PT, SVGLength.SVG_LENGTHTYPE_PC];
    return [['width', root.width], ['height', root.height]].every(
        ([name, length]) => !root.hasAttribute(name) || absolute.includes(length.baseVal.unitType));
}
)js";

// (address): the local SVG document at the address read into this page as data and kept for
// ContainedSvgFunction, as { kind: 'svg', width, height, contained: true, quiet: true };
// { load: true } when it is to be loaded instead (anything else, or one whose drawing could
// differ from that of the loaded document).
const char* const ReadFunction = R"js(
(finish) => {
    delete window.quorviaDocument;
    const load = () => finish({ load: true });
    const request = new XMLHttpRequest();
    request.open('GET', %1);
    request.responseType = 'document';
    request.onerror = load;
    request.onload = () => {
        const read = request.responseXML;
        const root = read === null ? null : read.documentElement;
        if (root === null || root.namespaceURI !== 'http://www.w3.org/2000/svg' || root.localName !== 'svg'
            || read.getElementsByTagName('parsererror').length > 0 || !quiet(read) || !absoluteSize(root) || reachesOutside(read))
            return load();
        window.quorviaDocument = read;
        const size = intrinsicSize(root);
        finish({ kind: 'svg', width: size.width, height: size.height, contained: true, quiet: true });
    };
    request.send();
}
)js";

// The probe, once the document has loaded and its fonts are ready: what it is and its size.
// { kind: 'svg', width, height, contained, quiet, background: [r, g, b, a] } for an SVG document,
// { kind: 'image', width, height } for a raster picture, { kind: 'broken' } for a document
// that did not parse, { kind: 'other' } for anything else.
const char* const ProbeFunction = R"js(
(finish) => {
    const root = document.documentElement;
    const type = document.contentType || '';
    if (root === null)
        return finish({ kind: 'other' });
    if (type.startsWith('image/') && type !== 'image/svg+xml') {
        const image = document.images[0];
        if (image === undefined)
            return finish({ kind: 'other' });
        const report = () => finish(image.naturalWidth > 0
            ? { kind: 'image', width: image.naturalWidth, height: image.naturalHeight } : { kind: 'broken' });
        if (image.complete)
            return report();
        image.addEventListener('load', report);
        image.addEventListener('error', report);
        return;
    }
    if (document.getElementsByTagName('parsererror').length > 0)
        return finish({ kind: 'broken' });
    if (root.namespaceURI !== 'http://www.w3.org/2000/svg' || root.localName !== 'svg')
        return finish({ kind: 'other' });
    // The root's background fills the whole page under the picture: read as pixels.
    const context = memoryCanvas(1, 1);
    context.fillStyle = getComputedStyle(root).backgroundColor;
    context.fillRect(0, 0, 1, 1);
    const background = Array.from(context.getImageData(0, 0, 1, 1).data);
    const size = intrinsicSize(root);
    const contained = !reachesOutside(document);
    const calm = quiet(document);
    document.fonts.ready.then(() => finish({ kind: 'svg', width: size.width, height: size.height, contained, quiet: calm, background }));
}
)js";

// (width, height, background, keepPng): the page's raster picture as PNG. With keepPng, a
// PNG picture's bytes come back as delivered ({ png, delivered }); else it is drawn at the size.
const char* const RasterFunction = R"js(
(finish) => {
    const [width, height, background, keepPng] = [%1, %2, '%3', %4];
    const image = document.images[0];
    const draw = () => drawPicture(image, width, height, background, finish);
    if (!keepPng)
        return draw();
    // The bytes as the engine was given them, from its cache; local files answer with status 0.
    const request = new XMLHttpRequest();
    request.open('GET', location.href);
    request.responseType = 'arraybuffer';
    request.onload = () => {
        const bytes = request.response ? new Uint8Array(request.response) : new Uint8Array(0);
        const signature = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A];
        if ((request.status === 200 || request.status === 0) && bytes.length > 8 && signature.every((byte, i) => bytes[i] === byte))
            finish({ png: request.response, delivered: true });
        else
            draw();
    };
    request.onerror = draw;
    request.send();
}
)js";

// (width, height, background): the SVG document, which uses nothing outside itself, drawn at
// the size: the one read by ReadFunction, else the page's own.
const char* const ContainedSvgFunction = R"js(
(finish) => {
    const read = window.quorviaDocument;
    delete window.quorviaDocument;
    drawDocument((read || document).documentElement, %1, %2, '%3', finish);
}
)js";

// (width, height, intrinsic width, intrinsic height): the live document set to the size, once
// the view has that size too.
const char* const PrepareLiveFunction = R"js(
(finish) => {
    const [width, height, ownWidth, ownHeight] = [%1, %2, %3, %4];
    const root = document.documentElement;
    if (!root.hasAttribute('viewBox'))
        root.setAttribute('viewBox', '0 0 ' + ownWidth + ' ' + ownHeight);
    root.setAttribute('width', width);
    root.setAttribute('height', height);
    // Style sheets may size the root too; ours wins.
    root.style.setProperty('width', width + 'px', 'important');
    root.style.setProperty('height', height + 'px', 'important');
    root.style.setProperty('margin', '0', 'important');
    root.style.setProperty('padding', '0', 'important');
    window.scrollTo(0, 0);
    const sized = () => {
        if (window.innerWidth >= width && window.innerHeight > height)
            return finish({ ready: true });
        requestAnimationFrame(sized);
    };
    sized();
}
)js";

// (background, canary): the page behind the picture in a colour, and the row below it in
// another, that tells the frame apart from any earlier one and from the view's own fill while
// it waits for the engine's first frame of a new size. Both change in one frame.
const char* const ShowLiveFunction = R"js(
(finish) => {
    const root = document.documentElement;
    root.style.setProperty('background', '%1', 'important');
    root.style.setProperty('border', '0 none', 'important');
    root.style.setProperty('border-bottom', '1px solid %2', 'important');
    requestAnimationFrame(() => finish({ ready: true }));
}
)js";

// (prepare, show): the two functions one after the other, the second once the first is ready.
const char* const PreparedFunction = R"js(
(finish) => (%1)((ready) => ready.ready ? (%2)(finish) : finish(ready))
)js";

QString Prelude()
{
    return QString::fromLatin1(RenderScriptFunctions) + QString::fromLatin1(DocumentFunctions);
}

// A text as a JavaScript string literal.
QString ScriptString(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

bool IsNearColour(QRgb actual, const QColor& expected)
{
    return qAbs(qRed(actual) - expected.red()) <= 2 && qAbs(qGreen(actual) - expected.green()) <= 2
        && qAbs(qBlue(actual) - expected.blue()) <= 2;
}

// The picture from its grabs over black and over white (opaque, of the same size).
QImage FromGrabs(const QImage& overBlack, const QImage& overWhite)
{
    QImage result(overBlack.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
        const auto* black = reinterpret_cast<const QRgb*>(overBlack.constScanLine(y));
        const auto* white = reinterpret_cast<const QRgb*>(overWhite.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int r = qRed(black[x]), g = qGreen(black[x]), b = qBlue(black[x]);
            const int spread = (qRed(white[x]) - r) + (qGreen(white[x]) - g) + (qBlue(white[x]) - b);
            const int alpha = qBound(0, 255 - (spread + 1) / 3, 255);
            out[x] = qRgba(qMin(r, alpha), qMin(g, alpha), qMin(b, alpha), alpha);
        }
    }
    return result;
}

QByteArray EncodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // zlib's level 3 (Qt maps the quality onto the level): the size of the engine's own
    // encoder's PNG in half the time of the default level, for a few per cent more bytes.
    writer.setQuality(66);
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

QSize RenderTargetSize(const QSizeF& intrinsic, int width, int height, double scale)
{
    if (width < 0 || height < 0 || scale < 0 || !(intrinsic.width() > 0) || !(intrinsic.height() > 0))
        return {};
    const auto side = [](double length) { return std::isfinite(length) ? int(qBound(1.0, std::round(length), 1e9)) : 0; };
    if (scale > 0)
        return QSize(side(intrinsic.width() * scale), side(intrinsic.height() * scale));
    if (width > 0 && height > 0)
        return QSize(width, height);
    if (width > 0)
        return QSize(width, side(width * intrinsic.height() / intrinsic.width()));
    if (height > 0)
        return QSize(side(height * intrinsic.width() / intrinsic.height()), height);
    return QSize(side(intrinsic.width()), side(intrinsic.height()));
}

class PictureRenderer::RenderEngine {
public:
    RenderEngine(PictureRenderer* owner, QWebEngineProfile* profile);
    ~RenderEngine();

    void Render(const RenderRequest& request, const RenderDone& done);
    void Cancel();
    bool Busy() const { return Current.has_value() || !Waiting.empty(); }
    qint64 Pid() const { return Page->renderProcessPid(); }

private:
    struct RenderJob {
        RenderRequest Request;
        RenderDone Done;
    };

    void StartNext();
    void Load();
    // Reads the request's local document into the page showing a quiet one, or loads it.
    void ReadInPlace();
    void Probe();
    void Draw(const QVariantMap& probe);
    void DrawLive(const QSize& size, const QSizeF& intrinsic, const QColor& rootBackground);
    // Shows the picture over `background` and grabs it once the engine's frame has it; with
    // `prepare`, a function like PrepareLiveFunction run first.
    void GrabWhenShown(const QColor& background, const QColor& canary, const std::function<void(const QImage&)>& grabbed,
                       const QString& prepare = QString());
    void GrabCanary(const QColor& canary, const std::function<void(const QImage&)>& grabbed);
    // Calls `next` once the view has drawn a new frame of the engine's, or after a while.
    void AfterNextFrame(const std::function<void()>& next);
    void FinishWithImage(QImage picture, const QColor& rootBackground);
    void TakePng(const QVariantMap& result);
    void Fail(RenderError error, const QString& message);
    void Finish(const RenderResult& result);
    // Whether the callback of the job numbered `serial` may still act.
    bool Live(quint64 serial) const { return Current.has_value() && serial == Serial; }
    // Ends the page's work, ending its renderer when busy, so that the next load starts at once.
    void StopPage();

    PictureRenderer* Owner;
    QWebEngineView* View;
    RenderPage* Page;
    std::deque<RenderJob> Waiting;
    std::optional<RenderJob> Current;
    quint64 Serial = 0;
    QSize Target;
    QTimer Deadline;
    bool Loading = false; // the request's own load has started
    bool Probing = false;
    bool PageBusy = false; // a load or a script runs in the page
    bool Ending = false;   // the renderer was ended here and has not yet gone
    bool QuietLocalPage = false; // the page shows a quiet local document: others may be read into it
    // The view draws the engine's frames in a Qt Quick scene of its own (one per renderer):
    // its rendering tells that a frame has come.
    QPointer<QQuickWidget> FrameSource;
    QMetaObject::Connection FrameDrawn;
    std::function<void()> OnFrame;
    QTimer FrameWait;
    bool Grabbing = false; // a frame drawn for our own grab is no news
};

PictureRenderer::RenderEngine::RenderEngine(PictureRenderer* owner, QWebEngineProfile* profile)
    : Owner(owner)
    , View(new QWebEngineView)
    , Page(new RenderPage(profile ? profile : QWebEngineProfile::defaultProfile(), View, true))
{
    // Shown for the engine to draw, never on a screen; nor does it keep the application
    // running once its windows have closed.
    View->setAttribute(Qt::WA_DontShowOnScreen);
    View->setAttribute(Qt::WA_QuitOnClose, false);
    View->setPage(Page);
    View->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    View->resize(1, 1);
    View->show();
    FrameWait.setSingleShot(true);
    QObject::connect(&FrameWait, &QTimer::timeout, owner, [this] {
        if (const auto next = std::exchange(OnFrame, nullptr))
            next();
    });
    Deadline.setSingleShot(true);
    QObject::connect(&Deadline, &QTimer::timeout, owner, [this] {
        const int seconds = Current ? (Current->Request.TimeoutMs + 999) / 1000 : 0;
        Fail(RenderError::Timeout, QStringLiteral("绘制超时: %1 秒内没有完成").arg(seconds));
    });
    // The load's end, with the engine's reason for a failure (loadFinished comes without one).
    QObject::connect(Page, &QWebEnginePage::loadingChanged, owner, [this](const QWebEngineLoadingInfo& info) {
        if (!Current || Probing || Target.isValid())
            return;
        // The end of an earlier load, stopped, may come after this one was asked for.
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            Loading = true;
            return;
        }
        if (!Loading)
            return;
        PageBusy = false;
        QuietLocalPage = false;
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus)
            return Fail(RenderError::LoadFailed, QStringLiteral("无法载入 %1: %2")
                                                      .arg(Current->Request.Url.toDisplayString(), info.errorString()));
        Probe();
    });
    QObject::connect(Page, &QWebEnginePage::renderProcessTerminated, owner, [this] {
        PageBusy = false;
        QuietLocalPage = false;
        // Ended here: the request it served has failed already; the next one waited for this.
        if (std::exchange(Ending, false)) {
            if (!Current)
                StartNext();
            return;
        }
        if (Current)
            Fail(RenderError::RendererEnded, QStringLiteral("引擎的渲染进程已结束"));
    });
}

PictureRenderer::RenderEngine::~RenderEngine()
{
    Waiting.clear();
    Current.reset();
    // The page goes before its profile may be released.
    delete Page;
    delete View;
}

void PictureRenderer::RenderEngine::Render(const RenderRequest& request, const RenderDone& done)
{
    Waiting.push_back({request, done});
    if (!Current)
        StartNext();
}

void PictureRenderer::RenderEngine::Cancel()
{
    std::deque<RenderJob> dropped;
    dropped.swap(Waiting);
    if (Current)
        Fail(RenderError::Cancelled, QStringLiteral("已取消"));
    for (const RenderJob& job : dropped) {
        RenderResult result;
        result.Error = RenderError::Cancelled;
        result.Message = QStringLiteral("已取消");
        job.Done(result);
    }
}

void PictureRenderer::RenderEngine::StartNext()
{
    // A load sent to a renderer being ended is lost: it waits for the end.
    if (Waiting.empty() || Ending)
        return;
    Current = std::move(Waiting.front());
    Waiting.pop_front();
    ++Serial;
    Target = QSize();
    Loading = false;
    Probing = false;
    const RenderRequest& request = Current->Request;
    if (request.TimeoutMs > 0)
        Deadline.start(request.TimeoutMs);
    if (request.Scale > 0 && (request.Width > 0 || request.Height > 0))
        return Fail(RenderError::NotDrawable, QStringLiteral("缩放比例不能与宽度或高度同时给出"));
    if (QuietLocalPage && request.Url.isLocalFile())
        return ReadInPlace();
    Load();
}

void PictureRenderer::RenderEngine::Load()
{
    const RenderRequest& request = Current->Request;
    Probing = false;
    QWebEngineHttpRequest http(request.Url);
    if (request.Referrer.isValid())
        http.setHeader("Referer", request.Referrer.toEncoded());
    PageBusy = true;
    Page->load(http);
}

void PictureRenderer::RenderEngine::ReadInPlace()
{
    const quint64 serial = Serial;
    PageBusy = true;
    Probing = true;
    const QString address = ScriptString(Current->Request.Url.toString(QUrl::FullyEncoded));
    Page->RunAsync(Prelude(), QString::fromLatin1(ReadFunction).arg(address), [this, serial](const QVariantMap& read) {
        PageBusy = false;
        if (!Live(serial))
            return;
        if (read.value(QStringLiteral("load")).toBool())
            return Load();
        Draw(read);
    });
}

void PictureRenderer::RenderEngine::Probe()
{
    const quint64 serial = Serial;
    PageBusy = true;
    Probing = true;
    Page->RunAsync(Prelude(), QString::fromLatin1(ProbeFunction), [this, serial](const QVariantMap& probe) {
        PageBusy = false;
        if (Live(serial))
            Draw(probe);
    });
}

void PictureRenderer::RenderEngine::Draw(const QVariantMap& probe)
{
    // No answer: the renderer ended while it read or probed (a crash, or ended for its memory).
    if (probe.isEmpty())
        return Fail(RenderError::RendererEnded, QStringLiteral("文档已被替换或渲染进程已结束"));
    QuietLocalPage = probe.value(QStringLiteral("quiet")).toBool() && Page->url().isLocalFile();
    const QString kind = probe.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("broken"))
        return Fail(RenderError::NotDrawable, QStringLiteral("文档有错误, 无法绘制"));
    if (kind != QLatin1String("svg") && kind != QLatin1String("image"))
        return Fail(RenderError::NotDrawable, QStringLiteral("不是引擎能绘制的图片或 SVG 文档"));
    const RenderRequest& request = Current->Request;
    const QSizeF intrinsic(probe.value(QStringLiteral("width")).toDouble(), probe.value(QStringLiteral("height")).toDouble());
    const QSize size = RenderTargetSize(intrinsic, request.Width, request.Height, request.Scale);
    if (size.isEmpty())
        return Fail(RenderError::NotDrawable, QStringLiteral("图片没有可绘制的尺寸"));
    if (!FitsCanvas(size))
        return Fail(RenderError::TooLarge, TooLargeMessage(size));
    Target = size;

    const QString background = CssColour(request.Background);
    const quint64 serial = Serial;
    const auto take = [this, serial](const QVariantMap& result) {
        PageBusy = false;
        if (Live(serial))
            TakePng(result);
    };
    PageBusy = true;
    if (kind == QLatin1String("image")) {
        const bool natural = size == intrinsic.toSize() && background.isEmpty();
        Page->RunAsync(Prelude(), QString::fromLatin1(RasterFunction)
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(background)
                                      .arg(natural ? QStringLiteral("true") : QStringLiteral("false")),
                       take);
        return;
    }
    if (probe.value(QStringLiteral("contained")).toBool()) {
        Page->RunAsync(Prelude(), QString::fromLatin1(ContainedSvgFunction).arg(size.width()).arg(size.height()).arg(background),
                       take);
        return;
    }
    // Shown in a view, the engine gives no frame beyond this size (measured: 8192 x 8192 in
    // 10 s, 12000 x 12000 never): refused before anything is drawn.
    if (size.width() > LiveMaxSide || size.height() > LiveMaxSide)
        return Fail(RenderError::TooLarge, QStringLiteral("图片太大: %1 × %2 像素; 使用其他文件的文档每边最多 %3 像素")
                                                .arg(size.width())
                                                .arg(size.height())
                                                .arg(LiveMaxSide));
    const QVariantList rgba = probe.value(QStringLiteral("background")).toList();
    const QColor rootBackground = rgba.size() == 4
        ? QColor(rgba[0].toInt(), rgba[1].toInt(), rgba[2].toInt(), rgba[3].toInt()) : QColor(Qt::transparent);
    DrawLive(size, intrinsic, rootBackground);
}

void PictureRenderer::RenderEngine::DrawLive(const QSize& size, const QSizeF& intrinsic, const QColor& rootBackground)
{
    // One CSS pixel for one pixel of the picture, also on a scaled screen; the row below the
    // document is the canary of GrabWhenShown.
    const qreal ratio = View->devicePixelRatioF();
    View->setZoomFactor(1 / ratio);
    View->resize(int(std::ceil(size.width() / ratio)), int(std::ceil((size.height() + 1) / ratio)));
    const quint64 serial = Serial;
    const QColor requested = Current->Request.Background;
    // Over an opaque background of the request, and with no background of the document's own
    // to put between them, one grab is the picture.
    const bool oneGrab = requested.isValid() && requested.alpha() == 255 && rootBackground.alpha() == 0;
    // The first background goes with the sizing, in one script: a round trip less.
    const QString prepare = QString::fromLatin1(PrepareLiveFunction)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(intrinsic.width())
                                .arg(intrinsic.height());
    if (oneGrab) {
        GrabWhenShown(requested, QColor(255, 0, 255), [this](const QImage& picture) { FinishWithImage(picture, Qt::transparent); },
                      prepare);
        return;
    }
    GrabWhenShown(Qt::black, QColor(255, 0, 255), [this, serial, rootBackground](const QImage& overBlack) {
        GrabWhenShown(Qt::white, QColor(0, 255, 0), [this, serial, overBlack, rootBackground](const QImage& overWhite) {
            if (Live(serial))
                FinishWithImage(FromGrabs(overBlack, overWhite), rootBackground);
        });
    }, prepare);
}

void PictureRenderer::RenderEngine::GrabWhenShown(const QColor& background, const QColor& canary,
                                             const std::function<void(const QImage&)>& grabbed, const QString& prepare)
{
    const quint64 serial = Serial;
    const QString show = QString::fromLatin1(ShowLiveFunction).arg(background.name(QColor::HexRgb), canary.name(QColor::HexRgb));
    PageBusy = true;
    Page->RunAsync(QString(), prepare.isEmpty() ? show : QString::fromLatin1(PreparedFunction).arg(prepare, show),
                   [this, serial, canary, grabbed](const QVariantMap& ready) {
                       PageBusy = false;
                       if (!Live(serial))
                           return;
                       if (!ready.value(QStringLiteral("ready")).toBool())
                           return Fail(RenderError::NotDrawable, QStringLiteral("文档无法按这个尺寸显示"));
                       GrabCanary(canary, grabbed);
                   });
}

void PictureRenderer::RenderEngine::GrabCanary(const QColor& canary, const std::function<void(const QImage&)>& grabbed)
{
    Grabbing = true;
    const QImage frame = View->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Grabbing = false;
    const int bottom = Target.height();
    if (frame.height() > bottom && frame.width() >= Target.width() && IsNearColour(frame.pixel(0, bottom), canary)) {
        grabbed(frame.copy(0, 0, Target.width(), Target.height()));
        return;
    }
    const quint64 serial = Serial;
    AfterNextFrame([this, serial, canary, grabbed] {
        if (Live(serial))
            GrabCanary(canary, grabbed);
    });
}

void PictureRenderer::RenderEngine::AfterNextFrame(const std::function<void()>& next)
{
    // The view's scene is made anew with each renderer process: followed as it changes.
    auto* source = qobject_cast<QQuickWidget*>(View->focusProxy());
    if (source != FrameSource) {
        QObject::disconnect(FrameDrawn);
        FrameSource = source;
        if (source)
            FrameDrawn = QObject::connect(source->quickWindow(), &QQuickWindow::afterRendering, Owner, [this] {
                // Emitted while the scene renders: the grab comes after it.
                if (!Grabbing && OnFrame)
                    QTimer::singleShot(0, Owner, [this] {
                        FrameWait.stop();
                        if (const auto next = std::exchange(OnFrame, nullptr))
                            next();
                    });
            }, Qt::DirectConnection);
    }
    OnFrame = next;
    // Should a frame go unnoticed (another kind of view), a look now and then; the request's
    // deadline bounds the wait.
    FrameWait.start(source ? 100 : 10);
}

void PictureRenderer::RenderEngine::FinishWithImage(QImage picture, const QColor& rootBackground)
{
    const QColor requested = Current->Request.Background;
    if (picture.isNull())
        return Fail(RenderError::NoMemory, QStringLiteral("内存不足, 无法保存这个大小的图片"));
    {
        // The document's background, then the request's, under the picture.
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        if (rootBackground.alpha() > 0)
            painter.fillRect(picture.rect(), rootBackground);
        if (requested.isValid() && requested.alpha() > 0)
            painter.fillRect(picture.rect(), requested);
    }
    // Encoding a large picture takes long: off the event loop's thread.
    const quint64 serial = Serial;
    auto* watcher = new QFutureWatcher<QByteArray>(Owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, Owner, [this, watcher, serial] {
        watcher->deleteLater();
        if (!Live(serial))
            return;
        QVariantMap result;
        result.insert(QStringLiteral("png"), watcher->result());
        TakePng(result);
    });
    watcher->setFuture(QtConcurrent::run([picture] { return EncodePng(picture.convertToFormat(QImage::Format_ARGB32)); }));
}

void PictureRenderer::RenderEngine::TakePng(const QVariantMap& result)
{
    if (result.isEmpty())
        return Fail(RenderError::RendererEnded, QStringLiteral("文档已被替换或渲染进程已结束"));
    if (result.contains(QStringLiteral("undrawable")) || result.contains(QStringLiteral("error")))
        return Fail(RenderError::NotDrawable, QStringLiteral("引擎无法绘制这个图片"));
    const QByteArray png = result.value(QStringLiteral("png")).toByteArray();
    if (result.contains(QStringLiteral("tooLarge")) || png.isEmpty())
        return Fail(RenderError::NoMemory, QStringLiteral("内存不足, 引擎无法绘制 %1 × %2 像素的图片")
                                                .arg(Target.width())
                                                .arg(Target.height()));
    RenderResult done;
    done.Png = png;
    done.Size = Target;
    done.Delivered = result.value(QStringLiteral("delivered")).toBool();
    Finish(done);
}

void PictureRenderer::RenderEngine::Fail(RenderError error, const QString& message)
{
    RenderResult result;
    result.Error = error;
    result.Message = message;
    if (error != RenderError::RendererEnded)
        StopPage();
    Finish(result);
}

void PictureRenderer::RenderEngine::StopPage()
{
    if (!PageBusy)
        return;
    // A load can be stopped; a script that draws cannot: its renderer is ended, and the
    // engine starts a new one with the next load.
    Page->triggerAction(QWebEnginePage::Stop);
    Ending = EndRenderProcess(Page->renderProcessPid());
    QuietLocalPage = false;
    PageBusy = false;
}

void PictureRenderer::RenderEngine::Finish(const RenderResult& result)
{
    Deadline.stop();
    const RenderDone done = Current->Done;
    Current.reset();
    ++Serial;
    Target = QSize();
    Probing = false;
    OnFrame = nullptr;
    FrameWait.stop();
    View->resize(1, 1);
    done(result);
    // The next request after this event: `done` may have deleted the renderer, and the
    // timer with it.
    QTimer::singleShot(0, Owner, [this] {
        if (!Current)
            StartNext();
    });
}

namespace {

// Chromium's sandbox cannot start as root; for every other user it stays on. Read when the
// engine starts, on its first page.
QWebEngineProfile* SandboxedProfile(QWebEngineProfile* profile)
{
#ifndef Q_OS_WIN
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    return profile;
}

} // namespace

PictureRenderer::PictureRenderer(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent)
    , Engine(std::make_unique<RenderEngine>(this, SandboxedProfile(profile)))
{
}

PictureRenderer::~PictureRenderer() = default;

void PictureRenderer::Render(const RenderRequest& request, const RenderDone& done)
{
    Engine->Render(request, done);
}

void PictureRenderer::Cancel()
{
    Engine->Cancel();
}

bool PictureRenderer::Busy() const
{
    return Engine->Busy();
}

qint64 PictureRenderer::RenderProcessPid() const
{
    return Engine->Pid();
}
