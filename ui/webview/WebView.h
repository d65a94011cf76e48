#pragma once
// The engine's view with the save command added to its standard right-click menu.
#include "WebViewPlugin.h"

#include <QHash>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

// The view's page: tells when a render script has announced its result on the console.
class TRenderPage : public QWebEnginePage {
public:
    TRenderPage(QObject* parent, const std::function<void(int id)>& renderDone);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;

private:
    std::function<void(int id)> RenderDone;
};

class TWebView : public QWebEngineView, public TWebViewPane {
    Q_OBJECT
public:
    TWebView(QWidget* parent, const TSaveCommand& saveCommand);
    ~TWebView() override;

    QWidget* Widget() override;
    void Load(const QUrl& url) override;
    QUrl Url() const override;
    void PictureAsPng(const QPoint& pos, const TPictureDone& done) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void TakeRender(int id);
    void FinishRender(int id, const QByteArray& png, TPictureError error);
    void FailRenders();

    TSaveCommand SaveCommand;
    int LastRenderId = 0;
    QHash<int, TPictureDone> Renders; // started and not yet delivered, by id
};

class TWebViewPluginImpl : public QObject, public TWebViewPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TWebViewPlugin_iid)
    Q_INTERFACES(TWebViewPlugin)
public:
    TWebViewPane* CreatePane(QWidget* parent, const TSaveCommand& saveCommand) override;
};
