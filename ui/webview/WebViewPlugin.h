#pragma once
// The interface between the window and the web view plugin. The plugin links Qt WebEngine;
// the program does not, so that starting it does not pay for the engine.
#include <QPoint>
#include <QtPlugin>
#include <functional>

class QByteArray;
class QUrl;
class QWidget;

enum class TPictureError {
    None,
    RenderFailed,   // the engine could not draw the document onto a canvas
    BadEmbeddedPng, // the picture's data address holds no valid Base64
};

using TPictureDone = std::function<void(const QByteArray& png, TPictureError error)>;

// The save command, for the picture at `pos` (view coordinates) whose address is `pictureUrl`:
// empty for a whole SVG document, "data:" for a data address.
using TSaveCommand = std::function<void(const QPoint& pos, const QUrl& pictureUrl)>;

// One engine view; the object is the view widget itself, deleted with its parent.
class TWebViewPane {
public:
    virtual ~TWebViewPane() = default;
    virtual QWidget* Widget() = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual QUrl Url() const = 0;
    // The picture at `pos` (view coordinates) as PNG bytes, delivered to `done` later.
    virtual void PictureAsPng(const QPoint& pos, const TPictureDone& done) = 0;
};

class TWebViewPlugin {
public:
    virtual ~TWebViewPlugin() = default;
    // `saveCommand` runs when the user picks the save command of the view's menu.
    virtual TWebViewPane* CreatePane(QWidget* parent, const TSaveCommand& saveCommand) = 0;
};

#define TWebViewPlugin_iid "org.quorvia.WebViewPlugin/1.1"
Q_DECLARE_INTERFACE(TWebViewPlugin, TWebViewPlugin_iid)
