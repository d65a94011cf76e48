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

// A font the document of BesideFontDocument loads from beside it, where it is installed.
inline const char* const BesideFont = "/usr/share/fonts/opentype/urw-base35/P052-Italic.otf";
inline const char* const BesideFontDocument =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"40\"><style>@font-face { font-family: Beside;"
    " src: url(beside.otf); } text { font: 30px Beside, monospace; }</style><text x=\"4\" y=\"32\">Wafl</text></svg>";

// The resources the documents of ResourceDocuments() and BesideFontDocument load from beside
// them.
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
    if (QFile::exists(BesideFont))
        QVERIFY(QFile::copy(BesideFont, folder + "/beside.otf"));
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

// Documents that differ in what a page holding the document before them may carry over
// (encodings, entities, scripts and handlers, relative sizes, a file used, an odd name in a
// sub-folder), as (file name, text); the resources and the sub-folder are WriteResources()'s.
inline QList<QPair<QString, QByteArray>> CarryOverDocuments()
{
    const QByteArray open = QByteArray(SvgOpen) + " width=\"40\" height=\"20\"";
    const QByteArray red = "<rect id=\"r\" width=\"40\" height=\"20\" fill=\"#ff0000\"/>";
    return {
        {"first.svg", Halves("width=\"40\" height=\"20\"", 40, 20)},
        {"latin1.svg", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + open
                           + "><text x=\"1\" y=\"15\" font-size=\"12\">caf\xe9</text></svg>"},
        {"entity.svg", "<!DOCTYPE svg [<!ENTITY c \"#00ff00\">]>\n" + open + "><rect width=\"40\" height=\"20\" fill=\"&c;\"/></svg>"},
        {"script.svg", open + ">" + red + "<script>document.getElementById('r').setAttribute('fill', '#00ff00')</script></svg>"},
        {"after script.svg", Halves("viewBox=\"0 0 40 20\"", 40, 20)},
        {"onload.svg", open + " onload=\"document.getElementById('r').setAttribute('fill', '#00ff00')\">" + red + "</svg>"},
        {"em.svg", QByteArray(SvgOpen) + " width=\"4em\" height=\"2em\" style=\"font-size: 10px\">" + red + "</svg>"},
        {"cm.svg", QByteArray(SvgOpen) + " width=\"1cm\" height=\"0.5cm\">" + red + "</svg>"},
        {"uses a file.svg", open + ">" + red + "<image href=\"green.png\" width=\"20\" height=\"20\"/></svg>"},
        {"sub/a'b #1 %41.svg", Halves("width=\"30\" height=\"10\"", 30, 10)},
    };
}

// The document of ResourceDocuments() for `folder`.
inline QByteArray InFolder(QByteArray document, const QString& folder)
{
    return document.replace("@DIR@", QFile::encodeName(folder));
}

// Every document the render tests draw at its own size, as rows of two columns, "name": its
// file name, and "document": its text, or "<wrapper>" for a document the tool writes. For the
// tests that hold --render at 1x against the window's save.
inline void AddOneTimesRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("document");
    const QString doc = QStringLiteral("doc.svg");
    QTest::newRow("width and height") << doc << Halves("width=\"40\" height=\"20\"", 40, 20);
    QTest::newRow("viewBox only") << doc << Halves("viewBox=\"0 0 40 20\"", 40, 20);
    QTest::newRow("no size") << doc << Halves("", 300, 150);
    QTest::newRow("text") << doc << QByteArray(SvgOpen) + " width=\"90\" height=\"30\"><text x=\"2\" y=\"22\" font-size=\"20\">Quorvia 转换</text></svg>";
    QTest::newRow("wrapper document") << QStringLiteral("p.png_.svg") << QByteArray("<wrapper>");
    for (const auto& [name, document] : ResourceDocuments())
        QTest::newRow(name) << doc << document;
    for (const auto& [name, document] : CarryOverDocuments())
        QTest::newRow(qPrintable(name)) << name << document;
    if (QFile::exists(BesideFont))
        QTest::newRow("a font beside it") << doc << QByteArray(BesideFontDocument);
}

// Writes the row's document as `name`, and the files it may use, into `folder` (a wrapper
// document by the tool at `convert`), and draws it with `convert --render` at its own size:
// the document's file name (its picture beside it), or empty with the reason in `failure`.
inline QString RenderedOneTimes(const QString& folder, const QString& name, const QByteArray& document,
                                const QString& convert, QString* failure)
{
    WriteResources(folder);
    if (document == "<wrapper>") {
        QImage picture(29, 17, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, x % 5 == 0 ? qRgba(0, 0, 0, 0) : qRgb(x * 8, y * 15, 99));
        if (!picture.save(folder + "/p.png") || RunChild(convert, {"p.png"}, folder).ExitCode != 0) {
            *failure = QStringLiteral("the tool did not wrap the picture");
            return {};
        }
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
