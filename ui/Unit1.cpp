#include "Unit1.h"

#include "Failure.h"
#include "FileDialogColumns.h"
#include "FileDropTarget.h"
#include "FileInput.h"
#include "FocusChain.h"
#include "Paths.h"
#include "Image.h"
#include "MemoryBudget.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PageControl.h"
#include "PngHeader.h"
#include "PngImage.h"
#include "ProgramIdentity.h"
#include "ScrollBox.h"
#include "Shell.h"
#include "StatusBar.h"
#include "Style.h"
#include "SvgDocument.h"

#include <QFile>
#include <QGroupBox>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <limits>
#include <new>

QString SoftID;
QString SoftName;
TPngImage* PngImage = nullptr;

const QString UpdateSiteUrl = QStringLiteral(QUORVIA_UPDATE_SITE_URL);
const QString TextToolSiteUrl = QStringLiteral(QUORVIA_TEXT_TOOL_SITE_URL);

TForm1* Form1 = nullptr;

namespace {

// Where the picture sits in the preview's scrolled content.
const QPoint PictureHome(5, 5);

QPushButton* NewButton(const QString& text, QWidget* parent, const QRect& geometry)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    // Enter clicks the focused button, as Space does.
    button->setAutoDefault(true);
    return button;
}

QLineEdit* NewEdit(const QString& text, QWidget* parent, const QRect& geometry)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(geometry);
    return edit;
}

QGroupBox* NewGroupBox(const QString& title, QWidget* parent, const QRect& geometry)
{
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(geometry);
    return group;
}

// A control that fills a group box sits in its content area: below a band of one text line, inside a 2-pixel frame.
QRect GroupContentArea(const QGroupBox* group)
{
    return QRect(2, 14, group->width() - 4, group->height() - 16);
}

std::string LocalPath(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

QString DisplayPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The memo's lines, each followed by CR LF, the last one included.
QString MemoText(const QPlainTextEdit* memo)
{
    QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setFixedSize(580, 530);
    setBackgroundRole(QPalette::Button);
    LoadProgramResources();
    setWindowIcon(ProgramIcon());
    // Every control takes the application's font, and so do the dialogs and message boxes,
    // windows of their own. Set before the first control exists, so texts are measured once.
    QApplication::setFont(SongFont(12));

    Button1 = NewButton(QStringLiteral("退出"), this, QRect(489, 480, 75, 25));
    Button2 = NewButton(QStringLiteral("软件更新"), this, QRect(399, 480, 75, 25));
    PageControl1 = new TPageControl(this);
    PageControl1->setGeometry(0, 0, 580, 474);
    Button5 = NewButton(QStringLiteral("在线文本处理"), this, QRect(280, 480, 99, 25));
    Edit_SoftVer = NewEdit(QStringLiteral(QUORVIA_VERSION_TEXT), this, QRect(98, 480, 121, 20));
    Edit_SoftVer->hide();
    StatusBar1 = new TStatusBar(this);
    StatusBar1->setGeometry(0, 511, 580, 19);
    OpenDialog1 = new TOpenDialog(this);

    TabSheet1 = PageControl1->AddPage(QStringLiteral("PNG转SVG"));
    TabSheet3 = PageControl1->AddPage(QStringLiteral("SVG转PNG"));
    TabSheet2 = PageControl1->AddPage(QStringLiteral("关于"));
    CreatePngPage();
    CreateSvgPage();
    CreateAboutPage();
    SetFocusChain(this, TabOrder());
    FitFileDialogColumns(this);

    ConnectClick(Button1, &TForm1::Button1Click);
    ConnectClick(Button2, &TForm1::Button2Click);
    ConnectClick(Button3, &TForm1::Button3Click);
    ConnectClick(Button4, &TForm1::Button4Click);
    ConnectClick(Button5, &TForm1::Button5Click);
    ConnectClick(Button7, &TForm1::Button7Click);
    ConnectClick(Button8, &TForm1::Button8Click);
    connect(Image1, &TImage::MouseDown, this, &TForm1::Image1MouseDown);
    connect(Image1, &TImage::MouseMove, this, &TForm1::Image1MouseMove);
    connect(Image1, &TImage::MouseUp, this, &TForm1::Image1MouseUp);
    connect(ScrollBox1, &TScrollBox::MouseWheelDown, this, &TForm1::ScrollBox1MouseWheelDown);
    connect(ScrollBox1, &TScrollBox::MouseWheelUp, this, &TForm1::ScrollBox1MouseWheelUp);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
    delete OpenDialog1;
}

void TForm1::CreatePngPage()
{
    GroupBox1 = NewGroupBox(QString(), TabSheet1, QRect(0, 0, 572, 57));
    Edit1 = NewEdit(QString(), GroupBox1, QRect(24, 21, 225, 20));
    Button3 = NewButton(QStringLiteral("浏览本地"), GroupBox1, QRect(255, 19, 75, 25));
    Button4 = NewButton(QStringLiteral("PNG转SVG"), GroupBox1, QRect(352, 19, 105, 25));

    GroupBox2 = NewGroupBox(QString(), TabSheet1, QRect(0, 57, 572, 386));
    ScrollBox1 = new TScrollBox(GroupBox2);
    ScrollBox1->setGeometry(GroupContentArea(GroupBox2));
    Image1 = new TImage(ScrollBox1->Client());
    Image1->move(PictureHome);

    // Hidden, so it takes no room in the scroll box and does not count for scrolling.
    Memo2 = new QPlainTextEdit(ScrollBox1->Client());
    Memo2->hide();
    // Into the document itself: the edit's own setter also places its cursor, measuring text
    // the hidden memo never shows.
    Memo2->document()->setPlainText(QString::fromLatin1(SvgTemplateText));

    // The whole page takes dropped files; the path field would otherwise take them as text.
    new FileDropTarget(TabSheet1, QLatin1StringView(".png"), [this](const QString& path) { OpenPngFile(path); });
    Edit1->setAcceptDrops(false);
}

void TForm1::CreateSvgPage()
{
    GroupBox5 = NewGroupBox(QStringLiteral("鼠标右键图片另存为Png格式"), TabSheet3, QRect(0, 57, 572, 386));
    WebBrowser1 = new TWebBrowser(GroupBox5);
    WebBrowser1->setGeometry(GroupContentArea(GroupBox5));

    GroupBox4 = NewGroupBox(QString(), TabSheet3, QRect(0, 0, 572, 57));
    Edit2 = NewEdit(QStringLiteral("http://"), GroupBox4, QRect(16, 19, 377, 20));
    // A pasted data address of a picture easily passes the edit's usual 32767 characters, and
    // cut it shows nothing: the engine takes addresses of up to 2 MiB.
    Edit2->setMaxLength(std::numeric_limits<int>::max());
    Button7 = NewButton(QStringLiteral("浏览本地"), GroupBox4, QRect(480, 17, 75, 25));
    Button8 = NewButton(QStringLiteral("浏览网络"), GroupBox4, QRect(399, 17, 75, 25));

    new FileDropTarget(TabSheet3, QLatin1StringView(".svg"),
                       [this](const QString& path) { WebBrowser1->Navigate(path); });
    Edit2->setAcceptDrops(false);
}

void TForm1::CreateAboutPage()
{
    Label1 = new QLabel(QUrl(UpdateSiteUrl).host(), TabSheet2);
    Label1->setFont(SongFont(16));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setTextInteractionFlags(Qt::NoTextInteraction);
    Label1->setWordWrap(true);
    Label1->setGeometry(224, 208, 112, 16);
    // Measuring its text loads a font of 16 pixels, which the first page has no use for: that
    // waits until the page shows.
    TabSheet2->installEventFilter(this);
}

// Sized to its text: lines break between words within the width; a longer word widens it.
void TForm1::SizeLabel1()
{
    const QRect text = Label1->fontMetrics().boundingRect(QRect(0, 0, 112, 0), Qt::TextWordWrap, Label1->text());
    Label1->resize(qMax(112, text.width()), qMax(16, text.height()));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TabSheet2 && event->type() == QEvent::Show) {
        TabSheet2->removeEventFilter(this);
        SizeLabel1();
    }
    return QWidget::eventFilter(watched, event);
}

// The window's tab stops in order; a page's controls count only while the page is in front.
QList<QWidget*> TForm1::TabOrder() const
{
    return {Button1, Button2, PageControl1->Tabs(), Edit1, Button3, Button4,
            WebBrowser1, Edit2, Button7, Button8, Button5};
}

bool TForm1::focusNextPrevChild(bool next)
{
    return MoveAlongFocusChain(this, TabOrder(), WebBrowser1, next) || QWidget::focusNextPrevChild(next);
}

void TForm1::Guarded(const std::function<void()>& handler)
{
    MessageBoxes::ShowFailureOf(handler, this);
}

void TForm1::ConnectClick(QPushButton* button, void (TForm1::*handler)())
{
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

void TForm1::FormCreate()
{
    SoftID = QString::fromUtf8(SoftwareId);
    SoftName = QString::fromUtf8(DisplayName);
    setWindowTitle(SoftName + Edit_SoftVer->text());
    PngImage = new TPngImage;
    // The scroll box needs no switch to double buffering: every Qt widget paints off screen first.
    Button1->setFocus();
}

void TForm1::FormDestroy()
{
    delete PngImage;
    PngImage = nullptr;
}

void TForm1::Button1Click()
{
    close();
}

void TForm1::Button2Click()
{
    OpenMakerPage(UpdateSiteUrl);
}

void TForm1::Button5Click()
{
    OpenMakerPage(TextToolSiteUrl);
}

void TForm1::OpenMakerPage(const QString& siteUrl)
{
    Shell::Open(QUrl(siteUrl + QStringLiteral("?v=") + SoftID + Edit_SoftVer->text()));
}

void TForm1::Button3Click()
{
    OpenDialog1->Filter = QStringLiteral("png 图像文件|*.png");
    if (!OpenDialog1->Execute())
        return;
    OpenPngFile(OpenDialog1->FileName);
}

// Browse and drop both end here: the path into Edit1, the picture into PngImage, its copy
// into the preview.
void TForm1::OpenPngFile(const QString& path)
{
    Edit1->setText(path);
    const std::string file = LocalPath(Edit1->text());
    // A FIFO or a device would be read here on the window's thread: the window would stop
    // painting until a writer closes it, if ever. Refused as a file that cannot be opened.
    FileInput(file).RequireRegular();
    {
        // The shown picture keeps its share while the next one is decoded beside it; waiting
        // for room would wait for this thread itself. What does not fit now is "Out of memory".
        const SharesFailAtOnce noWait;
        PngImage->LoadFromFile(file);
    }
    ShowPreview(PreviewPicture());
}

// A new picture goes to its home place in the scrolled content, with the scroll
// positions kept as far as its size allows: each position is limited to the new largest one
// and the picture's left (top) is 5 less the position. A drag may have left the old picture
// off its home place; kept there, part of the new one could never be scrolled into view.
void TForm1::ShowPreview(const QImage& picture)
{
    const int horz = ScrollBox1->HorzPosition();
    const int vert = ScrollBox1->VertPosition();
    Image1->SetPicture(picture);
    Image1->move(PictureHome - QPoint(ScrollBox1->HorzPosition(), ScrollBox1->VertPosition()));
    ScrollBox1->SetHorzPosition(horz);
    ScrollBox1->SetVertPosition(vert);
}

void TForm1::Image1MouseDown(int X, int Y)
{
    Dragging = true;
    DragX = X;
    DragY = Y;
}

void TForm1::Image1MouseUp()
{
    Dragging = false;
}

// Each axis takes the left (top) that keeps the pressed point under the pointer, but only
// while the picture's near edge stays before the client's origin and its far edge beyond
// the box's outer edge; the scroll position then follows the picture.
void TForm1::Image1MouseMove(int X, int Y)
{
    if (!Dragging)
        return;
    const int left = Image1->x() + X - DragX;
    if (ScrollBox1->width() - Image1->width() < left && left < 0) {
        Image1->move(left, Image1->y());
        ScrollBox1->SetHorzPosition(-Image1->x());
    }
    const int top = Image1->y() + Y - DragY;
    if (ScrollBox1->height() - Image1->height() < top && top < 0) {
        Image1->move(Image1->x(), top);
        ScrollBox1->SetVertPosition(-Image1->y());
    }
}

void TForm1::ScrollBox1MouseWheelDown()
{
    ScrollBox1->LineScroll(Qt::Vertical, 1);
}

void TForm1::ScrollBox1MouseWheelUp()
{
    ScrollBox1->LineScroll(Qt::Vertical, -1);
}

void TForm1::Button4Click()
{
    if (Edit1->text().isEmpty()) {
        MessageBoxes::ShowPlain(QStringLiteral("空空如也"));
        return;
    }
    StatusBar1->SetText(QStringLiteral("正在转换,请稍候..."));

    const std::string pngPath = LocalPath(Edit1->text());
    const std::string svgPath = SvgOutputPath(pngPath);
    // Width and height come from the header of the very bytes being wrapped. A file that is
    // no PNG by its header is refused with the reader's own message; damaged image data
    // after a sound header are still the user's bytes to wrap.
    const auto sizeFromHead = [](const std::uint8_t* head, std::size_t size) {
        const PngHeader header = ParseCheckedPngHeader(head, size);
        return ImageSize{header.Width, header.Height};
    };
    WrapPngFile(MemoText(Memo2).toStdString(), pngPath, svgPath, sizeFromHead);

    StatusBar1->SetText(QStringLiteral("转换完成...") + DisplayPath(svgPath));
    Shell::Open(QUrl::fromLocalFile(DisplayPath(FullPath(svgPath))));
}

void TForm1::Button7Click()
{
    OpenDialog1->Filter = QStringLiteral("svg 图像文件|*.svg");
    if (!OpenDialog1->Execute())
        return;
    WebBrowser1->Navigate(OpenDialog1->FileName);
}

void TForm1::Button8Click()
{
    WebBrowser1->Navigate(Edit2->text());
}

// PngImage's picture at one picture pixel per screen pixel, in the reader's own buffer; pictures
// with alpha are blended over the scroll box's background.
QImage TForm1::PreviewPicture() const
{
    if (!PngImage->HasPixels())
        return {};
    const QWidget* client = ScrollBox1->Client();
    return PictureOfPixels(PngImage->TakePixels(), int(PngImage->Width()), int(PngImage->Height()),
                           qsizetype(PngImage->Stride()), PngImage->Format() == TPngImage::PixelFormat::Argb32Premultiplied,
                           client->palette().color(client->backgroundRole()));
}
