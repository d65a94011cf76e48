#pragma once
// The interface between the window and the web view plugin. The plugin links Qt WebEngine;
// the program does not, so that starting it does not pay for the engine.
#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QtPlugin>
#include <functional>

class QByteArray;
class QWidget;

// The picture at a point of the view, as the menu found it.
struct PictureInfo {
    // Empty for a whole SVG document, "data:" for a data address, else the picture's address.
    QUrl Url;
    QSize Size;          // its natural (intrinsic) size in pixels, rounded
    bool Vector = false; // an SVG document, drawn anew at any size
};

// How to save it: the size in pixels (empty: the natural size) and what lies behind it.
struct PictureRequest {
    QSize Size;
    QColor Background = Qt::transparent;
};

// The PNG bytes, or a Chinese reason for failing (empty when cancelled).
using PictureReady = std::function<void(const QByteArray& png, bool ok, const QString& failure)>;

// The save commands of the view's menu, for the picture at `pos` (view coordinates):
// `chooseSize` for the one that asks for a size first.
using SaveHandler = std::function<void(const QPoint& pos, const PictureInfo& picture, bool chooseSize)>;

// One engine view; the object is the view widget itself, deleted with its parent.
class WebViewPane {
public:
    virtual ~WebViewPane() = default;
    virtual QWidget* Widget() = 0;
    // Ends a renderer that does not answer first, so that the address loads at once.
    virtual void Load(const QUrl& url) = 0;
    virtual QUrl Url() const = 0;
    // The picture at `pos` (view coordinates) as PNG bytes, delivered to `done` later, once.
    virtual void PictureAsPng(const QPoint& pos, const PictureRequest& request, const PictureReady& done) = 0;
    // Ends the picture being made; its `done` is told (not ok, no reason).
    virtual void CancelPicture() = 0;
};

class WebViewPlugin {
public:
    virtual ~WebViewPlugin() = default;
    // `saveCommand` runs when the user picks a save command of the view's menu.
    virtual WebViewPane* CreatePane(QWidget* parent, const SaveHandler& saveCommand) = 0;
};

#define WebViewPlugin_iid "org.quorvia.WebViewPlugin/2.0"
Q_DECLARE_INTERFACE(WebViewPlugin, WebViewPlugin_iid)
