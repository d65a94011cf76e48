#pragma once
// The engine's view with the save command added to its standard right-click menu.
#include "RenderPage.h"
#include "WebViewPlugin.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <optional>

class PictureRenderer;
class QMenu;

class WebView : public QWebEngineView, public WebViewPane {
    Q_OBJECT
public:
    WebView(QWidget* parent, const SaveHandler& saveCommand);
    ~WebView() override;

    QWidget* Widget() override;
    void Load(const QUrl& url) override;
    QUrl Url() const override;
    void PictureAsPng(const QPoint& pos, const PictureRequest& request, const PictureReady& done) override;
    void CancelPicture() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    static QString Prelude();
    RenderPage* Page() const;
    void Describe(const QPoint& pos, const RenderPage::ScriptDone& done);
    void MakePicture(const QPoint& pos, const QVariantMap& picture, const PictureRequest& request);
    void FinishPicture(const QByteArray& png, const QString& failure);
    void StartLoad(const QUrl& url);
    void RendererEnded(QWebEnginePage::RenderProcessTerminationStatus status);

    SaveHandler SaveCommand;
    QPointer<QMenu> WaitingMenu;          // made for a right-click, waiting for the page's answer
    PictureRenderer* Renderer = nullptr; // made on the first picture it draws
    PictureReady PictureDone;             // of the picture being made
    quint64 PictureSerial = 0;            // callbacks of an earlier picture are ignored
    quint64 LoadSerial = 0;
    std::optional<QUrl> PendingUrl; // to load once the renderer has answered or ended
    bool EndingForLoad = false;
};

class WebViewPluginImpl : public QObject, public WebViewPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID WebViewPlugin_iid)
    Q_INTERFACES(WebViewPlugin)
public:
    WebViewPane* CreatePane(QWidget* parent, const SaveHandler& saveCommand) override;
};
