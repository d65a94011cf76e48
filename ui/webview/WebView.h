#pragma once
// The engine's view with the save command added to its standard right-click menu.
#include "RenderPage.h"
#include "WebViewPlugin.h"

#include <QHash>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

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
    TSaveCommand SaveCommand;
};

class TWebViewPluginImpl : public QObject, public TWebViewPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TWebViewPlugin_iid)
    Q_INTERFACES(TWebViewPlugin)
public:
    TWebViewPane* CreatePane(QWidget* parent, const TSaveCommand& saveCommand) override;
};
