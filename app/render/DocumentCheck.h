#pragma once
// What is refused before the engine sees it: a file that is no SVG document, a document that is
// not well-formed, and one whose entities expand without bound (a "billion laughs", which the
// engine's parser would expand until the document's time runs out).
#include <QByteArray>
#include <QString>

// How much more text than the file holds its entities may stand for, all together.
constexpr qint64 MaxEntityGrowth = qint64(16) << 20;
// The most text one entity may stand for.
constexpr int MaxEntityBytes = 1 << 20;

// Why `document` cannot be drawn, in one line; empty when it is an SVG document.
QString DocumentProblem(const QByteArray& document);
