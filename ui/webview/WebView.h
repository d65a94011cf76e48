#pragma once
// The engine's view with the save command added to its standard right-click menu.
#include "RenderPage.h"
#include "WebViewPlugin.h"

#include <QHash>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <optional>

class TPictureRenderer;

class TWebView : public QWebEngineView, public TWebViewPane {
    Q_OBJECT
public:
    TWebView(QWidget* parent, const TSaveCommand& saveCommand);
    ~TWebView() override;

    QWidget* Widget() override;
    void Load(const QUrl& url) override;
    QUrl Url() const override;
    void PictureAsPng(const QPoint& pos, const TPictureRequest& request, const TPictureDone& done) override;
    void CancelPicture() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    static QString Prelude();
    TRenderPage* Page() const;
    void Describe(const QPoint& pos, const TRenderPage::TScriptDone& done);
    void MakePicture(const QPoint& pos, const QVariantMap& picture, const TPictureRequest& request);
    void FinishPicture(const QByteArray& png, const QString& failure);
    void RendererEnded(QWebEnginePage::RenderProcessTerminationStatus status);

    TSaveCommand SaveCommand;
    TPictureRenderer* Renderer = nullptr; // made on the first picture it draws
    TPictureDone PictureDone;             // of the picture being made
    quint64 PictureSerial = 0;            // callbacks of an earlier picture are ignored
    quint64 LoadSerial = 0;
    std::optional<QUrl> PendingUrl; // to load once the renderer has answered or ended
    bool EndingForLoad = false;
};

class TWebViewPluginImpl : public QObject, public TWebViewPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TWebViewPlugin_iid)
    Q_INTERFACES(TWebViewPlugin)
public:
    TWebViewPane* CreatePane(QWidget* parent, const TSaveCommand& saveCommand) override;
};
