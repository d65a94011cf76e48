#include "RenderPage.h"

#include <QPointer>
#include <QWebEngineScript>

namespace {

constexpr quint32 OwnWorld = QWebEngineScript::ApplicationWorld;

// The text a script logs once its result is ready, followed by its id. The engine offers no
// other push from a script to the program but a web channel; a page that logs the same text
// only makes the program ask early and be told the script is still running.
const char* const DoneMessage = "quorvia-script-done:";

// (id, prefix): runs the function with its finish; the result waits in window.quorviaResults.
const char* const RunScript = R"js(
(function (id, prefix, run) {
    const results = window.quorviaResults || (window.quorviaResults = {});
    results[id] = null;
    let finished = false;
    const finish = (result) => {
        if (finished)
            return;
        finished = true;
        results[id] = result;
        console.debug(prefix + id);
    };
    try {
        run(finish);
    } catch (e) {
        finish({ error: String(e) });
    }
    return true;
})(%1, '%2', %3)
)js";

// (id): the result once there, taken out of the page; { pending } while it is not.
const char* const TakeScript = R"js(
(function (id) {
    const results = window.quorviaResults;
    if (!results || !(id in results))
        return { gone: true };
    if (results[id] === null)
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
function encode(context, finish) {
    // No text detour: the PNG's bytes go to the program as they are.
    context.canvas.toBlob((blob) => {
        if (blob === null || blob.type !== 'image/png')
            return finish({ tooLarge: true });
        blob.arrayBuffer().then((bytes) => finish({ png: bytes }), () => finish({ tooLarge: true }));
    }, 'image/png');
}
)js";

TRenderPage::TRenderPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::loadStarted, this, &TRenderPage::AbandonScripts);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &TRenderPage::AbandonScripts);
}

void TRenderPage::RunAsync(const QString& prelude, const QString& function, const TScriptDone& done)
{
    const int id = ++LastId;
    Running.insert(id, done);
    const QString script = prelude + QString::fromLatin1(RunScript).arg(id).arg(QLatin1String(DoneMessage), function);
    QPointer<TRenderPage> self = this;
    runJavaScript(script, OwnWorld, [self, id](const QVariant& started) {
        // No answer at all: the document went, or the script did not even parse.
        if (self && !started.toBool())
            self->Finish(id, {});
    });
}

void TRenderPage::AbandonScripts()
{
    const QList<int> ids = Running.keys();
    for (int id : ids)
        Finish(id, {});
}

void TRenderPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                           int lineNumber, const QString& sourceId)
{
    const QLatin1String prefix(DoneMessage);
    if (message.startsWith(prefix)) {
        bool ok = false;
        const int id = message.mid(prefix.size()).toInt(&ok);
        if (ok)
            Take(id);
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceId);
}

void TRenderPage::Take(int id)
{
    if (!Running.contains(id))
        return;
    QPointer<TRenderPage> self = this;
    runJavaScript(QString::fromLatin1(TakeScript).arg(id), OwnWorld, [self, id](const QVariant& answer) {
        if (!self)
            return;
        const QVariantMap result = answer.toMap();
        if (result.contains(QStringLiteral("pending")))
            return;
        self->Finish(id, result.contains(QStringLiteral("gone")) ? QVariantMap() : result);
    });
}

void TRenderPage::Finish(int id, const QVariantMap& result)
{
    const TScriptDone done = Running.take(id);
    if (done)
        done(result);
}
