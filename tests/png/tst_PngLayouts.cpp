// Valid pictures decode to libpng's pixels however their image data are laid out: in chunks of
// any size, ending anywhere against the reader's read blocks and row windows, from a file and
// from a pipe that delivers them in short reads. Also the folder of files that once showed a
// fault, each named after it.
#include "LibpngReference.h"
#include "PngFiles.h"
#include "PngImage.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {

// The reader's sizes the layouts are placed around.
constexpr int ReadBlock = 256 * 1024;        // a read of a regular file
constexpr int RowWindow = 256 * 1024;        // inflated rows waiting to be used
constexpr int ThreadRowWindow = 128 * 1024;  // each buffer of the row thread
constexpr int RowThreadMin = 4 << 20;        // inflated (or picture) bytes from which rows go to that thread
constexpr int GatherMax = 64 * 1024;         // chunks up to this size were gathered before inflating

enum class Rows { HalfNoise, AlternateNoiseAndZero };

struct Picture {
    QByteArray Head;     // signature, IHDR and PLTE
    QByteArray Stream;   // the zlib stream of the filtered rows
    QByteArray Expected; // libpng's pixels as the reader lays them out
    qsizetype Inflated = 0;
};

std::uint32_t Extent(std::uint32_t size, std::uint32_t start, std::uint32_t step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

// Filtered rows, every filter type in turn (any bytes unfilter to some picture): noise rows
// that hardly compress and smooth or zero rows that compress well.
QByteArray FilteredRows(std::uint32_t width, std::uint32_t height, int depth, int colorType, int interlace, Rows rows)
{
    static const int Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    static const std::uint32_t Adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const std::uint32_t Whole[1][4] = {{0, 0, 1, 1}};
    const auto passes = interlace ? Adam7 : Whole;
    const int passCount = interlace ? 7 : 1;
    QByteArray raw;
    std::uint32_t noise = 2463534242u;
    for (int p = 0; p < passCount; ++p) {
        const std::uint32_t w = Extent(width, passes[p][0], passes[p][2]);
        const std::uint32_t h = Extent(height, passes[p][1], passes[p][3]);
        if (w == 0 || h == 0)
            continue;
        const std::size_t rowBytes = (std::size_t(w) * Channels[colorType] * depth + 7) / 8;
        for (std::uint32_t y = 0; y < h; ++y) {
            const bool noisy = rows == Rows::HalfNoise ? y < h / 2 : y % 2 == 0;
            raw.append(char(rows == Rows::HalfNoise ? y % 5 : 0));
            for (std::size_t x = 0; x < rowBytes; ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                raw.append(noisy ? char(noise) : rows == Rows::HalfNoise ? char((x + y) / 64 % 3) : '\0');
            }
        }
    }
    return raw;
}

QByteArray Deflate(const QByteArray& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 6);
    out.resize(qsizetype(size));
    return out;
}

QByteArray ExpectedPixels(const QString& path)
{
    Reference ref;
    if (!DecodeWithLibpng(path, ref))
        return {};
    return QByteArray(reinterpret_cast<const char*>(ref.Pixels.data()), qsizetype(ref.Pixels.size() * 4));
}

Picture MakePicture(const QTemporaryDir& dir, std::uint32_t width, std::uint32_t height, int depth, int colorType,
                    int interlace, Rows rows)
{
    Picture picture;
    picture.Head = Signature + Ihdr(width, height, depth, colorType, 0, 0, interlace);
    if (colorType == 3) {
        QByteArray palette;
        for (int i = 0; i < 1 << depth; ++i)
            palette.append(char(i)).append(char(255 - i)).append(char(i * 7));
        picture.Head += Chunk("PLTE", palette);
    }
    const QByteArray raw = FilteredRows(width, height, depth, colorType, interlace, rows);
    picture.Inflated = raw.size();
    picture.Stream = Deflate(raw);
    picture.Expected = ExpectedPixels(
        WriteFile(dir, "reference.png", picture.Head + Chunk("IDAT", picture.Stream) + Chunk("IEND", {})));
    return picture;
}

// The stream in IDAT chunks of the given sizes, the last size repeated to the end.
QByteArray ImageDataChunks(const QByteArray& stream, const std::vector<int>& sizes)
{
    QByteArray out;
    qsizetype at = 0;
    for (std::size_t i = 0; at < stream.size() || i == 0; ++i) {
        const int size = sizes[std::min(i, sizes.size() - 1)];
        out += Chunk("IDAT", stream.mid(at, size));
        at += size;
    }
    return out;
}

// A text chunk of `length` bytes of data (at least 8).
QByteArray TextChunk(qsizetype length)
{
    return Chunk("tEXt", QByteArray("Comment\0", 8) + QByteArray(length - 8, 'x'));
}

// The picture with its image data in `chunks`, behind a text chunk sized so that the last
// image data byte ends `offset` bytes past the first read-block boundary it can reach.
QByteArray Layout(const Picture& picture, const QByteArray& chunks, int offset)
{
    const qsizetype dataEnd = picture.Head.size() + TextChunk(8).size() + chunks.size() - 4;
    const qsizetype boundary = (dataEnd + 4096 + ReadBlock - 1) / ReadBlock * ReadBlock;
    return picture.Head + TextChunk(8 + boundary + offset - dataEnd) + chunks + Chunk("IEND", {});
}

// The image data's chunk sizes of the layouts: the last size repeats to the end.
struct ChunkSizes {
    const char* Name;
    std::vector<int> Sizes;
};

std::vector<ChunkSizes> ChunkLayouts(const QByteArray& stream)
{
    std::vector<int> random;
    std::uint32_t noise = 7;
    for (qsizetype total = 0; total < stream.size();) {
        noise = noise * 1103515245u + 12345u;
        const int size = noise % 4 == 0 ? int(noise >> 8) % 16 : int(noise >> 8) % 100000;
        random.push_back(size);
        total += size;
    }
    std::vector<int> firstBytesAlone(2000, 1);
    firstBytesAlone.push_back(8192);
    return {{"one chunk", {int(stream.size())}},
            {"8 KiB", {8192}},
            {"1-byte then 8 KiB", firstBytesAlone},
            {"gathering limit less 1", {GatherMax - 1}},
            {"gathering limit", {GatherMax}},
            {"gathering limit and 1", {GatherMax + 1}},
            {"300000", {300000}},
            {"random", random}};
}

// Every way of reading the bytes; the failures, with where they happened.
QStringList Decode(const QTemporaryDir& dir, const QByteArray& bytes, const QByteArray& expected, const QString& where)
{
    QStringList failures;
    TPngImage image;
    const QString fromFile = LoadFailure(image, WriteFile(dir, "layout.png", bytes));
    if (!fromFile.isEmpty() || PixelBytes(image) != expected)
        failures << where + QStringLiteral(", file: ") + (fromFile.isEmpty() ? QStringLiteral("other pixels") : fromFile);
    const QString fromPipe = LoadFromPipe(image, bytes);
    if (!fromPipe.isEmpty() || PixelBytes(image) != expected)
        failures << where + QStringLiteral(", pipe: ") + (fromPipe.isEmpty() ? QStringLiteral("other pixels") : fromPipe);
    return failures;
}

void ReportFailures(const QStringList& failures, int cases)
{
    if (!failures.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 of %2 readings failed, first: %3")
                             .arg(failures.size())
                             .arg(cases)
                             .arg(failures.mid(0, 5).join(QStringLiteral("; ")))));
}

const int DataEndOffsets[] = {-4096, -13, -1, 0, 1, 13, 3000, 6000};

} // namespace

class TestPngLayouts : public QObject {
    Q_OBJECT

private slots:
    void everyChunkLayout_data();
    void everyChunkLayout();
    void heightsAroundRowWindows_data();
    void heightsAroundRowWindows();
    void regressionFiles_data();
    void regressionFiles();
};

void TestPngLayouts::everyChunkLayout_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("interlace");
    const struct {
        int ColorType;
        std::vector<int> Depths;
    } kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto& kind : kinds)
        for (int depth : kind.Depths)
            for (int interlace : {0, 1})
                QTest::addRow("type %d, %d bits%s", kind.ColorType, depth, interlace ? ", interlaced" : "")
                    << kind.ColorType << depth << interlace;
}

// Each picture's rows are a little over two row windows, half noise and half smooth; its
// image data in every chunk layout, ending around a read-block boundary.
void TestPngLayouts::everyChunkLayout()
{
    QFETCH(int, colorType);
    QFETCH(int, depth);
    QFETCH(int, interlace);
    static const int Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int bits = Channels[colorType] * depth;
    const std::uint32_t width = 601;
    const std::uint32_t rowBytes = 1 + (width * bits + 7) / 8;
    const std::uint32_t height = (2 * RowWindow + RowWindow / 20) / rowBytes;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Picture picture = MakePicture(dir, width, height, depth, colorType, interlace, Rows::HalfNoise);
    QVERIFY(!picture.Expected.isEmpty());
    QStringList failures;
    int cases = 0;
    for (const ChunkSizes& layout : ChunkLayouts(picture.Stream)) {
        const QByteArray chunks = ImageDataChunks(picture.Stream, layout.Sizes);
        for (int offset : DataEndOffsets) {
            failures += Decode(dir, Layout(picture, chunks, offset), picture.Expected,
                               QStringLiteral("%1, data end at block %2").arg(QLatin1String(layout.Name)).arg(offset));
            cases += 2;
        }
    }
    ReportFailures(failures, cases);
}

void TestPngLayouts::heightsAroundRowWindows_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    // 300 RGB pixels a row: 901 bytes with the filter byte.
    const std::uint32_t row = 901;
    for (int windows = 1; windows <= 4; ++windows) {
        const std::uint32_t at = windows * RowWindow / row;
        for (std::uint32_t height : std::set<std::uint32_t>{at - 1, at, at + 1, at + 2, at * 102 / 100, at * 104 / 100, at * 107 / 100, at * 110 / 100})
            QTest::addRow("%u rows, around %d windows", height, windows) << 300u << height;
    }
    // 1500 RGB pixels a row (4501 bytes): over the row thread's threshold, around its windows.
    const std::uint32_t wide = 4501;
    for (int windows : {RowThreadMin / ThreadRowWindow + 1, RowThreadMin / ThreadRowWindow + 2}) {
        const std::uint32_t at = std::uint32_t(std::int64_t(windows) * ThreadRowWindow / wide);
        for (std::uint32_t height : {at, at + 1, at * 102 / 100})
            QTest::addRow("%u wide rows, around %d thread windows", height, windows) << 1500u << height;
    }
}

// Rows alternating noise and zero at heights whose inflated size ends around each multiple of
// the row window, in one chunk or 8 KiB chunks, ending around a read-block boundary.
void TestPngLayouts::heightsAroundRowWindows()
{
    QFETCH(uint, width);
    QFETCH(uint, height);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Picture picture = MakePicture(dir, width, height, 8, 2, 0, Rows::AlternateNoiseAndZero);
    QVERIFY(!picture.Expected.isEmpty());
    QStringList failures;
    int cases = 0;
    for (const std::vector<int>& sizes : {std::vector<int>{int(picture.Stream.size())}, std::vector<int>{8192}}) {
        const QByteArray chunks = ImageDataChunks(picture.Stream, sizes);
        for (int offset : {-1, 0, 1, 1000, 3000, 6000}) {
            failures += Decode(dir, Layout(picture, chunks, offset), picture.Expected,
                               QStringLiteral("chunks of %1, data end at block %2").arg(sizes[0]).arg(offset));
            cases += 2;
        }
    }
    ReportFailures(failures, cases);
}

void TestPngLayouts::regressionFiles_data()
{
    QTest::addColumn<QString>("path");
    const QDir folder(QStringLiteral(REGRESSIONS_DIR));
    const QStringList names = folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

// Each file once made the reader fail: it decodes to libpng's pixels from the file and from a pipe.
void TestPngLayouts::regressionFiles()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = ExpectedPixels(path);
    QVERIFY(!expected.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList failures = Decode(dir, file.readAll(), expected, QFileInfo(path).fileName());
    ReportFailures(failures, 2);
}

QTEST_APPLESS_MAIN(TestPngLayouts)
#include "tst_PngLayouts.moc"
