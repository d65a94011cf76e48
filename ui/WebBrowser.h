#pragma once
// The SVG page's web view. The engine's view comes from a plugin loaded the first time the
// widget is shown or navigates; until then this is an empty white pane, as the view is.
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "webview/WebViewPlugin.h"

class QProgressDialog;
class PictureSizeDialog;

// The address handed to the engine: an absolute path is a local file; a text without a scheme
// is completed as a browser's address bar does (a relative path naming an existing file stays
// that file); blanks around an address are ignored; "" is an empty page. Throws
// std::runtime_error with the engine's description for an address it refuses.
QUrl NavigationUrl(const QString& address);

class TWebBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget* parent = nullptr);

    // Starts showing `address` and returns at once; throws for an address the view refuses
    // and when the web view cannot be loaded.
    void Navigate(const QString& address);

    // The save commands of the view's menu, for the picture at `pos` in view coordinates:
    // asks for a size first when `chooseSize`, then for a file name (the picture's, else the
    // document's, with @2x for a whole-number scale; a copy's where that is the picture's own
    // file), then writes the PNG. A save that takes
    // longer than half a second shows its progress and can be cancelled; closing the window
    // meanwhile waits for it. Failures go to the failure message box.
    void SavePictureAsPng(const QPoint& pos, const PictureInfo& picture, bool chooseSize);
    // Whether a save is in progress.
    bool Saving() const;

    // The engine's view, once created.
    QWidget* View() const;

    // Answer the save dialog and the size dialog in place of the user: a path, or an empty text
    // for cancel; a request, or none for cancel.
    static std::function<QString(const QString& suggestedPath)> TestSaveName;
    static std::function<std::optional<PictureRequest>(PictureSizeDialog& dialog)> TestPictureSize;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WebViewPane* CreatePane();
    QString SuggestedPngPath(const PictureInfo& picture, const QSize& size) const;
    QString AskSaveName(const PictureInfo& picture, const QSize& size) const;
    std::optional<PictureRequest> AskPictureSize(const PictureInfo& picture) const;
    void EndSave(const QString& path, const QByteArray& png, bool ok, const QString& failure);

    WebViewPane* Pane = nullptr; // a child widget, deleted with this one
    QProgressDialog* Progress = nullptr; // while a save is in progress
    bool CloseAfterSave = false;
};
