#pragma once
// Draws a document or a picture, as the browser engine shows it, into PNG bytes.
//
// Used by the window's save commands (through the web view plugin) and by programs without a
// window: it needs a QApplication, and runs under any platform Qt offers, "offscreen" included
// (no X server). Everything happens on the thread of the application's event loop; Render()
// returns at once and `done` is called later, once per request, also on failure.
//
// What is drawn, by the kind of address:
// - An SVG document (file:, http:, https:, data:): the document as the engine shows it, with
//   every resource it uses (images, style sheets, <?xml-stylesheet?>, @import, fonts, <use> of
//   other files, feImage), drawn anew at the target size (sharp edges and text). Transparency
//   is kept.
// - A raster picture (PNG, JPEG, GIF, WebP...): at its natural size with no background, a PNG
//   comes back byte for byte as it was delivered and anything else is encoded as PNG; at
//   another size it is resampled smoothly.
// - Anything else (an HTML page) is refused as not drawable.
// Every byte comes through the engine: its cache, its cookies, and the referrer given.
//
// Sizes, as the engine sizes an <img>: the intrinsic size is the document's width and height,
// else its viewBox, else 300 x 150; a picture's is its pixel size. With only a width or only a
// height, the other follows the aspect ratio; with both, the picture is fitted into that box
// (an SVG keeps its aspect ratio inside it, a raster picture is stretched); a scale multiplies
// the intrinsic size. The result has at most MaxPixels pixels and sides of at most MaxSide;
// a document that uses other files is shown to be drawn, and has sides of at most 8192.
//
// As root, where Chromium's sandbox cannot start, the first renderer turns it off
// (QTWEBENGINE_DISABLE_SANDBOX) unless the environment says otherwise.
//
// One renderer has one engine page with its own renderer process where the engine can give it
// one; it draws one request at a time (a request made while one runs waits its turn). Several
// renderers draw in parallel.
#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWebEngineProfile;

enum class RenderError {
    None,
    LoadFailed,    // the address could not be loaded (the message has the engine's reason)
    NotDrawable,   // not a picture or SVG document the engine can draw, or not well-formed
    TooLarge,      // the target size exceeds MaxPixels or MaxSide (the message gives the limit)
    RendererEnded, // the engine's renderer process ended (crashed or was killed)
    Timeout,       // not done within the request's time
    Cancelled,     // Cancel() was called
    NoMemory,      // the picture could not be held in memory
};

struct RenderRequest {
    QUrl Url;
    // 0 for none; Scale > 0 excludes Width and Height.
    int Width = 0;
    int Height = 0;
    double Scale = 0;
    // Drawn behind the picture; transparent keeps the picture's transparency.
    QColor Background = Qt::transparent;
    // Sent as the request's referrer, as the page showing the picture would.
    QUrl Referrer;
    // Time for the whole request, loading included; 0 for no limit.
    int TimeoutMs = 30000;
};

struct RenderResult {
    RenderError Error = RenderError::None;
    // Chinese, with the reason; empty on success.
    QString Message;
    QByteArray Png;
    QSize Size; // of the PNG
    // The picture's own bytes were a PNG and came back unchanged.
    bool Delivered = false;
};

using RenderDone = std::function<void(const RenderResult& result)>;

// The pixel size of a picture of `intrinsic` size drawn at the requested size; empty when the
// request asks for nothing sensible (a negative size). Not limited to MaxPixels.
QSize RenderTargetSize(const QSizeF& intrinsic, int width, int height, double scale);

class PictureRenderer : public QObject {
    Q_OBJECT
public:
    // The engine's canvas holds at most this many pixels, each side at most MaxSide.
    static constexpr qint64 MaxPixels = 268435456;
    static constexpr int MaxSide = 32767;

    // Pages of `profile` (the default profile when null) share its cache and cookies.
    explicit PictureRenderer(QWebEngineProfile* profile = nullptr, QObject* parent = nullptr);
    ~PictureRenderer() override;

    void Render(const RenderRequest& request, const RenderDone& done);
    // Ends the running request with Cancelled and drops the waiting ones (each told so).
    void Cancel();
    // Whether a request runs or waits.
    bool Busy() const;
    // The process id of the engine's renderer for this renderer's page, 0 when none runs; a
    // caller may watch its memory and end it (the request then fails with RendererEnded).
    qint64 RenderProcessPid() const;

private:
    class RenderEngine;
    std::unique_ptr<RenderEngine> Engine;
};
