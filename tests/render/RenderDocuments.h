#pragma once
// Documents the render tests draw, shared by the test of the render mode and the test that
// compares it with the window's own save.
#include "TestFiles.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QPair>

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
