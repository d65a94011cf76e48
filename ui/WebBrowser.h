#pragma once
// The SVG page's web view. The engine's view comes from a plugin loaded the first time the
// widget is shown or navigates; until then this is an empty white pane, as the view is.
#include <QUrl>
#include <QWidget>
#include <functional>

class TWebViewPane;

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

    // The save command of the view's menu, for the picture at `pos` in view coordinates, whose
    // address names the file proposed (empty: the document's name): asks for a file name,
    // then writes the PNG; failures go to the failure message box.
    void SavePictureAsPng(const QPoint& pos, const QUrl& pictureUrl = QUrl());

    // The engine's view, once created.
    QWidget* View() const;

    // Answers the save dialog in place of the user: a path, or an empty text for cancel.
    static std::function<QString(const QString& suggestedPath)> TestSaveName;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TWebViewPane* CreatePane();
    QString SuggestedPngPath(const QUrl& pictureUrl) const;
    QString AskSaveName(const QUrl& pictureUrl) const;

    TWebViewPane* Pane = nullptr; // a child widget, deleted with this one
};
