// Qt's own texts follow the system locale once the program has loaded Qt's translations; the
// program's own texts stay as they are. Run once with a Chinese and once with an English
// locale: QUORVIA_EXPECT_CHINESE says which.
#include "MessageBoxes.h"
#include "PageControl.h"
#include "Translations.h"
#include "Unit1.h"
#include "WebBrowser.h"
#include "WebTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

namespace {

// The range is the block of CJK Unified Ideographs. One such character is enough, so a Chinese
// text that also carries a Latin mnemonic such as "(&O)" still counts, while "Cancel" and an empty
// text do not.
bool HasChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

QStringList Texts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions) {
        // A separator is no command: left in, its empty text would fail the callers' check for
        // Chinese.
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    }
    return texts;
}

// The texts of a file dialog's labels and buttons, read while it runs.
QStringList DialogTexts(QFileDialog& dialog)
{
    QStringList texts;
    // exec() blocks, so the reading is queued before it and runs inside the dialog's own event
    // loop, once the labels are visible. Capturing the locals by reference works because exec()
    // returns before this function does.
    QTimer::singleShot(0, &dialog, [&] {
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        for (const QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons())
            texts << button->text();
        // Ends exec(); without it the test would wait for a user.
        dialog.reject();
    });
    dialog.exec();
    return texts;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fileDialogs();
    void fileDialogColumns();
    void textFieldMenu();
    void webViewMenu();
    void programTextsUnchanged();

private:
    // Set once in initTestCase(); the later tests choose their expected texts by it.
    bool Chinese = false;
};

void TestTranslations::initTestCase()
{
    // Only the exact value "1" asks for Chinese; an unset variable or another value means the
    // English texts.
    Chinese = qEnvironmentVariable("QUORVIA_EXPECT_CHINESE") == QLatin1String("1");
    // Stops a run whose variable and locale disagree, since a failure in initTestCase() keeps the
    // other tests from running. The run without Chinese must report the C locale: en_US would fail
    // here.
    QCOMPARE(QLocale::system().language(), Chinese ? QLocale::Chinese : QLocale::C);
    // Must come before the tests build their dialogs and menus, which look up their texts as they
    // are made.
    LoadQtTranslations();
}

void TestTranslations::fileDialogs()
{
    QFileDialog open;
    open.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList openTexts = DialogTexts(open);
    QFileDialog save;
    save.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList saveTexts = DialogTexts(save);
    // Guards the loop below, which would pass on an empty list without having checked a single
    // text.
    QVERIFY2(openTexts.size() >= 4, qPrintable(openTexts.join('|')));
    if (Chinese) {
        for (const QString& text : openTexts + saveTexts)
            QVERIFY2(HasChinese(text), qPrintable(text));
    } else {
        // The ampersands mark mnemonics and are part of the text Qt returns. Further texts in the
        // dialog are allowed.
        for (const char* text : {"Look in:", "File &name:", "Files of type:", "&Open", "Cancel"})
            QVERIFY2(openTexts.contains(QString::fromLatin1(text)), qPrintable(openTexts.join('|')));
        QVERIFY2(saveTexts.contains(QStringLiteral("&Save")), qPrintable(saveTexts.join('|')));
    }
}

// The detail view of a file dialog of the window: a folder's and an unknown file's type in the
// locale's language (Qt's Chinese catalogue lacks them), every column as wide as what it shows.
void TestTranslations::fileDialogColumns()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub_folder")));
    // 165376 bytes, that is 161.5 KiB, so the size column gets a text of several digits to make
    // room for. The file's suffix is one no system should know, which leaves its type to the
    // generic wording.
    WriteFile(dir.filePath(QStringLiteral("data.quorviatest")), QByteArray(161 * 1024 + 512, 'x'));
    TForm1 form;
    // The global points at this local form while the dialog is up, and is cleared at the end so
    // that it does not outlive the form.
    Form1 = &form;
    QFileDialog dialog(&form);
    // The tree view looked up below is a child of Qt's own dialog; a platform's native dialog has
    // no such widget.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(dir.path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);
    // The file system model reads the folder in the background, so the row count is polled until
    // both the sub-folder and the file are there.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
    QStringList types;
    // Column 2 of the file system model is the type, after name and size.
    for (int row = 0; row < 2; ++row)
        types << view->model()->index(row, 2, view->rootIndex()).data().toString();
    for (const QString& type : types) {
        if (Chinese)
            QVERIFY2(HasChinese(type), qPrintable(types.join('|')));
    }
    if (!Chinese)
        QVERIFY2(types.contains(QStringLiteral("Folder")), qPrintable(types.join('|')));
    // What each column's texts need, as the view measures them.
    const QAbstractItemView* items = view;
    // Starts at 1, leaving out the name column. The widths are polled, as they may settle after
    // the rows arrive. sizeHintForColumn() is public in QAbstractItemView but protected in
    // QTreeView, hence the pointer to the base class.
    for (int column = 1; column < view->header()->count(); ++column)
        QTRY_VERIFY2(view->header()->sectionSize(column) >= items->sizeHintForColumn(column),
                     qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(view->header()->sectionSize(column))
                                .arg(items->sizeHintForColumn(column))));
    dialog.hide();
    Form1 = nullptr;
}

void TestTranslations::textFieldMenu()
{
    QLineEdit edit(QStringLiteral("text"));
    // The caller owns this menu. Declared after the field, it is destroyed first, before the
    // widget whose commands it holds.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList texts = Texts(menu->actions());
    QVERIFY(texts.size() >= 5);
    if (Chinese) {
        for (const QString& text : texts)
            QVERIFY2(HasChinese(text), qPrintable(text));
    } else {
        for (const char* text : {"&Undo", "Cu&t", "&Copy", "&Paste", "Select All"})
            QVERIFY2(texts.contains(QString::fromLatin1(text)), qPrintable(texts.join('|')));
    }
}

// The engine's own menu items, in the language of the locale; the program's save command as it is.
void TestTranslations::webViewMenu()
{
    QTemporaryDir dir;
    const QString svg = dir.filePath("a.svg");
    WriteFile(svg, TwoColourSvg);
    QWidget window;
    window.resize(600, 420);
    auto* browser = new TWebBrowser(&window);
    browser->setGeometry(2, 14, 568, 370);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* view = browser->View();
    QVERIFY(view);
    // The string form of the signal works on a plain QWidget pointer, so this test needs no web
    // engine type. The spy has to exist before Navigate(), or an early end of the load could go
    // unseen.
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    browser->Navigate(svg);
    QVERIFY(finished.wait(LoadTimeoutMs));

    // The click goes to the focus proxy, the inner widget that takes the input for the engine's
    // view.
    QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, QPoint(100, 100));
    // The menu opens some time after the click, so the active popup is polled for up to five
    // seconds.
    QVERIFY(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // The texts are copied before the menu closes; nothing below touches the menu itself.
    const QStringList texts = Texts(menu->actions());
    menu->close();
    // The program's own two items, last, are Chinese in every language.
    const QStringList own = {QStringLiteral("图片另存为PNG格式..."), QStringLiteral("按尺寸另存为PNG格式...")};
    // Two own items and at least two of the engine's. This also keeps the start index below from
    // going negative: with six texts, mid(4) yields the last two.
    QVERIFY(texts.size() >= 4);
    QCOMPARE(texts.mid(texts.size() - 2), own);
    for (const QString& text : texts) {
        if (own.contains(text))
            continue;
        if (Chinese)
            QVERIFY2(HasChinese(text), qPrintable(text));
        else
            QVERIFY2(!HasChinese(text), qPrintable(text));
    }
    // The mnemonic may be there or not; either form is the engine's English text.
    if (!Chinese)
        QVERIFY2(texts.contains(QStringLiteral("&Back")) || texts.contains(QStringLiteral("Back")), qPrintable(texts.join('|')));
}

// Texts the program fixes are not Qt's to translate: captions, buttons, the boxes' buttons.
void TestTranslations::programTextsUnchanged()
{
    QList<QStringList> boxButtons;
    // Receives each message box the three calls below build. It refers to a local list, so it is
    // reset before the list goes away.
    MessageBoxes::TestShow = [&](QMessageBox& box) {
        QStringList texts;
        for (const QAbstractButton* button : box.buttons())
            texts << button->text();
        boxButtons << texts;
    };
    MessageBoxes::ShowFailure("a failure");
    MessageBoxes::ShowPlain(QStringLiteral("空空如也"));
    MessageBoxes::ShowStyleNotFound(QStringLiteral("Tablet Light"));
    MessageBoxes::TestShow = nullptr;
    // One entry for each call, in call order: a box that never reached the hook, or reached it
    // twice, fails here too. The English button texts hold in the Chinese run as well.
    QCOMPARE(boxButtons, (QList<QStringList>{{"OK"}, {"OK"}, {"&Close"}}));

    TForm1 form;
    Form1 = &form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Quorvia1.01"));
    // These literals are the same for both locales, so a caption that Qt's translator changed
    // would show up in one of the two runs.
    const QList<QPair<QPushButton*, QString>> buttons = {
        {form.Button1, "退出"}, {form.Button2, "软件更新"}, {form.Button3, "浏览本地"}, {form.Button4, "PNG转SVG"},
        {form.Button5, "在线文本处理"}, {form.Button7, "浏览本地"}, {form.Button8, "浏览网络"}};
    for (const auto& [button, text] : buttons)
        QCOMPARE(button->text(), text);
    QCOMPARE(form.GroupBox5->title(), QStringLiteral("鼠标右键图片另存为Png格式"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("http://"));
    const QTabBar* tabs = form.PageControl1->Tabs();
    QCOMPARE(tabs->tabText(0), QStringLiteral("PNG转SVG"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("SVG转PNG"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("关于"));
    Form1 = nullptr;
}

QTEST_MAIN(TestTranslations)
#include "tst_Translations.moc"
