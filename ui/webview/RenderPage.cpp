#include "RenderPage.h"

#include "PictureRenderer.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QJsonDocument>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QWebEngineScript>
#include <QWebEngineView>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

#include <utility>

namespace {

constexpr quint32 OwnWorld = QWebEngineScript::ApplicationWorld;

// The text a script logs once its result is ready, followed by a key of the page's own and
// the script's id. The engine offers no other push from a script to the program but a web
// channel. The page's scripts never see the key (ours run in a world of their own), so lines
// of theirs that look alike are only theirs; a page that floods the console may delay ours,
// so the results are also asked for now and then.
const char* const DoneMessage = "quorvia-script-done:";
constexpr int AskEveryMs = 100;

// The longest address in a box's title, and how much of it comes before the elision.
constexpr qsizetype TitleAddressLength = 60;
constexpr qsizetype TitleAddressStart = 36;

// The check box of the document's boxes.
const char* const SilenceText = "不再显示此网页的对话框";
// The engine's question before it leaves a page that asks to stay.
const char* const LeaveText = "Are you sure you want to leave this page? Changes that you made may not be saved.";

// (id, prefix, told, run): runs the function with its finish. A result of plain data comes in
// the logged line itself, after the id; one with bytes (an ArrayBuffer) waits to be taken. Both
// wait in window.quorviaResults for the poll, until a later script is told (`told`, ids) that
// the line has brought them.
const char* const RunScript = R"js(
(function (id, prefix, told, run) {
    const results = window.quorviaResults || (window.quorviaResults = {});
    for (const done of told)
        delete results[done];
    results[id] = null;
    let finished = false;
    const finish = (result) => {
        if (finished)
            return;
        finished = true;
        results[id] = result;
        const bytes = result !== null && typeof result === 'object' && Object.values(result).some((value) => value instanceof ArrayBuffer);
        console.debug(prefix + id + (bytes ? '' : ':' + JSON.stringify(result)));
    };
    try {
        run(finish);
    } catch (e) {
        finish({ error: String(e) });
    }
    return true;
})(%1, '%2', [%3], %4)
)js";

// (id): the result once there, taken out of the page; { pending } while it is not (also when
// the page's own line that looks like ours came before the script even started).
const char* const TakeScript = R"js(
(function (id) {
    const results = window.quorviaResults;
    if (!results || !(id in results) || results[id] === null)
        return { pending: true };
    const result = results[id];
    delete results[id];
    return result;
})(%1)
)js";

} // namespace

const char* const RenderScriptFunctions = R"js(
function memoryCanvas(width, height) {
    // In an SVG document createElement makes no canvas; the XHTML namespace does. A canvas
    // read back is drawn in memory: a GPU one costs the compile of its shaders on first use.
    const canvas = document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas.getContext('2d', { willReadFrequently: true });
}
function intrinsicSize(root) {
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
    // What the engine gives a picture without a size of its own.
    return { width: width || 300, height: height || 150 };
}
function drawPicture(source, width, height, background, finish) {
    const paint = (image) => {
        try {
            const context = memoryCanvas(width, height);
            if (background !== '') {
                context.fillStyle = background;
                context.fillRect(0, 0, width, height);
            }
            context.imageSmoothingQuality = 'high';
            context.drawImage(image, 0, 0, width, height);
            encode(context, finish);
        } catch (e) {
            finish({ tooLarge: true });
        }
    };
    if (typeof source !== 'string')
        return paint(source);
    const image = new Image();
    image.onload = () => paint(image);
    image.onerror = () => finish({ undrawable: true });
    image.src = source;
}
function reachesOutside(document) {
    // A processing instruction (a style sheet), an address that is neither a fragment nor
    // data, url() in styles, @import: what an SVG drawn as an image would not load.
    const local = (value) => /^\s*(#|data:|$)/i.test(value);
    const outsideUrl = /url\(\s*['"]?(?!\s*(#|data:))/i;
    for (const node of document.childNodes) {
        if (node.nodeType === Node.PROCESSING_INSTRUCTION_NODE)
            return true;
    }
    for (const element of document.getElementsByTagName('*')) {
        for (const attribute of element.attributes) {
            const name = attribute.localName;
            if ((name === 'href' || name === 'src' || name === 'srcset' || name === 'data') && !local(attribute.value))
                return true;
            if (outsideUrl.test(attribute.value))
                return true;
        }
        if (element.localName === 'style' && (/@import/i.test(element.textContent) || outsideUrl.test(element.textContent)))
            return true;
    }
    return false;
}
function drawDocument(root, width, height, background, finish) {
    // The live document as it is now, serialised; without a viewBox of its own it is given
    // one of its intrinsic size, so that it scales as an <img> of it would.
    const size = intrinsicSize(root);
    const clone = root.cloneNode(true);
    if (!clone.hasAttribute('viewBox'))
        clone.setAttribute('viewBox', '0 0 ' + size.width + ' ' + size.height);
    clone.setAttribute('width', width);
    clone.setAttribute('height', height);
    const text = new XMLSerializer().serializeToString(clone);
    // A data address is read in the renderer itself; a Blob address asks the engine's main
    // process for the bytes first.
    drawPicture('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text), width, height, background, finish);
}
function encode(context, finish) {
    // No text detour: the PNG's bytes go to the program as they are.
    context.canvas.toBlob((blob) => {
        if (blob === null || blob.type !== 'image/png')
            return finish({ tooLarge: true });
        blob.arrayBuffer().then((bytes) => finish({ png: bytes }), () => finish({ tooLarge: true }));
    }, 'image/png');
}
)js";

RenderPage::RenderPage(QWebEngineProfile* profile, QObject* parent, bool unseen)
    : QWebEnginePage(profile, parent)
    , Unseen(unseen)
    , Self(std::make_shared<RenderPage*>(this))
    , DonePrefix(QLatin1String(DoneMessage) + QString::number(QRandomGenerator::system()->generate64(), 36) + QLatin1Char(':'))
{
    connect(this, &QWebEnginePage::loadStarted, this, &RenderPage::AbandonScripts);
    Ask.setInterval(AskEveryMs);
    connect(&Ask, &QTimer::timeout, this, [this] {
        const QList<int> ids = Running.keys();
        for (int id : ids)
            Take(id);
    });
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &RenderPage::AbandonScripts);
}

RenderPage::~RenderPage()
{
    // The engine's page answers the scripts it still runs as it goes, after this part of the
    // object is gone: the answers find no page.
    *Self = nullptr;
}

void RenderPage::RunAsync(const QString& prelude, const QString& function, const ScriptDone& done)
{
    const int id = ++LastId;
    Running.insert(id, done);
    Ask.start();
    QStringList told;
    for (int done : std::exchange(Told, {}))
        told.append(QString::number(done));
    const QString script = prelude + QString::fromLatin1(RunScript).arg(id).arg(DonePrefix, told.join(u','), function);
    runJavaScript(script, OwnWorld, [self = Self, id](const QVariant& started) {
        // No answer at all: the document went, or the script did not even parse.
        if (*self && !started.toBool())
            (*self)->Finish(id, {});
    });
}

void RenderPage::AbandonScripts()
{
    const QList<int> ids = Running.keys();
    for (int id : ids)
        Finish(id, {});
}

void RenderPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                           int lineNumber, const QString& sourceId)
{
    if (message.startsWith(DonePrefix)) {
        const qsizetype colon = message.indexOf(u':', DonePrefix.size());
        bool ok = false;
        const int id = message.mid(DonePrefix.size(), colon < 0 ? -1 : colon - DonePrefix.size()).toInt(&ok);
        if (!ok)
            return;
        if (colon < 0)
            return Take(id);
        // The result came with the line: a round trip to the page less.
        const QVariantMap result = QJsonDocument::fromJson(message.mid(colon + 1).toUtf8()).toVariant().toMap();
        if (Running.contains(id)) {
            Told.append(id);
            Finish(id, result.isEmpty() ? QVariantMap{{QStringLiteral("error"), QStringLiteral("unreadable result")}} : result);
        }
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceId);
}

// The engine's own boxes have English titles; these say in Chinese which page asks. A long
// address (a data address holds its whole document) shows its start and its end: whole, it made
// the box as wide as the screen.
QString RenderPage::DialogTitle(const char* what) const
{
    QString address = url().toString();
    if (address.size() > TitleAddressLength)
        address = address.left(TitleAddressStart) + QStringLiteral("…")
                + address.right(TitleAddressLength - TitleAddressStart - 1);
    return QStringLiteral("%1 - %2").arg(QString::fromUtf8(what), address);
}

void RenderPage::AllowDialogs()
{
    Silenced = false;
}

int RenderPage::ExecBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    box.setCheckBox(new QCheckBox(QString::fromUtf8(SilenceText), &box));
    const int answer = box.exec();
    Silenced = box.checkBox()->isChecked();
    return answer;
}

void RenderPage::javaScriptAlert(const QUrl&, const QString& message)
{
    if (Unseen || Silenced)
        return;
    QMessageBox box(QMessageBox::Information, DialogTitle("网页消息"), message, QMessageBox::Ok, QWebEngineView::forPage(this));
    ExecBox(box);
}

bool RenderPage::javaScriptConfirm(const QUrl&, const QString& message)
{
    // The engine asks whether to leave a page that wants to stay through this box too; that
    // box comes of the user's own step (a link, reload), never in a loop: it is always asked.
    const bool leaving = message == QCoreApplication::translate("QWebEnginePage", LeaveText);
    if (Unseen || (Silenced && !leaving))
        return false;
    QMessageBox box(QMessageBox::Question, DialogTitle("网页询问"), message, QMessageBox::Ok | QMessageBox::Cancel,
                    QWebEngineView::forPage(this));
    return ExecBox(box) == QMessageBox::Ok;
}

bool RenderPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue, QString* result)
{
    if (Unseen || Silenced)
        return false;
    QInputDialog dialog(QWebEngineView::forPage(this));
    dialog.setWindowTitle(DialogTitle("网页请求输入"));
    dialog.setLabelText(message);
    dialog.setTextValue(defaultValue);
    // Measuring the dialog lays it out: the check box goes above its buttons.
    dialog.sizeHint();
    auto* silence = new QCheckBox(QString::fromUtf8(SilenceText), &dialog);
    static_cast<QBoxLayout*>(dialog.layout())->insertWidget(dialog.layout()->count() - 1, silence);
    const bool ok = dialog.exec() == QDialog::Accepted;
    Silenced = silence->isChecked();
    if (ok)
        *result = dialog.textValue();
    return ok;
}

void RenderPage::Take(int id)
{
    if (!Running.contains(id))
        return;
    runJavaScript(QString::fromLatin1(TakeScript).arg(id), OwnWorld, [self = Self, id](const QVariant& answer) {
        const QVariantMap result = answer.toMap();
        if (!*self || result.contains(QStringLiteral("pending")))
            return;
        (*self)->Finish(id, result);
    });
}

void RenderPage::Finish(int id, const QVariantMap& result)
{
    const ScriptDone done = Running.take(id);
    if (Running.isEmpty())
        Ask.stop();
    if (done)
        done(result);
}

QString CssColour(const QColor& colour)
{
    if (!colour.isValid() || colour.alpha() == 0)
        return {};
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF());
}

bool FitsCanvas(const QSize& size)
{
    return qint64(size.width()) * size.height() <= PictureRenderer::MaxPixels && size.width() <= PictureRenderer::MaxSide
        && size.height() <= PictureRenderer::MaxSide;
}

QString TooLargeMessage(const QSize& size)
{
    return QStringLiteral("图片太大: %1 × %2 像素, 超过引擎的上限 %3 像素 (每边最多 %4 像素)")
        .arg(size.width())
        .arg(size.height())
        .arg(PictureRenderer::MaxPixels)
        .arg(PictureRenderer::MaxSide);
}

bool EndRenderProcess(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool ended = TerminateProcess(process, 1);
    CloseHandle(process);
    return ended;
#else
    return ::kill(pid_t(pid), SIGKILL) == 0;
#endif
}
