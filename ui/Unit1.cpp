#include "Unit1.h"

#include "Failure.h"
#include "FileInput.h"
#include "Paths.h"
#include "Image.h"
#include "MemoryBudget.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PageControl.h"
#include "PngHeader.h"
#include "PngImage.h"
#include "ScrollBox.h"
#include "Shell.h"
#include "StatusBar.h"
#include "Style.h"
#include "SvgDocument.h"

#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QFileInfo>
#include <QGroupBox>
#include <QApplication>
#include <QGuiApplication>
#include <QFontDatabase>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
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

// "宋体" where it exists, else a Song/Ming face, else whatever CJK face fontconfig offers. Where
// "宋体" is missing, a serif face with room below the baseline comes first and draws the Latin
// letters: the Ming faces at 12 pixels put "_" below their line's box, where a selection's
// highlight, a list's row or a field's edge cuts it off ("a_.png" read "a .png"). The Chinese
// characters come from the Ming face all the same. Besides "宋体", only installed faces are
// named, found once in the font list Qt has already read: each name Qt does not find costs it
// a search through every installed font.
QFont SongFont(int pixelSize)
{
    static const QStringList families = [] {
        // Qt names a face made by several foundries "Family [Foundry]".
        QSet<QString> installed;
        for (const QString& family : QFontDatabase::families())
            installed.insert(family.section(QStringLiteral(" ["), 0, 0).toCaseFolded());
        QStringList chosen = {QStringLiteral("宋体")};
        for (const QString& family : {QStringLiteral("SimSun"), QStringLiteral("DejaVu Serif"),
                                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("WenQuanYi Zen Hei")}) {
            if (installed.contains(family.toCaseFolded()))
                chosen << family;
        }
        return chosen;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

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

// The one local file a drag carries when its name ends in `suffix` (any case, as the open
// dialog's filter matches it), else "". Several files, a folder or a remote address are refused.
QString DraggedFile(const QMimeData* data, QLatin1StringView suffix)
{
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls[0].isLocalFile())
        return {};
    const QString path = urls[0].toLocalFile();
    if (!path.endsWith(suffix, Qt::CaseInsensitive) || QFileInfo(path).isDir())
        return {};
    return path;
}

// The file of a drop that can be taken, "" when the drop is to be refused. The drop is always
// a copy: a source that was offered a move would delete the user's file afterwards.
QString AcceptedDrop(QDropEvent* event, QLatin1StringView suffix)
{
    const QString path = DraggedFile(event->mimeData(), suffix);
    if (path.isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return {};
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return path;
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
    SetTabOrder();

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
    TabSheet1->setAcceptDrops(true);
    TabSheet1->installEventFilter(this);
    Edit1->setAcceptDrops(false);
}

void TForm1::CreateSvgPage()
{
    GroupBox5 = NewGroupBox(QStringLiteral("鼠标右键图片另存为Png格式"), TabSheet3, QRect(0, 57, 572, 386));
    WebBrowser1 = new TWebBrowser(GroupBox5);
    WebBrowser1->setGeometry(GroupContentArea(GroupBox5));

    GroupBox4 = NewGroupBox(QString(), TabSheet3, QRect(0, 0, 572, 57));
    Edit2 = NewEdit(QStringLiteral("http://"), GroupBox4, QRect(16, 19, 377, 20));
    Button7 = NewButton(QStringLiteral("浏览本地"), GroupBox4, QRect(480, 17, 75, 25));
    Button8 = NewButton(QStringLiteral("浏览网络"), GroupBox4, QRect(399, 17, 75, 25));

    TabSheet3->setAcceptDrops(true);
    TabSheet3->installEventFilter(this);
    Edit2->setAcceptDrops(false);
}

void TForm1::CreateAboutPage()
{
    Label1 = new QLabel(QUrl(UpdateSiteUrl).host(), TabSheet2);
    Label1->setFont(SongFont(16));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setTextInteractionFlags(Qt::NoTextInteraction);
    Label1->setWordWrap(true);
    // Sized to its text: lines break between words within the width; a longer word widens it.
    const QRect text = Label1->fontMetrics().boundingRect(QRect(0, 0, 112, 0), Qt::TextWordWrap, Label1->text());
    Label1->setGeometry(224, 208, qMax(112, text.width()), qMax(16, text.height()));
}

// The window's tab stops in order; a page's controls count only while the page is in front.
QList<QWidget*> TForm1::TabOrder() const
{
    return {Button1, Button2, PageControl1->Tabs(), Edit1, Button3, Button4,
            WebBrowser1, Edit2, Button7, Button8, Button5};
}

void TForm1::SetTabOrder()
{
    const QList<QWidget*> order = TabOrder();
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    setTabOrder(order.constLast(), order.constFirst());
}

// Tab follows TabOrder() itself: the web view's widgets are made by the engine once it is
// loaded, after the window has set its focus chain, and take places of their own in that chain.
// The engine also hands the focus on here when Tab leaves the page it shows.
bool TForm1::focusNextPrevChild(bool next)
{
    QList<QWidget*> stops;
    for (QWidget* stop : TabOrder()) {
        if (stop == WebBrowser1)
            stop = WebBrowser1->View();
        if (stop && stop->isVisibleTo(this) && stop->isEnabled())
            stops << stop;
    }
    QWidget* current = focusWidget();
    qsizetype at = stops.indexOf(current);
    if (at < 0 && current && WebBrowser1->isAncestorOf(current))
        at = stops.indexOf(WebBrowser1->View());
    if (at < 0 || stops.size() < 2)
        return QWidget::focusNextPrevChild(next);
    const qsizetype count = stops.size();
    stops[(at + (next ? 1 : count - 1)) % count]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TForm1::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        TMessageBoxes::ShowFailure("Out of memory");
    } catch (const std::exception& failure) {
        TMessageBoxes::ShowFailure(failure.what());
    }
}

void TForm1::ConnectClick(QPushButton* button, void (TForm1::*handler)())
{
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

void TForm1::FormCreate()
{
    SoftID = QStringLiteral("Tolvane");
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
    TShell::Open(QUrl(siteUrl + QStringLiteral("?v=") + SoftID + Edit_SoftVer->text()));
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

void TForm1::TabSheet1DragOver(QDragMoveEvent* event)
{
    AcceptedDrop(event, QLatin1StringView(".png"));
}

void TForm1::TabSheet1DragDrop(QDropEvent* event)
{
    const QString path = AcceptedDrop(event, QLatin1StringView(".png"));
    if (!path.isEmpty())
        RunAfterDrop([this, path] { OpenPngFile(path); });
}

void TForm1::TabSheet3DragOver(QDragMoveEvent* event)
{
    AcceptedDrop(event, QLatin1StringView(".svg"));
}

void TForm1::TabSheet3DragDrop(QDropEvent* event)
{
    const QString path = AcceptedDrop(event, QLatin1StringView(".svg"));
    if (!path.isEmpty())
        RunAfterDrop([this, path] { WebBrowser1->Navigate(path); });
}

// A dropped file is opened once the drop has returned: the dragging program waits for the
// drop to finish, and would hang on a failure box shown inside it.
void TForm1::RunAfterDrop(const std::function<void()>& command)
{
    QMetaObject::invokeMethod(this, [this, command] { Guarded(command); }, Qt::QueuedConnection);
}

// The file dialogs (the browse commands' and the web view's save dialog) are children of the
// window; their detail view's columns take the width of what they show, so that a size such as
// "161.5 KiB" is not cut to "161…KiB".
bool TForm1::event(QEvent* event)
{
    // Set when the dialog shows: it restores its columns' saved state before.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* dialog = qobject_cast<QFileDialog*>(static_cast<QChildEvent*>(event)->child()))
            dialog->installEventFilter(this);
    }
    return QWidget::event(event);
}

void TForm1::FitColumnsToContent(QFileDialog* dialog)
{
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details)
        return;
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* dialog = qobject_cast<QFileDialog*>(watched))
            FitColumnsToContent(dialog);
    }
    const bool over = event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove;
    const bool drop = event->type() == QEvent::Drop;
    if (over && watched == TabSheet1)
        TabSheet1DragOver(static_cast<QDragMoveEvent*>(event));
    else if (drop && watched == TabSheet1)
        TabSheet1DragDrop(static_cast<QDropEvent*>(event));
    else if (over && watched == TabSheet3)
        TabSheet3DragOver(static_cast<QDragMoveEvent*>(event));
    else if (drop && watched == TabSheet3)
        TabSheet3DragDrop(static_cast<QDropEvent*>(event));
    else
        return QWidget::eventFilter(watched, event);
    return true;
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
        TMessageBoxes::ShowPlain(QStringLiteral("空空如也"));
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
    TShell::Open(QUrl::fromLocalFile(DisplayPath(FullPath(svgPath))));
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
