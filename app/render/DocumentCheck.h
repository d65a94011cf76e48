#pragma once
// What is refused before the engine sees it: a file that is no SVG document, a document that is
// not well-formed, and one whose entities expand without bound (a "billion laughs", which the
// engine's parser would expand until the document's time runs out).
#include <QString>

class QIODevice;

// How much more text than the file holds its entities may stand for, all together.
constexpr qint64 MaxEntityGrowth = qint64(16) << 20;
// The most text one entity may stand for.
constexpr int MaxEntityBytes = 1 << 20;

// Why the document read from `document`, of `size` bytes, cannot be drawn, in one line; empty
// when it is an SVG document. It is read as a stream: memory stays small whatever its size.
QString DocumentProblem(QIODevice* document, qint64 size);
