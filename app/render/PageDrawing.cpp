/*
 * Draws the loaded SVG document by running scripts in the page and collecting their result in two
 * steps. Draw runs DrawScript, which answers at once with an error or with "pending", since the
 * image loads and is encoded later. When the picture is stored, the script logs a message with the
 * drawing's id; javaScriptConsoleMessage catches it and TakeDrawing fetches the picture with a
 * second script. Either path ends in Deliver, which calls the caller's callback. DrawingId ties
 * the steps together: an answer whose id is no longer the current one is dropped.
 */
#include "PageDrawing.h"

#include <QPointer>
#include <QVariantMap>
#include <QWebEngineScript>

namespace {

// Our scripts run in a world of their own: the document's scripts cannot see or change them.
constexpr quint32 OwnWorld = QWebEngineScript::ApplicationWorld;

// The text a drawing script logs once its picture is ready, followed by its id.
const char* const DrawingDoneMessage = "quorvia-drawing-done:";

// The engine's canvas holds at most this many pixels.
constexpr qint64 MaxCanvasPixels = 268435456;

// (width, height, scale, background, id): the document drawn at the size asked for, with the
// document's intrinsic size (its width and height, else its viewBox, else 300 x 150) filling
// what is not given; the result lands in window.quorviaDrawings[id] and is announced on the
// console. Returns { error } at once when there is nothing to draw.
const char* const DrawScript = R"js(
(function (askedWidth, askedHeight, scale, background, id) {
    'use strict';
    const problem = document.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'parsererror')[0];
    if (problem !== undefined) {
        const detail = problem.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'div')[0];
        const text = (detail || problem).textContent.trim().split('\n')[0];
        return { error: 'The document is not well-formed XML: ' + text };
    }
    const root = document.documentElement;
    if (root === null || root.namespaceURI !== 'http://www.w3.org/2000/svg' || root.localName !== 'svg')
        return { error: 'Not an SVG document' };

    const absolute = (length) => length.baseVal.unitType === SVGLength.SVG_LENGTHTYPE_PERCENTAGE ? 0 : length.baseVal.value;
    let width = root.hasAttribute('width') ? absolute(root.width) : 0;
    let height = root.hasAttribute('height') ? absolute(root.height) : 0;
    const box = root.hasAttribute('viewBox') ? root.viewBox.baseVal : null;
    const ratio = box !== null && box.width > 0 && box.height > 0 ? box.width / box.height : 0;
    if (ratio > 0 && width === 0 && height === 0) {
        width = box.width;
        height = box.height;
    } else if (ratio > 0 && width === 0) {
        width = height * ratio;
    } else if (ratio > 0 && height === 0) {
        height = width / ratio;
    }
    width = width || 300;
    height = height || 150;
    const intrinsicWidth = width, intrinsicHeight = height;

    if (scale > 0) {
        width *= scale;
        height *= scale;
    } else if (askedWidth > 0 && askedHeight > 0) {
        width = askedWidth;
        height = askedHeight;
    } else if (askedWidth > 0) {
        height = askedWidth * height / width;
        width = askedWidth;
    } else if (askedHeight > 0) {
        width = askedHeight * width / height;
        height = askedHeight;
    }
    width = Math.max(1, Math.round(width));
    height = Math.max(1, Math.round(height));
    if (width * height > %6)
        return { error: 'Too large: ' + width + ' x ' + height + ' pixels, more than the %6 the engine can draw' };

    const drawings = window.quorviaDrawings || (window.quorviaDrawings = {});
    const finish = (result) => {
        result.width = width;
        result.height = height;
        drawings[id] = result;
        console.debug('%5' + id);
    };
    const clone = root.cloneNode(true);
    // Without a viewBox of its own, the document is scaled to the size as an <img> scales it.
    if (ratio === 0)
        clone.setAttribute('viewBox', '0 0 ' + intrinsicWidth + ' ' + intrinsicHeight);
    clone.setAttribute('width', width);
    clone.setAttribute('height', height);
    const image = new Image();
    image.onload = () => {
        try {
            const canvas = document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
            canvas.width = width;
            canvas.height = height;
            const context = canvas.getContext('2d', { willReadFrequently: true });
            context.fillStyle = background;
            context.fillRect(0, 0, width, height);
            context.drawImage(image, 0, 0, width, height);
            canvas.toBlob((blob) => {
                if (blob === null)
                    return finish({ error: 'The engine could not encode the picture' });
                blob.arrayBuffer().then((bytes) => finish({ png: bytes }),
                                        () => finish({ error: 'The engine could not encode the picture' }));
            }, 'image/png');
        } catch (e) {
            finish({ error: 'The engine could not draw the document: ' + e.message });
        }
    };
    image.onerror = () => finish({ error: 'The engine could not draw the document' });
    image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(new XMLSerializer().serializeToString(clone));
    return { pending: true };
})(%1, %2, %3, %7, %4)
)js";

// Hands over the drawing stored under the id and deletes it, so that the page does not keep the
// PNG bytes as well. With nothing stored it answers "pending", which TakeDrawing takes as no
// result.
const char* const TakeScript = R"js(
(function (id) {
    const drawings = window.quorviaDrawings;
    if (!drawings || !drawings[id])
        return { pending: true };
    const result = drawings[id];
    delete drawings[id];
    return result;
})(%1)
)js";

// A text as a script's string literal.
QString ScriptString(const QString& text)
{
    QString quoted = QStringLiteral("'");
    for (const QChar c : text) {
        // Unescaped, either character would change where the literal ends.
        if (c == u'\\' || c == u'\'')
            quoted += u'\\';
        if (c.unicode() < 0x20 || c == QChar(0x2028) || c == QChar(0x2029))
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + u'\'';
}

// Keys missing from the answer read as empty or 0: an error returned at once by DrawScript carries
// no size. A script that failed gives an empty map, with neither picture nor error, and gets the
// general message below. A result therefore has a picture or an error text.
TDrawResult ResultFrom(const QVariantMap& answer)
{
    TDrawResult result;
    result.Png = answer.value(QStringLiteral("png")).toByteArray();
    result.Width = answer.value(QStringLiteral("width")).toInt();
    result.Height = answer.value(QStringLiteral("height")).toInt();
    result.Error = answer.value(QStringLiteral("error")).toString();
    if (result.Png.isEmpty() && result.Error.isEmpty())
        result.Error = QStringLiteral("The engine could not draw the document");
    return result;
}

} // namespace

TDrawingPage::TDrawingPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
}

// Starting a drawing replaces DrawingId and Done, so a drawing still under way is dropped and its
// callback is not called.
void TDrawingPage::Draw(const TDrawRequest& request, const TDrawDone& done)
{
    // Shared by the pages, and counted from 1 because a DrawingId of 0 means that no drawing is
    // under way.
    static int lastId = 0;
    const int id = ++lastId;
    DrawingId = id;
    Done = done;
    const QColor& colour = request.Background;
    // The canvas takes its fill as CSS text, with channels from 0 to 255 but alpha from 0 to 1:
    // the default background becomes "rgba(0, 0, 0, 0)".
    const QString background = QStringLiteral("rgba(%1, %2, %3, %4)")
                                   .arg(colour.red())
                                   .arg(colour.green())
                                   .arg(colour.blue())
                                   .arg(colour.alphaF(), 0, 'g', 9);
    // Each arg fills every place of the lowest marker left, so this order must follow the numbers
    // in DrawScript: %6, the pixel limit, stands there twice and is filled by one call. Seventeen
    // digits carry the scale over without loss.
    const QString script = QString::fromLatin1(DrawScript)
                               .arg(request.Width)
                               .arg(request.Height)
                               .arg(request.Scale, 0, 'g', 17)
                               .arg(id)
                               .arg(QLatin1String(DrawingDoneMessage))
                               .arg(MaxCanvasPixels)
                               .arg(ScriptString(background)); // last: the user's text is replaced by no later arg
    // The answer comes later, when the page may be gone or busy with another drawing; both are
    // checked before the page is used.
    QPointer<TDrawingPage> self = this;
    runJavaScript(script, OwnWorld, [self, id](const QVariant& answer) {
        if (!self || self->DrawingId != id)
            return;
        const QVariantMap map = answer.toMap();
        // Without "pending" the answer is final: an error found before drawing, or nothing at all
        // from a script that failed. Otherwise the console message carries the drawing on.
        if (!map.contains(QStringLiteral("pending")))
            self->Deliver(ResultFrom(map));
    });
}

// The script in the page is not stopped. Its later answers and its message no longer match
// DrawingId and are ignored.
void TDrawingPage::Cancel()
{
    DrawingId = 0;
    Done = nullptr;
}

void TDrawingPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                            int lineNumber, const QString& sourceId)
{
    const QLatin1String prefix(DrawingDoneMessage);
    if (message.startsWith(prefix)) {
        bool ok = false;
        const int id = message.mid(prefix.size()).toInt(&ok);
        // The message is only a signal; the picture itself is read from OwnWorld. A message with
        // another id belongs to a drawing since cancelled or replaced, and is swallowed without a
        // fetch.
        if (ok && id == DrawingId)
            TakeDrawing(id);
        return;
    }
    // The documents' own messages are not the tool's output.
    Q_UNUSED(level);
    Q_UNUSED(lineNumber);
    Q_UNUSED(sourceId);
}

// A console message carries only text, so the bytes need a script of their own, whose return value
// brings them here. The drawing may be cancelled during this wait too, hence the same checks as in
// Draw.
void TDrawingPage::TakeDrawing(int id)
{
    QPointer<TDrawingPage> self = this;
    runJavaScript(QString::fromLatin1(TakeScript).arg(id), OwnWorld, [self, id](const QVariant& answer) {
        if (!self || self->DrawingId != id)
            return;
        const QVariantMap map = answer.toMap();
        if (!map.contains(QStringLiteral("pending")))
            self->Deliver(ResultFrom(map));
    });
}

void TDrawingPage::Deliver(const TDrawResult& result)
{
    // Copied and cleared before the call, because the callback may start the next Draw on this
    // page: clearing afterwards would wipe out the new drawing's id and callback. No member is
    // touched after the call.
    const TDrawDone done = Done;
    Cancel();
    if (done)
        done(result);
}
