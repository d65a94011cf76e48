#pragma once
// The main window: three pages (PNG to SVG, SVG to PNG, About) above a row of three buttons
// and the status line. Controls keep their designer names; handlers are named after control and event.
#include "WebBrowser.h"

#include <QString>
#include <QWidget>
#include <functional>

class QGroupBox;
class QImage;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TImage;
class TOpenDialog;
class TPageControl;
class TPngImage;
class TScrollBox;
class TStatusBar;

// State shared by the window's handlers.
extern QString SoftID;        // the software identifier, sent to the maker's pages
extern QString SoftName;      // the display name, first part of the caption
extern TPngImage* PngImage;   // the picture last browsed; lives as long as the window

// The maker's sites, each an http address of a host with the path "/".
extern const QString UpdateSiteUrl;
extern const QString TextToolSiteUrl;

class TForm1;
extern TForm1* Form1;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Runs a handler; a failure is shown in the failure box and goes no further,
    // and the window keeps whatever state the handler left.
    void Guarded(const std::function<void()>& handler);
    // Binds a button's click to a handler run through Guarded.
    void ConnectClick(QPushButton* button, void (TForm1::*handler)());

    // Below the pages.
    QPushButton* Button1;          // 退出
    QPushButton* Button2;          // 软件更新
    TPageControl* PageControl1;
    QPushButton* Button5;          // 在线文本处理
    QLineEdit* Edit_SoftVer;       // hidden; holds the version text
    TStatusBar* StatusBar1;
    TOpenDialog* OpenDialog1;

    // Page "PNG转SVG".
    QWidget* TabSheet1;
    QGroupBox* GroupBox1;
    QLineEdit* Edit1;              // path of the PNG file
    QPushButton* Button3;          // 浏览本地
    QPushButton* Button4;          // PNG转SVG
    QGroupBox* GroupBox2;
    TScrollBox* ScrollBox1;
    TImage* Image1;
    QPlainTextEdit* Memo2;         // hidden; holds the document template

    // Page "SVG转PNG".
    QWidget* TabSheet3;
    QGroupBox* GroupBox5;
    TWebBrowser* WebBrowser1;      // the web view
    QGroupBox* GroupBox4;
    QLineEdit* Edit2;              // address field
    QPushButton* Button7;          // 浏览本地
    QPushButton* Button8;          // 浏览网络

    // Page "关于".
    QWidget* TabSheet2;
    QLabel* Label1;                // the update site's host

    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void Button8Click();
    // Dragging the preview's picture, and the wheel over the preview.
    void Image1MouseDown(int X, int Y);
    void Image1MouseMove(int X, int Y);
    void Image1MouseUp();
    void ScrollBox1MouseWheelDown();
    void ScrollBox1MouseWheelUp();

    // The drag in progress on the picture, and where it was last pressed, in its own pixels.
    bool Dragging = false;
    int DragX = 0;
    int DragY = 0;

protected:
    // Tab follows TabOrder() also through the web view's widgets (FocusChain.h).
    bool focusNextPrevChild(bool next) override;
    // Sizes Label1 when the About page first shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreatePngPage();
    void CreateSvgPage();
    void CreateAboutPage();
    void SizeLabel1();
    QList<QWidget*> TabOrder() const;
    QImage PreviewPicture() const;
    void OpenPngFile(const QString& path);
    void ShowPreview(const QImage& picture);
    void OpenMakerPage(const QString& siteUrl);
};
