#pragma once
// Documents the render tests draw, shared by the test of the render mode and the test that
// compares it with the window's own save.
#include "ChildProcess.h"
#include "TestFiles.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QPair>
#include <QTest>

inline const char* const SvgOpen =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// Red on the left half, blue on the right, `width` x `height` user units, with the size
// attributes given (a size of its own, only a viewBox, or none).
inline QByteArray Halves(const QByteArray& sizeAttributes, int width, int height)
{
    const QByteArray half = QByteArray::number(width / 2);
    return SvgOpen + (" " + sizeAttributes) + "><rect width=\"" + half + "\" height=\"" + QByteArray::number(height)
         + "\" fill=\"#ff0000\"/><rect x=\"" + half + "\" width=\"" + half + "\" height=\""
         + QByteArray::number(height) + "\" fill=\"#0000ff\"/></svg>\n";
}

// The resources the documents of ResourceDocuments() load from beside them.
inline void WriteResources(const QString& folder)
{
    QImage green(20, 20, QImage::Format_ARGB32);
    green.fill(qRgb(0, 255, 0));
    QVERIFY(green.save(folder + "/green.png"));
    QVERIFY(QDir(folder).mkpath("sub"));
    QVERIFY(green.save(folder + "/sub/green.png"));
    WriteFile(folder + "/green.css", "#r { fill: #00ff00 }\n");
    WriteFile(folder + "/defs.svg",
              QByteArray(SvgOpen) + "><rect id=\"g\" width=\"20\" height=\"20\" fill=\"#00ff00\"/></svg>");
}

// 20 x 20 documents that paint a red square and have a resource beside them paint it green;
// "@DIR@" stands for the folder they are in.
inline QList<QPair<const char*, QByteArray>> ResourceDocuments()
{
    const QByteArray red = "<rect id=\"r\" width=\"20\" height=\"20\" fill=\"#ff0000\"/>";
    const QByteArray open = QByteArray(SvgOpen) + " width=\"20\" height=\"20\">";
    return {
        {"image href", open + red + "<image href=\"green.png\" width=\"20\" height=\"20\"/></svg>"},
        {"xlink:href in a sub-folder", open + red + "<image xlink:href=\"sub/green.png\" width=\"20\" height=\"20\"/></svg>"},
        {"absolute file address", open + red + "<image href=\"@DIR@/green.png\" width=\"20\" height=\"20\"/></svg>"},
        {"xml-stylesheet", "<?xml-stylesheet type=\"text/css\" href=\"green.css\"?>\n" + open + red + "</svg>"},
        {"@import", open + "<style>@import url(green.css);</style>" + red + "</svg>"},
        {"use of another file", open + red + "<use href=\"defs.svg#g\"/></svg>"},
        {"feImage of a file",
         open + "<filter id=\"f\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"><feImage href=\"green.png\" width=\"20\" height=\"20\"/></filter>"
                "<rect width=\"20\" height=\"20\" fill=\"#ff0000\" filter=\"url(#f)\"/></svg>"},
    };
}

// The document of ResourceDocuments() for `folder`.
inline QByteArray InFolder(QByteArray document, const QString& folder)
{
    return document.replace("@DIR@", QFile::encodeName(folder));
}

// Every kind of document the render tests draw, as rows of one column, "document": its text,
// or "<wrapper>" for a document the tool writes. For the tests that hold --render at 1x
// against the window's save.
inline void AddOneTimesRows()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("width and height") << Halves("width=\"40\" height=\"20\"", 40, 20);
    QTest::newRow("viewBox only") << Halves("viewBox=\"0 0 40 20\"", 40, 20);
    QTest::newRow("no size") << Halves("", 300, 150);
    QTest::newRow("text") << QByteArray(SvgOpen) + " width=\"90\" height=\"30\"><text x=\"2\" y=\"22\" font-size=\"20\">Quorvia 转换</text></svg>";
    QTest::newRow("wrapper document") << QByteArray("<wrapper>");
    for (const auto& [name, document] : ResourceDocuments())
        QTest::newRow(name) << document;
}

// Writes the row's document, and the files it may use, into `folder` (a wrapper document by
// the tool at `convert`), and draws it with `convert --render` at its own size: the
// document's file name (its picture beside it), or empty with the reason in `failure`.
inline QString RenderedOneTimes(const QString& folder, const QByteArray& document, const QString& convert, QString* failure)
{
    WriteResources(folder);
    QString name = QStringLiteral("doc.svg");
    if (document == "<wrapper>") {
        QImage picture(29, 17, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, x % 5 == 0 ? qRgba(0, 0, 0, 0) : qRgb(x * 8, y * 15, 99));
        if (!picture.save(folder + "/p.png") || RunChild(convert, {"p.png"}, folder).ExitCode != 0) {
            *failure = QStringLiteral("the tool did not wrap the picture");
            return {};
        }
        name = QStringLiteral("p.png_.svg");
    } else {
        WriteFile(folder + "/" + name, InFolder(document, folder));
    }
    const Run run = RunChild(convert, {"--render", name}, folder);
    if (run.ExitCode != 0 || !run.Err.isEmpty()) {
        *failure = QStringLiteral("--render exited with %1: %2").arg(run.ExitCode).arg(QString::fromUtf8(run.Err));
        return {};
    }
    return name;
}

// The first pixel where two pictures differ (fully transparent pixels of any colour are alike),
// empty when they have the same pixels.
inline QString PixelDifference(const QImage& actual, const QImage& expected)
{
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32), e = expected.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != e.size())
        return QStringLiteral("%1 x %2 against %3 x %4").arg(a.width()).arg(a.height()).arg(e.width()).arg(e.height());
    for (int y = 0; y < e.height(); ++y)
        for (int x = 0; x < e.width(); ++x)
            if (a.pixel(x, y) != e.pixel(x, y) && (qAlpha(a.pixel(x, y)) | qAlpha(e.pixel(x, y))))
                return QStringLiteral("(%1, %2): #%3 against #%4").arg(x).arg(y)
                    .arg(a.pixel(x, y), 8, 16, QChar('0')).arg(e.pixel(x, y), 8, 16, QChar('0'));
    return {};
}
