// The main window's layout, caption, frame and keyboard order as the user meets them at start.
#include "Image.h"
#include "PageControl.h"
#include "PngImage.h"
#include "ScrollBox.h"
#include "StatusBar.h"
#include "FormFixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void pagesAndTheirArea();
    void captionAndFrame();
    void startsEmpty();
    void fonts();
    void aboutLabel();
    void statusTextCutAtRightEdge();
    void firstFocusAndTabOrder();
    void tabOrderOnSvgPage();
    void keyRightAfterStartEnds_data();
    void keyRightAfterStartEnds();
    void clickOnATabTakesTheFocus_data();
    void clickOnATabTakesTheFocus();
    void wheelOverTheTabsKeepsTheFocusOffTheButtons();

private:
    QWidget* Control(const QString& name) const;
    QList<QWidget*> TabStops(int count, Qt::Key key = Qt::Key_Tab);

    TTestForm Form;
};

void TestWindow::init()
{
    Form = MakeTestForm();
    Form->show();
    Form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
}

void TestWindow::cleanup()
{
    Form.reset();
}

QWidget* TestWindow::Control(const QString& name) const
{
    const QHash<QString, QWidget*> controls = {
        {"Form1", Form.get()}, {"Button1", Form->Button1}, {"Button2", Form->Button2},
        {"PageControl1", Form->PageControl1}, {"Button5", Form->Button5},
        {"Edit_SoftVer", Form->Edit_SoftVer}, {"StatusBar1", Form->StatusBar1},
        {"TabSheet1", Form->TabSheet1}, {"GroupBox1", Form->GroupBox1}, {"Edit1", Form->Edit1},
        {"Button3", Form->Button3}, {"Button4", Form->Button4}, {"GroupBox2", Form->GroupBox2},
        {"ScrollBox1", Form->ScrollBox1}, {"ScrollBox1.Client", Form->ScrollBox1->Client()},
        {"Image1", Form->Image1}, {"Memo2", Form->Memo2},
        {"TabSheet3", Form->TabSheet3}, {"GroupBox5", Form->GroupBox5},
        {"WebBrowser1", Form->WebBrowser1}, {"GroupBox4", Form->GroupBox4}, {"Edit2", Form->Edit2},
        {"Button7", Form->Button7}, {"Button8", Form->Button8}, {"TabSheet2", Form->TabSheet2},
    };
    return controls.value(name);
}

QString TextOf(const QWidget* widget)
{
    if (auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    if (auto* bar = qobject_cast<const TStatusBar*>(widget))
        return bar->Text();
    return {};
}

void TestWindow::layout_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");

    QTest::newRow("Button1") << "Form1" << QRect(489, 480, 75, 25) << "退出" << true;
    QTest::newRow("Button2") << "Form1" << QRect(399, 480, 75, 25) << "软件更新" << true;
    QTest::newRow("PageControl1") << "Form1" << QRect(0, 0, 580, 474) << "" << true;
    QTest::newRow("Button5") << "Form1" << QRect(280, 480, 99, 25) << "在线文本处理" << true;
    QTest::newRow("Edit_SoftVer") << "Form1" << QRect(98, 480, 121, 20) << "1.01" << false;
    QTest::newRow("StatusBar1") << "Form1" << QRect(0, 511, 580, 19) << "" << true;

    QTest::newRow("GroupBox1") << "TabSheet1" << QRect(0, 0, 572, 57) << "" << true;
    QTest::newRow("Edit1") << "GroupBox1" << QRect(24, 21, 225, 20) << "" << true;
    QTest::newRow("Button3") << "GroupBox1" << QRect(255, 19, 75, 25) << "浏览本地" << true;
    QTest::newRow("Button4") << "GroupBox1" << QRect(352, 19, 105, 25) << "PNG转SVG" << true;
    QTest::newRow("GroupBox2") << "TabSheet1" << QRect(0, 57, 572, 386) << "" << true;
    QTest::newRow("ScrollBox1") << "GroupBox2" << QRect(2, 14, 568, 370) << "" << true;
    QTest::newRow("Image1") << "ScrollBox1.Client" << QRect(5, 5, 0, 0) << "" << true;

    QTest::newRow("GroupBox5") << "TabSheet3" << QRect(0, 57, 572, 386) << "鼠标右键图片另存为Png格式" << true;
    QTest::newRow("WebBrowser1") << "GroupBox5" << QRect(2, 14, 568, 370) << "" << true;
    QTest::newRow("GroupBox4") << "TabSheet3" << QRect(0, 0, 572, 57) << "" << true;
    QTest::newRow("Edit2") << "GroupBox4" << QRect(16, 19, 377, 20) << "http://" << true;
    QTest::newRow("Button7") << "GroupBox4" << QRect(480, 17, 75, 25) << "浏览本地" << true;
    QTest::newRow("Button8") << "GroupBox4" << QRect(399, 17, 75, 25) << "浏览网络" << true;
}

void TestWindow::layout()
{
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, visible);

    QWidget* control = Control(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), Control(parent));
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(TextOf(control), text);
    QCOMPARE(control->isVisibleTo(control->parentWidget()), visible);
}

void TestWindow::pagesAndTheirArea()
{
    const QTabBar* tabs = Form->PageControl1->Tabs();
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("PNG转SVG"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("SVG转PNG"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("关于"));
    QCOMPARE(Form->PageControl1->ActivePage(), Form->TabSheet1);

    // Each page's area, once in front, lies inside the page control below the row of tab buttons.
    const QRect control = Form->PageControl1->rect();
    const QList<QWidget*> pages = {Form->TabSheet1, Form->TabSheet3, Form->TabSheet2};
    for (QWidget* page : pages) {
        Form->PageControl1->Tabs()->setCurrentIndex(pages.indexOf(page));
        QCOMPARE(Form->PageControl1->ActivePage(), page);
        QVERIFY(page->isVisible());
        QCOMPARE(page->size(), QSize(572, 443));
        const QRect area(page->mapTo(Form->PageControl1, QPoint(0, 0)), page->size());
        QVERIFY(control.contains(area));
        QVERIFY(area.top() >= tabs->geometry().bottom());
    }

    // The template memo is hidden inside the scroll box and holds the document template.
    QCOMPARE(Form->Memo2->parentWidget(), Form->ScrollBox1->Client());
    QVERIFY(Form->Memo2->isHidden());
    QVERIFY(Form->Memo2->toPlainText().startsWith(QStringLiteral("<?xml version=\"1.0\"")));
    QCOMPARE(Form->ScrollBox1->HorzRange(), 5);
}

void TestWindow::captionAndFrame()
{
    QCOMPARE(Form->windowTitle(), QStringLiteral("Quorvia1.01"));
    QCOMPARE(Form->size(), QSize(580, 530));
    QCOMPARE(Form->minimumSize(), QSize(580, 530));
    QCOMPARE(Form->maximumSize(), QSize(580, 530));
    const Qt::WindowFlags flags = Form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(Form->backgroundRole(), QPalette::Button);
    // Centred, give or take the frame that the platform adds around the client area.
    const QPoint offset = Form->geometry().center() - Form->screen()->availableGeometry().center();
    QVERIFY2(qAbs(offset.x()) <= 8 && qAbs(offset.y()) <= 32, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    QVERIFY(!Form->windowIcon().pixmap(32, 32).isNull());
}

void TestWindow::startsEmpty()
{
    QVERIFY(PngImage);
    QCOMPARE(PngImage->Width(), 0u);
    QCOMPARE(PngImage->Height(), 0u);
    QVERIFY(Form->Image1->Picture().isNull());
    QCOMPARE(Form->Edit1->text(), QString());
    QCOMPARE(Form->StatusBar1->Text(), QString());
    QCOMPARE(SoftID, QStringLiteral("Tolvane"));
    QCOMPARE(SoftName, QStringLiteral("Quorvia"));
}

void TestWindow::fonts()
{
    QCOMPARE(Form->font().pixelSize(), 12);
    // "宋体" first where it is installed; elsewhere only installed substitutes are named, since
    // a missing name first in the list costs a search through every font at every size.
    QStringList installed;
    for (const QString& family : QFontDatabase::families())
        installed << family.section(QStringLiteral(" ["), 0, 0); // "Family [Foundry]"
    const QString first = Form->font().families().constFirst();
    if (installed.contains(QStringLiteral("宋体")))
        QCOMPARE(first, QStringLiteral("宋体"));
    else
        QVERIFY2(installed.contains(first) || first == QStringLiteral("宋体"), qPrintable(first));
    for (const QString& family : Form->font().families().mid(1))
        QVERIFY2(installed.contains(family), qPrintable(family));
    QCOMPARE(Form->Button3->font().pixelSize(), 12);
    // Whatever face serves, the Chinese captions must have real glyphs, not boxes.
    const QFontMetrics metrics(Form->font());
    QVERIFY(metrics.inFontUcs4(U'浏'));
    // "_" and the Chinese characters lie inside the line's box, rows -ascent to descent - 1 from
    // the baseline: what a selection's highlight or a list's row cuts off there does not show.
    for (const QString& text : {QStringLiteral("_"), QStringLiteral("浏览本地"), QStringLiteral("gjpqy")}) {
        const QRect ink = metrics.tightBoundingRect(text);
        QVERIFY2(ink.bottom() < metrics.descent() && ink.top() >= -metrics.ascent(),
                 qPrintable(QStringLiteral("%1: ink rows %2..%3, line -%4..%5").arg(text).arg(ink.top()).arg(ink.bottom())
                            .arg(metrics.ascent()).arg(metrics.descent() - 1)));
    }
    // Dialogs and boxes take the same face.
    QCOMPARE(QApplication::font().families(), Form->font().families());
    QCOMPARE(QApplication::font().pixelSize(), 12);
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QCOMPARE(Form->StatusBar1->font().family(), system.family());
    QCOMPARE(Form->StatusBar1->font().pointSizeF(), system.pointSizeF());
    QCOMPARE(Form->StatusBar1->Text(), QString());
}

void TestWindow::aboutLabel()
{
    const QLabel* label = Form->Label1;
    QCOMPARE(label->parentWidget(), Form->TabSheet2);
    QCOMPARE(label->text(), QUrl(UpdateSiteUrl).host());
    QVERIFY(!label->text().isEmpty());
    QCOMPARE(label->font().pixelSize(), 16);
    QVERIFY(label->wordWrap());
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(label->pos(), QPoint(224, 208));
    // Measured when its page first shows, not at start.
    Form->PageControl1->Tabs()->setCurrentIndex(2);
    QVERIFY(label->isVisible());
    QCOMPARE(label->pos(), QPoint(224, 208));
    QVERIFY(label->width() >= 112);
    // Sized to its text: the whole host shows.
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
}

// The focus after each of `count` presses of Tab.
QList<QWidget*> TestWindow::TabStops(int count, Qt::Key key)
{
    QList<QWidget*> stops;
    for (int i = 0; i < count; ++i) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        // The web page sees the key first and hands the focus back a moment later.
        if (!QTest::qWaitFor([from] { return QApplication::focusWidget() != from; }, 10000))
            qWarning("the focus stayed on %s", from->metaObject()->className());
        stops << QApplication::focusWidget();
    }
    return stops;
}

// A status text longer than the bar is drawn on one line up to the bar's right edge and cut
// there: neither shortened to the section's declared 50 pixels, nor elided, nor wrapped.
void TestWindow::statusTextCutAtRightEdge()
{
    TStatusBar* bar = Form->StatusBar1;
    const QColor background = bar->grab().toImage().pixelColor(bar->width() / 2, bar->height() / 2);
    bar->SetText(QStringLiteral("转换完成...") + QString(200, QChar(0x6B63))); // 正, with strokes top to bottom
    const QImage image = bar->grab().toImage();
    const auto inkRows = [&](int x) {
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.lightness() - background.lightness()) > 60)
                ++rows;
        }
        return rows;
    };
    // The text ends 3 pixels inside the frame; the glyph cut there is a whole column of
    // strokes, where an ellipsis would leave a dot or two and a short text nothing at all.
    int lastInkColumn = -1;
    for (int x = image.width() - 1; x >= 0 && lastInkColumn < 0; --x) {
        if (inkRows(x) > 0)
            lastInkColumn = x;
    }
    QVERIFY2(lastInkColumn >= image.width() - 6, qPrintable(QString::number(lastInkColumn)));
    int strokeRows = 0;
    for (int x = image.width() - 12; x < image.width() - 3; ++x)
        strokeRows = qMax(strokeRows, inkRows(x));
    QVERIFY2(strokeRows >= 5, qPrintable(QString::number(strokeRows)));
    // One line: the rows above and below the text's line stay empty.
    QCOMPARE(inkRows(image.width() / 2) <= bar->fontMetrics().height(), true);
}

void TestWindow::firstFocusAndTabOrder()
{
    QCOMPARE(QApplication::focusWidget(), Form->Button1);
    const QList<QWidget*> expected = {Form->Button2, Form->PageControl1->Tabs(), Form->Edit1, Form->Button3,
                                      Form->Button4, Form->Button5, Form->Button1};
    QCOMPARE(TabStops(expected.size()), expected);
}

void TestWindow::tabOrderOnSvgPage()
{
    Form->PageControl1->Tabs()->setCurrentIndex(1);
    QCOMPARE(Form->PageControl1->ActivePage(), Form->TabSheet3);
    // The engine's view is made on the page's first show; its drawing widget comes later still.
    QTRY_VERIFY_WITH_TIMEOUT(Form->WebBrowser1->View() && Form->WebBrowser1->View()->focusProxy(), 20000);
    QWidget* view = Form->WebBrowser1->View()->focusProxy();
    Form->Button1->setFocus();

    const QList<QWidget*> expected = {Form->Button2, Form->PageControl1->Tabs(), view, Form->Edit2,
                                      Form->Button7, Form->Button8, Form->Button5, Form->Button1};
    QCOMPARE(TabStops(expected.size()), expected);
    const QList<QWidget*> backwards = {Form->Button5, Form->Button8, Form->Button7, Form->Edit2, view,
                                       Form->PageControl1->Tabs(), Form->Button2, Form->Button1};
    QCOMPARE(TabStops(backwards.size(), Qt::Key_Backtab), backwards);
}

void TestWindow::keyRightAfterStartEnds_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
}

void TestWindow::keyRightAfterStartEnds()
{
    QFETCH(int, key);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QVERIFY(!Form->isVisible());
}

void TestWindow::clickOnATabTakesTheFocus_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("tab");

    const QStringList starts = {"Button1", "Button2", "Button5", "Edit1", "Button3", "Button4",
                                "WebView", "Edit2", "Button7", "Button8"};
    const QStringList tabs = {"PNG转SVG", "SVG转PNG", "关于"};
    for (const QString& start : starts) {
        for (int tab = 0; tab < tabs.size(); ++tab)
            QTest::addRow("%s to %s", qPrintable(start), qPrintable(tabs[tab])) << start << tab;
    }
}

// Wherever the focus was, a click on a tab leaves it on the row of tabs: Enter and Space then
// neither end the program nor open a page.
void TestWindow::clickOnATabTakesTheFocus()
{
    QFETCH(QString, start);
    QFETCH(int, tab);
    QList<QUrl> opened;
    Shell::TestOpen = [&opened](const QUrl& url) { opened << url; };

    QTabBar* tabs = Form->PageControl1->Tabs();
    QWidget* from = Control(start);
    if (start == "WebView") {
        tabs->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(Form->WebBrowser1->View() && Form->WebBrowser1->View()->focusProxy(), 20000);
        from = Form->WebBrowser1->View()->focusProxy();
    } else if (from->parentWidget() != Form.get()) {
        tabs->setCurrentIndex(Form->TabSheet3->isAncestorOf(from) ? 1 : 0);
    }
    from->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), from);

    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
    QCOMPARE(Form->PageControl1->ActivePageIndex(), tab);
    QCOMPARE(QApplication::focusWidget(), tabs);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(QApplication::focusWidget(), key);
    QVERIFY(Form->isVisible());
    QCOMPARE(opened, QList<QUrl>());
    QCOMPARE(Form->PageControl1->ActivePageIndex(), tab);
}

// The wheel over the tabs changes pages without taking the focus; the focus on the page that
// goes then lands on the tabs.
void TestWindow::wheelOverTheTabsKeepsTheFocusOffTheButtons()
{
    QTabBar* tabs = Form->PageControl1->Tabs();
    Form->Edit1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Form->Edit1);
    const QPointF at = tabs->mapTo(Form.get(), tabs->tabRect(0).center());
    QWheelEvent wheel(at, Form->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Form->windowHandle(), &wheel);
    QCOMPARE(Form->PageControl1->ActivePageIndex(), 1);
    QCOMPARE(QApplication::focusWidget(), tabs);
}

QTEST_MAIN(TestWindow)
#include "tst_Window.moc"
